#include "ui/widgets/refresh_coalescer.h"

#include <QPointer>
#include <QTimer>

RefreshCoalescer::RefreshCoalescer(std::function<void()> refresh, QObject* parent)
    : QObject(parent), refresh_(std::move(refresh))
{
}

void RefreshCoalescer::request()
{
    if (pending_)
        return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (refresh_)
            refresh_();
    });
}
