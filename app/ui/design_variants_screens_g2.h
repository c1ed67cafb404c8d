// Kit g2: the page parts of the device and growth pages (devices, phone and
// add-device wizards, quests and friends, Telegram proxy, TV and server
// documents). Callers pass finished texts; the dialog is drawn by `G3Dialog`.
#pragma once

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"

#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

class QScrollArea;
class ScrollFade;
class TextLabel;

enum class G2Tone { accent, neutral, success, warn, danger };
enum class G2Device { iphone, android, tv, pc, other };
// "G2Tone." / "G2Device." and the value's name.
QString textOf(G2Tone tone);
QString textOf(G2Device device);

// Background and foreground of a tone.
ToneColors g2ToneColors(const QWidget* context, G2Tone tone);

// Centred text whose lines are balanced so the last is not a lone word.
class G2BalancedText : public QWidget {
    Q_OBJECT
public:
    G2BalancedText(QString text, std::optional<TextStyle> style = std::nullopt,
                   double maxWidth = std::numeric_limits<double>::infinity(), QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    double computeBox(int width) const;
    TextLabel* label_;
    double maxWidth_;
};

// A scrolling page column, centred, placed a little above the middle.
class G2Pane : public QWidget {
    Q_OBJECT
public:
    G2Pane(QList<QWidget*> children, double maxWidth, std::function<void()> onBack = {}, QString backLabel = {},
           QWidget* parent = nullptr);
    QScrollArea* scroll() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();
    bool outOfSight() const;
    // The back pill's row: its top inset and its backing's height.
    static constexpr double kBackRow = 56;

    QScrollArea* scroll_;
    ScrollFade* fade_;
    QWidget* content_;
    QWidget* column_;
    double maxWidth_;
    bool forceBack_;
};

class G2Heading : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> lead;
        QList<QWidget*> below;
        QString titleKey;
        QString leadKey;
        std::optional<TextStyle> titleStyle;
    };
    G2Heading(QString title, QWidget* glyph, Options options, QWidget* parent = nullptr);
};

class G2Card : public G3Card {
    Q_OBJECT
public:
    explicit G2Card(QWidget* child, QMarginsF padding = {}, QWidget* parent = nullptr)
        : G3Card(child, padding, parent)
    {
    }
};

class G2Caption : public QWidget {
    Q_OBJECT
public:
    G2Caption(QString text, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

class G2PrimaryButton : public KitButton {
    Q_OBJECT
public:
    G2PrimaryButton(QString label, std::function<void()> onPressed, QString buttonKey = {}, bool busy = false,
                    double maxWidth = 344, QWidget* parent = nullptr);
};

class G2SecondaryButton : public KitButton {
    Q_OBJECT
public:
    G2SecondaryButton(QString label, std::function<void()> onPressed, QString buttonKey = {}, double maxWidth = 344,
                      QWidget* parent = nullptr);
};

class G2LinkButton : public KitButton {
    Q_OBJECT
public:
    G2LinkButton(QString label, std::function<void()> onPressed, QWidget* parent = nullptr);
};

class G2Fine : public G2BalancedText {
    Q_OBJECT
public:
    G2Fine(QString text, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
};

class G2Pill : public QWidget {
    Q_OBJECT
public:
    G2Pill(QString text, std::optional<IconGlyph> icon, G2Tone tone, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the text and icon are drawn in.
    QColor inkColor() const;
    QString text_;
    std::optional<IconGlyph> icon_;
    G2Tone tone_;
};

class G2Glyph : public QWidget {
    Q_OBJECT
public:
    G2Glyph(IconGlyph icon, double size, G2Tone tone, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph icon_;
    double size_;
    G2Tone tone_;
};

class G2StepNumber : public QWidget {
    Q_OBJECT
public:
    explicit G2StepNumber(int number, double size = 26, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
};

class G2Steps : public QWidget {
    Q_OBJECT
public:
    G2Steps(QStringList steps, bool compact, QWidget* parent = nullptr);
};

// Steps side by side from 520 px, else stacked or as a compact list.
class G2StepsRow : public QWidget {
    Q_OBJECT
public:
    enum class Form { row, stacked, list };
    static constexpr double kRowWidth = 520;

    G2StepsRow(QStringList steps, bool largeText, bool stackWhenNarrow, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static Form formFor(double width, bool stackWhenNarrow);
    void build(Form form);
    QStringList steps_;
    bool largeText_;
    bool stackWhenNarrow_;
    Form form_ = Form::row;
    QWidget* body_ = nullptr;
    bool built_ = false;
};

struct G2Stat {
    QString key;
    QString label;
    QString value;
};

class AnimationValue;

class G2Stats : public QWidget {
    Q_OBJECT
public:
    G2Stats(QList<G2Stat> stats, bool loading, QWidget* parent = nullptr);
    // Dims or restores the figures in place (45 % while loading; the change animates over 150 ms).
    void setLoading(bool loading);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The values' opacity now.
    double valueOpacity() const;
    void applyOpacity();
    QList<TextLabel*> values_;
    AnimationValue* fade_;
    double from_ = 1, to_ = 1;
};

class G2StatusCard : public G2Card {
    Q_OBJECT
public:
    G2StatusCard(IconGlyph icon, QString title, std::optional<QString> body, G2Tone tone, QWidget* footer = nullptr,
                 QWidget* parent = nullptr);
};

// A horizontal step tracker.
class G2Progress : public QWidget {
    Q_OBJECT
public:
    static constexpr double kColumn = 96;

    G2Progress(QStringList steps, int current, bool failed = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class StepState { done, current, ahead };
    StepState stateOf(int i) const;
    // The connecting line before step i (i ≥ 1): its start and length (logical px).
    static std::pair<double, double> lineOf(int i, int n, double w);
    QColor lineColor(int i) const;
    // The left edge of step i's column at width w (logical px).
    static double columnLeft(int i, int n, double w);
    QColor trackColor() const;
    QStringList steps_;
    int current_;
    bool failed_;
};

class G2DeviceIcon : public QWidget {
    Q_OBJECT
public:
    explicit G2DeviceIcon(G2Device device, double size = 40, QWidget* parent = nullptr);
    static IconGlyph glyphOf(G2Device device);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Top and bottom colours of the tile's gradient.
    static std::pair<QColor, QColor> gradientOf(G2Device device, Brightness brightness);
    G2Device device_;
    double size_;
};

class G2ChoiceCard : public G2Card {
    Q_OBJECT
public:
    G2ChoiceCard(QString title, QString hint, std::function<void()> onTap, G2DeviceIcon* icon, QString inkKey = {},
                 QWidget* parent = nullptr);
};

// Choice cards two to a row from 560 px, else one column.
class G2Grid : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTwoColumns = 560;

    explicit G2Grid(QList<QWidget*> children, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int layoutAt(int width, bool apply) const;
    QList<QWidget*> children_;
    mutable int columns_ = 2;
};

class G2CopyField : public QWidget {
    Q_OBJECT
public:
    G2CopyField(QString value, QString copyLabel, QString copiedLabel, bool copied, std::function<void()> onCopy,
                QString fieldKey = {}, QString buttonKey = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows the face that matches `copied`; the button keeps the width of the wider face.
    void setCopied(bool copied);
    QString copyLabel_, copiedLabel_;
    KitButton* button_;
    bool copied_ = false;
};

class G2Dialog : public G3Dialog {
    Q_OBJECT
public:
    G2Dialog(IconGlyph icon, G2Tone tone, QString title, QWidget* body, QList<QWidget*> actions, QWidget* parent);
    // The filled button of the destructive action.
    static KitButton* dangerButton(QString label, std::function<void()> onPressed);
};
