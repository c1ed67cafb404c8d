// What the design kits (g1, g2, g3 and the checkout blocks) share: their
// colour and style terms, the one painted button of the kits, the painted
// segmented switch, the balanced-width search for centred text and the kit
// text field. The kits' own parts live in design_variants_screens_*.
#pragma once

#include "core/timers.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"

#include <QAbstractButton>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class AnimationValue;
class QLineEdit;
class TextLabel;

// The colour and style terms every kit reads from the theme.
class DesignVariants {
public:
    // On-surface-variant, else on-surface.
    static QColor muted(const AppThemeData& theme);
    // 0xFF232836 dark, 0xFFF0F2F8 light.
    static QColor neutralSurface(Brightness brightness);
    // The theme's card colour, else its surface.
    static QColor cardColor(const AppThemeData& theme);
    // "InterDisplay", weight 500, letter spacing -0.9, line height 1.1 (tabular figures when drawn).
    static TextStyle figureStyle(double size, const QColor& color);
    // "Inter" 15 px weight 600: the label of a main button.
    static TextStyle mainButtonLabel(const QColor& color);
    // The filled button of a destructive action: the error colour with an ink
    // that reads on it in either theme (white on the dark theme's light red
    // would not).
    static ButtonStyle dangerButtonStyle(const QWidget* context);
};

// ---- the kit button ------------------------------------------------------------------------

enum class KitButtonKind { filled, outlined, text };

// One painted button of the kits: a label (and optional glyph) on a filled,
// outlined or bare rounded box. The colours come, part by part, from the
// caller's own style, else the style the surrounding frame gives, else the
// theme's defaults for the kind. Without an action it is disabled.
class KitButton : public QAbstractButton {
    Q_OBJECT
public:
    KitButton(KitButtonKind kind, QString label, std::function<void()> onPressed, QWidget* parent = nullptr);

    KitButtonKind kind() const { return kind_; }
    void setLabel(const QString& label);
    void setGlyph(std::optional<IconGlyph> glyph, double size = 18);
    // The caller's own style; wins over the frame's.
    void setOwnStyle(ButtonStyle style);
    // The caller's own style of a destructive action: the danger colours of
    // the theme the button is painted in, so a theme switch repaints it right.
    void setOwnDangerStyle();
    // The caller's own ink: the error colour of the theme the button is
    // painted in (a text button that warns), for the same reason.
    void setOwnErrorInk();
    bool hasOwnStyle() const { return ownStyle_.has_value() || ownThemed_ != OwnThemed::none; }
    // The style a frame (a dialog, a kit part) gives; unset parts fall to the theme.
    void setFrameStyle(ButtonStyle style);
    // The frame of the app's main filled button: its colours are the main
    // style of the theme the button is painted in, so a button made before
    // it joined its window, or kept through a theme switch, draws like every
    // other main button.
    void setMainFrameStyle();
    void setLabelStyle(TextStyle style);
    void setMinimumLogical(QSizeF size);
    QSizeF minimumLogical() const { return minimum_; }
    void setPaddingH(double padding);
    void setBusy(bool busy);
    // A button that stands for what is shown now (a pager's current page):
    // without an action it cannot be pressed, yet it keeps its colours
    // instead of the disabled grey.
    void setCurrent(bool current);
    // Logical width cap; the button stretches to its slot below it.
    void setMaxWidth(double width);

    QColor background() const;
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<QColor> pick(std::optional<QColor> ButtonStyle::*part) const;
    TextStyle labelStyle() const;
    void applyMaxWidth();

    KitButtonKind kind_;
    QString label_;
    std::function<void()> onPressed_;
    std::optional<IconGlyph> glyph_;
    double glyphSize_ = 18;
    std::optional<ButtonStyle> ownStyle_;
    // Own styles whose colours are read from the theme at each paint.
    enum class OwnThemed { none, danger, errorInk };
    OwnThemed ownThemed_ = OwnThemed::none;
    ButtonStyle frameStyle_;
    bool mainFrame_ = false;
    std::optional<TextStyle> labelStyle_;
    QSizeF minimum_{64, 40};
    double paddingH_ = 16;
    bool busy_ = false;
    bool current_ = false;
    std::optional<double> maxWidth_;
};

// ---- the segmented switch ----------------------------------------------------------------

// The look of one segmented switch (kit g3's and the checkout family toggle's).
struct SegmentedMetrics {
    double padding = 4;
    double radius = 12;
    double segmentHeight = 28;
    double segmentPaddingH = 12;
    double segmentRadius = 8;
    QColor trackDark{0xFF232836u};
    QColor trackLight{0xFFE8EAF1u};
    QColor fillDark{0xFF353B4Fu};
    QColor fillLight{0xFFFFFFFFu};
    // Light theme only: the selected segment's shadow.
    QColor shadowLight{QColor::fromRgba(0x14101828u)};
    double shadowDy = 1;
    double shadowBlur = 6;
    Millis animation{160};
    // 0: each segment at its natural width. Otherwise the segments share the
    // width equally, each at most this wide (the control at most n × this + padding).
    double segmentMaxWidth = 0;
    // The label's size (else body-medium's); shrunk to fit instead of cut when asked.
    std::optional<double> labelSize;
    bool shrinkLabel = false;
};

// One segment: a checkable button, so accessibility sees which one is on.
class SegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    SegmentButton(QString label, const SegmentedMetrics& metrics, QWidget* parent = nullptr);
    // How far the selected look has come (0 resting unselected, 1 selected).
    double fillLevel() const;
    AnimationValue& animation() const { return *animation_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillColor() const;
    void retarget(bool checked);

    QString label_;
    const SegmentedMetrics& metrics_;
    AnimationValue* animation_;
    double from_ = 0, to_ = 0;
};

// A row of segments of natural width on a rounded track. A click on any
// segment, the selected one included, reports its index.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(QStringList labels, int selected, std::function<void(int)> onChanged,
                     SegmentedMetrics metrics = {}, QStringList keys = {}, QWidget* parent = nullptr);

    // Moves the selection (the fill animates); no report.
    void setSelected(int index);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSegments();
    SegmentedMetrics metrics_;
    QList<SegmentButton*> segments_;
    int selected_;
};

// ---- centred wrap ------------------------------------------------------------------------

// One glyph painted in a colour, in a square of `size` logical px.
class KitGlyph : public QWidget {
public:
    KitGlyph(IconGlyph glyph, double size, QColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph glyph_;
    QColor color_;
};

// A check box and its label in the theme's colours: an outlined rounded
// square when clear, filled with the primary colour and a check mark when
// ticked. A press anywhere on the row flips it; `toggled` carries the value.
class KitCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit KitCheckBox(QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Views at their natural size in centred rows, `gap` apart in a row and
// `runGap` between rows (logical px); a row wraps before a view that does
// not fit, and a view wider than the whole keeps a row of its own.
class CentredWrap : public QWidget {
    Q_OBJECT
public:
    CentredWrap(QList<QWidget*> views, double gap, double runGap, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The rows the views fall into at `width` real pixels (view indexes).
    QList<QList<int>> runsAt(int width) const;
    int arrange(int width, bool apply) const;
    QList<QWidget*> views_;
    double gap_, runGap_;
};

// ---- balanced text -----------------------------------------------------------------------

// One layout of a text at a width: how many lines it takes and its widest line.
struct TextLayoutStep {
    int lines = 0;
    double widest = 0;
};
using LayoutAt = std::function<TextLayoutStep(double width)>;

// Lays `text` out (wrapping at words) in `font` at `width` with QTextLayout.
TextLayoutStep layoutTextAt(const QString& text, const QFont& font, double width);

// The scale the window draws `context`'s text at (its route scale; 1 outside one).
double windowTextScale(const QWidget* context);
// The layout step of `text` in `style` as `context` draws it: the font at the
// window's text scale, widths in and out in logical pixels. Measuring with the
// unscaled font would not match the drawn text, whose glyphs do not scale
// exactly with the point size.
LayoutAt layoutAtFor(const QWidget* context, QString text, const TextStyle& style);
// The width of `text` on one line in `style` as `context` draws it (logical px).
double oneLineWidth(const QWidget* context, const QString& text, const TextStyle& style);

// The width at which a centred text of `n` ≥ 2 lines at `width` breaks into
// lines of even length: 14 halving steps between width / n and width, each
// keeping the narrowest width that stays at n lines; answers that width.
double narrowestWidthKeepingLines(const LayoutAt& layoutAt, double width, int n);

// ---- the kit text field ------------------------------------------------------------------

// How a kit text field looks; built by a kit (`g3Field`), applied by `KitTextField`.
struct FieldDecoration {
    QColor fill;
    double radius = 12;
    QMarginsF contentPadding{16, 14, 16, 14};
    bool dense = true;
    QString hint;
    std::optional<QString> helper;
    int helperMaxLines = 4;
    std::optional<QString> error;
    int errorMaxLines = 3;
    std::optional<IconGlyph> prefixIcon;
    std::optional<IconGlyph> suffixIcon;
    // Border by state: none at rest, `enabledBorder` while enabled, `focusedBorder` with focus.
    QColor enabledBorder;
    double enabledBorderWidth = 1;
    QColor focusedBorder;
    double focusedBorderWidth = 1.6;
    QColor errorColor;
    QColor helperColor;
    QColor iconColor;
};

// Keeps the typed text of a kit field's editor in the theme's on-surface
// ink, its hint muted and its disabled text dimmed, in the theme of the window
// it is shown in and through every theme switch: left to the application's
// palette, the text would stay the light theme's black on a dark field.
void followInputInk(QWidget* editor);

// One line of input in a kit decoration, the helper or error text below it.
class KitTextField : public QWidget {
    Q_OBJECT
public:
    explicit KitTextField(FieldDecoration decoration, QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    const FieldDecoration& decoration() const { return decoration_; }
    void setDecoration(FieldDecoration decoration);
    // `button`, standing beside the field, keeps the height of its box: a
    // button beside a field is as tall as the field, at every scale and font.
    void alignButton(QWidget* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QRectF boxRect() const;
    // The border drawn now: its colour and width (width 0: none).
    std::pair<QColor, double> border() const;

    FieldDecoration decoration_;
    QLineEdit* edit_;
    TextLabel* note_;
    QPointer<QWidget> aligned_;
};
