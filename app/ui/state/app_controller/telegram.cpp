// The Telegram proxy: the local SOCKS proxy, its set-up button, the
// remembered port, the watch while connected and the restore window.
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/stored_integer.h"

#include "core/browser_extensions.h"
#include "core/error_text.h"
#include "core/time_limit.h"
#include "platform/telegram_socks_io.h"

#include <QPointer>

namespace {

constexpr int kTgPortFirst = 21080;
constexpr int kTgPortLast = 21089;
constexpr int kTgPortCount = kTgPortLast - kTgPortFirst + 1;
constexpr Millis kRestoreTick{2'000};
constexpr int kRestoreTicks = 90;
constexpr Millis kWatchFirst{10'000};
constexpr Millis kWatchNext{20'000};
constexpr Millis kFixedNotice{6'000};
constexpr Millis kSnapshotBudget{3'000};
// The set-up looks at the connection every 250 ms, about 60 s in all.
constexpr Millis kConnectPoll{250};
constexpr int kConnectPolls = 240;
// The one credential pair of this installation's proxy, kept so that the
// port Telegram remembers keeps working after a restart.
const QString kAuthKey = QStringLiteral("tgProxyAuth");
// RFC 1929 carries each part in at most 255 bytes.
constexpr int kCredentialPartMaxBytes = 255;

bool usableCredentialPart(const QString& text)
{
    if (text.isEmpty() || text.toUtf8().size() > kCredentialPartMaxBytes)
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

std::optional<SocksCredentials> parseCredentials(const QString& text)
{
    const std::optional<Json> parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json* user = json_read::member(*parsed, "user");
    const Json* pass = json_read::member(*parsed, "pass");
    if (!user || !pass || !user->is_string() || !pass->is_string())
        return std::nullopt;
    SocksCredentials out{QString::fromStdString(user->get<std::string>()),
                         QString::fromStdString(pass->get<std::string>())};
    if (!usableCredentialPart(out.username) || !usableCredentialPart(out.password))
        return std::nullopt;
    return out;
}

QString credentialsJson(const SocksCredentials& credentials)
{
    Json doc = Json::object();
    doc["user"] = credentials.username.toStdString();
    doc["pass"] = credentials.password.toStdString();
    return QString::fromStdString(doc.dump());
}

// The stored pair; a fresh one is stored when none is. A store that cannot
// be read keeps its item: this run uses a fresh pair and leaves it alone.
// The pair itself never reaches the log.
QCoro::Task<SocksCredentials> loadSocksCredentials(std::shared_ptr<SecureStorage> storage, LogSink log)
{
    std::optional<QString> stored;
    try {
        QCoro::Task<std::optional<QString>> reading = storage->read(kAuthKey);
        stored = co_await std::move(reading);
    } catch (...) {
        emitLog(log, QStringLiteral("tg_proxy_auth unreadable (") + errorTypeName(std::current_exception()) +
                         QStringLiteral(") — fresh credentials for this run"));
        co_return SocksCredentials::generate();
    }
    if (stored) {
        if (std::optional<SocksCredentials> kept = parseCredentials(*stored))
            co_return *kept;
        emitLog(log, QStringLiteral("tg_proxy_auth unusable — fresh credentials for this run"));
        co_return SocksCredentials::generate();
    }
    const SocksCredentials fresh = SocksCredentials::generate();
    try {
        QCoro::Task<> writing = storage->write(kAuthKey, credentialsJson(fresh));
        co_await std::move(writing);
    } catch (...) {
        emitLog(log, QStringLiteral("tg_proxy_auth not saved (") + errorTypeName(std::current_exception()) +
                         QStringLiteral(")"));
    }
    co_return fresh;
}

QCoro::Task<int> noPort()
{
    co_return 0;
}

QString stateName(VpnConnectionState state)
{
    const QString text = toString(state);
    return text.mid(text.lastIndexOf(QLatin1Char('.')) + 1);
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

// ---- the set-up button ----------------------------------------------------------------

QCoro::Task<TelegramProxyAddOutcome> SplitTunnelTopic::addTelegramProxy()
{
    using R = TelegramProxyAddResult;
    host_.noteUiClick(QStringLiteral("tg_add_click"), QStringLiteral("tg"));
    if (telegram_.tgAddRunning)
        co_return TelegramProxyAddOutcome{R::openFailed, telegramSocksPort(), false, true, false};
    QPointer<SplitTunnelTopic> self(this);
    telegram_.tgAddRunning = true;
    int port = telegramSocksPort();
    bool autostartFail = false;
    bool vpnConnected = false;
    bool connectedFirst = false;
    bool dropped = false;
    R result = R::openFailed;
    try {
        QCoro::Task<bool> probing = ports_.telegramDesktopInstalledPort();
        const bool installed = co_await std::move(probing);
        if (!self)
            co_return TelegramProxyAddOutcome{};
        if (!installed) {
            result = R::noTelegram;
        } else {
            QCoro::Task<int> ensuring = ensureTelegramSocks(QStringLiteral("button"));
            const int listening = co_await std::move(ensuring);
            if (!self)
                co_return TelegramProxyAddOutcome{};
            if (listening <= 0) {
                result = R::listenerDown;
                port = listening;
            } else {
                // The proxy listens from here on, whatever fails later.
                port = listening;
                if (!reads_.prefs.autostart()) {
                    QCoro::Task<> switching = reads_.lifecycle.setAutostart(true);
                    co_await std::move(switching);
                    if (!self)
                        co_return TelegramProxyAddOutcome{};
                    autostartFail = reads_.prefs.autostartFailed();
                }
                if (!reads_.prefs.autoConnect())
                    reads_.settings.setAutoConnect(true);
                vpnConnected = connected();
                if (!vpnConnected) {
                    if (signInNeeded()) {
                        log(QStringLiteral("tg_proxy_add: sign-in needed — opening Telegram without VPN"));
                    } else {
                        connectedFirst = true;
                        QCoro::Task<bool> connecting = connectForTelegramProxy();
                        vpnConnected = co_await std::move(connecting);
                        if (!self)
                            co_return TelegramProxyAddOutcome{};
                    }
                }
                if (vpnConnected || !trialDisabledBlock()) {
                    const QString link = telegramSocksLink(listening, telegram_.telegramSocks->credentials());
                    QCoro::Task<bool> opening = ports_.openTelegramLinkPort(link);
                    const bool opened = co_await std::move(opening);
                    if (!self)
                        co_return TelegramProxyAddOutcome{};
                    result = opened ? R::opened : R::openFailed;
                } else {
                    result = R::openFailed;
                    dropped = true;
                }
            }
        }
    } catch (...) {
        if (!self)
            co_return TelegramProxyAddOutcome{};
        log(QStringLiteral("tg_proxy_add error=") + errorTypeName(std::current_exception()));
        result = port < 1 ? R::listenerDown : R::openFailed;
    }

    telegram_.tgAddRunning = false;
    setTgProxyConnecting(false);
    if (dropped) {
        log(QStringLiteral("tg_proxy_add_dropped reason=paywall connected_first=") + flag(connectedFirst) +
            QStringLiteral(" vpn_connected=0"));
        host_.changed();
        co_return TelegramProxyAddOutcome{result, port, autostartFail, false, true, connectedFirst};
    }
    if (port > 0 && (result == R::opened || result == R::openFailed))
        rememberTelegramProxy(port);
    const QString word = telegramProxyAddResultWire(result);
    Json data = Json::object();
    data["result"] = word.toStdString();
    data["port"] = port;
    data["autostart"] = reads_.prefs.autostart() ? 1 : 0;
    data["autoconnect"] = reads_.prefs.autoConnect() ? 1 : 0;
    data["autostart_failed"] = autostartFail ? 1 : 0;
    data["connected_first"] = connectedFirst ? 1 : 0;
    data["vpn_connected"] = vpnConnected ? 1 : 0;
    log(QStringLiteral("tg_proxy_add result=") + word + QStringLiteral(" port=") + QString::number(port) +
        QStringLiteral(" autostart=") + flag(reads_.prefs.autostart()) + QStringLiteral(" autoconnect=") +
        flag(reads_.prefs.autoConnect()) + QStringLiteral(" autostart_failed=") + flag(autostartFail) +
        QStringLiteral(" connected_first=") + flag(connectedFirst) + QStringLiteral(" vpn_connected=") +
        flag(vpnConnected));
    event(TelemetryEventType::tgProxyAdd, data, QStringLiteral("tg_proxy_add"));
    host_.changed();
    co_return TelegramProxyAddOutcome{result, port, autostartFail, vpnConnected, false, connectedFirst};
}

int SplitTunnelTopic::telegramSocksPort() const
{
    return telegram_.telegramSocks ? telegram_.telegramSocks->port() : 0;
}

std::optional<SocksCredentials> SplitTunnelTopic::telegramSocksCredentials() const
{
    if (!telegram_.telegramSocks || telegram_.telegramSocks->port() <= 0)
        return std::nullopt;
    return telegram_.telegramSocks->credentials();
}

bool SplitTunnelTopic::telegramProxyNoticeVisible() const
{
    return connected() && telegram_.watch.usesForeignProxy();
}

QCoro::Task<bool> SplitTunnelTopic::connectForTelegramProxy()
{
    using S = VpnConnectionState;
    QPointer<SplitTunnelTopic> self(this);
    setTgProxyConnecting(true);
    log(QStringLiteral("tg_proxy_add: VPN not connected — connecting first"));
    QCoro::Task<> connecting = host_.connect(QStringLiteral("manual"));
    co_await std::move(connecting);
    for (int i = 0; self && !shuttingDown(); ++i) {
        const S state = connectionState();
        if (state == S::connected)
            co_return true;
        if ((state == S::disconnected || state == S::error) && connectIdle_) {
            log(QStringLiteral("tg_proxy_add: connect failed before Telegram (state=") + stateName(state) +
                QStringLiteral(")"));
            co_return false;
        }
        if (i >= kConnectPolls) {
            log(QStringLiteral("tg_proxy_add: connect timed out before Telegram (state=") + stateName(state) +
                QStringLiteral(")"));
            co_return false;
        }
        QCoro::Task<> pausing = waitFor(ports_.timerFactoryPort, kConnectPoll);
        co_await std::move(pausing);
    }
    co_return false;
}

void SplitTunnelTopic::setTgProxyConnecting(bool connecting)
{
    if (telegram_.tgProxyConnecting == connecting)
        return;
    telegram_.tgProxyConnecting = connecting;
    host_.changed();
}

void SplitTunnelTopic::rememberTelegramProxy(int port)
{
    if (port < kTgPortFirst || port > kTgPortLast || port == telegram_.tgProxyPort)
        return;
    telegram_.tgProxyPort = port;
    log(QStringLiteral("tg_proxy_remember port=") + QString::number(port));
    reads_.settings.persistSettings();
}

// ---- starting the proxy ---------------------------------------------------------------

QCoro::Task<int> SplitTunnelTopic::ensureTelegramSocks(QString reason, std::optional<int> exactPort)
{
    QPointer<SplitTunnelTopic> self(this);
    std::function<QCoro::Task<int>()> step = [self, exactPort, reason] {
        return self ? self->startTelegramSocks(exactPort, reason) : noPort();
    };
    QCoro::Task<int> queued = telegram_.telegramSocksChain.run<int>(std::move(step));
    const int port = co_await std::move(queued);
    co_return port;
}

QCoro::Task<int> SplitTunnelTopic::startTelegramSocks(std::optional<int> exactPort, QString reason)
{
    QPointer<SplitTunnelTopic> self(this);
    if (!telegram_.telegramSocks) {
        LogSink sink = [self](const QString& line) {
            if (self)
                self->log(line);
        };
        QCoro::Task<SocksCredentials> loading = loadSocksCredentials(host_.storage(), sink);
        const SocksCredentials credentials = co_await std::move(loading);
        if (!self)
            co_return 0;
        if (!telegram_.telegramSocks)
            telegram_.telegramSocks = std::make_shared<TelegramSocksServer>(
                sink, defaultSocksConnector(ports_.timerFactoryPort), ports_.timerFactoryPort, host_.nowUtc,
                credentials);
    }
    TelegramSocksServer& server = *telegram_.telegramSocks;
    if (server.port() > 0)
        co_return server.port();
    int port = 0;
    try {
        port = server.start(exactPort);
    } catch (...) {
        log(QStringLiteral("tg_socks start_error ") + errorTypeName(std::current_exception()));
        port = 0;
    }
    if (port >= 1)
        log(QStringLiteral("tg_proxy_listen port=") + QString::number(port) + QStringLiteral(" source=") + reason);
    else if (!exactPort)
        log(QStringLiteral("tg_proxy_listen_fail ports=") + QString::number(kTgPortCount) + QStringLiteral(" source=") +
            reason);
    else
        log(QStringLiteral("tg_proxy_listen_fail port=") + QString::number(*exactPort) + QStringLiteral(" source=") +
            reason);
    co_return port;
}

// ---- at start: the remembered port and the restore window ----------------------------

QCoro::Task<> SplitTunnelTopic::startRememberedTelegramSocks()
{
    if (telegram_.tgProxyPort <= 0)
        co_return;
    QCoro::Task<int> starting = ensureTelegramSocks(QStringLiteral("startup"), telegram_.tgProxyPort);
    co_await std::move(starting);
}

QCoro::Task<> SplitTunnelTopic::armTelegramRestoreWindow()
{
    if (telegramRestoreSettled())
        co_return;
    QPointer<SplitTunnelTopic> self(this);
    bool installed = false;
    try {
        QCoro::Task<bool> probing = ports_.telegramDesktopInstalledPort();
        installed = co_await std::move(probing);
    } catch (...) {
        co_return;
    }
    if (!self || !installed || telegramRestoreSettled())
        co_return;
    telegram_.telegramRestoreTicks = kRestoreTicks;
    scheduleTelegramRestoreTick();
}

void SplitTunnelTopic::scheduleTelegramRestoreTick()
{
    TelegramState& t = telegram_;
    if (auto timer = std::exchange(t.telegramRestoreTimer, nullptr))
        timer->cancel();
    if (t.telegramRestoreTicks <= 0 || telegramRestoreSettled())
        return;
    QPointer<SplitTunnelTopic> self(this);
    t.telegramRestoreTimer = ports_.timerFactoryPort(kRestoreTick, [self] {
        if (!self)
            return;
        TelegramState& state = self->telegram_;
        state.telegramRestoreTimer.reset();
        if (state.telegramRestoreTicks <= 0 || self->telegramRestoreSettled())
            return;
        --state.telegramRestoreTicks;
        self->startDetachedTask(
            [](QPointer<SplitTunnelTopic> owner) -> QCoro::Task<> {
                QCoro::Task<> checking = owner->runTelegramRestoreCheck();
                co_await std::move(checking);
                if (owner)
                    owner->scheduleTelegramRestoreTick();
            }(self),
            QStringLiteral("telegram restore tick"));
    });
}

QCoro::Task<> SplitTunnelTopic::runTelegramRestoreCheck()
{
    QPointer<SplitTunnelTopic> self(this);
    try {
        QCoro::Task<QList<TelegramConnection>> snapshot =
            ports_.snapshotTelegramConnectionsPort(kSnapshotBudget, [self](const QString& issue) {
                if (self)
                    self->noteTelegramSnapshotIssue(issue);
            });
        const QList<TelegramConnection> connections = co_await std::move(snapshot);
        if (self)
            maybeRestoreTelegramSocks(connections);
    } catch (...) {
    }
}

void SplitTunnelTopic::maybeRestoreTelegramSocks(const QList<TelegramConnection>& connections)
{
    if (telegram_.telegramRestored || telegramSocksPort() > 0)
        return;
    const int port = telegramKnockedSocksPort(connections);
    if (port <= 0)
        return;
    telegram_.telegramRestored = true;
    startDetachedTask(
        [](QPointer<SplitTunnelTopic> self, int knocked) -> QCoro::Task<> {
            QCoro::Task<int> starting = self->ensureTelegramSocks(QStringLiteral("restore"), knocked);
            const int started = co_await std::move(starting);
            if (self && started > 0)
                self->rememberTelegramProxy(started);
        }(QPointer<SplitTunnelTopic>(this), port),
        QStringLiteral("telegram proxy restore"));
}

void SplitTunnelTopic::noteTelegramSnapshotIssue(const QString& text)
{
    if (telegram_.telegramSnapshotIssue == text)
        return;
    log(text);
    telegram_.telegramSnapshotIssue = text;
}

bool SplitTunnelTopic::telegramRestoreSettled() const
{
    return telegram_.telegramRestored || telegram_.tgProxyPort > 0 || telegramSocksPort() > 0;
}

// ---- the watch while connected --------------------------------------------------------

void SplitTunnelTopic::armTelegramWatch()
{
    if (auto timer = std::exchange(telegram_.telegramWatchTimer, nullptr))
        timer->cancel();
    QPointer<SplitTunnelTopic> self(this);
    telegram_.telegramWatchTimer = ports_.timerFactoryPort(kWatchFirst, [self] {
        if (self)
            self->telegramTick();
    });
}

void SplitTunnelTopic::telegramTick()
{
    telegram_.telegramWatchTimer.reset();
    if (!connected())
        return;
    startDetachedTask(
        [](QPointer<SplitTunnelTopic> self) -> QCoro::Task<> {
            QCoro::Task<> checking = self->runTelegramCheck();
            co_await std::move(checking);
            // A watch armed anew while this check ran (a new connect) keeps its own timer.
            if (!self || !self->connected() || self->telegram_.telegramWatchTimer)
                co_return;
            self->telegram_.telegramWatchTimer = self->ports_.timerFactoryPort(kWatchNext, [self] {
                if (self)
                    self->telegramTick();
            });
        }(QPointer<SplitTunnelTopic>(this)),
        QStringLiteral("telegram watch"));
}

QCoro::Task<> SplitTunnelTopic::runTelegramCheck()
{
    if (telegram_.telegramCheckRunning)
        co_return;
    telegram_.telegramCheckRunning = true;
    QPointer<SplitTunnelTopic> self(this);
    try {
        QCoro::Task<QList<TelegramConnection>> snapshot =
            ports_.snapshotTelegramConnectionsPort(kSnapshotBudget, [self](const QString& issue) {
                if (self)
                    self->noteTelegramSnapshotIssue(issue);
            });
        const QList<TelegramConnection> connections = co_await std::move(snapshot);
        if (!self)
            co_return;
        maybeRestoreTelegramSocks(connections);
        const TelegramProxySnapshot snap = summarizeTelegramConnections(connections, telegramSocksPort());
        if (connected()) {
            TelegramState& t = telegram_;
            const bool changed = snap.verdict != t.lastSnapshot.verdict;
            const bool flipped = t.watch.observe(snap.verdict);
            t.lastSnapshot = snap;
            if (changed)
                log(telegramProxyWireLine(snap));
            if (!t.telegramSeen && snap.verdict != TelegramProxyVerdict::none) {
                t.telegramSeen = true;
                log(QStringLiteral("tg_present"));
                host_.changed();
            }
            if (flipped) {
                if (t.watch.usesForeignProxy()) {
                    t.telegramConfirmedAt = host_.nowUtc();
                    log(QStringLiteral("tg_proxy_confirmed"));
                } else {
                    const qint64 after =
                        t.telegramConfirmedAt ? std::max<qint64>(0, t.telegramConfirmedAt->secsTo(host_.nowUtc())) : 0;
                    log(QStringLiteral("tg_proxy_cleared after_s=") + QString::number(after));
                    t.telegramConfirmedAt.reset();
                    showTelegramFixedNotice();
                }
                host_.changed();
            }
            if (flipped || t.watch.usesForeignProxy() || snap.verdict == TelegramProxyVerdict::direct)
                reportTelegramProxy(snap, flipped);
        }
    } catch (...) {
    }
    if (self)
        telegram_.telegramCheckRunning = false;
}

void SplitTunnelTopic::reportTelegramProxy(const TelegramProxySnapshot& snapshot, bool forced)
{
    TelegramState& t = telegram_;
    const QString verdict = telegramProxyVerdictName(snapshot.verdict);
    const QDateTime at = host_.nowUtc();
    if (!forced && !browserExtEventDue(verdict, t.telegramReportedVerdict, t.telegramReportedAt, at))
        return;
    t.telegramReportedVerdict = verdict;
    t.telegramReportedAt = at;
    event(TelemetryEventType::tgProxy, telegramProxyEventData(snapshot), QStringLiteral("tg_proxy"));
}

void SplitTunnelTopic::showTelegramFixedNotice()
{
    TelegramState& t = telegram_;
    if (auto timer = std::exchange(t.telegramFixedTimer, nullptr))
        timer->cancel();
    t.telegramFixedNoticeUp = true;
    QPointer<SplitTunnelTopic> self(this);
    t.telegramFixedTimer = ports_.timerFactoryPort(kFixedNotice, [self] {
        if (!self)
            return;
        self->telegram_.telegramFixedTimer.reset();
        self->telegram_.telegramFixedNoticeUp = false;
        self->host_.changed();
    });
}

void SplitTunnelTopic::stopTelegramWatch()
{
    TelegramState& t = telegram_;
    if (auto timer = std::exchange(t.telegramWatchTimer, nullptr))
        timer->cancel();
    if (auto timer = std::exchange(t.telegramFixedTimer, nullptr))
        timer->cancel();
    const bool shown = t.watch.usesForeignProxy() || t.telegramFixedNoticeUp;
    t.watch.reset();
    t.lastSnapshot = TelegramProxySnapshot{};
    t.telegramFixedNoticeUp = false;
    t.telegramConfirmedAt.reset();
    t.telegramSnapshotIssue.reset();
    if (shown)
        host_.changed();
}

void SplitTunnelTopic::resetTelegramSessions(const QString& reason)
{
    if (telegramSocksPort() <= 0)
        return;
    const int n = telegram_.telegramSocks->closeSessions();
    if (n > 0)
        log(QStringLiteral("tg_socks reset sessions=") + QString::number(n) + QStringLiteral(" reason=") + reason);
}

// ---- the remembered port in the settings document -------------------------------------

void SplitTunnelTopic::restoreTelegramSettings(const Json& doc)
{
    // A port held already (set up in this run) wins over the stored one.
    if (const auto port = storedInteger(json_read::member(doc, "tgProxyPort"));
        port && telegram_.tgProxyPort == 0 && *port >= kTgPortFirst && *port <= kTgPortLast)
        telegram_.tgProxyPort = static_cast<int>(*port);
}
