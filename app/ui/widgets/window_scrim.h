// Modal dialogs drawn over their window the same on every X server. A
// dialog is a window of its own; a translucent window needs a compositor,
// and without one (plain X servers, many Linux desktops) its clear parts
// show black. So nothing here relies on translucency: the scrim that dims
// the window under a dialog, with the panel's shadow, is drawn by a child of
// that window, and the dialog window is opaque: around its rounded panel it
// paints the part of the dimmed window it covers (its backdrop), so the
// corners and the shadow margin blend exactly into what is beneath.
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
    };

    // Draws `dialog` as `panel` (a child of the dialog) over the window of
    // the dialog's parent: while the dialog is shown that window is dimmed
    // and carries the panel's shadow. The dialog's paint event starts with
    // `paintBackdrop` and then draws its panel.
    static void present(QDialog* dialog, QWidget* panel, Look look);
    // Paints what the dialog window covers: the dimmed window with the
    // shadow, or the dimmed page colour where there is no window under it.
    static void paintBackdrop(QPainter& painter, QDialog* dialog);
    // The scrim shown while `dialog` is open, or null.
    static WindowScrim* of(const QDialog* dialog);
    // `below` as it looks under the scrim: what a panel's rounded corners
    // blend into.
    static QColor over(const QColor& below);

    // Made by `present` while the dialog is shown; a child of `window`.
    WindowScrim(QDialog* dialog, QWidget* panel, QWidget* window, Look look);

    // The panel's rectangle in this scrim's coordinates.
    QRect panelRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    QPointer<QDialog> dialog_;
    QPointer<QWidget> panel_;
    Look look_;
};
