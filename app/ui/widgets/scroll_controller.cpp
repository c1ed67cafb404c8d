#include "ui/widgets/scroll_controller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

ScrollController::ScrollController(QObject* parent) : QObject(parent) {}

void ScrollController::attach(QAbstractScrollArea* area)
{
    if (area_ == area)
        return;
    if (area_)
        detach(area_);
    area_ = area;
    if (!area)
        return;
    QScrollBar* bar = area->verticalScrollBar();
    // The range grows only once the list has laid its content out: the held
    // offset is applied again while the list has not reached it.
    rangeLink_ = connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        // A list that got shorter than the held offset pulls its bar back
        // (the bar's own clamp follows this signal); that is not the user
        // moving: the offset is kept for when the content is back (a check
        // running again, a list loading).
        clamping_ = bar->value() > max;
        if (bar->value() != offset_ && offset_ <= max)
            bar->setValue(offset_);
    });
    valueLink_ = connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (std::exchange(clamping_, false) && value < offset_)
            return;
        if (value == offset_)
            return;
        offset_ = value;
        emit changed(value);
    });
    bar->setValue(offset_);
}

void ScrollController::detach(const QAbstractScrollArea* area)
{
    if (!area_ || area_ != area)
        return;
    disconnect(valueLink_);
    disconnect(rangeLink_);
    area_ = nullptr;
}

int ScrollController::offset() const
{
    return offset_;
}

void ScrollController::jumpTo(int offset)
{
    offset = std::max(0, offset);
    if (area_) {
        QScrollBar* bar = area_->verticalScrollBar();
        offset = std::min(offset, bar->maximum());
        bar->setValue(offset);   // reports through valueChanged
        return;
    }
    if (offset == offset_)
        return;
    offset_ = offset;
    emit changed(offset);
}
