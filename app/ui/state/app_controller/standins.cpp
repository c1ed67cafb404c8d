#include "ui/state/app_controller/standins.h"

inline namespace controller_standin {

QString HeartbeatSubRevChange::toString() const
{
    return QStringLiteral("subRev ") + (previous ? QString::number(*previous) : QStringLiteral("none")) +
           QStringLiteral(" → ") + QString::number(revision) + QStringLiteral(" (") + source + QLatin1Char(')');
}

HeartbeatPulse::HeartbeatPulse(Callbacks callbacks, QString apiBase)
    : apiBase(std::move(apiBase)), callbacks_(std::move(callbacks))
{
}

void HeartbeatPulse::noteSubRev(qint64 revision, const QString& source)
{
    if (revision == subRev)
        return;
    const qint64 previous = subRev;
    subRev = revision;
    if (callbacks_.subRev)
        callbacks_.subRev(HeartbeatSubRevChange{revision, previous == 0 ? std::nullopt : std::optional(previous),
                                                source});
}

QCoro::Task<> DiagService::maybeSend(QStringList, QString id, std::optional<QString>, Json, QString kind,
                                     QString summary)
{
    if (!closed)
        requests.append(Request{std::move(kind), std::move(id), std::move(summary)});
    co_return;
}

QCoro::Task<> DiagService::shutdown()
{
    closed = true;
    co_return;
}

QCoro::Task<QString> AttributionOutbox::captureFirstTouch(InstallSourceProbe probe)
{
    if (captured_)
        co_return *captured_;
    QString result = QStringLiteral("unavailable");
    if (probe) {
        const MacInstallToken token = co_await probe();
        result = token.source;
    }
    captured_ = result;
    co_return result;
}

NoticeReadState NoticeReadState::fromJson(const Json& stored)
{
    NoticeReadState state;
    state.restore(stored);
    return state;
}

Json NoticeReadState::toJson() const
{
    if (!value_.is_null())
        return value_;
    Json empty = Json::object();
    empty["read"] = Json::array();
    empty["known"] = false;
    return empty;
}

void BroadcastStore::restore(const Json& stored, const QDateTime&, bool sealed)
{
    value_ = stored;
    sealed_ = sealed;
}

}  // namespace controller_standin
