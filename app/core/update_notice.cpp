#include "core/update_notice.h"

#include "core/update_state.h"

namespace {

// The last try lies more than the window back, so the count starts again.
bool windowPassed(const std::optional<QDateTime>& lastTry, const QDateTime& now)
{
    return lastTry && lastTry->msecsTo(now) > UpdateNoticePolicy::kMandatoryTryWindow.count();
}

}  // namespace

UpdateCheckOutcome UpdateNoticePolicy::classify(const std::optional<QString>& offered, const QString& running)
{
    if (!offered || offered->trimmed().isEmpty())
        return UpdateCheckOutcome::noManifest;
    try {
        return SemVer::parse(*offered) > SemVer::parse(running) ? UpdateCheckOutcome::available
                                                                : UpdateCheckOutcome::upToDate;
    } catch (const SemVerFormatError&) {
        return UpdateCheckOutcome::noManifest;
    }
}

bool UpdateNoticePolicy::isNewerSafe(const QString& base, const std::optional<QString>& candidate)
{
    if (base.trimmed().isEmpty() || !candidate || candidate->trimmed().isEmpty())
        return false;
    try {
        return SemVer::parse(*candidate) > SemVer::parse(base);
    } catch (const SemVerFormatError&) {
        return false;
    }
}

std::optional<QString> UpdateNoticePolicy::merge(const std::optional<QString>& stored,
                                                 const std::optional<QString>& offered, const QString& running)
{
    const auto keep = [&running](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v)
            return std::nullopt;
        const QString trimmed = v->trimmed();
        return isNewerSafe(running, trimmed) ? std::optional<QString>(trimmed) : std::nullopt;
    };
    const auto a = keep(stored);
    const auto b = keep(offered);
    if (!a)
        return b;
    if (!b)
        return a;
    return isNewerSafe(*a, *b) ? b : a;
}

int UpdateNoticePolicy::nextMandatoryRetryNumber(int count, const std::optional<QDateTime>& lastTry,
                                                 const QDateTime& now, bool sameTarget)
{
    if (!sameTarget || windowPassed(lastTry, now))
        return 1;
    return count >= 1 ? count + 1 : 1;
}

bool UpdateNoticePolicy::shouldBlockMandatoryRetry(int count, const std::optional<QDateTime>& lastTry,
                                                   const QDateTime& now, bool sameTarget)
{
    if (!sameTarget || count < kMandatoryTryLimit)
        return false;
    if (!lastTry)
        return true;
    return !windowPassed(lastTry, now);
}
