#include "ui/widgets/refresh_coalescer.h"

#include "ui/widgets/motion.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// A view that is not on screen (a tab in the background, a page under
// another, a window minimised or hidden) is not refreshed at all: the ask is remembered and the refresh
// runs once, when the view is shown, before it paints. The view is the
// coalescer's parent when that is a widget.

namespace {

// Waits for the view to be shown after asks it slept through.
class ShowCatchUp : public QObject {
public:
    ShowCatchUp(QWidget* view, std::function<void()> run, QObject* owner)
        : QObject(owner), view_(view), run_(std::move(run))
    {
        setObjectName(QStringLiteral("refresh_when_shown"));
        view->installEventFilter(this);
    }
    bool stale = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == view_ && event->type() == QEvent::Show && stale) {
            stale = false;
            run_();
        }
        return false;
    }

private:
    QPointer<QWidget> view_;
    std::function<void()> run_;
};

}  // namespace

RefreshCoalescer::RefreshCoalescer(std::function<void()> refresh, QObject* parent)
    : QObject(parent), refresh_(std::move(refresh))
{
    if (auto* view = qobject_cast<QWidget*>(parent)) {
        new ShowCatchUp(
            view,
            [this] {
                if (refresh_)
                    refresh_();
            },
            this);
    }
}

void RefreshCoalescer::request()
{
    auto* view = qobject_cast<QWidget*>(parent());
    auto* catchUp = findChild<ShowCatchUp*>(QString(), Qt::FindDirectChildrenOnly);
    if (view && catchUp && !onScreen(view)) {
        catchUp->stale = true;
        return;
    }
    if (pending_)
        return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        auto* view = qobject_cast<QWidget*>(parent());
        auto* catchUp = findChild<ShowCatchUp*>(QString(), Qt::FindDirectChildrenOnly);
        // Hidden since the ask: the show will refresh.
        if (view && catchUp && !onScreen(view)) {
            catchUp->stale = true;
            return;
        }
        if (catchUp)
            catchUp->stale = false;
        if (refresh_)
            refresh_();
    });
}
