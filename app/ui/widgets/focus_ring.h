// The kit's keyboard focus indicator: a 2 px ring in the theme's focus
// colour, drawn just outside a control's shape while the control holds focus
// that came from the keyboard (Tab, Shift+Tab, a shortcut or the arrows of a
// group). A click gives focus without a ring: the pointer already shows
// where the user is. A focus moved with a keyboard reason but not by a key
// (Qt handing it on from a view a click hid, a page made again under the
// pointer) shows the ring only when the user's last input was a key.
//
// The ring is a small transparent view laid over the control in the nearest
// ancestor with room for it, so the controls keep their own painting and
// nothing extra paints while no control has keyboard focus.
#pragma once

#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class FocusRing : public QObject {
    Q_OBJECT
public:
    // Rounded controls give their corner radius in logical pixels; a
    // negative radius draws a circle (the dial, round buttons).
    static constexpr double kCircle = -1;
    static constexpr double kStadium = 1000;   // any radius past half the height
    static constexpr double kWidthPx = 2;
    static constexpr double kGapPx = 1;

    // Gives `control` the ring (once; a later call changes the radius).
    // `inset` (logical pixels) is where the drawn shape lies inside the
    // view's rectangle, for a row that paints its highlight inside its margins.
    static FocusRing* attach(QWidget* control, double radius, QMarginsF inset = {});
    static FocusRing* of(const QWidget* control);

    // Whether the ring is up on `control` now.
    bool shown() const;

    // While `when` holds, the ring comes only with a focus the user moved
    // with Tab or Shift+Tab, never with one Qt hands on after other keys
    // (a dialog closed with Enter or Escape): a side row that is not the
    // current page must not look picked beside the one that is.
    void setTraversalOnly(std::function<bool()> when) { traversalOnly_ = std::move(when); }

    // Gives the focus back on purpose to the control a key press came from
    // (a page popped back to its opener): that counts as the keyboard's own
    // move, as Tab does, when the last input was a key.
    static void giveFocusBack(QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setRadius(double radius);
    FocusRing(QWidget* control, double radius, QMarginsF inset);
    QRect shapeIn(QWidget* host) const;
    void show();
    void hide();
    void place();
    void watchAncestors(bool on);

    QWidget* control_;
    double radius_;
    QMarginsF inset_;
    bool keyboard_ = false;   // the focus came from the keyboard (kept while another window is active)
    bool inDialog_ = false;   // the focus went into a dialog laid over this window
    QPointer<QWidget> overlay_;
    QList<QPointer<QWidget>> watched_;
    std::function<bool()> traversalOnly_;
};

// Whether a focus change of this reason comes from the keyboard.
bool isKeyboardFocusReason(Qt::FocusReason reason);
