// The controller as tests build it: the services and the hub's groups its own
// parts reach are open to the test that drives them.
#pragma once

#include "ui/state/app_controller.h"

class TestController final : public AppController {
public:
    using AppController::AppController;
    using AppController::lifecycle;
    using AppController::prefs;
    using AppController::settingsStore;
    using ServicesFacade::heartbeat;
    using ServicesFacade::machine;
};
