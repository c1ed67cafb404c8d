// Kit g1: the page parts of the money and account screens (my plan, top-up,
// waiting and success pages, saved cards, payment history, the offer
// screen, the payment flow's confirmations, the profile and sign-in pages),
// with the kit's own ru/en text table (`g1s`) and its two text helpers.
#pragma once

#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/strings.h"

#include <QCoro/QCoroTask>

#include <QWidget>

#include <functional>
#include <optional>
#include <span>

class QLineEdit;
class QScrollArea;
class ScrollController;
class TextLabel;

enum class G1Tone { success, neutral, warn, error };
// "G1Tone." and the value's name.
QString textOf(G1Tone tone);

// ---- the text table ----------------------------------------------------------------------------

struct G1TextRow {
    const char* key;
    const char* ru;
    const char* en;
};
std::span<const G1TextRow> g1TextTable();
// The text of `key` in `language` from `table`: the ru text when that language
// has none, the key itself when the table lacks the row; `params` filled in.
QString g1TextIn(std::span<const G1TextRow> table, AppLanguage language, const QString& key,
                 const TextValues& params = {});
QString g1s(const Strings& strings, const QString& key, const TextValues& params = {});

// Every ordinary space made a no-break space.
QString g1Unbroken(const QString& text);
// The words after "{left}" joined by no-break spaces, so they never wrap away
// from the value (a space right after the placeholder stays ordinary).
QString g1KeepTail(const QString& templateText);
// A heading line whose last two words never part: its last space (after
// trailing blanks are trimmed) made a no-break space unless it is the first character.
QString g1HeadingLine(const QString& line);

// ---- page --------------------------------------------------------------------------------------

// The kit's scrolling page: the content at most `maxWidth` wide, centred,
// at the top or at 40 % of the free height; moved down 56 px under a back pill.
class G1Page : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double maxWidth = 640;
        bool top = false;
        std::function<void()> onBack;
        std::optional<QString> backLabel;
        QString backKey;
        QString scrollKey;
    };
    G1Page(QWidget* child, Options options, QWidget* parent = nullptr);

    QScrollArea* scroll() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();
    Options options_;
    QScrollArea* scroll_;
    QWidget* content_;
    QWidget* child_;
};

// ---- text parts --------------------------------------------------------------------------------

class G1Heading : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString titleKey;
        QWidget* top = nullptr;
        QStringList lines;
        QWidget* identity = nullptr;
    };
    G1Heading(QString title, Options options, QWidget* parent = nullptr);
    // The lead lines as shown.
    QList<TextLabel*> lines() const { return lines_; }

private:
    QList<TextLabel*> lines_;
};

// A stadium chip coloured by tone; 24 px high (32 when large).
class G1Pill : public QWidget {
    Q_OBJECT
public:
    G1Pill(QString text, G1Tone tone, bool large = false, QWidget* parent = nullptr);
    void setText(QString text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static ToneColors colorsOf(const QWidget* context, G1Tone tone);
    TextStyle textStyle() const;
    QString text_;
    G1Tone tone_;
    bool large_;
};

// A rounded card; with `onTap` the padded content is one tap target.
class G1Card : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QMarginsF padding;
        std::function<void()> onTap;
        QString inkKey;
        std::optional<QColor> color;
    };
    G1Card(QWidget* child, Options options, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QColor> color_;
};

class G1Row : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<IconGlyph> icon;
        std::optional<QString> subtitle;
        std::optional<QString> value;
        QString valueKey;
        std::optional<QColor> valueColor;
        QWidget* trailing = nullptr;
        std::function<void()> onTap;
        QString inkKey;
    };
    G1Row(QString title, Options options, QWidget* parent = nullptr);
};

// A 1 px divider indented 24 at both ends.
class G1Divider : public QWidget {
    Q_OBJECT
public:
    explicit G1Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class G1Stat : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> note;
        QString noteKey;
        QWidget* bar = nullptr;
    };
    G1Stat(QString label, QWidget* value, Options options, QWidget* parent = nullptr);
};

class G1QuietButton : public KitButton {
    Q_OBJECT
public:
    G1QuietButton(QString label, std::function<void()> onPressed, QWidget* parent = nullptr);
};

class G1PrimaryButton : public KitButton {
    Q_OBJECT
public:
    G1PrimaryButton(QString label, std::function<void()> onPressed, double maxWidth = 344, QWidget* parent = nullptr);
};

// An amount on one baseline with the struck-through old amount before it, and a caption under them.
class G1Amount : public QWidget {
    Q_OBJECT
public:
    G1Amount(QString amount, std::optional<QString> oldAmount, QString caption, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString amount_;
    std::optional<QString> old_;
    TextLabel* caption_;
};

// What a price change asks the user to agree to: the old and new sums.
class G1PriceChange : public QWidget {
    Q_OBJECT
public:
    G1PriceChange(const Strings& strings, qint64 wasRub, qint64 nowRub, QString what, QWidget* parent = nullptr);
};

// Links centred in a wrap, each after the first preceded by a "·".
class G1LinksRow : public QWidget {
    Q_OBJECT
public:
    explicit G1LinksRow(QList<QWidget*> links, QWidget* parent = nullptr);
};

// Six painted digit boxes under one transparent input that covers them.
class G1CodeBoxes : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool enabled = true;
        // The texts the field is named from (its "auth_code" entry), in the app's language.
        Strings strings;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onSubmitted;
    };
    // `field` is the caller's input (its text is the code); the view takes it over as its top layer.
    G1CodeBoxes(QLineEdit* field, Options options, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Box i's outer rectangle (real px).
    QRectF boxRect(int box) const;
    // The box that takes the next digit: min(length, 5).
    int activeBox() const;
    // Box i's border now: its colour and width (logical px).
    std::pair<QColor, double> borderOf(int box) const;
    void fitToScale();
    QLineEdit* field_;
};

// ---- the confirmation dialog -------------------------------------------------------------------

// A `G3Dialog` with a filled and a text button that answers true for confirm
// and false for cancel (and for any other way it closes).
class G1ConfirmDialog : public G3Dialog {
    Q_OBJECT
public:
    struct Options {
        // The dialog's element key (its object name).
        QString key;
        QString title;
        QString body;
        QString bodyKey;
        QWidget* extra = nullptr;
        QString cancelLabel;
        QString cancelKey;
        QString confirmLabel;
        QString confirmKey;
        bool cancelIsPrimary = false;
        bool destructive = false;
        IconGlyph icon = Lucide::monitorSmartphone;
    };
    G1ConfirmDialog(Options options, QWidget* parent);

    // Opens the dialog over `context`'s window; true only for confirm.
    static QCoro::Task<bool> ask(QWidget* context, Options options);
};

// ---- saved cards and payment history ---------------------------------------------------------

// One line in `style` drawn with tabular figures (card digits, dates, sums).
QWidget* g1FigureText(QString text, TextStyle style);
// A progress circle `size` logical px across in the primary colour: a still
// three-quarter arc, since the pages that show it rebuild on every change.
QWidget* g1ProgressCircle(double size);
