#include "core/tray_hint.h"

std::optional<QString> TrayLogGate::admit(const QString& key, const QString& line)
{
    const QDateTime now = clock_();
    const auto last = lastPassed_.constFind(key);
    if (last != lastPassed_.constEnd() && last->msecsTo(now) < kWindow.count()) {
        ++skipped_[key];
        return std::nullopt;
    }
    lastPassed_.insert(key, now);
    const int held = skipped_.take(key);
    if (held > 0)
        return line + QStringLiteral(" (+") + QString::number(held) + QStringLiteral(" skipped)");
    return line;
}

bool TrayHintMemory::claimBanner()
{
    if (banner_ >= kLimit)
        return false;
    ++banner_;
    return true;
}

void TrayHintMemory::restore(const Json& stored)
{
    const Json* banner = json_read::member(stored, "banner");
    if (!banner || !banner->is_number_integer())
        return;
    // An unsigned number may not fit a signed one; any such count is above the limit.
    const int64_t value = banner->is_number_unsigned()
                              ? static_cast<int64_t>(std::min<uint64_t>(banner->get<uint64_t>(), kLimit))
                              : banner->get<int64_t>();
    if (value > banner_)
        banner_ = static_cast<int>(std::min<int64_t>(value, kLimit));
}

Json TrayHintMemory::toJson() const
{
    Json out = Json::object();
    if (banner_ > 0)
        out["banner"] = banner_;
    return out;
}
