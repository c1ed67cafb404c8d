#include "core/backend_endpoints.h"

#include "core/dev_overrides.h"
#include "core/invalid_argument.h"
#include "tarnwick/build_settings.h"

namespace {

constexpr qint64 kFailureWindowMs = 60'000;
constexpr qint64 kPrimaryReprobeMs = 1'800'000;

}  // namespace

BackendEndpoints::BackendEndpoints(QStringList hosts, WallClock clock, std::optional<int> port)
    : clock_(std::move(clock)), port_(port)
{
    for (const QString& host : hosts) {
        const QString normal = normalizeHost(host);
        if (!normal.isEmpty())
            hosts_.append(normal);
    }
    if (hosts_.isEmpty())
        throw InvalidArgument(QStringLiteral("hosts"), QStringLiteral("список хостов бэкенда пуст"),
                              hosts.join(QLatin1Char(',')));
}

BackendEndpoints& BackendEndpoints::instance()
{
    static BackendEndpoints endpoints = [] {
        // The development overrides point the app at a local backend.
        if (const DevOverrides& dev = devOverrides(); !dev.apiHosts.isEmpty())
            return BackendEndpoints(dev.apiHosts, defaultWallClock(), dev.apiPort);
        QStringList hosts;
        for (const char* host : build_settings::kApiHosts)
            hosts.append(QString::fromUtf8(host));
        return BackendEndpoints(hosts);
    }();
    return endpoints;
}

QString BackendEndpoints::normalizeHost(const QString& host)
{
    QString h = host.trimmed().toLower();
    while (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h;
}

bool BackendEndpoints::isBackendHost(const QString& host) const
{
    return hosts_.contains(normalizeHost(host));
}

bool BackendEndpoints::sameBackend(const QString& a, const QString& b) const
{
    return normalizeHost(a) == normalizeHost(b) || (isBackendHost(a) && isBackendHost(b));
}

QString BackendEndpoints::apiBase() const
{
    return QStringLiteral("https://") + primaryHost() + (port_ ? QStringLiteral(":%1").arg(*port_) : QString());
}

QUrl BackendEndpoints::primaryProbeUri() const
{
    return QUrl(apiBase() + QStringLiteral("/app/v1/generate_204"));
}

QUrl BackendEndpoints::rewrite(const QUrl& url) const
{
    const QString host = normalizeHost(url.host());
    if (!hosts_.contains(host) || host == activeHost())
        return url;
    QUrl moved = url;
    moved.setHost(activeHost());
    return moved;
}

QString BackendEndpoints::rewriteUrl(const QString& url) const
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return url;
    const QUrl moved = rewrite(parsed);
    if (moved == parsed)
        return url;
    return moved.toString();
}

void BackendEndpoints::clearWindow()
{
    failureCount_ = 0;
    windowStart_.reset();
}

void BackendEndpoints::callActiveHostHook()
{
    if (!activeHostHook_)
        return;
    try {
        activeHostHook_(activeIndex_ == 0 ? std::nullopt : std::optional<QString>(activeHost()));
    } catch (...) {
        // A hook that throws must not break the fail-over state.
    }
}

bool BackendEndpoints::noteFailure(const QString& host, const QString& reason)
{
    if (normalizeHost(host) != activeHost())
        return false;
    const QDateTime now = clock_();
    if (!windowStart_ || now < *windowStart_ || windowStart_->msecsTo(now) > kFailureWindowMs) {
        failureCount_ = 1;
        windowStart_ = now;
    } else {
        ++failureCount_;
    }
    if (failureCount_ < 2)
        return false;
    switchNext(reason, now);
    return true;
}

void BackendEndpoints::switchNext(const QString& reason, const QDateTime& now)
{
    const int from = activeIndex_;
    const int to = (from + 1) % static_cast<int>(hosts_.size());
    activeIndex_ = to;
    clearWindow();
    lastSwitch_ = now;
    if (!pending_)
        pending_ = PendingSwitch{from, reason, false};
    else
        pending_->confirmed = false;
    emitLog(log_, QStringLiteral("endpoint_try from=%1 to=%2 reason=%3").arg(QString::number(from), QString::number(to), reason));
    callActiveHostHook();
}

bool BackendEndpoints::noteSuccess(const QString& host)
{
    if (normalizeHost(host) != activeHost())
        return false;
    clearWindow();
    if (!pending_ || pending_->confirmed)
        return false;
    if (activeIndex_ != 0) {
        pending_->confirmed = true;
        return true;
    }
    const int from = pending_->fromIndex;
    pending_.reset();
    emitLog(log_, QStringLiteral("endpoint_flap from=%1 settled=0").arg(from));
    return false;
}

void BackendEndpoints::resolvePendingSwitch(bool primaryAnswered)
{
    if (!pending_)
        return;
    const PendingSwitch pending = *pending_;
    pending_.reset();
    lastSwitch_ = clock_();
    if (primaryAnswered) {
        const int before = activeIndex_;
        activeIndex_ = 0;
        clearWindow();
        emitLog(log_, QStringLiteral("endpoint_flap from=%1 via=%2 settled=0")
                          .arg(QString::number(pending.fromIndex), QString::number(before)));
        callActiveHostHook();
        return;
    }
    if (activeIndex_ == 0)
        return;
    switchAnnounced_ = true;
    emitLog(log_, QStringLiteral("endpoint_switch from=%1 to=%2 reason=%3")
                      .arg(QString::number(pending.fromIndex), QString::number(activeIndex_), pending.reason));
    emitEvent(events_, QStringLiteral("endpoint_switch"),
              eventData({{QStringLiteral("from"), QString::number(pending.fromIndex)},
                         {QStringLiteral("to"), QString::number(activeIndex_)},
                         {QStringLiteral("reason"), pending.reason}}));
}

bool BackendEndpoints::shouldProbePrimary() const
{
    if (activeIndex_ == 0 || pending_)
        return false;
    return !lastSwitch_ || lastSwitch_->msecsTo(clock_()) >= kPrimaryReprobeMs;
}

void BackendEndpoints::notePrimaryProbe(bool primaryAnswered)
{
    lastSwitch_ = clock_();
    if (!primaryAnswered || activeIndex_ == 0)
        return;
    const int before = activeIndex_;
    activeIndex_ = 0;
    clearWindow();
    pending_.reset();
    if (switchAnnounced_) {
        switchAnnounced_ = false;
        emitLog(log_, QStringLiteral("endpoint_back from=%1").arg(before));
        emitEvent(events_, QStringLiteral("endpoint_back"),
                  eventData({{QStringLiteral("from"), QString::number(before)}}));
    } else {
        emitLog(log_, QStringLiteral("endpoint_flap via=%1 settled=0").arg(before));
    }
    callActiveHostHook();
}

void BackendEndpoints::restore(const std::optional<QString>& savedHost)
{
    const int index = savedHost ? std::max<int>(0, static_cast<int>(hosts_.indexOf(normalizeHost(*savedHost)))) : 0;
    activeIndex_ = index;
    clearWindow();
    pending_.reset();
    switchAnnounced_ = index != 0;
    if (index != 0)
        lastSwitch_ = clock_();
    else
        lastSwitch_.reset();
}

QString BackendEndpoints::redactHosts(const QString& text) const
{
    QString out = text;
    // Host names are case-insensitive, so a reserve host in any spelling is hidden.
    for (int i = 2; i < hosts_.size() && i <= 4; ++i)
        if (out.contains(hosts_.at(i), Qt::CaseInsensitive))
            out.replace(hosts_.at(i), QStringLiteral("reserve-%1").arg(i), Qt::CaseInsensitive);
    return out;
}
