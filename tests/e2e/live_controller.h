// The controller over the real system around it, in one process with real
// time: the real TarnwickHelper (unprivileged, its own socket and folders,
// no DNS takeover) running the core double as its core, the backend double
// over HTTPS (the panel with two nodes on 127.0.0.2 and 127.0.0.3, the
// access check, the probe paths), and a controller whose core process
// manager, control-API client, subscription service and access API are the
// app's own. The core double serves its "tun" inbound as a loopback proxy,
// and the controller's tunnel probe goes through it, so a connect is
// verified only when traffic really passed the core.
//
// The helper's socket reaches the core process manager through the process's
// development overrides, which are read once: call `prepareProcess` before
// anything else in the process reads them.
//
// What outlives one start of the app (the doubles, the helper with its core,
// the keychain and the home folder) is a `LiveWorld`; several controllers
// can start one after the other over one world, as the app does when it is
// quit and started again.
#pragma once

#include "../helper/helper_harness.h"

#include "backend_double/backend_double.h"
#include "backend_double/hostile_answers.h"
#include "core/telemetry.h"
#include "platform/api_http_io.h"
#include "support/test_controller.h"
#include "ui/state/app_controller.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FakeNativeSide;
class MemoryStorage;
class RecordingTelemetryOutbox;

class LiveWorld {
public:
    LiveWorld();
    ~LiveWorld();
    LiveWorld(const LiveWorld&) = delete;
    LiveWorld& operator=(const LiveWorld&) = delete;

    // Starts the doubles and the helper; false (with `failure` set) when a part failed.
    bool start();
    bool started() const { return helper_ != nullptr; }
    QString failure;

    // The panel with its two nodes, the access check, /me and the probe paths.
    void serveNormally();
    // Every request, whatever its path, gets the hostile answer.
    void serveHostile(backend_double::HostileMode mode);
    // A signed-in session in the keychain, as an earlier run left it.
    void storeSession();

    backend_double::BackendDouble& server() { return *server_; }
    helper_test::HelperProcess& helper() { return *helper_; }
    const std::shared_ptr<MemoryStorage>& storage() const { return storage_; }
    quint16 tunPort() const { return tunPort_; }
    QString panelUrl() const;
    // What the next core run of the double does; the tunnel stand-in is always added.
    void behave(const nlohmann::json& behaviour);

private:
    std::unique_ptr<backend_double::BackendDouble> server_;
    std::unique_ptr<helper_test::HelperProcess> helper_;
    std::shared_ptr<MemoryStorage> storage_;
    quint16 tunPort_ = 0;
};

class LiveController {
public:
    // The helper's folder and the process's overrides; once per process.
    static void prepareProcess();

    // Over `world` when given (started or not), else over a world of its own.
    explicit LiveController(std::shared_ptr<LiveWorld> world = nullptr);
    ~LiveController();
    LiveController(const LiveController&) = delete;
    LiveController& operator=(const LiveController&) = delete;

    // Starts the doubles and the helper and builds the controller with its
    // subscription refreshed; false (with `failure` set) when a part failed.
    bool start();
    QString failure;

    // Starts the app over the world as the program does: the controller is
    // built and its `init` runs (the session comes from the keychain). Returns
    // at once; false when the world cannot start.
    bool launch();
    // Quits as the user does: the controller's shutdown (at most `limit`),
    // then the controller and its pipeline go. False when the shutdown
    // failed or ran out of time.
    bool quit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    AppController& controller() { return *controller_; }

    // What the next core run of the double does; the tunnel stand-in is always added.
    void behave(const nlohmann::json& behaviour) { world_->behave(behaviour); }
    // Spins the event loop until `done` holds or `limit` passes.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Starts a connect by hand and returns at once.
    void connect();
    // Runs a disconnect to its end (at most `limit`).
    bool disconnect(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // A verified connect on `host`.
    bool connectedOn(const QString& host) const;
    // The helper's "status" answer, asked over a connection of its own.
    nlohmann::json helperStatus() const;
    // The controller's log texts (without their stamps; those of the last
    // controller once it has gone) and its telemetry events of one type.
    QStringList logTexts() const;
    QList<TelemetryEvent> events(TelemetryEventType type);
    QString helperLog() const { return world_->started() ? world_->helper().logText() : QString(); }

    // The node hosts of the panel's two links.
    static const QString kFirstNode;
    static const QString kSecondNode;

private:
    bool buildController();
    void endController();

    std::shared_ptr<LiveWorld> world_;
    // The window program's end of "tarnwick/mac": the tunnel activity is noted, nothing else is known.
    std::unique_ptr<FakeNativeSide> mac_;
    std::shared_ptr<BackendEndpoints> endpoints_;
    std::unique_ptr<ServerClock> serverClock_;
    std::unique_ptr<ApiHttpIo> io_;
    std::unique_ptr<TestController> controller_;
    std::shared_ptr<RecordingTelemetryOutbox> telemetryOutbox_;
    // The log of a controller that has gone.
    QStringList lastLog_;
};
