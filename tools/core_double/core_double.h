// One run of the core double: reads the configuration and the behaviour
// script, opens the control API and the proxy inbounds, and plays the
// scripted failures (lines, exits, signals, a child holding the pipes).
#pragma once

#include "control_api.h"
#include "core_log.h"
#include "core_state.h"
#include "double_config.h"
#include "mixed_inbound.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

struct RunOptions {
    QString configPath;
    QString workDir;
};

// The environment variable that may carry the behaviour script: a JSON text
// (starting with "{") or the path of a file. The file "core-double.json" in
// the work folder is read when the variable is absent.
inline constexpr const char* kBehaviourEnv = "TARNWICK_CORE_DOUBLE_BEHAVIOUR";
inline constexpr const char* kBehaviourFile = "core-double.json";

class CoreDouble : public QObject {
    Q_OBJECT
public:
    explicit CoreDouble(RunOptions options, QObject* parent = nullptr);
    ~CoreDouble() override;

    // Prepares the run. Answers the exit code when the program must end at
    // once, or nothing when the event loop should run.
    std::optional<int> start();

private:
    std::optional<int> openServices();
    void scheduleScript();
    void writeKind(const QString& kind);
    void exitNow(int code);
    void installSignalHandling();
    void onSignal();
    void holdPipesInChild(int ms);

    RunOptions options_;
    QElapsedTimer uptime_;
    Behaviour behaviour_;
    DoubleConfig config_;
    CoreLog log_;
    std::unique_ptr<Outbounds> outbounds_;
    TrafficBook book_;
    std::unique_ptr<ControlApi> api_;
    QList<MixedInbound*> inbounds_;
    QTimer trafficTimer_;
    QTimer statTimer_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
};
