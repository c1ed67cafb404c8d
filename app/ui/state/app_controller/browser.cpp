// The browser proxy-extension check, its recheck and its notice.
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/settings_values.h"

#include "core/error_text.h"
#include "platform/browser_probe_io.h"

#include <QPointer>

#include <algorithm>

namespace {

// The first check of a run waits this long after the first verified connect.
constexpr Millis kFirstCheckDelay{12'000};
constexpr Millis kFixedNotice{6'000};

bool holdsProxy(BrowserProxyHolder holder)
{
    return holder == BrowserProxyHolder::extension || holder == BrowserProxyHolder::policy;
}

std::optional<BrowserRecheckHold> holdOf(const std::optional<QString>& word)
{
    if (!word)
        return std::nullopt;
    if (*word == wire(BrowserRecheckHold::crash))
        return BrowserRecheckHold::crash;
    return BrowserRecheckHold::nothingRead;
}

}  // namespace

void SplitTunnelTopic::checkBrowserExtensions()
{
    BrowserState& b = browser_;
    if (b.browserCheckStarted)
        return;
    b.browserCheckStarted = true;
    if (auto timer = std::exchange(b.browserCheckTimer, nullptr))
        timer->cancel();
    QPointer<SplitTunnelTopic> self(this);
    b.browserCheckTimer = ports_.timerFactoryPort(kFirstCheckDelay, [self] {
        if (!self)
            return;
        self->browser_.browserCheckTimer.reset();
        if (self->connected())
            self->startDetachedTask(self->runBrowserCheck(), QStringLiteral("browser check"));
    });
}

QCoro::Task<> SplitTunnelTopic::runBrowserCheck(bool recheck, BrowserCheckSource source,
                                             std::optional<BrowserRecheckTrigger> trigger)
{
    BrowserState& b = browser_;
    if (trigger && b.browserCheckRunning)
        co_return;
    QPointer<SplitTunnelTopic> self(this);
    const Millis started = ports_.monotonicNowPort();
    const bool wasVisible = browserExtNoticeVisible();
    b.browserCheckRunning = true;
    const BrowserCheckSource stamped = recheck ? BrowserCheckSource::recheck : source;

    std::optional<BrowserExtensionVerdict> verdict;
    std::exception_ptr failure;
    try {
        QCoro::Task<BrowserExtensionReport> collecting = ports_.collectBrowserExtensionsPort(kBrowserSurveyBudget);
        const BrowserExtensionReport report = co_await std::move(collecting);
        if (!self)
            co_return;
        QCoro::Task<std::optional<BrowserPolicyReport>> reading =
            ports_.readBrowserProxyPoliciesPort(kBrowserPolicyBudget);
        const std::optional<BrowserPolicyReport> policy = co_await std::move(reading);
        if (!self)
            co_return;
        verdict = BrowserExtensionVerdict::from(ports_.decideBrowserProxyPort(report, policy), stamped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    const bool held = holdsProxy(browser_.browserVerdict.holder);
    std::optional<BrowserRecheckHold> hold;
    std::optional<BrowserExtensionVerdict> taken;
    if (verdict) {
        if (verdict->holder == BrowserProxyHolder::unknown && held) {
            // Nothing could be read this time: the holder found earlier stays.
            log(QStringLiteral(
                "browser recheck: прочитать не удалось — прежний ответ остаётся (why=nothing_read unread=0)"));
            logBrowserUnread(browser_.browserVerdict);
            hold = BrowserRecheckHold::nothingRead;
        } else {
            taken = verdict;
        }
    } else {
        log(QStringLiteral("browser check failed: ") + errorText(failure));
        if (held)
            hold = BrowserRecheckHold::crash;
        else
            taken = BrowserExtensionVerdict::from(ports_.decideBrowserProxyPort(std::nullopt, std::nullopt), stamped);
    }
    if (taken) {
        const bool moved = browser_.browserVerdict != *taken;
        browser_.browserVerdict = *taken;
        if (moved)
            emit browserVerdictChanged();
        host_.changed();
        logBrowserVerdict(*taken);
        logBrowserUnread(*taken);
        QCoro::Task<> reporting = reportBrowserExtensions(*taken);
        co_await std::move(reporting);
        if (!self)
            co_return;
    }
    browser_.browserCheckRunning = false;
    finishBrowserCheck(hold ? std::optional<QString>(wire(*hold)) : std::nullopt, wasVisible,
                       ports_.monotonicNowPort() - started, trigger);
}

void SplitTunnelTopic::finishBrowserCheck(const std::optional<QString>& hold, bool noticeVisibleBefore, Millis elapsed,
                                       std::optional<BrowserRecheckTrigger> trigger)
{
    BrowserState& b = browser_;
    const QDateTime at = host_.nowUtc();
    b.browserCheckedAt = at;
    const bool cleared = noticeVisibleBefore && !holdsProxy(b.browserVerdict.holder) &&
                         connected();
    if (trigger) {
        const BrowserRecheckOutcome outcome = cleared ? BrowserRecheckOutcome::cleared : BrowserRecheckOutcome::still;
        const std::optional<BrowserRecheckHold> why = holdOf(hold);
        host_.logRepeat(RepeatLogLine::browserRecheck,
                  BrowserRecheckSchedule::recheckLine(*trigger, outcome, std::max<qint64>(0, elapsed.count()), why),
                  BrowserRecheckSchedule::recheckRepeatKey(*trigger, outcome, why));
    }
    if (cleared) {
        log(BrowserRecheckSchedule::clearedLine(BrowserRecheckSchedule::secondsShown(at, b.browserNoticeSince)));
        showBrowserFixedNotice();
    }
    syncBrowserRecheck(elapsed);
    if (cleared)
        host_.changed();
}

void SplitTunnelTopic::syncBrowserRecheck(Millis lastProbe)
{
    BrowserState& b = browser_;
    if (auto timer = std::exchange(b.browserRecheckTimer, nullptr))
        timer->cancel();
    if (!browserExtNoticeVisible()) {
        b.browserNoticeSince.reset();
        b.browserFastUntil.reset();
        return;
    }
    const QDateTime at = host_.nowUtc();
    if (!b.browserNoticeSince)
        b.browserNoticeSince = at;
    const Millis delay = BrowserRecheckSchedule::nextDelay(b.browserFastUntil, lastProbe, at);
    QPointer<SplitTunnelTopic> self(this);
    b.browserRecheckTimer = ports_.timerFactoryPort(delay, [self] {
        if (!self)
            return;
        self->browser_.browserRecheckTimer.reset();
        if (!self->browserExtNoticeVisible())
            return;
        const BrowserRecheckTrigger trigger =
            BrowserRecheckSchedule::scheduledTrigger(self->browser_.browserFastUntil, self->host_.nowUtc());
        self->startDetachedTask(self->runBrowserCheck(true, BrowserCheckSource::recheck, trigger),
                                QStringLiteral("browser recheck"));
    });
}

void SplitTunnelTopic::stopBrowserRecheck()
{
    BrowserState& b = browser_;
    if (auto timer = std::exchange(b.browserRecheckTimer, nullptr))
        timer->cancel();
    if (auto timer = std::exchange(b.browserFixedTimer, nullptr))
        timer->cancel();
    b.browserFastUntil.reset();
    b.browserNoticeSince.reset();
    b.browserFixedNoticeUp = false;
}

void SplitTunnelTopic::browserRecheckOnFocus()
{
    const BrowserState& b = browser_;
    if (!BrowserRecheckSchedule::focusDue(b.browserCheckedAt, host_.nowUtc(), b.browserCheckRunning,
                                          browserExtNoticeVisible()))
        return;
    startDetachedTask(runBrowserCheck(true, BrowserCheckSource::recheck, BrowserRecheckTrigger::focus),
                      QStringLiteral("browser recheck"));
}

QCoro::Task<> SplitTunnelTopic::reportBrowserExtensions(BrowserExtensionVerdict verdict)
{
    BrowserState& b = browser_;
    const QString holder = wire(verdict.holder);
    const QDateTime at = host_.nowUtc();
    if (!browserExtEventDue(holder, b.browserExtHolder, b.browserExtAt, at, b.browserExtSentThisRun))
        co_return;
    b.browserExtSentThisRun = true;
    b.browserExtHolder = holder;
    b.browserExtAt = at;
    Json data = Json::object();
    for (const auto& [key, value] : browserExtEventData(verdict))
        data[key.toStdString()] = value.toStdString();
    event(TelemetryEventType::browserExt, data, QStringLiteral("browser_ext"));
    QCoro::Task<> saving = reads_.settings.saveSettings();
    co_await std::move(saving);
}

void SplitTunnelTopic::logBrowserVerdict(const BrowserExtensionVerdict& verdict)
{
    if (verdict.source == BrowserCheckSource::recheck)
        host_.logRepeat(RepeatLogLine::browserVerdictRecheck, wireLine(verdict), wireLineRepeatKey(verdict));
    else
        log(wireLine(verdict));
}

void SplitTunnelTopic::logBrowserUnread(const BrowserExtensionVerdict& verdict)
{
    const QStringList lines = browserUnreadLines(verdict);
    const QString key = lines.join(QLatin1Char('\n'));
    if (browser_.browserUnreadKey == key)
        return;
    browser_.browserUnreadKey = key;
    for (const QString& line : lines)
        log(line);
}

void SplitTunnelTopic::showBrowserFixedNotice()
{
    BrowserState& b = browser_;
    if (auto timer = std::exchange(b.browserFixedTimer, nullptr))
        timer->cancel();
    b.browserFixedNoticeUp = true;
    QPointer<SplitTunnelTopic> self(this);
    b.browserFixedTimer = ports_.timerFactoryPort(kFixedNotice, [self] {
        if (!self)
            return;
        self->browser_.browserFixedTimer.reset();
        self->browser_.browserFixedNoticeUp = false;
        self->host_.changed();
    });
}

bool SplitTunnelTopic::browserExtNoticeVisible() const
{
    return connected() && holdsProxy(browser_.browserVerdict.holder);
}

void SplitTunnelTopic::onBrowserExtActionTapped()
{
    browser_.browserFastUntil = BrowserRecheckSchedule::fastUntilAfterTap(host_.nowUtc());
    syncBrowserRecheck();
}

bool SplitTunnelTopic::browserExtDirectLaunchAvailable() const
{
    return browser_.browserVerdict.holder == BrowserProxyHolder::extension && browserExtLaunchPlan().opensDirectly;
}

BrowserExtLaunchPlan SplitTunnelTopic::browserExtLaunchPlan() const
{
    return browserExtLaunchPlanFor(browser_.browserVerdict);
}

QCoro::Task<BrowserExtLaunch> SplitTunnelTopic::launchBrowserExtensionSwitch(QString source)
{
    QPointer<SplitTunnelTopic> self(this);
    const BrowserExtLaunchPlan plan = browserExtLaunchPlan();
    try {
        QCoro::Task<> copying = ports_.setClipboardPort(plan.address);
        co_await std::move(copying);
    } catch (...) {
        // The browser is still started; the user only misses the copied address.
    }
    bool ok = false;
    try {
        QCoro::Task<bool> starting =
            ports_.startBrowserPort(plan.browser, plan.opensDirectly ? plan.address : QString(), plan.profile);
        ok = co_await std::move(starting);
    } catch (...) {
        ok = false;
    }
    const BrowserExtLaunch result = !ok                 ? BrowserExtLaunch::copiedOnly
                                    : plan.opensDirectly ? BrowserExtLaunch::opened
                                                         : BrowserExtLaunch::copied;
    if (self)
        log(stringsKey(result) + QStringLiteral(" src=") + source);
    co_return result;
}

bool SplitTunnelTopic::browserCheckedBefore() const
{
    return browser_.browserExtAt || browser_.browserVerdict.holder != BrowserProxyHolder::unknown;
}

// ---- entering and leaving connected ---------------------------------------------------

void SplitTunnelTopic::startConnectedWatches()
{
    armTelegramWatch();
    syncBrowserRecheck();
}

void SplitTunnelTopic::stopConnectedWatches()
{
    if (auto timer = std::exchange(browser_.browserCheckTimer, nullptr))
        timer->cancel();
    stopBrowserRecheck();
    stopTelegramWatch();
}

void SplitTunnelTopic::onConnectionState(VpnConnectionState state, std::optional<VpnConnectionState> previous)
{
    using S = VpnConnectionState;
    const bool isConnected = state == S::connected;
    const bool isDown = state == S::disconnected || state == S::error;
    if (isConnected)
        resetTelegramSessions(QStringLiteral("connected"));
    else if (isDown && previous && (*previous == S::connecting || *previous == S::connected || *previous == S::disconnecting))
        resetTelegramSessions(QStringLiteral("down"));
    if (isConnected)
        startConnectedWatches();
    else
        stopConnectedWatches();
}

// ---- the browser memories in the settings document ------------------------------------

void SplitTunnelTopic::restoreBrowserSettings(const Json& doc)
{
    using json_read::member;
    using settings_values::textOf;
    {
        const auto at = textOf(member(doc, "browserExtAt"));
        const auto holder = textOf(member(doc, "browserExtHolder"));
        const std::optional<QDateTime> when = at ? settings_values::parseTime(*at) : std::nullopt;
        if (!browser_.browserExtAt && when && holder && !holder->trimmed().isEmpty()) {
            browser_.browserExtAt = when;
            browser_.browserExtHolder = holder->trimmed();
        }
    }
    if (const Json* shown = member(doc, "browserExtModalShown"); shown && shown->is_array()) {
        QStringList front;
        for (const Json& entry : *shown) {
            if (!entry.is_string())
                continue;
            const QString name = QString::fromStdString(entry.get<std::string>()).trimmed().toLower();
            if (!name.isEmpty() && !browser_.browserExtModalShown.contains(name) && !front.contains(name))
                front << name;
        }
        QStringList merged = front + browser_.browserExtModalShown;
        while (merged.size() > BrowserState::kModalShownMax)
            merged.removeFirst();
        browser_.browserExtModalShown = merged;
    }
}

void SplitTunnelTopic::restoreSettings(const SettingsReader& stored)
{
    restoreTelegramSettings(stored.document());
    restoreBrowserSettings(stored.document());
}

void SplitTunnelTopic::writeSettings(Json& document) const
{
    writeBrowserSettings(document);
    if (const int port = rememberedTelegramPort(); port > 0)
        document["tgProxyPort"] = port;
}

void SplitTunnelTopic::writeBrowserSettings(Json& doc) const
{
    if (browser_.browserExtAt && browser_.browserExtHolder) {
        doc["browserExtAt"] = settings_values::timeText(*browser_.browserExtAt);
        doc["browserExtHolder"] = browser_.browserExtHolder->toStdString();
    }
    if (!browser_.browserExtModalShown.isEmpty()) {
        Json shown = Json::array();
        for (const QString& name : browser_.browserExtModalShown)
            shown.push_back(name.toStdString());
        doc["browserExtModalShown"] = shown;
    }
}
