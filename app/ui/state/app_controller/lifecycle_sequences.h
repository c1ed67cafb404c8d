// The start-up sequence and the orderly shutdown: the two roads that run
// steps across the topics in a fixed order, awaiting some of them. Both are
// built last, over the topics and services they take by reference, so that
// every topic can be built on the lifecycle's facts without reaching them.
#pragma once

#include "core/shared_task.h"
#include "core/sinks.h"
#include "core/telemetry.h"
#include "ui/state/app_controller/log_options.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>

class AccountTopic;
class BypassListService;
class ConnectionSession;
class ContentService;
class HeartbeatPulse;
class IpRangesService;
class Lifecycle;
class LocationsTopic;
class NetworkChangePort;
class NoticesTopic;
class OffersTopic;
class Preferences;
class QuestsTopic;
class ResumePort;
class SettingsStore;
class SplitTunnelTopic;
class SubscriptionService;
class SubscriptionTopic;
class SupportContactsStore;
class TelemetryTopic;
class UpdatesTopic;
struct AppControllerPorts;

// What leaves the two sequences: log lines, events and the tasks they start
// without awaiting them.
struct LifecycleSequenceHooks {
    LogSink log;
    std::function<void(TelemetryEventType type, EventOptions options)> event;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetached;
};

// The topics the start-up runs its steps on.
struct StartupTopics {
    Lifecycle& lifecycle;
    SettingsStore& settings;
    Preferences& prefs;
    AccountTopic& account;
    QuestsTopic& quests;
    SubscriptionTopic& subscription;
    LocationsTopic& locations;
    SplitTunnelTopic& splitTunnel;
    OffersTopic& offers;
    NoticesTopic& notices;
    UpdatesTopic& updates;
    TelemetryTopic& telemetry;
    ConnectionSession& session;
};

// The services the start-up starts, and the subscription service whose
// links it reports.
struct StartupServices {
    HeartbeatPulse& heartbeat;
    ResumePort& resumeDetector;
    NetworkChangePort& networkMonitor;
    BypassListService& bypass;
    IpRangesService& ipRanges;
    ContentService& content;
    SupportContactsStore& supportContacts;
    const SubscriptionService& subscriptions;
};

class StartupSequence : public QObject {
    Q_OBJECT
public:
    // `ports` is the controller's own set and outlives the sequence.
    StartupSequence(LifecycleSequenceHooks hooks, const AppControllerPorts& ports, StartupTopics topics,
                    StartupServices services, QObject* parent = nullptr);

    // The start-up steps in their order; the entry runs it once.
    QCoro::Task<> run();

    // A session token is held, or the supported profile set is not empty.
    bool autoConnectHasTarget() const;

private:
    // The subscription's current links came from the cache.
    bool profilesFromCache() const;
    void log(const QString& text) const { hooks_.log(text); }

    LifecycleSequenceHooks hooks_;
    const AppControllerPorts& ports_;
    StartupTopics topics_;
    StartupServices services_;
};

class ShutdownSequence : public QObject {
    Q_OBJECT
public:
    ShutdownSequence(LogSink log, const AppControllerPorts& ports, Lifecycle& lifecycle, TelemetryTopic& telemetry,
                     ConnectionSession& session, QObject* parent = nullptr);

    // Marks the shutdown and runs its steps. A call while they run joins
    // them; a later call runs them again.
    QCoro::Task<> run();

private:
    QCoro::Task<> runSteps();

    LogSink log_;
    const AppControllerPorts& ports_;
    Lifecycle& lifecycle_;
    TelemetryTopic& telemetry_;
    ConnectionSession& session_;
    SharedTask<void> flight_;
};
