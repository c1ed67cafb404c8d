// Modal dialogs as overlays inside their window. Wayland gives a client no
// screen coordinates and a compositor shadows every top-level window it
// draws, so a dialog is not a window of its own: it becomes a child of the
// window it belongs to, placed in that window's coordinates, over a scrim
// (another child, just beneath it) that dims the live window and carries
// the panel's shadow. The dialog paints only its panel; what lies around
// its rounded corners is the scrim over the window as it is now.
//
// While an overlay is shown the keyboard stays in the topmost one: a click
// on the scrim, or focus moving anywhere else in the window, gives the
// focus back to it, so Escape and Tab always reach the dialog.
#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QPainter;

struct PanelShadow {
    QColor color;
    double dy = 0;     // logical px down
    double blur = 0;   // logical px
};

// A soft shadow under a rounded box, `dy` down: widening, fading rings stand
// in for a blur of `blur` (all in device pixels).
void paintBoxShadow(QPainter& p, const QRectF& box, double radius, const QColor& color, double dy, double blur);

class WindowScrim : public QWidget {
    Q_OBJECT
public:
    // The toolkit's default barrier of a modal dialog: black at 54 %.
    static constexpr QRgb kScrim = 0x8A000000u;

    struct Look {
        double radius = 24;                      // logical px
        std::function<PanelShadow()> shadow;     // read when painting; none: no shadow
        // Further layers, drawn after `shadow` (a near and a far one, say).
        std::function<QList<PanelShadow>()> shadows;
        // The overlay covers its whole window (a viewer) instead of being
        // centred in it at its own size.
        bool fillsWindow = false;
    };

    // Makes `dialog` an overlay of the window of its parent: a child of that
    // window, centred in it (or covering it), drawn as `panel` (a child of
    // the dialog) over the scrim while it is shown. A dialog without a
    // parent stays a window of its own (there is nothing to lay it into).
    static void present(QDialog* dialog, QWidget* panel, Look look);
    // Paints what lies under the dialog's panel where the dialog is a window
    // of its own: the dimmed page colour. An overlay paints nothing there:
    // the scrim beneath it shows through.
    static void paintBackdrop(QPainter& painter, QDialog* dialog);
    // Puts `dialog` where it belongs in its window: centred, or over all of it.
    static void place(QDialog* dialog);
    // The topmost overlay shown in `window`, or null.
    static QDialog* topOverlay(const QWidget* window);
    // Whether a modal dialog is open over the window of `widget`: an overlay
    // laid into it, or a modal window of its own.
    static bool dialogOpenOver(const QWidget* widget);

    // Made by `present` while the dialog is shown; a child of `window`.
    WindowScrim(QDialog* dialog, QWidget* panel, QWidget* window, Look look);


protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The scrim shown while `dialog` is open, or null.
    static WindowScrim* of(const QDialog* dialog);
    // The panel's rectangle in this scrim's coordinates.
    QRect panelRect() const;
    QPointer<QDialog> dialog_;
    QPointer<QWidget> panel_;
    Look look_;
};
