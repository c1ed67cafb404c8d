#include "core/telemetry_store.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr TelemetryLossReason kReasons[] = {TelemetryLossReason::invalid, TelemetryLossReason::capacity,
                                            TelemetryLossReason::expired, TelemetryLossReason::corrupt,
                                            TelemetryLossReason::storage};
constexpr TelemetryLossClass kClasses[] = {TelemetryLossClass::ordinary, TelemetryLossClass::critical,
                                           TelemetryLossClass::unknown};

}  // namespace

QString telemetryLossReasonName(TelemetryLossReason reason)
{
    switch (reason) {
    case TelemetryLossReason::invalid:
        return QStringLiteral("invalid");
    case TelemetryLossReason::capacity:
        return QStringLiteral("capacity");
    case TelemetryLossReason::expired:
        return QStringLiteral("expired");
    case TelemetryLossReason::corrupt:
        return QStringLiteral("corrupt");
    case TelemetryLossReason::storage:
        return QStringLiteral("storage");
    }
    return QString();
}

TelemetryLossClass telemetryLossClass(const Json& type)
{
    if (!type.is_string() || type.get_ref<const std::string&>().empty())
        return TelemetryLossClass::unknown;
    static const char* const kCritical[] = {"core_crash",       "core_start_fail", "uncaught_exception",
                                            "all_nodes_failed", "connect_fail",    "driver_install_failed",
                                            "kill_switch_triggered"};
    const std::string& word = type.get_ref<const std::string&>();
    for (const char* critical : kCritical)
        if (word == critical)
            return TelemetryLossClass::critical;
    return TelemetryLossClass::ordinary;
}

void TelemetryLossCounters::record(TelemetryLossReason reason, TelemetryLossClass cls)
{
    qint64& cell = cells_[index(reason, cls)];
    if (cell < kMax)
        ++cell;
}

qint64 TelemetryLossCounters::count(TelemetryLossReason reason, TelemetryLossClass cls) const
{
    return cells_[index(reason, cls)];
}

TelemetryLossCounters TelemetryLossCounters::combined(const TelemetryLossCounters& other) const
{
    TelemetryLossCounters out;
    for (size_t i = 0; i < cells_.size(); ++i)
        out.cells_[i] = std::min(cells_[i] + other.cells_[i], kMax);
    return out;
}

qint64 TelemetryLossCounters::droppedRecords() const
{
    qint64 sum = 0;
    for (qint64 cell : cells_)
        sum += cell;
    return sum - count(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
}

Json TelemetryLossCounters::toJson() const
{
    Json out = Json::object();
    for (TelemetryLossReason reason : kReasons) {
        Json cells = Json::array();
        for (TelemetryLossClass cls : kClasses)
            cells.push_back(count(reason, cls));
        out[telemetryLossReasonName(reason).toStdString()] = std::move(cells);
    }
    return out;
}

QString TelemetryLossCounters::compact() const
{
    QStringList parts;
    for (TelemetryLossReason reason : kReasons) {
        QStringList cells;
        for (TelemetryLossClass cls : kClasses)
            cells.append(QString::number(count(reason, cls)));
        parts.append(telemetryLossReasonName(reason) + QLatin1Char('=') + cells.join(QLatin1Char('/')));
    }
    return parts.join(QLatin1Char(' '));
}
