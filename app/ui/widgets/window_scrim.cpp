#include "ui/widgets/window_scrim.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/paint_colors.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace {

// Keeps the scrim in the dialog's window while the dialog is shown.
class DialogScrimKeeper : public QObject {
public:
    DialogScrimKeeper(QDialog* dialog, QWidget* panel, WindowScrim::Look look)
        : QObject(dialog), dialog_(dialog), panel_(panel), look_(std::move(look))
    {
        dialog->installEventFilter(this);
    }

    ~DialogScrimKeeper() override { dropScrim(); }

    // Null once the scrim is gone: it is deleted later than it is dropped.
    WindowScrim* scrim() const { return scrim_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Compared as the parent object: the dialog also sends events while
        // it is being destroyed, when it is no longer a dialog.
        if (watched != parent())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            raiseScrim();
            break;
        case QEvent::Hide:
            dropScrim();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (scrim_)
                scrim_->update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void raiseScrim()
    {
        // Only a dialog that is a window of its own stands over its parent's
        // window; one laid into that window (as a page part) dims nothing.
        if (!dialog_->isWindow() || scrim_)
            return;
        QWidget* parent = dialog_->parentWidget();
        QWidget* window = parent ? parent->window() : nullptr;
        if (!window || window == dialog_.data())
            return;
        scrim_ = new WindowScrim(dialog_, panel_, window, look_);
    }

    void dropScrim()
    {
        if (scrim_) {
            scrim_->hide();
            scrim_->deleteLater();
        }
        scrim_ = nullptr;
    }

    QPointer<QDialog> dialog_;
    QPointer<QWidget> panel_;
    WindowScrim::Look look_;
    QPointer<WindowScrim> scrim_;
};

void paintShadowOf(QPainter& p, const QRectF& box, double radius, const QColor& color, double dy, double blur)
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

}  // namespace

WindowScrim::WindowScrim(QDialog* dialog, QWidget* panel, QWidget* window, Look look)
    : QWidget(window), dialog_(dialog), panel_(panel), look_(std::move(look))
{
    setObjectName(QStringLiteral("window_scrim"));
    // The dialog is modal: the window under the scrim takes no input anyway.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
}

void WindowScrim::present(QDialog* dialog, QWidget* panel, Look look)
{
    // An opaque window: its clear parts would be black without a compositor.
    dialog->setAttribute(Qt::WA_TranslucentBackground, false);
    dialog->setAttribute(Qt::WA_NoSystemBackground, false);
    new DialogScrimKeeper(dialog, panel ? panel : dialog, std::move(look));
}

WindowScrim* WindowScrim::of(const QDialog* dialog)
{
    if (!dialog)
        return nullptr;
    for (QObject* child : dialog->children()) {
        if (const auto* keeper = dynamic_cast<const DialogScrimKeeper*>(child)) {
            WindowScrim* scrim = keeper->scrim();
            return scrim && scrim->isVisible() ? scrim : nullptr;
        }
    }
    return nullptr;
}

QColor WindowScrim::over(const QColor& below)
{
    const QColor scrim = QColor::fromRgba(kScrim);
    const double a = scrim.alphaF();
    return QColor::fromRgbF(below.redF() * (1 - a) + scrim.redF() * a, below.greenF() * (1 - a) + scrim.greenF() * a,
                            below.blueF() * (1 - a) + scrim.blueF() * a);
}

void WindowScrim::paintBackdrop(QPainter& painter, QDialog* dialog)
{
    painter.save();
    painter.fillRect(dialog->rect(), over(AppTheme::of(dialog).pageBackground));
    // The window is drawn with its children: were the dialog one of them, it
    // would paint itself inside its own paint event without end.
    static bool rendering = false;
    WindowScrim* scrim = rendering ? nullptr : of(dialog);
    if (scrim && dialog->isWindow()) {
        const QScopedValueRollback<bool> once(rendering, true);
        QWidget* window = scrim->parentWidget();
        const QRect under(window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->size());
        const QRect seen = under.intersected(window->rect());
        if (!seen.isEmpty()) {
            // The window as it is now, the scrim (its topmost child) included.
            const QPoint at = seen.topLeft() - under.topLeft();
            window->render(&painter, at, QRegion(seen), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    painter.restore();
}

QRect WindowScrim::panelRect() const
{
    if (!panel_)
        return {};
    return QRect(mapFromGlobal(panel_->mapToGlobal(QPoint(0, 0))), panel_->size());
}

void WindowScrim::paintEvent(QPaintEvent*)
{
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
        paintShadowOf(p, QRectF(panelRect()), look_.radius * u, shadow.color, shadow.dy * u, shadow.blur * u);
    }
}

bool WindowScrim::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    // A window manager keeps a dialog above its window; without one (a bare
    // X server) the window comes up over its dialog when it is activated.
    if (watched == parentWidget() && event->type() == QEvent::WindowActivate && dialog_)
        dialog_->raise();
    return QWidget::eventFilter(watched, event);
}
