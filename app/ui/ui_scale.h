// Draws a route at a fixed scale without a process-wide scale factor (the
// window program made the application object before App ran, and other
// windows stay unscaled). The box gives its child the whole real area and
// tells the subtree its logical size (real size / scale); kit metrics and
// font sizes go through one conversion, `px`, and painters scale by
// `scale` and draw in logical units. Layout breakpoints read the logical width.
#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cmath>

class UiScaleBox : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRouteScale = 0.875;

    UiScaleBox(double scale, QWidget* child, QWidget* parent = nullptr);

    double scale() const { return scale_; }
    QWidget* child() const { return child_; }

    // The scale that applies to `widget`: 1 outside any box.
    static double scaleOf(const QWidget* widget);
    // A logical length in real pixels for `widget`.
    static double px(const QWidget* widget, double logical);
    // The widget's width in logical pixels.
    static double logicalWidth(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setChild(QWidget* child);
    // The nearest box around `widget` (itself included); null when none.
    static const UiScaleBox* of(const QWidget* widget);

    double scale_;
    QPointer<QWidget> child_;
};

// `UiScaleBox::px` for short, and the same rounded to whole pixels.
inline double px(const QWidget* widget, double logical)
{
    return UiScaleBox::px(widget, logical);
}
inline int ipx(const QWidget* widget, double logical)
{
    return int(std::lround(UiScaleBox::px(widget, logical)));
}
