#include "core/connect_verify.h"

#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/time_limit.h"

#include <QObject>

#include <algorithm>

bool provesConnectivity(const QString& code)
{
    return code == QStringLiteral("no_204") || code == QStringLiteral("http_5xx") ||
           code == QStringLiteral("probe_5xx") || code == QStringLiteral("tls") ||
           code == QStringLiteral("refused") || code == QStringLiteral("reset");
}

namespace {

constexpr qsizetype kPrintableLimit = 64;

// Only the first 64 codes are looked at; the ones outside 32..126 become ".".
QChar printable(uint code)
{
    return code >= 32 && code <= 126 ? QChar(static_cast<char16_t>(code)) : QLatin1Char('.');
}

ProbeOutcome http5xx(QString code, const QByteArray& body, qint64 ms, const std::optional<QString>& server,
                     int status)
{
    ProbeFailureDetails details;
    details.statusCode = status;
    details.respServer = sanitizeRespServer(server);
    details.respHead = sanitizeRespHead(body);
    return ProbeOutcome::failure(std::move(code), ms, std::move(details));
}

}  // namespace

std::optional<QString> sanitizeRespHead(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < std::min(bytes.size(), kPrintableLimit); ++i)
        out.append(printable(static_cast<uchar>(bytes.at(i))));
    return out;
}

std::optional<QString> sanitizeRespServer(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < std::min(trimmed.size(), kPrintableLimit); ++i)
        out.append(printable(trimmed.at(i).unicode()));
    return out;
}

QString classifyHttp5xxOrigin(const std::optional<QString>& body, const std::optional<QString>& server)
{
    const QString serverText = server.value_or(QString()).trimmed().toLower();
    QString bodyText = body.value_or(QString()).toLower();
    qsizetype first = 0;
    while (first < bodyText.size() && bodyText.at(first).isSpace())
        ++first;
    bodyText = bodyText.mid(first);
    if (serverText.startsWith(QLatin1String("nginx")) &&
        (bodyText.isEmpty() || bodyText.startsWith(QLatin1String("<html"))))
        return probe_code::kProbe5xx;
    return probe_code::kHttp5xx;
}

ProbeOutcome classifyTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                     const std::optional<QString>& server, int status)
{
    if (status == 204 && bodyIsEmpty)
        return ProbeOutcome::success(ms);
    if (status < 500)
        return ProbeOutcome::failure(probe_code::kNo204, ms);
    return http5xx(probe_code::kHttp5xx, body, ms, server, status);
}

ProbeOutcome classifyPrimaryTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                            const std::optional<QString>& server, int status,
                                            const std::optional<QString>& viaTunnel)
{
    if (status == 204 && bodyIsEmpty && viaTunnel && viaTunnel->trimmed() == QLatin1String("1"))
        return ProbeOutcome::success(ms);
    if (status < 500)
        return ProbeOutcome::failure(probe_code::kNo204, ms);
    return http5xx(classifyHttp5xxOrigin(sanitizeRespHead(body), sanitizeRespServer(server)), body, ms, server,
                   status);
}

ProbeOutcome classifyPinnedHead(const HttpHead& head, qint64 ms)
{
    bool numeric = false;
    const std::optional<QString> length = head.header(QStringLiteral("content-length"));
    const qint64 declared = length ? length->trimmed().toLongLong(&numeric) : 0;
    const bool bodyIsEmpty = !head.bodySeen() && (!length || !numeric || declared == 0);
    return classifyPrimaryTunnelHttpProbe(head.body, ms, bodyIsEmpty, head.header(QStringLiteral("server")),
                                          head.statusCode(), head.header(QStringLiteral("x-via-tunnel")));
}

// ---- post-connect verification ----------------------------------------------

QString verifyVerdictWord(VerifyVerdict verdict)
{
    switch (verdict) {
    case VerifyVerdict::verified:
        return QStringLiteral("verified");
    case VerifyVerdict::nodeUnreachable:
        return QStringLiteral("node_unreachable");
    case VerifyVerdict::exitDead:
        return QStringLiteral("exit_dead");
    case VerifyVerdict::noInternet:
        return QStringLiteral("no_internet");
    }
    return QStringLiteral("node_unreachable");
}

VerifyVerdict decideAppVerdict(bool coreSaysUnreachable, const std::optional<QString>& tunnelWord,
                               const std::optional<QString>& directWord, std::optional<bool> directOk)
{
    if (!directOk)
        return VerifyVerdict::nodeUnreachable;
    const auto proves = [](const std::optional<QString>& word) { return word && provesConnectivity(*word); };
    if (!*directOk && !proves(tunnelWord) && !proves(directWord))
        return VerifyVerdict::noInternet;
    return coreSaysUnreachable ? VerifyVerdict::nodeUnreachable : VerifyVerdict::exitDead;
}

// Everything a run needs lives here, shared by the verifier, the ladder and
// the guard: the ladder may outlive the verifier object.
struct ConnectVerifier::State {
    TunnelProbeFunction tunnelProbe;
    DirectProbeFunction directProbe;
    std::function<bool()> isStale;
    TimerFactory timers;
    PauseFunction pause;
    CoreCheckFunction coreSaysUnreachable;
    bool hurried = false;
    UptimeClock uptime;

    bool cancelled = false;
    bool started = false;
    std::unique_ptr<OneShotTimer> guard;
    std::optional<VerifyResult> result;
    std::exception_ptr error;
    OneShotSignal finished;

    // A staleness test that throws counts as "not stale".
    bool stopped() const
    {
        if (cancelled)
            return true;
        try {
            return isStale && isStale();
        } catch (...) {
            return false;
        }
    }
};

namespace {

using VerifierState = ConnectVerifier::State;

VerifyResult abortedAfter(qint64 elapsedMs)
{
    VerifyResult r;
    r.cancelled = true;
    r.elapsedMs = elapsedMs;
    return r;
}

VerifyResult verifiedBy(const ProbeOutcome& outcome, qint64 elapsedMs)
{
    VerifyResult r;
    r.verdict = VerifyVerdict::verified;
    r.probeTunnelMs = outcome.durationMs();
    r.elapsedMs = elapsedMs;
    r.fallbackUsed = outcome.fallbackUsed();
    r.p2Primary = outcome.p2Primary();
    r.p2Fallback = outcome.p2Fallback();
    return r;
}

void copyAnswer(VerifyResult& r, const ProbeOutcome& outcome)
{
    r.statusCode = outcome.statusCode();
    r.respServer = outcome.respServer();
    r.respHead = outcome.respHead();
}

// The first of result, cancel and guard wins; the guard goes with it.
void finish(VerifierState& s, VerifyResult result)
{
    s.guard.reset();
    if (!s.started || s.finished.isDone())
        return;
    s.result = std::move(result);
    s.finished.fire();
}

void failRun(VerifierState& s, std::exception_ptr error)
{
    s.guard.reset();
    if (!s.started || s.finished.isDone())
        return;
    s.error = std::move(error);
    s.finished.fire();
}

// A direct probe started beside the last tunnel try and collected later.
struct DirectSlot {
    bool done = false;
    std::optional<ProbeOutcome> outcome;   // nothing: no target, or the probe failed
    OneShotSignal finished;
};

QCoro::Task<> runDirectProbe(DirectProbeFunction probe, std::shared_ptr<DirectSlot> slot)
{
    try {
        if (probe)
            slot->outcome = co_await probe();
    } catch (...) {
        slot->outcome.reset();
    }
    slot->done = true;
    slot->finished.fire();
}

std::shared_ptr<DirectSlot> startDirectProbe(DirectProbeFunction probe)
{
    auto slot = std::make_shared<DirectSlot>();
    startDetached(runDirectProbe(std::move(probe), slot), {}, QStringLiteral("direct probe"));
    return slot;
}

// Whether the slot's probe ended within `limit`; a late end is not waited for.
QCoro::Task<bool> endedWithin(std::shared_ptr<DirectSlot> slot, Millis limit, TimerFactory timers)
{
    if (slot->done)
        co_return true;
    OneShotSignal wake;
    QObject::connect(&slot->finished, &OneShotSignal::fired, &wake, &OneShotSignal::fire);
    const auto timer = timers(limit, [&wake]() { wake.fire(); });
    co_await wake.wait();
    co_return slot->done;
}

// A probe that throws is a failed try with the word "other".
QCoro::Task<ProbeOutcome> tunnelTry(TunnelProbeFunction probe, qint64 limitMs)
{
    try {
        if (probe)
            co_return co_await probe(limitMs);
    } catch (...) {
    }
    co_return ProbeOutcome::failure(probe_code::kOther, 0);
}

// A core-log check that fails answers false.
QCoro::Task<bool> askCore(CoreCheckFunction check)
{
    try {
        if (check)
            co_return co_await check();
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<VerifyResult> runLadder(std::shared_ptr<VerifierState> s)
{
    const ProbeStopwatch watch = ProbeStopwatch::startNow(s->uptime);
    if (s->stopped())
        co_return abortedAfter(watch.elapsedMs());

    const QList<qint64> limits = ConnectVerifier::ladderFor(s->hurried);
    std::shared_ptr<DirectSlot> direct;
    std::optional<ProbeOutcome> last;
    for (qsizetype i = 0; i < limits.size(); ++i) {
        if (i > 0) {
            co_await s->pause(ConnectVerifier::kPauseBetweenTries.count());
            if (s->stopped())
                co_return abortedAfter(watch.elapsedMs());
        }
        // The direct probe runs beside the last try, so its answer is ready
        // when the ladder needs a verdict.
        if (i == limits.size() - 1)
            direct = startDirectProbe(s->directProbe);
        ProbeOutcome outcome = co_await tunnelTry(s->tunnelProbe, limits.at(i));
        if (outcome.ok())
            co_return verifiedBy(outcome, watch.elapsedMs());
        if (s->stopped())
            co_return abortedAfter(watch.elapsedMs());
        last = std::move(outcome);
    }

    // The service's own probe host answered with its own error page: the
    // request went through the tunnel, only the probe service is unwell.
    if (last->outcome() == probe_code::kProbe5xx) {
        VerifyResult r = verifiedBy(*last, watch.elapsedMs());
        r.via5xx = true;
        copyAnswer(r, *last);
        co_return r;
    }

    const bool directEnded = co_await endedWithin(direct, ConnectVerifier::kDirectWait, s->timers);
    const std::optional<ProbeOutcome> directOutcome = directEnded ? direct->outcome : std::nullopt;
    if (s->stopped())
        co_return abortedAfter(watch.elapsedMs());
    const bool coreSaysUnreachable = co_await askCore(s->coreSaysUnreachable);
    if (s->stopped())
        co_return abortedAfter(watch.elapsedMs());

    VerifyResult r;
    const std::optional<bool> directOk = directOutcome ? std::optional<bool>(directOutcome->ok()) : std::nullopt;
    r.verdict = decideAppVerdict(coreSaysUnreachable, last->outcome(),
                                 directOutcome ? directOutcome->outcome() : std::nullopt, directOk);
    r.directOk = !directOk ? QStringLiteral("skip") : *directOk ? QStringLiteral("1") : QStringLiteral("0");
    r.stage = QStringLiteral("tunnel");
    r.err = last->outcome();
    r.probeTunnelMs = last->durationMs();
    r.elapsedMs = watch.elapsedMs();
    copyAnswer(r, *last);
    r.fallbackUsed = last->fallbackUsed();
    r.p2Primary = last->p2Primary();
    r.p2Fallback = last->p2Fallback();
    co_return r;
}

QCoro::Task<> driveVerification(std::shared_ptr<VerifierState> s)
{
    try {
        VerifyResult result = co_await runLadder(s);
        finish(*s, std::move(result));
    } catch (...) {
        failRun(*s, std::current_exception());
    }
}

}  // namespace

ConnectVerifier::ConnectVerifier(TunnelProbeFunction tunnelProbe, DirectProbeFunction directProbe,
                                 std::function<bool()> isStale, TimerFactory timerFactory, PauseFunction pause,
                                 CoreCheckFunction coreSaysUnreachable, bool hurried, UptimeClock uptime)
    : state_(std::make_shared<State>())
{
    if (!pause)
        pause = [timers = timerFactory](qint64 ms) { return realPause(timers, ms); };
    state_->tunnelProbe = std::move(tunnelProbe);
    state_->directProbe = std::move(directProbe);
    state_->isStale = std::move(isStale);
    state_->timers = std::move(timerFactory);
    state_->pause = std::move(pause);
    state_->coreSaysUnreachable = std::move(coreSaysUnreachable);
    state_->hurried = hurried;
    state_->uptime = std::move(uptime);
}

ConnectVerifier::~ConnectVerifier()
{
    // Nobody can cancel a dropped verifier later: waiters get the aborted
    // result now and the ladder stops at its next step.
    cancel();
}

QList<qint64> ConnectVerifier::ladderFor(bool hurried)
{
    if (hurried)
        return {3'000, 8'000};
    return {3'000, 3'000, 5'000, 15'000};
}

QCoro::Task<> ConnectVerifier::realPause(TimerFactory timers, qint64 ms)
{
    return waitFor(std::move(timers), Millis(ms));
}

QCoro::Task<VerifyResult> ConnectVerifier::run()
{
    std::shared_ptr<State> s = state_;
    if (!s->started) {
        s->started = true;
        if (s->stopped()) {
            finish(*s, abortedAfter(0));
        } else {
            std::weak_ptr<State> weak = s;
            s->guard = s->timers(kGuard, [weak]() {
                if (const std::shared_ptr<State> guarded = weak.lock()) {
                    guarded->cancelled = true;
                    VerifyResult r = abortedAfter(kGuard.count());
                    r.timedOut = true;
                    finish(*guarded, std::move(r));
                }
            });
            startDetached(driveVerification(s), {}, QStringLiteral("verification"));
        }
    }
    co_await s->finished.wait();
    if (s->error)
        std::rethrow_exception(s->error);
    co_return *s->result;
}

void ConnectVerifier::cancel()
{
    state_->cancelled = true;
    finish(*state_, abortedAfter(0));
}

// ---- health tick --------------------------------------------------------------

QString healthTickVerdictName(HealthTickVerdict verdict)
{
    switch (verdict) {
    case HealthTickVerdict::ok:
        return QStringLiteral("ok");
    case HealthTickVerdict::nodeFail:
        return QStringLiteral("nodeFail");
    case HealthTickVerdict::tunnelFail:
        return QStringLiteral("tunnelFail");
    }
    return QStringLiteral("tunnelFail");
}

namespace {

constexpr qint64 kFirstTickProbeMs = 12'000;
constexpr qint64 kTickPauseMs = 2'000;
constexpr qint64 kSecondTickProbeMs = 15'000;

qint64 tickTimeLeft(const ProbeStopwatch& watch)
{
    return std::max<qint64>(0, kHealthTickBudget.count() - watch.elapsedMs());
}

// An ok outcome passes; so does the probe host's own 5xx, which the caller
// hears about. Everything else, a throw included, fails.
QCoro::Task<bool> tickTunnelCheck(TunnelProbeFunction probe, std::function<void(const ProbeOutcome&)> onProbe5xx,
                                  qint64 budgetMs)
{
    std::optional<ProbeOutcome> outcome;
    try {
        outcome = co_await probe(budgetMs);
    } catch (...) {
        co_return false;
    }
    if (outcome->ok())
        co_return true;
    if (outcome->outcome() != probe_code::kProbe5xx)
        co_return false;
    if (onProbe5xx) {
        try {
            onProbe5xx(*outcome);
        } catch (...) {
        }
    }
    co_return true;
}

QCoro::Task<HealthTickVerdict> healthTickSteps(std::function<QCoro::Task<bool>()> nodeCheck,
                                               std::function<void(const ProbeOutcome&)> onProbe5xx,
                                               TunnelProbeFunction probe, TimerFactory timers, ProbeStopwatch watch)
{
    bool alive = false;
    try {
        alive = co_await nodeCheck();
    } catch (...) {
        alive = false;
    }
    if (!alive)
        co_return HealthTickVerdict::nodeFail;
    // Past the limit the tick has already ended; its abandoned steps stop here.
    if (tickTimeLeft(watch) == 0)
        co_return HealthTickVerdict::tunnelFail;

    const bool first = co_await tickTunnelCheck(probe, onProbe5xx, std::min(tickTimeLeft(watch), kFirstTickProbeMs));
    if (first)
        co_return HealthTickVerdict::ok;
    if (tickTimeLeft(watch) == 0)
        co_return HealthTickVerdict::tunnelFail;
    co_await waitFor(timers, Millis(std::min(tickTimeLeft(watch), kTickPauseMs)));
    const qint64 left = tickTimeLeft(watch);
    if (left == 0)
        co_return HealthTickVerdict::tunnelFail;
    const bool second = co_await tickTunnelCheck(probe, onProbe5xx, std::min(left, kSecondTickProbeMs));
    co_return second ? HealthTickVerdict::ok : HealthTickVerdict::tunnelFail;
}

}  // namespace

QCoro::Task<HealthTickVerdict> runHealthTick(std::function<QCoro::Task<bool>()> nodeCheck,
                                             std::function<void(const ProbeOutcome&)> onProbe5xx,
                                             TunnelProbeFunction tunnelProbe, TimerFactory timers, UptimeClock clock)
{
    if (!tunnelProbe)
        co_return HealthTickVerdict::tunnelFail;
    const ProbeStopwatch watch = ProbeStopwatch::startNow(std::move(clock));
    try {
        co_return co_await withTimeLimit(
            healthTickSteps(std::move(nodeCheck), std::move(onProbe5xx), std::move(tunnelProbe), timers, watch),
            kHealthTickBudget, timers);
    } catch (...) {
        // The 30 s limit, or anything unforeseen: the tunnel did not prove itself.
    }
    co_return HealthTickVerdict::tunnelFail;
}
