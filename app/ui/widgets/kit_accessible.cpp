#include "ui/widgets/kit_accessible.h"

#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_drop_down.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/window_scrim.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace {

// The flags a kit control adds to what its widget already says.
void addState(QAccessible::State& into, const QAccessible::State& extra)
{
    into.checkable |= extra.checkable;
    into.checked |= extra.checked;
    into.selectable |= extra.selectable;
    into.selected |= extra.selected;
    into.expandable |= extra.expandable;
    into.expanded |= extra.expanded;
    into.pressed |= extra.pressed;
    into.busy |= extra.busy;
}

// The accessibility node of a kit control: everything it says is read from
// the control's `KitControl` when asked, so a control that changes its text
// or state is heard as it is now.
class KitAccessibleWidget : public QAccessibleWidget {
public:
    KitAccessibleWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::Role role() const override
    {
        const KitControl* control = KitControl::of(widget());
        return control ? control->access().role : QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override
    {
        const KitControl* control = KitControl::of(widget());
        if (!control)
            return QAccessibleWidget::text(t);
        switch (t) {
        case QAccessible::Name:
            return control->name();
        case QAccessible::Description:
            return control->description();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const KitControl* control = KitControl::of(widget()))
            addState(s, control->state());
        // Scrolled or clipped out of sight, or under a hidden view: a reader
        // must not take it for something on the screen.
        if (!kitShowing(widget()))
            s.offscreen = true;
        return s;
    }

    QStringList actionNames() const override
    {
        const KitControl* control = KitControl::of(widget());
        if (!control || !widget()->isEnabled())
            return QAccessibleWidget::actionNames();
        const QAccessible::State s = state();
        QStringList names{s.checkable ? toggleAction() : pressAction()};
        if (widget()->focusPolicy() != Qt::NoFocus)
            names << setFocusAction();
        return names;
    }

    void doAction(const QString& actionName) override
    {
        KitControl* control = KitControl::of(widget());
        if (control && (actionName == pressAction() || actionName == toggleAction())) {
            // What the user cannot see is not pressed on their behalf.
            if (widget()->isEnabled() && kitShowing(widget()))
                control->press();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

// A drop-down is named by the label of its row and says its choice as its
// value: the stock node on this platform is named by the choice, so a
// reader hears "Светлая" with no word of what it chooses.
class DropDownAccessible : public QAccessibleWidget {
public:
    explicit DropDownAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        auto* box = static_cast<QComboBox*>(widget());
        switch (t) {
        case QAccessible::Name:
            return box->accessibleName().isEmpty() ? box->currentText() : box->accessibleName();
        case QAccessible::Value:
            return box->currentText();
        case QAccessible::Description:
            return box->accessibleDescription().isEmpty() ? box->currentText() : box->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        if (!kitShowing(widget()))
            s.offscreen = true;
        return s;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return {};
        return {showMenuAction(), setFocusAction()};
    }

    void doAction(const QString& actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (widget()->isEnabled() && kitShowing(widget()))
                static_cast<QComboBox*>(widget())->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

QString textOf(const QWidget* w);

// A text line the app paints itself (no stock label under it).
bool paintedText(const QWidget* w)
{
    return qobject_cast<const TextLabel*>(w) || qobject_cast<const StyledTextLabel*>(w);
}

// A view the app makes straight on a plain widget (a text line, a card's
// frame, a row): what the stock node says, plus "offscreen" while it is
// scrolled or clipped out of sight, and a painted text line's words as its
// name.
class PaintedViewAccessible : public QAccessibleWidget {
public:
    explicit PaintedViewAccessible(QWidget* w)
        : QAccessibleWidget(w, w->isWindow()     ? QAccessible::Window
                               : paintedText(w) ? QAccessible::StaticText
                                                : QAccessible::Client)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && paintedText(widget()))
            return textOf(widget());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (!widget()->isWindow() && !kitShowing(widget()))
            s.offscreen = true;
        return s;
    }
};

// A stock label, heard as the stock node says it (its words, plain), and
// "offscreen" while it is scrolled or clipped out of sight: a long page's
// text lines out of view are not read as on the screen.
class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return textOf(widget());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        if (!kitShowing(widget()))
            s.offscreen = true;
        return s;
    }
};

QAccessibleInterface* kitAccessibleFactory(const QString& className, QObject* object)
{
    if (KitControl* control = KitControl::of(object))
        return new KitAccessibleWidget(control->control(), control->access().role);
    if (auto* box = qobject_cast<KitDropDown*>(object))
        return new DropDownAccessible(box);
    if (className == QLatin1String("QLabel"))
        if (auto* label = qobject_cast<QLabel*>(object))
            return new LabelAccessible(label);
    // Asked for the plain widget's node: no stock control stands under it
    // (the stock classes answer under their own names first).
    if (className == QLatin1String("QWidget") && object->isWidgetType())
        return new PaintedViewAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

QString plainOf(const QLabel* label)
{
    const QString text = label->text();
    if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(text))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

QString textOf(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return plainOf(label);
    if (auto* label = qobject_cast<const TextLabel*>(w))
        return label->text();
    if (auto* label = qobject_cast<const StyledTextLabel*>(w))
        return label->styledText().plain();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return {};
}

void ensureVisible(QWidget* w)
{
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(w, 8, 8);
            return;
        }
}

}  // namespace

bool kitShowing(const QWidget* w)
{
    if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0)
        return false;
    // The part of it its parents leave in sight, up to the window.
    QRect seen = w->rect();
    for (const QWidget* up = w; up && !up->isWindow(); up = up->parentWidget()) {
        const QWidget* parent = up->parentWidget();
        if (!parent)
            break;
        seen = seen.translated(up->pos()).intersected(parent->rect());
        if (seen.isEmpty())
            return false;
    }
    return true;
}

QStringList kitVisibleTexts(const QWidget* root)
{
    QStringList texts;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        const QString text = textOf(w).simplified();
        if (!text.isEmpty())
            texts << text;
    }
    return texts;
}

void kitAccessChanged(QWidget* control)
{
    if (!QAccessible::isActive() || !KitControl::of(control))
        return;
    QAccessibleEvent name(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent description(control, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
    QAccessible::State changed;
    changed.checked = changed.selected = changed.busy = true;
    QAccessibleStateChangeEvent state(control, changed);
    QAccessible::updateAccessibility(&state);
}

FocusCarry::FocusCarry(const QWidget* old)
{
    QWidget* focused = QApplication::focusWidget();
    if (!old || !focused || !old->isAncestorOf(focused) || focused->objectName().isEmpty())
        return;
    key_ = focused->objectName();
    ring_ = FocusRing::of(focused) && FocusRing::of(focused)->shown();
}

namespace {

// The Tab stop beside `w` among its siblings, the next one first: where the
// focus goes when `w` itself cannot take it (a pager's button that became
// the current page is disabled).
QWidget* neighbourTakingFocus(QWidget* w)
{
    QWidget* parent = w->parentWidget();
    if (!parent)
        return nullptr;
    QList<QWidget*> row;
    for (QObject* child : parent->children())
        if (auto* sibling = qobject_cast<QWidget*>(child))
            row << sibling;
    const qsizetype at = row.indexOf(w);
    auto takes = [parent](QWidget* c) {
        return c->isEnabled() && !c->isHidden() && (c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(parent);
    };
    for (qsizetype step = 1; step < row.size(); ++step) {
        if (at + step < row.size() && takes(row[at + step]))
            return row[at + step];
        if (at - step >= 0 && takes(row[at - step]))
            return row[at - step];
    }
    return nullptr;
}

}  // namespace

void FocusCarry::restore(QWidget* fresh) const
{
    if (key_.isEmpty() || !fresh)
        return;
    QWidget* again = fresh->findChild<QWidget*>(key_);
    if (again && !again->isEnabled())
        again = neighbourTakingFocus(again);
    if (again)
        again->setFocus(ring_ ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

FocusKeep::FocusKeep(const QWidget* around)
{
    QWidget* focused = QApplication::focusWidget();
    if (!around || !focused || !around->isAncestorOf(focused))
        return;
    control_ = focused;
    const FocusRing* ring = FocusRing::of(focused);
    ring_ = ring && ring->shown();
}

FocusKeep::~FocusKeep()
{
    if (control_ && control_->isVisible() && control_->isEnabled() && QApplication::focusWidget() != control_)
        control_->setFocus(ring_ ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

namespace {

// Keeps the control the keyboard is on in view as its scrolled page is
// resized (a window made smaller): the rows move, the focus must not slip
// out of sight.
class FocusInView : public QObject {
public:
    explicit FocusInView(QScrollArea* area) : QObject(area), area_(area)
    {
        area->viewport()->installEventFilter(this);
        if (area->widget())
            area->widget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The page inside reflows after the view has its new size (a grid
        // goes to one column): its own resize counts too.
        if (event->type() == QEvent::ChildAdded && watched == area_->viewport())
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
                child->installEventFilter(this);
        if (event->type() == QEvent::Resize && !pending_) {
            pending_ = true;
            // Once the page has laid its rows out for the new size.
            QMetaObject::invokeMethod(this, [this] { keep(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void keep()
    {
        pending_ = false;
        QWidget* focused = QApplication::focusWidget();
        const FocusRing* ring = FocusRing::of(focused);
        if (focused && area_->widget() && area_->widget()->isAncestorOf(focused) && ring && ring->shown())
            area_->ensureWidgetVisible(focused, 8, 8);
    }

    QScrollArea* area_;
    bool pending_ = false;
};

}  // namespace

void leaveTabsToContent(QAbstractScrollArea* area)
{
    area->setFocusPolicy(Qt::NoFocus);
    if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && !scroll->property("kitFocusInView").toBool()) {
        scroll->setProperty("kitFocusInView", true);
        new FocusInView(scroll);
    }
}

namespace {

constexpr const char* kReadingOrderRoot = "kitReadingOrder";

bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && !w->focusProxy();
}

// A dialog laid over its window (not one placed in a page's layout): it
// keeps its own reading order.
bool overlayDialog(const QWidget* w)
{
    if (!qobject_cast<const QDialog*>(w))
        return false;
    const QWidget* parent = w->parentWidget();
    return w->isWindow() || !parent || !parent->layout() || parent->layout()->indexOf(w) < 0;
}

// Whether `a` is read before `b`: side by side (each one's middle within
// the other's height) the left one first, else the upper one.
bool readsBefore(const QRect& a, const QRect& b)
{
    const bool beside = a.center().y() >= b.top() && a.center().y() <= b.bottom() && b.center().y() >= a.top() &&
                        b.center().y() <= a.bottom();
    return beside ? a.left() < b.left() : a.top() < b.top();
}

// Where `w` stands in its window with every scrolled list at its top: the
// order does not change as the focus scrolls a list.
QRect inWindow(const QWidget* w)
{
    QPoint at;
    for (const QWidget* up = w; up && !up->isWindow(); up = up->parentWidget()) {
        const QWidget* holder = up->parentWidget();
        const auto* area = holder ? qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) : nullptr;
        if (!(area && holder == area->viewport()))
            at += up->pos();
    }
    return QRect(at, w->size());
}

void collectInReadingOrder(const QWidget* at, QList<QWidget*>& out, const QWidget* extra = nullptr)
{
    QList<QWidget*> children;
    for (QObject* child : at->children())
        // A dialog laid over the view keeps its own order.
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow() && !w->isHidden() && !overlayDialog(w))
            children << w;
    // A view laid over a sibling that holds it whole (a back pill over the
    // page it leads back from) is read where it stands among that sibling's
    // controls, not after all of them.
    QList<QWidget*> overlays;
    for (qsizetype i = 1; i < children.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (!overlays.contains(children[j]) && children[j]->geometry().contains(children[i]->geometry())) {
                overlays << children[i];
                break;
            }
    for (QWidget* w : std::as_const(overlays))
        children.removeOne(w);
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    // Rows: views whose middles lie within each other's height stand side by side.
    QList<QWidget*> ordered;
    for (qsizetype start = 0; start < children.size();) {
        const QRect leader = children[start]->geometry();
        qsizetype end = start + 1;
        while (end < children.size()) {
            const QRect r = children[end]->geometry();
            const bool beside = r.center().y() >= leader.top() && r.center().y() <= leader.bottom() &&
                                leader.center().y() >= r.top() && leader.center().y() <= r.bottom();
            if (!beside)
                break;
            ++end;
        }
        QList<QWidget*> row(children.begin() + start, children.begin() + end);
        std::stable_sort(row.begin(), row.end(),
                         [](const QWidget* a, const QWidget* b) { return a->geometry().left() < b->geometry().left(); });
        ordered << row;
        start = end;
    }
    const qsizetype mine = out.size();
    for (QWidget* w : std::as_const(ordered)) {
        if (takesTab(w) || w == extra)
            out << w;
        collectInReadingOrder(w, out, extra);
    }
    for (QWidget* overlay : std::as_const(overlays)) {
        QList<QWidget*> laid;
        if (takesTab(overlay) || overlay == extra)
            laid << overlay;
        collectInReadingOrder(overlay, laid, extra);
        for (QWidget* w : std::as_const(laid)) {
            const QRect place = inWindow(w);
            qsizetype at = mine;
            while (at < out.size() && !readsBefore(place, inWindow(out[at])))
                ++at;
            out.insert(at, w);
        }
    }
}

// A view that takes Tab for itself: a text that indents with it, a list
// that walks its cells with it.
bool handlesTabItself(const QWidget* w)
{
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w))
        return !text->tabChangesFocus() && !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->tabChangesFocus() && !text->isReadOnly();
    if (auto* view = qobject_cast<const QAbstractItemView*>(w))
        return view->tabKeyNavigation();
    return false;
}

// Tab and Shift+Tab move the focus along the reading order of the root
// around it, worked out from where the views stand as the key is pressed:
// however the views were made, moved or made again, and whatever the
// toolkit's own chain holds (a view made again joins the chain's end; a
// text field's inner views lead the chain back to it).
class ReadingOrderTabs : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) ||
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        auto* from = qobject_cast<QWidget*>(watched);
        if (!from || from != QApplication::focusWidget() || handlesTabItself(from))
            return false;
        // The outermost root of the window or of the dialog laid over it:
        // Tab reads the side column, the page's back pill and the page as
        // one, and stays inside a dialog.
        QWidget* root = nullptr;
        for (QWidget* up = from; up; up = up->isWindow() || overlayDialog(up) ? nullptr : up->parentWidget())
            if (up->property(kReadingOrderRoot).toBool())
                root = up;
        if (!root)
            return false;
        // The focus may stand on a view Tab itself does not stop at (a term
        // card chosen by a click): it counts from where that view stands.
        QList<QWidget*> order;
        collectInReadingOrder(root, order, from);
        const qsizetype at = order.indexOf(from);
        if (at < 0)
            return false;
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        const qsizetype n = order.size();
        for (qsizetype step = 1; step < n; ++step) {
            QWidget* next = order[((back ? at - step : at + step) % n + n) % n];
            if (next == from || !next->isVisible() || !takesTab(next))
                continue;
            next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            ensureVisible(next);
            return true;
        }
        return false;
    }
};

}  // namespace

QList<QWidget*> kitReadingOrder(const QWidget* root)
{
    QList<QWidget*> out;
    if (root)
        collectInReadingOrder(root, out);
    return out;
}

void kitKeepReadingOrder(QWidget* root)
{
    static ReadingOrderTabs* filter = [] {
        auto* f = new ReadingOrderTabs;
        qApp->installEventFilter(f);
        return f;
    }();
    Q_UNUSED(filter);
    root->setProperty(kReadingOrderRoot, true);
}

bool kitFocusFirst(QWidget* page)
{
    if (!page)
        return false;
    for (QWidget* w : kitReadingOrder(page))
        if (w->isVisible()) {
            w->setFocus(Qt::TabFocusReason);
            ensureVisible(w);
            return true;
        }
    return false;
}

bool kitFocusInOrLost(const QWidget* page)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return true;
    return page && (focused == page || page->isAncestorOf(focused));
}

bool kitGiveFocusBack(QWidget* root, QWidget* opener, const QString& key)
{
    const auto takes = [](QWidget* w) { return w && w->isVisible() && w->isEnabled(); };
    QWidget* target = takes(opener) ? opener : nullptr;
    // A key many rows share names no one control: then none is guessed.
    if (!target && root && !key.isEmpty()) {
        QList<QWidget*> found;
        for (QWidget* w : root->findChildren<QWidget*>(key))
            if (takes(w))
                found << w;
        if (found.size() == 1)
            target = found.first();
    }
    if (!target)
        return false;
    FocusRing::giveFocusBack(target);
    ensureVisible(target);
    return true;
}

void kitPageChanged(bool focusWasInOld, QWidget* to, bool keepPageChoice)
{
    if (!to || !to->isVisible())
        return;
    if (keepPageChoice) {
        // A page that puts its own field first (a code form) keeps it.
        QWidget* focused = QApplication::focusWidget();
        if (focused && to->isAncestorOf(focused))
            return;
        QWidget* chosen = to->focusWidget();
        if (chosen && chosen != to && to->isAncestorOf(chosen) && chosen->isVisible() && chosen->isEnabled() &&
            (focusWasInOld || !focused) && !WindowScrim::dialogOpenOver(to)) {
            chosen->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // Focus the user left outside both pages (the side column) stays; an
    // open dialog keeps the keyboard.
    if ((!focusWasInOld && QApplication::focusWidget()) || WindowScrim::dialogOpenOver(to))
        return;
    kitFocusFirst(to);
}

void installKitAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(kitAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

KitControl::KitControl(QWidget* control, KitAccess access)
    : QObject(control), control_(control), access_(std::move(access))
{
    setObjectName(QStringLiteral("kit_control"));
    control->installEventFilter(this);
}

KitControl* makeKitControl(QWidget* control, KitAccess access)
{
    installKitAccessibility();
    if (control->focusPolicy() != Qt::StrongFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    FocusRing::attach(control, access.ringRadius, access.ringInset);
    KitControl* kit = KitControl::of(control);
    if (kit)
        kit->access_ = std::move(access);
    else
        kit = new KitControl(control, std::move(access));
    // A stock node made before (a button's first check announces itself)
    // would hide the kit's: drop it so the next query comes here.
    if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
        node && !dynamic_cast<KitAccessibleWidget*>(node))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(node));
    return kit;
}

KitControl* KitControl::of(const QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    return object->findChild<KitControl*>(QString(), Qt::FindDirectChildrenOnly);
}

QString KitControl::name() const
{
    if (access_.name) {
        const QString name = access_.name();
        if (!name.isEmpty())
            return name;
    }
    if (!control_->accessibleName().isEmpty())
        return control_->accessibleName();
    if (auto* button = qobject_cast<const QAbstractButton*>(control_); button && !button->text().isEmpty())
        return button->text();
    const QStringList texts = kitVisibleTexts(control_);
    if (!texts.isEmpty())
        return texts.first();
    if (!control_->toolTip().isEmpty())
        return control_->toolTip();
    // A bare control (a switch) is named by the label of the row it stands in.
    QWidget* row = control_->parentWidget();
    for (int up = 0; row && up < 3; ++up, row = row->parentWidget()) {
        const QStringList around = kitVisibleTexts(row);
        if (!around.isEmpty())
            return around.first();
    }
    return {};
}

QString KitControl::description() const
{
    if (access_.description)
        return access_.description();
    if (!control_->accessibleDescription().isEmpty())
        return control_->accessibleDescription();
    QStringList texts = kitVisibleTexts(control_);
    const QString spoken = name();
    texts.removeAll(spoken);
    return texts.join(QStringLiteral(", "));
}

QAccessible::State KitControl::state() const
{
    QAccessible::State s;
    if (auto* button = qobject_cast<const QAbstractButton*>(control_)) {
        s.checkable = button->isCheckable();
        s.checked = button->isChecked();
        s.pressed = button->isDown();
    }
    if (access_.state)
        addState(s, access_.state());
    return s;
}

void KitControl::press()
{
    if (!control_->isEnabled())
        return;
    if (access_.press) {
        access_.press();
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control_))
        button->click();
}

namespace {

// The kit controls that handed the focus on as they were disabled, by the
// widget that has it from them.
QHash<const QWidget*, QPointer<QWidget>>& handovers()
{
    static QHash<const QWidget*, QPointer<QWidget>> byTaker;
    return byTaker;
}

}  // namespace

QWidget* KitControl::handedFocusTo(const QWidget* w)
{
    const QPointer<QWidget> from = handovers().value(w);
    const KitControl* kit = KitControl::of(from);
    return kit && kit->handedTo_ == w ? from.data() : nullptr;
}

bool KitControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_)
        return false;
    if (event->type() == QEvent::FocusOut && !control_->isEnabled()) {
        // Disabled while it held the focus: Qt has given it to the next
        // control. Noted so the focus comes back once the control is enabled
        // (else a busy pay button leaves the keyboard on the line under it).
        QWidget* taker = QApplication::focusWidget();
        const FocusRing* ring = FocusRing::of(control_);
        handedTo_ = taker;
        handedWithRing_ = ring && ring->shown();
        if (taker)
            handovers().insert(taker, control_);
        return false;
    }
    if (event->type() == QEvent::EnabledChange && control_->isEnabled() && handedTo_) {
        // Back unless the user has moved on: the focus is still where Qt put
        // it, or (a dialog between) on nothing.
        QWidget* taker = handedTo_;
        handedTo_ = nullptr;
        handovers().remove(taker);
        QWidget* now = QApplication::focusWidget();
        if ((now == taker || !now) && control_->isVisible())
            control_->setFocus(handedWithRing_ ? Qt::TabFocusReason : Qt::OtherFocusReason);
        return false;
    }
    if (event->type() == QEvent::FocusIn && handedTo_) {
        handovers().remove(handedTo_.data());
        handedTo_ = nullptr;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Space:
        // A stock button clicks on the release of Space by itself.
        if (qobject_cast<QAbstractButton*>(control_))
            return false;
        [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (key->isAutoRepeat())
            return true;
        press();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // At the group's edge the arrow stays: it never wanders out of the group.
        if (!access_.arrowGroup)
            return false;
        moveInGroup(key->key());
        return true;
    default:
        return false;
    }
}

// The nearest control of the group in the arrow's direction, the distance
// across the direction counting double so a grid moves along its rows and columns.
bool KitControl::moveInGroup(int key)
{
    QWidget* group = access_.arrowGroup;
    const QPointF from = QRectF(QRect(control_->mapTo(group, QPoint(0, 0)), control_->size())).center();
    QWidget* best = nullptr;
    double bestScore = 0;
    for (QWidget* w : group->findChildren<QWidget*>()) {
        const KitControl* other = KitControl::of(w);
        if (w == control_ || !other || other->access_.arrowGroup != group || !w->isVisible() || !w->isEnabled())
            continue;
        const QPointF to = QRectF(QRect(w->mapTo(group, QPoint(0, 0)), w->size())).center();
        const double dx = to.x() - from.x();
        const double dy = to.y() - from.y();
        double along = 0;
        double across = 0;
        switch (key) {
        case Qt::Key_Left: along = -dx; across = dy; break;
        case Qt::Key_Right: along = dx; across = dy; break;
        case Qt::Key_Up: along = -dy; across = dx; break;
        default: along = dy; across = dx; break;
        }
        if (along < 1)
            continue;
        const double score = along + 2 * std::abs(across);
        if (!best || score < bestScore) {
            best = w;
            bestScore = score;
        }
    }
    if (!best)
        return false;
    QPointer<QWidget> reached(best);
    best->setFocus(Qt::TabFocusReason);
    ensureVisible(best);
    if (access_.arrowsChoose)
        if (KitControl* chosen = KitControl::of(best))
            chosen->press();
    // The choice may have made the group again: the focus stays on what it chose.
    if (reached && reached->isVisible() && !reached->hasFocus())
        reached->setFocus(Qt::TabFocusReason);
    return true;
}

void kitRadioTabStop(const QList<QWidget*>& group, const QWidget* chosen)
{
    const QWidget* stop = chosen ? chosen : (group.isEmpty() ? nullptr : group.first());
    for (QWidget* w : group)
        w->setFocusPolicy(w == stop ? Qt::StrongFocus : Qt::ClickFocus);
}
