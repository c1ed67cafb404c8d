// The support tab's side of the controller: the server's support gate, the
// unread dot with what was seen of the chat, and support's action buttons,
// each run once and one at a time. The topic owns this state alone; what it
// needs of the rest of the controller comes through the Host handed in at
// construction.
#pragma once

#include "core/connection_state.h"
#include "core/json_read.h"
#include "core/support_gate.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/support_state.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AccountTopic;
class DiagService;
class Lifecycle;
class OffersTopic;
class SettingsStore;
class PromoOffer;
struct AppControllerPorts;
struct ChatOfferCheck;
struct EnvReport;

// The rest of the controller as the support topic sees it.
struct SupportHost {
    // The app log and telemetry events.
    std::function<void(const QString&)> log;
    std::function<void(TelemetryEventType, Json data, QString message)> event;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    std::function<void(const QString& button, const QString& screen)> noteUiClick;
    // What a package of logs sent from the chat holds: the app log, the core's log tail, the
    // connection's state and trace, this machine's facts and its last environment report.
    std::function<QStringList()> logLines;
    std::function<QCoro::Task<std::optional<QString>>()> readCoreTail;
    std::function<QString()> connectTraceId;
    std::function<EnvReport()> envReport;
    std::function<DiagService&()> diag;
    // The offer screen's prompt of the chat's offer button.
    std::function<void(const PromoOffer&)> promptOffer;
    WallClock nowUtc;
};

class SupportTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = SupportHost;

    // `ports` is the controller's own set and outlives the topic. The account keeps the highest
    // support message id announced and the session an offer check belongs to; the offers
    // topic answers the chat's offer button; the store restores and writes the "settings" document.
    // The machine gives the connection's state a package of logs names, the lifecycle its OS header.
    SupportTopic(Host host, const AppControllerPorts& ports, const AccountTopic& account, OffersTopic& offers,
                 SettingsStore& settings, const ConnectionStateMachine& machine, const Lifecycle& lifecycle,
                 QObject* parent = nullptr);
    ~SupportTopic() override;

    // ---- the gate ----
    void applySupportGate(const SupportGate& gate);
    bool supportBlocked() const { return supportTab_.gate && !supportTab_.gate->enabled; }
    const std::optional<SupportGate>& supportGate() const { return supportTab_.gate; }
    int supportGateRev() const { return supportTab_.gateRev; }

    // ---- the unread dot ----
    bool supportUnread() const { return supportTab_.unread; }
    // When the dot was last set.
    const std::optional<QDateTime>& unreadSince() const { return supportTab_.unreadSince; }
    void markSupportUnread();
    void clearSupportUnread();
    // The chat was read up to `id` (the last known message when none).
    void noteSupportSeen(std::optional<qint64> id = std::nullopt);
    // Nothing until the chat was read in this run; 0 when it was read before any message id was known.
    const std::optional<qint64>& seenMessageId() const { return supportTab_.seenMessageId; }
    // The session changed: what was seen of the old chat is forgotten.
    void forgetSeenMessages() { supportTab_.seenMessageId.reset(); }

    // ---- the chat's action buttons ----
    bool chatActionRunning() const { return supportTab_.chatActionRunning; }
    std::optional<QString> chatActionResult(const QString& id) const;
    QCoro::Task<std::optional<ChatActionOutcome>> runChatAction(ChatAction action);

    // ---- the topic's key of the "settings" document ----
    // The topic's section: "chatActionsDone".
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

signals:
    // The server's gate of the chat opened, closed or changed its words.
    void supportGateChanged();
    // The unread dot of the support tab went up or down.
    void supportUnreadChanged(bool unread);

private:
    // The keys of the topic's section.
    void restoreChatActionSettings(const Json& stored) { supportTab_.chatActionsDone.restore(stored); }
    void writeChatActionSettings(Json& doc) const;
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);

    Host host_;
    const AppControllerPorts& ports_;
    const AccountTopic& account_;
    OffersTopic& offers_;
    SettingsStore& settings_;
    const ConnectionStateMachine& machine_;
    const Lifecycle& lifecycle_;
    SupportTabState supportTab_;
};
