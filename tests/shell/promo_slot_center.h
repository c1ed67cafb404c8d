// A promo center for the slot's tests, on the test's fake clock, fed with a
// scripted feed and installed as the app's center while it lives. Kept in a
// file of its own: the center's side and the controller's side of the app
// are not built together.
#pragma once

#include "core/timers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class SidebarPromoCenter;

class TestPromoCenter {
public:
    TestPromoCenter(TimerFactory timers, WallClock clock, QString feedBody);
    ~TestPromoCenter();

    // The center sends the events it noted this long after the first of them.
    static constexpr Millis kUploadDelay{20'000};

    SidebarPromoCenter& center() { return *center_; }
    // The events the center sent, oldest first, as "type slide auto pos"
    // (auto and pos only for "shown"), "button slide index" and "link slide n".
    QStringList sentEvents() const;
    int feedFetches() const;

    struct Backend;

private:
    std::shared_ptr<Backend> backend_;
    std::unique_ptr<SidebarPromoCenter> center_;
};
