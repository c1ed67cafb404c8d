// Kit g3: the page parts of the support, logs, legal, notices, system-check
// and split-tunnel pages and of the shell's more sheet, with the kit's own
// ru/en text table (`g3s`, `g3f`). Its overlay pieces (the common dialog
// frame, the toast, the field decoration and the image viewer) are declared
// at the end and live in design_variants_screens_g3_overlays.cpp.
#pragma once

#include "ui/design_variants.h"
#include "ui/strings.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QSpacerItem>
#include <QWidget>

#include <functional>
#include <optional>
#include <limits>
#include <span>
#include <vector>

class QAbstractScrollArea;
class QScrollArea;
class QVBoxLayout;
class KitTextField;
class ScrollController;
class TextLabel;
class G2DeviceIcon;

enum class G3Tone { brand, success, warn, error, neutral };
// "G3Tone." and the value's name.
QString textOf(G3Tone tone);

// ---- the text table ----------------------------------------------------------------------------

// One row of the kit's table; a null text means the row lacks that language.
struct G3TextRow {
    const char* key;
    const char* ru;
    const char* en;
};
std::span<const G3TextRow> g3TextTable();
// The text of `key` in `language` from `table`: the key itself when the row
// or its text of that language is missing (never the other language).
QString g3TextIn(std::span<const G3TextRow> table, AppLanguage language, const QString& key);
QString g3s(const Strings& strings, const QString& key);
// `g3s` with every "{name}" of each entry replaced, entry by entry in order.
QString g3f(const Strings& strings, const QString& key, const TextValues& values);

// ---- colours, styles, measures ----------------------------------------------------------------

struct ToneColors {
    QColor background;
    QColor foreground;
};
ToneColors g3ToneColors(const QWidget* context, G3Tone tone);

class G3 {
public:
    static TextStyle rowTitle(const AppThemeData& theme);
    static TextStyle rowSub(const AppThemeData& theme);
    static TextStyle label(const AppThemeData& theme);
};

// The page margin, or more so that content of `contentWidth` is centred in `available`.
double g3SideInset(const QWidget* context, double available, double contentWidth);
// The width (logical px, whole) at which `text` in `style` breaks into even lines, at most `maxWidth`.
double g3BalancedWidth(const QWidget* context, const QString& text, const TextStyle& style, double maxWidth);
// The same with the layout step given (tests count the layouts).
double g3BalancedWidthWith(const LayoutAt& layoutAt, double maxWidth);

// ---- parts -------------------------------------------------------------------------------------

class G3Badge : public QWidget {
    Q_OBJECT
public:
    G3Badge(IconGlyph icon, G3Tone tone, double size = 52, double iconSize = 24, bool round = false,
            QWidget* parent = nullptr);
    // A badge that follows a changing state takes its new icon and tone in place.
    void setLook(IconGlyph icon, G3Tone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph icon_;
    G3Tone tone_;
    double size_, iconSize_;
    bool round_;
};

class G3Pill : public QWidget {
    Q_OBJECT
public:
    G3Pill(QString text, G3Tone tone = G3Tone::neutral, std::optional<IconGlyph> icon = std::nullopt,
           QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    G3Tone tone_;
    std::optional<IconGlyph> icon_;
};

// An 8 px dot in the primary colour.
class G3Dot : public QWidget {
public:
    explicit G3Dot(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded box in the card colour; the content clipped to its corners.
class G3Card : public QWidget {
    Q_OBJECT
public:
    explicit G3Card(QWidget* child, QMarginsF padding = {}, QWidget* parent = nullptr);
    // The rows in one card, a divider between each two (indented `dividerIndent` at the start, 16 at the end).
    static G3Card* rows(QList<QWidget*> rows, double dividerIndent = 16, const QString& key = {});
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    QMarginsF padding_;
};

class G3Row : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* subtitle = nullptr;
        QWidget* trailing = nullptr;
        std::function<void()> onTap;
        bool chevron = false;
        std::optional<TextStyle> titleStyle;
        std::optional<QMarginsF> padding;
    };
    G3Row(QWidget* leading, QString title, Options options, QWidget* parent = nullptr);
    TextLabel& title() const { return *title_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TextLabel* title_;
    std::function<void()> onTap_;
    bool chevron_;
};

// A row of the shell's more sheet.
class G3MoreRow : public G3Row {
    Q_OBJECT
public:
    G3MoreRow(IconGlyph icon, QString label, std::function<void()> onTap, bool accent = false, bool dot = false,
              QWidget* parent = nullptr);
};

// A section's label: in from the start by the inset of the cards under it.
class G3Label : public QWidget {
    Q_OBJECT
public:
    G3Label(QString text, double top = 0, QWidget* parent = nullptr);
    // Over rows that stand in no card (a dialog's check rows): the label
    // starts where they start.
    void standFlush();
};

class G3Check : public QWidget {
    Q_OBJECT
public:
    explicit G3Check(QString text, QWidget* parent = nullptr);
};

class G3PrimaryButton : public KitButton {
    Q_OBJECT
public:
    G3PrimaryButton(QString label, std::function<void()> onPressed, std::optional<IconGlyph> icon = std::nullopt,
                    double maxWidth = std::numeric_limits<double>::infinity(), bool busy = false,
                    QWidget* parent = nullptr);
};

class G3QuietButton : public KitButton {
    Q_OBJECT
public:
    G3QuietButton(QString label, std::function<void()> onPressed, std::optional<IconGlyph> icon = std::nullopt,
                  bool accent = false, QWidget* parent = nullptr);
};

class G3Empty : public QWidget {
    Q_OBJECT
public:
    G3Empty(IconGlyph icon, QString title, QString body, G3Tone tone, QWidget* parent = nullptr);

private:
    TextLabel* body_;
};

// The child drawn through a vertical opacity mask fading at both edges.
class G3EdgeFade : public QWidget {
    Q_OBJECT
public:
    G3EdgeFade(QWidget* child, double topFade, double bottomFade, QWidget* parent = nullptr);
    // The mask's stops over a child `h` high: transparent at 0, opaque from
    // the first to the second, transparent at 1. The top stop is at most 0.5,
    // the bottom one at least 0.5.
    static std::pair<double, double> stopsFor(double h, double topFade, double bottomFade);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
};

// The page title; beside the back pill when it fits there, else below it.
class G3TitleRow : public QWidget {
    Q_OBJECT
public:
    G3TitleRow(QString title, bool backAware, QWidget* parent = nullptr);
    // The title's box width (logical px) while below the pill.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);
    TextLabel* title_;
    bool backAware_;
    bool beside_ = false;
    double belowWidth_ = 0;
    int arrangedWidth_ = -1;
};

class G3Segmented;

class G3Title : public QWidget {
    Q_OBJECT
public:
    G3Title(QString title, std::optional<QString> lead, QWidget* segmented, bool backAware,
            QWidget* parent = nullptr);
};

// A titled scrolling page: the title held above the list under a back pill, else scrolling with it.
class G3Page : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> lead;
        QWidget* segmented = nullptr;
        double maxWidth = 640;
        QString listKey;
        // Owned by the caller; follows this page's list while it lives.
        ScrollController* scrollController = nullptr;
    };
    G3Page(QString title, QList<QWidget*> children, Options options, QWidget* parent = nullptr);


protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Under the pinned title: a band of the page, then the list fading in.
    static constexpr double kPinnedBand = 8;
    static constexpr double kPinnedFade = 12;

    void applyInsets();
    QScrollArea* list_ = nullptr;
    QWidget* top_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* outer_ = nullptr;
    double maxWidth_;
    bool held_ = false;
};

// The segmented switch of kit g3: keys are prefix, "_" and the value's text form.
class G3Segmented : public SegmentedControl {
    Q_OBJECT
public:
    G3Segmented(QStringList labels, QStringList valueTexts, int selected, std::function<void(int)> onChanged,
                std::optional<QString> keyPrefix, QWidget* parent = nullptr, double height = 36);
};

inline QString textOf(const QString& value)
{
    return value;
}

// Builds a `G3Segmented` `height` high over values of any type with a `textOf`.
template <class T>
G3Segmented* makeG3Segmented(std::vector<std::pair<T, QString>> segments, T selected,
                             std::function<void(T)> onChanged, double height,
                             std::optional<QString> keyPrefix = std::nullopt, QWidget* parent = nullptr)
{
    QStringList labels, texts;
    std::vector<T> values;
    int index = -1;
    for (auto& [value, label] : segments) {
        if (value == selected)
            index = int(values.size());
        labels << label;
        texts << textOf(value);
        values.push_back(value);
    }
    auto report = [values, onChanged](int i) {
        if (onChanged)
            onChanged(values[size_t(i)]);
    };
    return new G3Segmented(labels, texts, index, report, keyPrefix, parent, height);
}

// The same at the height every page uses (36).
template <class T>
G3Segmented* makeG3Segmented(std::vector<std::pair<T, QString>> segments, T selected,
                             std::function<void(T)> onChanged, std::optional<QString> keyPrefix = std::nullopt,
                             QWidget* parent = nullptr)
{
    return makeG3Segmented<T>(std::move(segments), std::move(selected), std::move(onChanged), 36.0,
                              std::move(keyPrefix), parent);
}

// ---- overlays -----------------------------------------------------------------------------------

// The common modal frame of the app: a rounded panel over the window,
// opened with open() and awaited through `finished` (see dialog_wait.h).
class G3Dialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<IconGlyph> icon;
        G3Tone tone = G3Tone::brand;
        G2DeviceIcon* deviceIcon = nullptr;
        QString title;
        QString titleKey;
        QString body;
        QString bodyKey;
        QWidget* content = nullptr;
        QList<QWidget*> actions;
        QWidget* footer = nullptr;
        double maxWidth = 480;
        std::function<void()> onClose;
        QString closeLabel;
        bool scrollContent = false;
        Qt::Alignment contentAlignment = Qt::AlignHCenter;   // or Qt::AlignJustify: stretch
        bool escapeCloses = true;
        // A press outside the panel (on the shadow margin) rejects the dialog.
        bool outsideCloses = false;
    };

    G3Dialog(Options options, QWidget* parent);

    // The panel (the visible dialog) inside the shadow margin.
    QWidget* panel() const { return panel_; }
    QWidget* header() const { return header_; }
    TextLabel* titleLabel() const { return title_; }

protected:
    // The full-width filled buttons' column and the row of the other actions
    // (null when the dialog has none of them), for a dialog built on this one.
    QWidget* filledColumn() const { return filled_; }
    QWidget* otherRow() const { return others_; }

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr double kShadowMargin = 20;

    // The panel size the window allows now (logical px).
    QSizeF panelLimit() const;
    void fit();
    Options options_;
    QWidget* panel_;
    QWidget* header_ = nullptr;
    QSpacerItem* headerGap_ = nullptr;
    TextLabel* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* filled_ = nullptr;
    QWidget* others_ = nullptr;
    bool fitting_ = false;
};

// The body of the shell's more sheet: the rows in one card, dividers indented 64.
QWidget* g3MoreSheetFrame(QList<QWidget*> rows);

struct G3FieldOptions {
    std::optional<QString> error;
    std::optional<QString> helper;
    QString hint;
    std::optional<IconGlyph> prefixIcon;
    std::optional<IconGlyph> suffixIcon;
};
FieldDecoration g3Field(const QWidget* context, G3FieldOptions options = {});

// A message the window's message host shows (see message_host.h).
struct FloatingMessage;
FloatingMessage g3Toast(QString title, QString body, QMarginsF margin, QString actionLabel);

class G3ImageViewer;
// Shows the image full-window; ends when the viewer is closed.
QCoro::Task<> showG3ImageViewer(QWidget* context, QByteArray bytes, QString name, std::function<void()> onSave,
                                Strings strings);
