// A diagnostic package is one uncompressed ZIP archive of logs and machine
// facts, made after a failed connect or on the user's request and uploaded
// to the backend. Here: what goes into it, how every part is cut to size and
// the least important parts dropped so the whole stays under 8 MiB, the
// manifest that says what was cut, and the writer of the archive itself,
// whose every byte is fixed here (our own CRC-32 included).
//
// Also here: the package kinds and the local quota that keeps packages rare
// (one per kind a day, six sent a day, none during a server back-off).
#pragma once

#include "core/env_report.h"
#include "core/iso_time.h"
#include "core/json_read.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// What the collector is given.
struct DiagCollectInput {
    QStringList attemptLines;        // the app log lines held in memory, copied at the call
    std::optional<QString> coreLog;  // the tail of the core log
    EnvReport env;                   // the last environment report
};

// One file of the package before planning.
struct DiagPart {
    QString name;
    QByteArray bytes;
};

struct DiagCollection {
    QList<DiagPart> parts;
    // Part name -> milliseconds its collection took, in collection order.
    QList<std::pair<QString, qint64>> collectMs;
    // Part name -> a short error text, in collection order.
    QList<std::pair<QString, QString>> errors;
};

// The part names from most to least important; a name's position is its
// rank, and every other name ranks after all of them.
struct DiagPartNames {
    static const QStringList& order();
    static int rank(const QString& name);
};

// One line of the manifest.
struct DiagPartInfo {
    QString name;
    qint64 original = 0;   // bytes as collected
    qint64 bytes = 0;      // bytes written; 0 when dropped
    bool cut = false;
    bool dropped = false;

    friend bool operator==(const DiagPartInfo&, const DiagPartInfo&) = default;
};

struct StoredZipEntry {
    QString name;
    QByteArray bytes;
};

struct DiagZipBuild {
    QByteArray zip;
};

inline constexpr qint64 kDiagPartMaxBytes = 1'048'576;
inline constexpr qint64 kDiagPackageMaxBytes = 8'388'608;
// Kept free under the package limit for the manifest and the end record.
inline constexpr qint64 kDiagPackageReserveBytes = 16'406;
// A part that would keep less than this is dropped rather than cut.
inline constexpr qint64 kDiagMinKeptBytes = 4'096;
inline constexpr int kDiagPlanRounds = 10'000;
inline constexpr qint64 kDiagCutMarkerRoom = 32;

using DiagManifestFunction = std::function<Json(const QList<DiagPartInfo>&)>;
using DiagRedaction = std::function<QString(const QString&)>;

// "core_log.txt" (the core's per-connection lines left out), "attempt_log.txt"
// and "env.txt", every line passed through `redact`, as UTF-8.
QList<DiagPart> baseDiagParts(const DiagCollectInput& input, const DiagRedaction& redact);
// The report's local log line, then the tunnel capability, its blockers,
// warnings and installer reasons, one line each.
QString envDiagText(const EnvReport& report);

// Plans the parts to fit (each at most 1 MiB, all together within the
// package limit), writes the manifest of `manifest` as "manifest.json" and
// archives it first, then the parts kept, most important first.
DiagZipBuild buildDiagZip(const QList<DiagPart>& parts, const DiagManifestFunction& manifest, MicroTime time);
// The end of `bytes` within `limit`, behind a marker
// "…[cut <n> bytes]\n" that counts the bytes removed from the front; the
// cut moves forward (at most 3 bytes) to the start of a UTF-8 character.
// Bytes within the limit come back as they are; a limit of 32 or less
// leaves nothing.
QByteArray trimDiagPartBytes(const QByteArray& bytes, qint64 limit);
// 76 bytes of headers plus the name twice, as one entry takes in the archive.
qint64 diagZipEntryOverhead(const QString& name);

// A ZIP archive of stored (uncompressed) entries with UTF-8 names, all
// carrying the DOS time and date of `time` in UTC.
QByteArray writeStoredZip(const QList<StoredZipEntry>& entries, MicroTime time);

struct DosStamp {
    quint16 time = 0;   // hour × 2,048 + minute × 32 + second ÷ 2
    quint16 date = 0;   // (year − 1980) × 512 + month × 32 + day, year clamped to 1980..2107
};
DosStamp dosStampOf(MicroTime time);

// CRC-32 as ZIP uses it (reflected 0xEDB88320, start 0xFFFFFFFF, final complement).
quint32 zipCrc32(const QByteArray& bytes);

// At least 8 bytes that begin with a local file header's signature.
bool looksLikeZip(const QByteArray& bytes);

// What the manifest says besides the parts.
struct DiagManifestFacts {
    QString kind;
    QString attempt;
    MicroTime time{};
    QString appVersion;
    QString appBuild;
    QString osVersion;   // left out when empty
    QList<std::pair<QString, qint64>> collectMs;
    QList<std::pair<QString, QString>> errors;
};
Json diagManifest(const DiagManifestFacts& facts, const QList<DiagPartInfo>& parts);

// ---- Kinds and quota ----

struct DiagKinds {
    static const QStringList& all();
    static bool isValid(const QString& kind);
};

struct DiagQuotaState {
    QMap<QString, MicroTime> lastByKind;   // when a package of each kind was last collected
    int dayCount = 0;                      // packages counted as sent in the current window
    std::optional<MicroTime> dayStart;     // start of the current 24-hour window
    std::optional<MicroTime> backoffUntil; // no upload before this

    // Lenient: what does not read is left out (see the quota store).
    static DiagQuotaState fromJson(const Json& value);
    QString encode() const;
    // Blank or malformed text gives the empty state.
    static DiagQuotaState decode(const QString& text);

    friend bool operator==(const DiagQuotaState&, const DiagQuotaState&) = default;

private:
    Json toJson() const;
};

enum class DiagQuotaVerdict { allowed, backoff, kindWindow, dayLimit };
QString diagQuotaVerdictName(DiagQuotaVerdict verdict);

// The quota rules, all in UTC. A stored time more than 24 hours after now
// counts as absent: a clock set forward and back again must not block
// diagnostics until it catches up.
struct DiagQuota {
    static constexpr Micros kWindow{86'400'000'000LL};
    static constexpr int kDayLimit = 6;

    static DiagQuotaVerdict check(const DiagQuotaState& state, const QString& kind, MicroTime now);
    // Packages counted as sent in the window that holds `now`.
    static int dayCountAt(const DiagQuotaState& state, MicroTime now);
    static DiagQuotaState noteCollected(DiagQuotaState state, const QString& kind, MicroTime now);
    static DiagQuotaState noteSent(DiagQuotaState state, MicroTime now);
    static DiagQuotaState withBackoff(DiagQuotaState state, MicroTime until);
    // 00:00 UTC of the day after `time`'s UTC date.
    static MicroTime endOfUtcDay(MicroTime time);
};
