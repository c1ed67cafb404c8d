// Why a connect attempt failed, in one word the user can be told about, and
// whether another try can help.
//
// The classifier reads texts made elsewhere: the failure text the state
// machine keeps (exception texts such as "HelperUnresponsive: …" or
// "CoreProcessException: …", its own "connect timeout after …", and the
// snake_case codes the controller puts into its failure texts) and the core's
// recent log. Those words must keep their spelling for the classification to
// hold. Some log rows name the other desktop platform's adapter driver and
// packet filter; the classifier is shared with that client and keeps them.
#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <exception>
#include <optional>

// In index order.
enum class CoreFailureKind {
    notElevated,
    coreMissing,
    driverUnsupported,
    adapterBusy,
    adapterStateLost,
    settingsUnreadable,
    adapterNotReady,
    wfpUnavailable,
    dialBindRejected,
    portBusy,
    configRejected,
    serverUnreachable,
    noProfiles,
    foreignVpn,
    appNotInApplications,
    helperUnresponsive,
    timeout,
    crashed,
    unknown,
};

QString coreFailureKindName(CoreFailureKind kind);

// `attemptStartedAt` is the local time the attempt began; `coreLogTail` the
// core's recent log. The error text decides first; then the attempt's part of
// the log; then the words "timeout", "crashed" and "exited" of the error text.
CoreFailureKind classifyCoreFailure(const QString& errorText,
                                    const std::optional<QDateTime>& attemptStartedAt = std::nullopt,
                                    const std::optional<QString>& coreLogTail = std::nullopt);

// False for the kinds that the same machine and the same settings will hit
// again (no rights, no core, no driver, lost or unreadable adapter state, a
// refused configuration, the app outside the Applications folder).
bool retryHelps(CoreFailureKind kind);

// Whether the failure lies on this machine rather than on the way to the server.
bool coreFailureIsLocal(CoreFailureKind kind);

// A short, log-safe digest of a failed core start: the error's type name, and
// after ":" the code (the controller passes coreStartErrorCode of the error)
// or, for a state, argument or unsupported-operation error without a code, a
// slug of its message.
QString coreStartErrorDigest(std::exception_ptr error, const std::optional<QString>& code = std::nullopt);

// The time stamp at the start of a core log line as the core writes it in
// lower case ("+0300 2026-08-01 10:00:00" or "2026-08-01t10:00:00"): with an
// offset that offset's time, else local time. Nothing for an unstamped line
// or a stamp that is no real date and time.
std::optional<QDateTime> coreLogLineTime(const QString& line);

// The part of the core log that belongs to an attempt, lower-cased: lines
// stamped from 5 s before `attemptStartedAt` on (every line without a start
// time), leaving out stamped INFO/DEBUG/TRACE records with their continuation
// lines, at most the last 4,096 characters. Only the last 262,144 characters
// of a longer log are looked at, from a line start. Nothing when no line is left.
std::optional<QString> tailOf(const std::optional<QString>& coreLogTail,
                              const std::optional<QDateTime>& attemptStartedAt);

// Line tests; each looks at one line (split at line feeds) at a time.
int countDialBindRejectedLines(const QString& text);
// 0 without a start time or without an attempt part of the log.
int countDialBindRejected(const std::optional<QDateTime>& attemptStartedAt, const std::optional<QString>& coreLogTail);
bool hasListenForbiddenFailure(const QString& text);
bool hasTunAdapterNotReadyFailure(const QString& text);
bool hasWfpUnavailableFailure(const QString& text);
// A fatal adapter set-up line that failed both to create the adapter (it
// exists) and to open the existing one (it is gone): a half-deleted pair.
bool hasHalfDeletedAdapterPair(const QString& text);

// On the log from `time` on (see tailOf): whether it shows a half-deleted
// adapter pair, and the death variant "half_deleted" or "not_ready".
bool hasFreshHalfDeletedAdapterFailure(const std::optional<QDateTime>& time, const std::optional<QString>& coreLog);
QString adapterDeathVariant(const std::optional<QDateTime>& time, const std::optional<QString>& coreLog);

// The record patterns of core log lines, shared with the log diagnostics.
struct CoreLogWarnFilter {
    // A line that begins a record of its own without a time stamp.
    static const QRegularExpression& ownRecord();
    // A stamped line of a quiet level (info, debug, trace).
    static const QRegularExpression& stampedChatter();
};

// The steps of the classification and the digest, open for tests.
namespace core_failure_detail {
// `text` already lower-case; nothing when no row matches.
std::optional<CoreFailureKind> classifyLog(const QString& text);
// Lower case, runs of anything but a-z and 0-9 as one "_", no "_" at either
// end, at most 48 characters.
QString wireSlug(const QString& text);
// Only ASCII letters, digits, "_", "." and "-", at most `max` characters.
QString wireToken(const QString& text, int max);
}  // namespace core_failure_detail
