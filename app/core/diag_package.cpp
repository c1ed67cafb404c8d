#include "core/diag_package.h"

#include "core/connect_diagnostics.h"
#include "core/tunnel_capability.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// The lines of a text: a line ends at LF, CR or CR LF; a last line without
// an end counts, an empty one after the last end does not.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

struct PlannedPart {
    QString name;
    qint64 original = 0;
    QByteArray bytes;
    bool cut = false;
    bool dropped = false;

    qint64 zipBytes() const { return diagZipEntryOverhead(name) + bytes.size(); }
};

// The part to give up room first: the highest rank, then the longest, then
// the first.
PlannedPart* leastImportant(QList<PlannedPart>& planned)
{
    PlannedPart* pick = nullptr;
    int pickRank = -1;
    for (PlannedPart& part : planned) {
        if (part.dropped)
            continue;
        const int rank = DiagPartNames::rank(part.name);
        if (!pick || rank > pickRank || (rank == pickRank && part.bytes.size() > pick->bytes.size())) {
            pick = &part;
            pickRank = rank;
        }
    }
    return pick;
}

void putLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The fields both headers of an entry share, from the flags to the length
// of the extra field: UTF-8 names, stored, the time, the CRC, the sizes.
void putEntryFacts(QByteArray& out, const DosStamp& stamp, quint32 crc, quint32 size, const QByteArray& name)
{
    putLe16(out, 0x0800);
    putLe16(out, 0);
    putLe16(out, stamp.time);
    putLe16(out, stamp.date);
    putLe32(out, crc);
    putLe32(out, size);
    putLe32(out, size);
    putLe16(out, quint16(name.size()));
    putLe16(out, 0);
}

const std::array<quint32, 256>& crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

Json objectOf(const QList<std::pair<QString, qint64>>& items)
{
    Json out = Json::object();
    for (const auto& [name, value] : items)
        out[name.toStdString()] = value;
    return out;
}

Json objectOf(const QList<std::pair<QString, QString>>& items)
{
    Json out = Json::object();
    for (const auto& [name, value] : items)
        out[name.toStdString()] = jsonText(value);
    return out;
}

std::optional<MicroTime> parseUtc(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
}

// A stored time more than a day ahead of now comes from a clock that was
// wrong when it was written; it counts as absent.
std::optional<MicroTime> credible(const std::optional<MicroTime>& time, MicroTime now)
{
    if (time && *time - now > DiagQuota::kWindow)
        return std::nullopt;
    return time;
}

}  // namespace

// ---- Parts ----

const QStringList& DiagPartNames::order()
{
    static const QStringList names{
        QStringLiteral("manifest.json"),     QStringLiteral("core_log.txt"),      QStringLiteral("attempt_log.txt"),
        QStringLiteral("adapters.txt"),      QStringLiteral("net_drivers.txt"),   QStringLiteral("wintun_copies.txt"),
        QStringLiteral("setupapi_tail.txt"), QStringLiteral("routes.txt"),        QStringLiteral("env.txt"),
        QStringLiteral("security.txt"),      QStringLiteral("processes.txt")};
    return names;
}

int DiagPartNames::rank(const QString& name)
{
    const qsizetype index = order().indexOf(name);
    return index < 0 ? int(order().size()) : int(index);
}

QList<DiagPart> baseDiagParts(const DiagCollectInput& input, const DiagRedaction& redact)
{
    QString coreLog;
    if (!input.coreLog || input.coreLog->isEmpty()) {
        coreLog = QStringLiteral("core.log: нет файла или он пуст\n");
    } else {
        for (const QString& line : splitLines(*input.coreLog)) {
            if (perConnectionInfo().match(line).hasMatch())
                continue;
            coreLog += redact(line) + QLatin1Char('\n');
        }
    }
    QString attempts;
    for (const QString& line : input.attemptLines)
        attempts += redact(line) + QLatin1Char('\n');
    // The environment's notes can hold paths in the home folder: it is
    // masked like the two logs.
    return {DiagPart{QStringLiteral("core_log.txt"), coreLog.toUtf8()},
            DiagPart{QStringLiteral("attempt_log.txt"), attempts.toUtf8()},
            DiagPart{QStringLiteral("env.txt"), redact(envDiagText(input.env)).toUtf8()}};
}

QString envDiagText(const EnvReport& report)
{
    const TunnelCapability capability = assessTunnel(report);
    QStringList blockers;
    for (TunnelBlocker b : capability.blockers)
        blockers.append(tunnelBlockerName(b));
    QStringList warnings;
    for (TunnelWarning w : capability.warnings)
        warnings.append(tunnelWarningName(w));
    QStringList installer;
    for (InstallerReason r : capability.installerReasons)
        installer.append(installerReasonWord(r));
    return report.toLogLine() + QStringLiteral("\ntunnel capability: ") + capability.wire() +
           QStringLiteral("\nblockers: ") + blockers.join(',') + QStringLiteral("\nwarnings: ") + warnings.join(',') +
           QStringLiteral("\ninstaller: ") + installer.join(',') + QLatin1Char('\n');
}

// ---- Planning ----

qint64 diagZipEntryOverhead(const QString& name)
{
    return 76 + 2 * qint64(name.toUtf8().size());
}

QByteArray trimDiagPartBytes(const QByteArray& bytes, qint64 limit)
{
    const qint64 length = bytes.size();
    if (length <= limit)
        return bytes;
    if (limit <= kDiagCutMarkerRoom)
        return {};
    qint64 start = length - limit + kDiagCutMarkerRoom;
    for (int steps = 0; start < length && (quint8(bytes.at(start)) & 0xC0) == 0x80 && steps < 3; ++steps)
        ++start;
    return QStringLiteral("…[cut %1 bytes]\n").arg(start).toUtf8() + bytes.mid(start);
}

DiagZipBuild buildDiagZip(const QList<DiagPart>& parts, const DiagManifestFunction& manifest, MicroTime time)
{
    static const QString kManifestName = QStringLiteral("manifest.json");
    QList<PlannedPart> planned;
    for (const DiagPart& part : parts) {
        PlannedPart p;
        // The archive's own manifest owns the name.
        p.name = part.name == kManifestName ? QStringLiteral("manifest.part.txt") : part.name;
        p.original = part.bytes.size();
        p.bytes = trimDiagPartBytes(part.bytes, kDiagPartMaxBytes);
        p.cut = p.bytes.size() < part.bytes.size();
        planned.append(std::move(p));
    }

    for (int round = 0; round < kDiagPlanRounds; ++round) {
        qint64 total = 0;
        for (const PlannedPart& p : planned)
            if (!p.dropped)
                total += p.zipBytes();
        const qint64 over = total + kDiagPackageReserveBytes - kDiagPackageMaxBytes;
        if (over <= 0)
            break;
        PlannedPart* victim = leastImportant(planned);
        if (!victim)
            break;
        const qint64 allowed = victim->bytes.size() - over;
        if (allowed < kDiagMinKeptBytes) {
            victim->dropped = true;
            victim->bytes.clear();
        } else {
            victim->bytes = trimDiagPartBytes(victim->bytes, allowed);
            victim->cut = true;
        }
    }

    QList<DiagPartInfo> infos;
    for (const PlannedPart& p : planned)
        infos.append(DiagPartInfo{p.name, p.original, p.dropped ? 0 : qint64(p.bytes.size()), p.cut && !p.dropped,
                                  p.dropped});

    QList<StoredZipEntry> entries{StoredZipEntry{kManifestName, jsonIndentedBytes(manifest(infos))}};
    QList<const PlannedPart*> kept;
    for (const PlannedPart& p : planned)
        if (!p.dropped)
            kept.append(&p);
    std::stable_sort(kept.begin(), kept.end(), [](const PlannedPart* a, const PlannedPart* b) {
        return DiagPartNames::rank(a->name) < DiagPartNames::rank(b->name);
    });
    for (const PlannedPart* p : kept)
        entries.append(StoredZipEntry{p->name, p->bytes});
    return DiagZipBuild{writeStoredZip(entries, time)};
}

// ---- The archive ----

DosStamp dosStampOf(MicroTime time)
{
    const QDateTime utc = dateTimeOf(time).toTimeZone(QTimeZone::utc());
    const QDate date = utc.date();
    const QTime clock = utc.time();
    const int year = std::clamp(date.year(), 1980, 2107);
    return DosStamp{quint16(clock.hour() * 2048 + clock.minute() * 32 + clock.second() / 2),
                    quint16((year - 1980) * 512 + date.month() * 32 + date.day())};
}

quint32 zipCrc32(const QByteArray& bytes)
{
    const auto& table = crcTable();
    quint32 crc = 0xFFFFFFFFU;
    for (char c : bytes)
        crc = table[(crc ^ quint8(c)) & 0xFFU] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

QByteArray writeStoredZip(const QList<StoredZipEntry>& entries, MicroTime time)
{
    constexpr quint16 kVersion = 20;
    const DosStamp stamp = dosStampOf(time);
    QByteArray local;
    QByteArray central;
    for (const StoredZipEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const quint32 crc = zipCrc32(entry.bytes);
        const quint32 size = quint32(entry.bytes.size());
        const quint32 offset = quint32(local.size());

        putLe32(local, 0x04034B50U);
        putLe16(local, kVersion);
        putEntryFacts(local, stamp, crc, size, name);
        local.append(name);
        local.append(entry.bytes);

        putLe32(central, 0x02014B50U);
        putLe16(central, kVersion);   // made by
        putLe16(central, kVersion);   // needed
        putEntryFacts(central, stamp, crc, size, name);
        putLe16(central, 0);
        putLe16(central, 0);
        putLe16(central, 0);
        putLe32(central, 0);
        putLe32(central, offset);
        central.append(name);
    }
    QByteArray end;
    putLe32(end, 0x06054B50U);
    putLe16(end, 0);
    putLe16(end, 0);
    putLe16(end, quint16(entries.size()));
    putLe16(end, quint16(entries.size()));
    putLe32(end, quint32(central.size()));
    putLe32(end, quint32(local.size()));
    putLe16(end, 0);
    return local + central + end;
}

bool looksLikeZip(const QByteArray& bytes)
{
    return bytes.size() >= 8 && bytes.startsWith(QByteArrayLiteral("PK\x03\x04"));
}

Json diagManifest(const DiagManifestFacts& facts, const QList<DiagPartInfo>& parts)
{
    Json out = Json::object();
    out["kind"] = jsonText(facts.kind);
    out["attempt"] = jsonText(facts.attempt);
    out["ts_client"] = jsonText(isoUtcText(facts.time));
    out["app_version"] = jsonText(facts.appVersion);
    out["app_build"] = jsonText(facts.appBuild);
    if (!facts.osVersion.isEmpty())
        out["os_version"] = jsonText(facts.osVersion);
    Json partsJson = Json::object();
    for (const DiagPartInfo& info : parts) {
        Json line = Json::object();
        line["bytes"] = info.bytes;
        line["original"] = info.original;
        if (info.cut)
            line["cut"] = true;
        if (info.dropped)
            line["dropped"] = true;
        partsJson[info.name.toStdString()] = std::move(line);
    }
    out["parts"] = std::move(partsJson);
    out["collect_ms"] = objectOf(facts.collectMs);
    out["errors"] = objectOf(facts.errors);
    return out;
}

// ---- Kinds and quota ----

const QStringList& DiagKinds::all()
{
    static const QStringList kinds{QStringLiteral("core_exit"), QStringLiteral("all_nodes_failed"),
                                   QStringLiteral("core_start_fail"), QStringLiteral("tun_fail"),
                                   QStringLiteral("manual")};
    return kinds;
}

bool DiagKinds::isValid(const QString& kind)
{
    return all().contains(kind);
}

QString diagQuotaVerdictName(DiagQuotaVerdict verdict)
{
    switch (verdict) {
    case DiagQuotaVerdict::allowed:
        return QStringLiteral("allowed");
    case DiagQuotaVerdict::backoff:
        return QStringLiteral("backoff");
    case DiagQuotaVerdict::kindWindow:
        return QStringLiteral("kindWindow");
    case DiagQuotaVerdict::dayLimit:
        break;
    }
    return QStringLiteral("dayLimit");
}

Json DiagQuotaState::toJson() const
{
    Json kinds = Json::object();
    for (auto it = lastByKind.cbegin(); it != lastByKind.cend(); ++it)
        kinds[it.key().toStdString()] = jsonText(isoUtcText(it.value()));
    Json out = Json::object();
    out["lastByKind"] = std::move(kinds);
    out["dayCount"] = dayCount;
    if (dayStart)
        out["dayStart"] = jsonText(isoUtcText(*dayStart));
    if (backoffUntil)
        out["backoffUntil"] = jsonText(isoUtcText(*backoffUntil));
    return out;
}

DiagQuotaState DiagQuotaState::fromJson(const Json& value)
{
    DiagQuotaState state;
    if (!value.is_object())
        return state;
    if (const Json* kinds = json_read::object(value, "lastByKind")) {
        for (auto it = kinds->begin(); it != kinds->end(); ++it)
            if (const auto at = parseUtc(it.value()))
                state.lastByKind.insert(QString::fromStdString(it.key()), *at);
    }
    if (const Json* count = json_read::member(value, "dayCount"); count && count->is_number())
        state.dayCount = int(json_read::integer(*count, 0, std::numeric_limits<int>::max()).value_or(0));
    if (const Json* start = json_read::member(value, "dayStart"))
        state.dayStart = parseUtc(*start);
    if (const Json* until = json_read::member(value, "backoffUntil"))
        state.backoffUntil = parseUtc(*until);
    return state;
}

QString DiagQuotaState::encode() const
{
    return jsonCompact(toJson());
}

DiagQuotaState DiagQuotaState::decode(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    const std::optional<Json> parsed = json_read::parse(text.toUtf8());
    return parsed ? fromJson(*parsed) : DiagQuotaState{};
}

DiagQuotaVerdict DiagQuota::check(const DiagQuotaState& state, const QString& kind, MicroTime now)
{
    if (const auto until = credible(state.backoffUntil, now); until && now < *until)
        return DiagQuotaVerdict::backoff;
    const auto last = state.lastByKind.constFind(kind);
    if (last != state.lastByKind.cend()) {
        if (const auto at = credible(*last, now); at && now - *at < kWindow)
            return DiagQuotaVerdict::kindWindow;
    }
    return dayCountAt(state, now) < kDayLimit ? DiagQuotaVerdict::allowed : DiagQuotaVerdict::dayLimit;
}

int DiagQuota::dayCountAt(const DiagQuotaState& state, MicroTime now)
{
    const auto start = credible(state.dayStart, now);
    if (!start || now - *start >= kWindow)
        return 0;
    return state.dayCount;
}

DiagQuotaState DiagQuota::noteCollected(DiagQuotaState state, const QString& kind, MicroTime now)
{
    state.lastByKind.insert(kind, now);
    return state;
}

DiagQuotaState DiagQuota::noteSent(DiagQuotaState state, MicroTime now)
{
    const auto start = credible(state.dayStart, now);
    if (!start || now - *start >= kWindow) {
        state.dayStart = now;
        state.dayCount = 1;
    } else if (state.dayCount < std::numeric_limits<int>::max()) {
        state.dayCount += 1;
    }
    return state;
}

DiagQuotaState DiagQuota::withBackoff(DiagQuotaState state, MicroTime until)
{
    state.backoffUntil = until;
    return state;
}

MicroTime DiagQuota::endOfUtcDay(MicroTime time)
{
    return std::chrono::floor<std::chrono::days>(time) + std::chrono::days(1);
}
