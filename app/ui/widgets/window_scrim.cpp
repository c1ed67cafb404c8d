#include "ui/widgets/window_scrim.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/paint_colors.h"

#include <QApplication>
#include <QPointer>
#include <QVariant>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The window a dialog with this parent is laid into, or null.
QWidget* hostFor(const QWidget* parent)
{
    return parent ? parent->window() : nullptr;
}

// The direct child of `host` that holds `w`, or null.
QWidget* childOfHost(QWidget* w, const QWidget* host)
{
    while (w && w->parentWidget() != host)
        w = w->parentWidget();
    return w;
}

// A dialog laid into its window's layout is a part of the page: it neither
// dims the window nor is placed over it.
bool laidIntoPage(const QDialog* dialog)
{
    const QWidget* parent = dialog->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(dialog) >= 0;
}

// Puts the keyboard into `dialog`: where it last was inside, else on the
// dialog itself, so Escape and Tab reach it.
void focusInto(QDialog* dialog)
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == dialog || dialog->isAncestorOf(focused)))
        return;
    QWidget* last = dialog->focusWidget();
    if (last && last != dialog && dialog->isAncestorOf(last) && last->isVisible() && last->isEnabled())
        last->setFocus(Qt::OtherFocusReason);
    else
        dialog->setFocus(Qt::OtherFocusReason);
}

// Keeps the scrim in the dialog's window while the dialog is shown, the
// dialog in its place there, and the keyboard inside it.
class DialogScrimKeeper : public QObject {
public:
    DialogScrimKeeper(QDialog* dialog, QWidget* panel, WindowScrim::Look look)
        : QObject(dialog), dialog_(dialog), panel_(panel), look_(std::move(look))
    {
        dialog->installEventFilter(this);
        if (QWidget* host = dialog->isWindow() ? nullptr : dialog->parentWidget())
            host->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            noteEntry(old, now);
            keepFocus(now);
        });
    }

    ~DialogScrimKeeper() override { dropScrim(); }

    // Null once the scrim is gone: it is deleted later than it is dropped.
    WindowScrim* scrim() const { return scrim_; }
    const WindowScrim::Look& look() const { return look_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Compared as the parent object: the dialog also sends events while
        // it is being destroyed, when it is no longer a dialog.
        if (watched == parent()) {
            switch (event->type()) {
            case QEvent::Show:
                raiseScrim();
                break;
            case QEvent::Hide:
                dropScrim();
                giveFocusBack();
                break;
            case QEvent::Resize:
                // Placed before the dialog's own show handling: a dialog
                // that was moved is not placed again by its toolkit.
                WindowScrim::place(dialog_);
                if (scrim_)
                    scrim_->update();
                break;
            case QEvent::Move:
                if (scrim_)
                    scrim_->update();
                break;
            default:
                break;
            }
            return false;
        }
        if (dialog_ && watched == dialog_->parentWidget() && event->type() == QEvent::Resize && dialog_->isVisible())
            WindowScrim::place(dialog_);
        return false;
    }

private:
    void raiseScrim()
    {
        if (dialog_->isWindow() || scrim_ || laidIntoPage(dialog_))
            return;
        QWidget* window = dialog_->parentWidget();
        if (!window)
            return;
        // Focus already inside (a field the dialog chose before it was shown)
        // keeps the place it came from.
        QWidget* focused = QApplication::focusWidget();
        if (focused && focused->window() == window && !dialog_->isAncestorOf(focused))
            before_ = focused;
        else if (!focused || !dialog_->isAncestorOf(focused))
            before_ = nullptr;
        if (before_)
            beforeKey_ = before_->objectName();
        nameAfterTitle();
        kitKeepReadingOrder(dialog_);
        scrim_ = new WindowScrim(dialog_, panel_, window, look_);
        qApp->installEventFilter(this);
        WindowScrim::place(dialog_);
        dialog_->raise();
        scrim_->stackUnder(dialog_);
        // After the dialog's own show handling, which may pick a field.
        QPointer<QDialog> dialog(dialog_);
        QMetaObject::invokeMethod(
            this,
            [dialog] {
                if (dialog && dialog->isVisible() && WindowScrim::topOverlay(dialog->parentWidget()) == dialog)
                    focusInto(dialog);
            },
            Qt::QueuedConnection);
    }

    void dropScrim()
    {
        qApp->removeEventFilter(this);
        if (scrim_) {
            scrim_->hide();
            scrim_->deleteLater();
        }
        scrim_ = nullptr;
    }

    // The keyboard goes where it was before the dialog, or into the overlay
    // that is now on top.
    void giveFocusBack()
    {
        if (!dialog_ || dialog_->isWindow())
            return;
        if (QDialog* top = WindowScrim::topOverlay(dialog_->parentWidget())) {
            focusInto(top);
        } else if (before_ || !beforeKey_.isEmpty()) {
            // The control that opened the dialog, with its ring when the
            // keyboard was there. A page made again while the dialog was
            // open has it under the same key; one that is busy for a moment
            // (a pay button) takes it once the page has settled.
            QWidget* focused = QApplication::focusWidget();
            if (focused && (focused == dialog_ || dialog_->isAncestorOf(focused)))
                focused->clearFocus();
            if (!kitGiveFocusBack(dialog_->parentWidget(), before_, beforeKey_)) {
                QPointer<QWidget> window(dialog_->parentWidget());
                QPointer<QWidget> opener(before_);
                QMetaObject::invokeMethod(
                    qApp,
                    [window, opener, key = beforeKey_] {
                        QWidget* now = QApplication::focusWidget();
                        if (window && (!now || now->window() != window->window()))
                            kitGiveFocusBack(window, opener, key);
                    },
                    Qt::QueuedConnection);
            }
        } else if (QWidget* focused = QApplication::focusWidget();
                   focused && (focused == dialog_ || dialog_->isAncestorOf(focused))) {
            // Nothing had the focus before the dialog: nothing has it after.
            // Left to itself the toolkit would hand it, as if by Tab, to the
            // next control of the window, which would light its ring.
            focused->clearFocus();
        }
        before_ = nullptr;
        beforeKey_.clear();
    }

    // A dialog is heard by its title: the window title when it has one,
    // else the first line its panel shows.
    void nameAfterTitle()
    {
        if (!dialog_ || (!dialog_->accessibleName().isEmpty() && !dialog_->property(kNamedByTitle).toBool()))
            return;
        QString title = dialog_->windowTitle();
        if (title.isEmpty()) {
            const QStringList texts = kitVisibleTexts(panel_ ? panel_.data() : dialog_.data());
            if (!texts.isEmpty())
                title = texts.first();
        }
        if (title.isEmpty())
            return;
        dialog_->setAccessibleName(title);
        dialog_->setProperty(kNamedByTitle, true);
    }
    static constexpr const char* kNamedByTitle = "kitNamedByTitle";

    // Where the keyboard came into the dialog from, when the focus was already
    // inside it as it was shown (a dialog that puts its field first): the
    // place Escape gives the focus back to.
    void noteEntry(QWidget* old, QWidget* now)
    {
        if (before_ || !dialog_ || dialog_->isWindow() || !old || !now || old == dialog_ ||
            dialog_->isAncestorOf(old) || (now != dialog_ && !dialog_->isAncestorOf(now)) ||
            old->window() != now->window())
            return;
        before_ = old;
        beforeKey_ = old->objectName();
    }

    // Focus that wanders out of the topmost overlay (Tab past its last
    // control, a click that lands beside it) is brought back; widgets
    // stacked above it (a message) may keep it.
    void keepFocus(QWidget* now)
    {
        if (!dialog_ || !scrim_ || !now || dialog_->isWindow() || !dialog_->isVisible())
            return;
        QWidget* host = dialog_->parentWidget();
        if (now->window() != host || WindowScrim::topOverlay(host) != dialog_)
            return;
        QWidget* holder = childOfHost(now, host);
        const QObjectList& order = host->children();
        if (holder == dialog_ || order.indexOf(holder) > order.indexOf(dialog_.data()))
            return;
        QPointer<QDialog> dialog(dialog_);
        QMetaObject::invokeMethod(
            this,
            [dialog] {
                if (dialog && dialog->isVisible())
                    focusInto(dialog);
            },
            Qt::QueuedConnection);
    }

    QPointer<QDialog> dialog_;
    QPointer<QWidget> panel_;
    WindowScrim::Look look_;
    QPointer<WindowScrim> scrim_;
    QPointer<QWidget> before_;
    QString beforeKey_;
};

DialogScrimKeeper* keeperOf(const QDialog* dialog)
{
    if (!dialog)
        return nullptr;
    for (QObject* child : dialog->children())
        if (auto* keeper = dynamic_cast<DialogScrimKeeper*>(child))
            return keeper;
    return nullptr;
}

// `below` as it looks under the scrim: what a panel's rounded corners blend into.
QColor over(const QColor& below)
{
    const QColor scrim = QColor::fromRgba(WindowScrim::kScrim);
    const double a = scrim.alphaF();
    return QColor::fromRgbF(below.redF() * (1 - a) + scrim.redF() * a, below.greenF() * (1 - a) + scrim.greenF() * a,
                            below.blueF() * (1 - a) + scrim.blueF() * a);
}

}  // namespace

WindowScrim::WindowScrim(QDialog* dialog, QWidget* panel, QWidget* window, Look look)
    : QWidget(window), dialog_(dialog), panel_(panel), look_(std::move(look))
{
    setObjectName(QStringLiteral("window_scrim"));
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
}

void WindowScrim::present(QDialog* dialog, QWidget* panel, Look look)
{
    if (QWidget* host = hostFor(dialog->parentWidget()); host && host != dialog) {
        // A child of the window, hidden until the dialog is opened (a child
        // that was never hidden would come up with its window).
        dialog->setParent(host, Qt::Widget | (dialog->windowFlags() & ~Qt::WindowType_Mask));
        dialog->hide();
    } else {
        // A window of its own: opaque, as its clear parts would be black
        // without a compositor.
        dialog->setAttribute(Qt::WA_TranslucentBackground, false);
        dialog->setAttribute(Qt::WA_NoSystemBackground, false);
    }
    new DialogScrimKeeper(dialog, panel ? panel : dialog, std::move(look));
}

void WindowScrim::place(QDialog* dialog)
{
    if (!dialog || dialog->isWindow() || !dialog->parentWidget() || laidIntoPage(dialog))
        return;
    const QWidget* host = dialog->parentWidget();
    const DialogScrimKeeper* keeper = keeperOf(dialog);
    if (keeper && keeper->look().fillsWindow) {
        if (dialog->geometry() == host->rect())
            return;
        dialog->setGeometry(host->rect());
        // Placed while it is being shown, its layout was laid out at the old
        // size and hears of no resize: it takes the new one now.
        if (QLayout* layout = dialog->layout()) {
            layout->invalidate();
            layout->activate();
        }
        return;
    }
    // Centred; a dialog higher than its window keeps its top in view.
    dialog->move((host->width() - dialog->width()) / 2, std::max(0, (host->height() - dialog->height()) / 2));
}

WindowScrim* WindowScrim::of(const QDialog* dialog)
{
    const DialogScrimKeeper* keeper = keeperOf(dialog);
    WindowScrim* scrim = keeper ? keeper->scrim() : nullptr;
    return scrim && scrim->isVisible() ? scrim : nullptr;
}

QDialog* WindowScrim::topOverlay(const QWidget* window)
{
    if (!window)
        return nullptr;
    const QObjectList& order = window->children();
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        auto* dialog = qobject_cast<QDialog*>(*it);
        if (dialog && !dialog->isWindow() && dialog->isVisible() && of(dialog))
            return dialog;
    }
    return nullptr;
}

bool WindowScrim::dialogOpenOver(const QWidget* widget)
{
    if (QApplication::activeModalWidget())
        return true;
    return widget && topOverlay(widget->window());
}

void WindowScrim::paintBackdrop(QPainter& painter, QDialog* dialog)
{
    if (!dialog->isWindow())
        return;
    painter.fillRect(dialog->rect(), over(AppTheme::of(dialog).pageBackground));
}

QRect WindowScrim::panelRect() const
{
    if (!panel_)
        return {};
    return QRect(panel_->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)), panel_->size());
}

void WindowScrim::paintEvent(QPaintEvent*)
{
    // Drawn over the live window: whatever changes beneath is painted again
    // with the scrim over it.
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kScrim));
    if (!panel_)
        return;
    QList<PanelShadow> layers;
    if (look_.shadow)
        layers << look_.shadow();
    if (look_.shadows)
        layers << look_.shadows();
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(panel_);
    for (const PanelShadow& shadow : layers) {
        if (!shadow.color.isValid() || shadow.color.alpha() == 0)
            continue;
        paintBoxShadow(p, QRectF(panelRect()), look_.radius * u, shadow.color, shadow.dy * u, shadow.blur * u);
    }
}

bool WindowScrim::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// The window under the scrim takes no input while the dialog is open; a
// press on it gives the keyboard back to the topmost dialog.
void WindowScrim::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (QDialog* top = topOverlay(parentWidget()))
        focusInto(top);
}

void WindowScrim::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void WindowScrim::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void WindowScrim::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void WindowScrim::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void paintBoxShadow(QPainter& p, const QRectF& box, double radius, const QColor& color, double dy, double blur)
{
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = std::max(2, int(std::ceil(blur / 3)));
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps / 2;
        p.setBrush(withAlpha(color, color.alphaF() / steps));
        p.drawRoundedRect(box.translated(0, dy).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}
