// The promo backend of the slot's tests: a scripted feed and a record of the
// events sent. The controller builds its promo center over it, on the
// controller's own fake timers and clock, through the services the app
// builds its center from. Kept in a file of its own: the center's side and
// the controller's side of the app are not built together.
#pragma once

#include "core/timers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

struct AppControllerServices;

class TestPromoCenter {
public:
    TestPromoCenter();

    // The center sends the events it noted this long after the first of them.
    static constexpr Millis kUploadDelay{20'000};

    // Makes the controller's center over this backend. Until a feed is
    // served the center has no backend, as the app's before the entry
    // fills the promo slots.
    void buildIn(AppControllerServices& services) const;
    // The feed every fetch answers from now on.
    void serve(QString feedBody);

    // The events the center sent, oldest first, as "type slide auto pos"
    // (auto and pos only for "shown"), "button slide index" and "link slide n".
    QStringList sentEvents() const;
    int feedFetches() const;

    struct Backend;

private:
    std::shared_ptr<Backend> backend_;
};
