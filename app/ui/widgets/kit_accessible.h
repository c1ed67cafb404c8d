// Keyboard and screen-reader access for the kits' painted controls.
//
// A painted control (a row, a tile, the dial, a pill) is a plain view that
// reacts to the pointer. `makeKitControl` gives it what a stock button has:
// focus by Tab in reading order, Enter and Space doing what a click does,
// the kit's focus ring, and an accessibility node with a role, a name, a
// state and a default action. Controls of one group (segments, tiles, a
// grid) also pass the focus along with the arrow keys.
#pragma once

#include <QAccessible>
#include <QPointer>
#include <QMarginsF>
#include <QObject>
#include <QString>

#include <functional>

class QAbstractScrollArea;
class QWidget;

struct KitAccess {
    QAccessible::Role role = QAccessible::Button;
    // The spoken name; unset or empty: the control's visible text, else its tooltip.
    std::function<QString()> name;
    // Extra words after the name (a state, a detail line); unset: none.
    std::function<QString()> description;
    // Checked, selected, … beyond what the widget's own flags say.
    std::function<QAccessible::State()> state;
    // What a click does: run by Enter, Space and the default action. Unset on a
    // button: its own click.
    std::function<void()> press;
    // Corner radius of the ring in logical pixels (FocusRing::kCircle: round).
    double ringRadius = 12;
    // Where the drawn shape lies inside the view (a row's inset highlight).
    QMarginsF ringInset;
    // The view whose kit controls the arrow keys move between (none: no arrows).
    QWidget* arrowGroup = nullptr;
    // A radio group: the control the arrows reach is also chosen (pressed).
    bool arrowsChoose = false;
};

// A radio group is one Tab stop: its chosen control (the first when none
// is chosen) takes Tab, the others only the arrows and the pointer.
void kitRadioTabStop(const QList<QWidget*>& group, const QWidget* chosen);

class KitControl : public QObject {
    Q_OBJECT
public:
    const KitAccess& access() const { return access_; }
    QWidget* control() const { return control_; }
    QString name() const;
    QString description() const;
    QAccessible::State state() const;
    // The control's click, as the keyboard and the accessibility action run it.
    void press();

    static KitControl* of(const QObject* object);
    // The kit control that Qt took the focus from to give it to `w`, because
    // it was disabled while it held it (a pay button busy for a moment); it
    // takes the focus back once enabled. Null when there is none.
    static QWidget* handedFocusTo(const QWidget* w);
    // The arrows move among the kit controls below `group` that name the same group.
    void setArrowGroup(QWidget* group) { access_.arrowGroup = group; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend KitControl* makeKitControl(QWidget*, KitAccess);
    KitControl(QWidget* control, KitAccess access);
    bool moveInGroup(int key);

    QWidget* control_;
    KitAccess access_;
    // Where the focus went as the control was disabled, and whether its ring was on.
    QPointer<QWidget> handedTo_;
    bool handedWithRing_ = false;
};

// Makes `control` a kit control (again: the new access replaces the old).
KitControl* makeKitControl(QWidget* control, KitAccess access = {});

// Whether any of `w` is in sight: shown, and not clipped away by the views
// around it (a row scrolled out of its list, a page of a pager not shown).
bool kitShowing(const QWidget* w);

// The texts a view shows, in reading order (labels of every kind the kits draw with).
QStringList kitVisibleTexts(const QWidget* root);

// Tells listening screen readers that what `control` says changed.
void kitAccessChanged(QWidget* control);

// The keyboard focus across a view that is made again: what had the focus
// inside the old view is found by its key in the new one and takes the
// focus back (with its ring when it had one), so a keyboard user keeps
// their place. Found disabled in the new view, it leaves the focus to the
// nearest Tab stop beside it.
class FocusCarry {
public:
    explicit FocusCarry(const QWidget* old);
    void restore(QWidget* fresh) const;

private:
    QString key_;
    bool ring_ = false;
};

// Keeps the keyboard focus on the same control while the views around it
// are taken apart and put together again (a section that lays its rows out
// anew for another width): the control has it back, with its ring, when
// this goes out of scope, if it is shown by then.
class FocusKeep {
public:
    explicit FocusKeep(const QWidget* around);
    ~FocusKeep();
    FocusKeep(const FocusKeep&) = delete;
    FocusKeep& operator=(const FocusKeep&) = delete;

private:
    QPointer<QWidget> control_;
    bool ring_ = false;
};

// A scrolled page is no Tab stop of its own: its controls are, the focus
// scrolls each into view as it arrives, and the control the keyboard is on
// stays in view as the page is resized.
void leaveTabsToContent(QAbstractScrollArea* area);

// The Tab stops below `root` in reading order: views side by side left to
// right, rows top to bottom, and every view's own stops together before
// the next view's (a card is read through before the card beside it).
QList<QWidget*> kitReadingOrder(const QWidget* root);

// Tab and Shift+Tab walk `root` in reading order, however its views were
// made, moved or made again: the order is worked out as the key is pressed.
// Within one window the outermost such root holds the order.
void kitKeepReadingOrder(QWidget* root);

// Gives the focus to the first Tab stop of `page` in reading order (as by
// the keyboard: the ring shows when the user's last input was a key).
// False when the page has none.
bool kitFocusFirst(QWidget* page);

// A page took the place of another (a tab, a pushed or popped page): when the
// focus was inside the page that went, or nowhere, it goes to `to`'s first
// control, so a keyboard user is never left on nothing. `from`'s own focus
// must be read before the switch: pass whether it held it. `keepPageChoice`:
// a control the new page gave the focus itself (its first field) keeps it.
void kitPageChanged(bool focusWasInOld, QWidget* to, bool keepPageChoice = false);
// Whether the keyboard focus is inside `page` or nowhere in the window.
bool kitFocusInOrLost(const QWidget* page);

// Gives the focus back to the control that had it before a dialog or a page
// came over it: `opener` itself, else the one control below `root` under its
// key `key` that took its place (a view made again meanwhile). Given as by
// the keyboard: the ring shows when the user's last input was a key. False
// when neither can take it now (gone, hidden, disabled, or the key shared).
bool kitGiveFocusBack(QWidget* root, QWidget* opener, const QString& key);

// Installs the accessibility factory of the kit's painted classes (once).
void installKitAccessibility();
