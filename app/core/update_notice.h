// What an offered version means for the user: whether it is newer than the
// running client, which of two offered versions the stored update notice
// keeps, and how often a mandatory update may be handed to the installer
// with the same bytes. Pure functions; an unparsable version is never newer.
#pragma once

#include "core/client_caps.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a check found, in this order.
enum class UpdateCheckOutcome {
    noManifest,   // no usable release: none offered, unparsable, refused, or the check failed
    upToDate,     // the offered release is not newer than the running version
    available,    // a newer release is offered
};

class UpdateNoticePolicy {
public:
    static constexpr Millis kMandatoryTryWindow{24LL * 60 * 60 * 1000};

    static QString runningVersion() { return ClientIdentity::fromBuild().appVersion; }

    static UpdateCheckOutcome classify(const std::optional<QString>& offered, const QString& running = runningVersion());
    // Whether the candidate reads as a version greater than the base; false
    // when either is blank or does not read.
    static bool isNewerSafe(const QString& base, const std::optional<QString>& candidate);
    // The newer of the stored and the new offered version, trimmed, counting
    // only versions newer than the running one; an equal version keeps the stored.
    static std::optional<QString> merge(const std::optional<QString>& stored, const std::optional<QString>& offered,
                                        const QString& running = runningVersion());

    // The number of the try about to start for the same target.
    static int nextMandatoryRetryNumber(int count, const std::optional<QDateTime>& lastTry, const QDateTime& now,
                                        bool sameTarget);
    // Whether the tries with these bytes are used up for now.
    static bool shouldBlockMandatoryRetry(int count, const std::optional<QDateTime>& lastTry, const QDateTime& now,
                                          bool sameTarget);

private:
    // The same bytes go to the installer at most this often within the window.
    static constexpr int kMandatoryTryLimit = 3;
};
