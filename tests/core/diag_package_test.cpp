// The diagnostic package in memory: the archive's bytes, cutting and
// planning to size, the base parts, and the quota rules at their exact
// boundaries.
#include "core/diag_package.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MicroTime at(const char* iso)
{
    return *parseIsoDateTime(QString::fromLatin1(iso));
}

// The entries of a stored archive, walked through their local headers.
QList<StoredZipEntry> readStoredZip(const QByteArray& zip)
{
    QList<StoredZipEntry> out;
    qsizetype pos = 0;
    const auto* p = reinterpret_cast<const uchar*>(zip.constData());
    while (pos + 30 <= zip.size() && qFromLittleEndian<quint32>(p + pos) == 0x04034B50U) {
        const quint32 size = qFromLittleEndian<quint32>(p + pos + 18);
        const quint16 nameLength = qFromLittleEndian<quint16>(p + pos + 26);
        const QString name = QString::fromUtf8(zip.mid(pos + 30, nameLength));
        out.append(StoredZipEntry{name, zip.mid(pos + 30 + nameLength, size)});
        pos += 30 + nameLength + size;
    }
    return out;
}

QStringList namesOf(const QList<StoredZipEntry>& entries)
{
    QStringList names;
    for (const StoredZipEntry& e : entries)
        names.append(e.name);
    return names;
}

DiagManifestFunction recordInfos(QList<DiagPartInfo>* infos)
{
    return [infos](const QList<DiagPartInfo>& given) {
        *infos = given;
        return Json::object();
    };
}

}  // namespace

// ---- The archive ----

TEST(StoredZip, DosStampTakesTheUtcFieldsAndClampsTheYear)
{
    const DosStamp stamp = dosStampOf(at("2026-12-15T07:33:31Z"));
    EXPECT_EQ(stamp.time, 15'407);
    EXPECT_EQ(stamp.date, 23'951);
    EXPECT_EQ(dosStampOf(at("1975-03-01T00:00:00Z")).date, 0 * 512 + 3 * 32 + 1);
    EXPECT_EQ(dosStampOf(at("2150-01-02T00:00:00Z")).date, 127 * 512 + 1 * 32 + 2);
}

TEST(StoredZip, CrcIsTheOneZipUses)
{
    EXPECT_EQ(zipCrc32("123456789"), 0xCBF43926U);
    EXPECT_EQ(zipCrc32(QByteArray()), 0U);
}

TEST(StoredZip, HeadersPointAtEachOtherByteForByte)
{
    const QByteArray zip = writeStoredZip({{"a.txt", "hi"}, {"é", ""}}, at("2026-12-15T07:33:31Z"));
    const auto* p = reinterpret_cast<const uchar*>(zip.constData());
    // Local part: 30 + 5 + 2, then 30 + 2; central part: 46 + 5, then 46 + 2.
    const qsizetype localSize = 37 + 32;
    const qsizetype centralSize = 51 + 48;
    ASSERT_EQ(zip.size(), localSize + centralSize + 22);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 6), 0x0800);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 14), zipCrc32("hi"));
    EXPECT_EQ(qFromLittleEndian<quint32>(p + localSize + 46 + 5 + 42), quint32(37));   // second entry's offset
    const uchar* end = p + localSize + centralSize;
    EXPECT_EQ(qFromLittleEndian<quint32>(end), 0x06054B50U);
    EXPECT_EQ(qFromLittleEndian<quint16>(end + 10), 2);
    EXPECT_EQ(qFromLittleEndian<quint32>(end + 12), quint32(centralSize));
    EXPECT_EQ(qFromLittleEndian<quint32>(end + 16), quint32(localSize));
    EXPECT_EQ(namesOf(readStoredZip(zip)), (QStringList{"a.txt", "é"}));
}

TEST(StoredZip, LooksLikeZipNeedsTheSignatureAndEightBytes)
{
    EXPECT_FALSE(looksLikeZip(QByteArray("PK\x03\x04zzz", 7)));
    EXPECT_TRUE(looksLikeZip(QByteArray("PK\x03\x04zzzz", 8)));
    EXPECT_FALSE(looksLikeZip(QByteArray("PK\x05\x06zzzz", 8)));
    EXPECT_TRUE(looksLikeZip(writeStoredZip({{"a", ""}}, at("2026-01-01T00:00:00Z"))));
}

// ---- Cutting ----

TEST(TrimPart, KeepsTheEndBehindAMarkerThatCountsWhatWentAway)
{
    const QByteArray threeMiB(3 * 1'048'576, 'x');
    const QByteArray cut = trimDiagPartBytes(threeMiB, kDiagPartMaxBytes);
    const qint64 removed = threeMiB.size() - kDiagPartMaxBytes + 32;
    const QByteArray marker = QStringLiteral("…[cut %1 bytes]\n").arg(removed).toUtf8();
    EXPECT_LE(cut.size(), kDiagPartMaxBytes);
    EXPECT_TRUE(cut.startsWith(marker));
    EXPECT_EQ(cut.size() - marker.size(), threeMiB.size() - removed);

    EXPECT_EQ(trimDiagPartBytes("abc", 3), QByteArray("abc"));
    EXPECT_EQ(trimDiagPartBytes(QByteArray(100, 'x'), 32), QByteArray());
    EXPECT_EQ(trimDiagPartBytes(QByteArray(100, 'x'), 33).size(), 33 - 32 + QByteArray("…[cut 99 bytes]\n").size());
}

TEST(TrimPart, MovesTheCutToTheNextCharacterStartAtMostThreeBytes)
{
    const QByteArray smiley("\xF0\x9F\x98\x80");   // four bytes
    const QByteArray text = QByteArray(10, 'a') + smiley.repeated(20);
    // limit 87: start = 90 - 87 + 32 = 35, one byte into the seventh smiley.
    const QByteArray cut = trimDiagPartBytes(text, 87);
    EXPECT_EQ(cut, QByteArray("…[cut 38 bytes]\n") + smiley.repeated(13));

    // Stray continuation bytes: the cut moves three and stops there.
    const QByteArray stray = QByteArray(40, 'a') + QByteArray(10, '\x80');
    EXPECT_EQ(trimDiagPartBytes(stray, 40), QByteArray("…[cut 45 bytes]\n") + QByteArray(5, '\x80'));
}

// ---- Planning ----

TEST(PlanPackage, EmptyInputGivesTheManifestAlone)
{
    QList<DiagPartInfo> infos;
    const DiagZipBuild build = buildDiagZip({}, recordInfos(&infos), at("2026-12-15T07:33:31Z"));
    const auto entries = readStoredZip(build.zip);
    ASSERT_EQ(namesOf(entries), QStringList{"manifest.json"});
    EXPECT_EQ(entries[0].bytes, "{}");
    EXPECT_TRUE(infos.isEmpty());
}

TEST(PlanPackage, EveryPartAtOneMebibyteGivesUpTheLeastImportantFirst)
{
    struct Case {
        const char* what;
        QStringList names;
        QStringList dropped;
        QStringList cut;
    };
    const QStringList ten{"core_log.txt",     "attempt_log.txt",   "env.txt",    "adapters.txt", "net_drivers.txt",
                          "wintun_copies.txt", "setupapi_tail.txt", "routes.txt", "security.txt", "processes.txt"};
    const QStringList eight{"core_log.txt",      "attempt_log.txt", "env.txt",      "adapters.txt",
                            "wintun_copies.txt", "routes.txt",      "security.txt", "processes.txt"};
    const Case cases[] = {
        {"ten parts: two dropped, the next cut", ten, {"processes.txt", "security.txt"}, {"env.txt"}},
        {"eight parts: only processes.txt cut", eight, {}, {"processes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<DiagPart> parts;
        for (const QString& name : c.names)
            parts.append(DiagPart{name, QByteArray(1'048'576, 'x')});
        QList<DiagPartInfo> infos;
        const DiagZipBuild build = buildDiagZip(parts, recordInfos(&infos), at("2026-12-15T07:33:31Z"));
        EXPECT_LE(build.zip.size(), kDiagPackageMaxBytes);
        ASSERT_EQ(infos.size(), c.names.size());
        for (const DiagPartInfo& info : infos) {
            SCOPED_TRACE(info.name.toStdString());
            EXPECT_EQ(info.original, 1'048'576);
            EXPECT_EQ(info.dropped, c.dropped.contains(info.name));
            EXPECT_EQ(info.cut, c.cut.contains(info.name));
            if (!info.dropped && !info.cut) {
                EXPECT_EQ(info.bytes, 1'048'576);
            }
        }
        // Names in planned order; the archive holds the kept ones by rank.
        QStringList planned;
        for (const DiagPartInfo& info : infos)
            planned.append(info.name);
        EXPECT_EQ(planned, c.names);
        const auto entries = readStoredZip(build.zip);
        for (const StoredZipEntry& e : entries)
            if (c.cut.contains(e.name)) {
                EXPECT_TRUE(e.bytes.startsWith("…[cut "));
            }
        EXPECT_EQ(entries.size(), 1 + c.names.size() - c.dropped.size());
    }
}

TEST(PlanPackage, ACollectedManifestIsRenamedAndRanksLast)
{
    QList<DiagPartInfo> infos;
    const DiagZipBuild build = buildDiagZip(
        {{"manifest.json", "theirs"}, {"zzz.txt", "other"}, {"processes.txt", "p"}, {"core_log.txt", "c"}},
        recordInfos(&infos), at("2026-12-15T07:33:31Z"));
    EXPECT_EQ(DiagPartNames::rank("manifest.part.txt"), 11);
    ASSERT_EQ(infos.size(), 4);
    EXPECT_EQ(infos[0], (DiagPartInfo{"manifest.part.txt", 6, 6, false, false}));
    const auto entries = readStoredZip(build.zip);
    EXPECT_EQ(namesOf(entries),
              (QStringList{"manifest.json", "core_log.txt", "processes.txt", "manifest.part.txt", "zzz.txt"}));
    EXPECT_EQ(entries[3].bytes, "theirs");
}

TEST(PlanPackage, ManifestListsThePartsWithCutAndDroppedOnlyWhenTrue)
{
    const DiagManifestFacts facts{"manual", "a1", at("2026-12-15T07:33:32.123456Z"), "0.1.10", "macos-legacy", "",
                                  {},       {{"routes.txt", "не Windows"}}};
    const Json manifest = diagManifest(facts, {{"core_log.txt", 10, 5, true, false}, {"env.txt", 3, 0, false, true}});
    EXPECT_EQ(manifest.dump(),
              R"({"kind":"manual","attempt":"a1","ts_client":"2026-12-15T07:33:32.123456Z","app_version":"0.1.10",)"
              R"("app_build":"macos-legacy","parts":{"core_log.txt":{"bytes":5,"original":10,"cut":true},)"
              R"("env.txt":{"bytes":0,"original":3,"dropped":true}},"collect_ms":{},"errors":{"routes.txt":"не Windows"}})");
}

// ---- Base parts ----

TEST(BaseParts, CoreLogKeepsAllButPerConnectionLinesEachRedacted)
{
    DiagCollectInput input;
    input.coreLog = QStringLiteral("+0000 2026-12-15 07:33:31 INFO [1234 0ms] outbound/vless: to example.com\r\n"
                                   "2026-12-15 07:33:31 ERROR core died\r"
                                   "2026/12/15 07:33:31.5 debug [7] inbound connection\n"
                                   "last line without end");
    input.attemptLines = {"connect token=abc", "done"};
    const auto redact = [](const QString& line) { return QStringLiteral("<") + line + QStringLiteral(">"); };
    const QList<DiagPart> parts = baseDiagParts(input, redact);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].name, "core_log.txt");
    EXPECT_EQ(parts[0].bytes, "<2026-12-15 07:33:31 ERROR core died>\n<last line without end>\n");
    EXPECT_EQ(parts[1].bytes, "<connect token=abc>\n<done>\n");
    EXPECT_EQ(parts[2].name, "env.txt");
    EXPECT_EQ(parts[2].bytes, redact(envDiagText(EnvReport::placeholder())).toUtf8());

    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        input.coreLog = none;
        EXPECT_EQ(baseDiagParts(input, redact)[0].bytes, "core.log: нет файла или он пуст\n");
    }
    input.attemptLines.clear();
    EXPECT_EQ(baseDiagParts(input, redact)[1].bytes, "");
}

TEST(BaseParts, EnvTextIsTheLocalLineAndTheCapability)
{
    EnvReport report;
    report.mac = MacEnvFacts{"requiresApproval", "wifi", false, true};
    report.os = "14.5 arm64";
    report.arch = "arm64";
    report.elevated = Probe::no;
    report.driver = Probe::yes;
    report.core = Probe::no;
    report.freeMb = 10;
    report.conflicts = QStringList{"OtherVPN"};
    report.notes = {"helper: slow"};
    report.elapsedMs = 42;
    report.checkedAt = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC);
    EXPECT_EQ(envDiagText(report),
              "env: os=14.5 arm64 freeMb=10 core=no helper=requiresApproval route=wifi dns=fake-ip "
              "conflicts=OtherVPN note=helper: slow in 42ms\n"
              "tunnel capability: notElevated,coreMissing,noDiskSpace,warn:conflictingVpn\n"
              "blockers: notElevated,coreMissing,noDiskSpace\n"
              "warnings: conflictingVpn\n"
              "installer: \n");
    EXPECT_EQ(report.toLogLine(true), "env: os=14.5 arm64 freeMb=10 core=no helper=requiresApproval route=wifi "
                                      "dns=fake-ip conflicts=yes notes=1 in 42ms");
    EXPECT_EQ(EnvReport::placeholder().toLogLine(),
              "env: os=? elevated=unknown wintunDll=unknown wintunDriver=unknown core=unknown webview2=unknown "
              "conflicts=unknown in 0ms");
}

// ---- Kinds and quota ----

TEST(DiagKindsTest, OnlyTheFiveExactWords)
{
    for (const char* kind : {"core_exit", "all_nodes_failed", "core_start_fail", "tun_fail", "manual"})
        EXPECT_TRUE(DiagKinds::isValid(kind)) << kind;
    for (const char* kind : {"Manual", "", "manual "})
        EXPECT_FALSE(DiagKinds::isValid(kind)) << kind;
}

TEST(DiagQuotaTest, VerdictsAtTheirBoundaries)
{
    const MicroTime now = at("2026-12-15T12:00:00Z");
    DiagQuotaState sixToday;
    sixToday.dayCount = 6;
    struct Case {
        const char* what;
        DiagQuotaState state;
        const char* kind;
        DiagQuotaVerdict verdict;
    };
    const auto withKind = [](const char* kind, MicroTime t) {
        DiagQuotaState s;
        s.lastByKind.insert(kind, t);
        return s;
    };
    const auto withDay = [](int count, MicroTime start) {
        DiagQuotaState s;
        s.dayCount = count;
        s.dayStart = start;
        return s;
    };
    const auto withBackoff = [](MicroTime until) {
        DiagQuotaState s;
        s.backoffUntil = until;
        return s;
    };
    const Case cases[] = {
        {"same kind 23 h ago", withKind("core_exit", now - 23h), "core_exit", DiagQuotaVerdict::kindWindow},
        {"other kind", withKind("core_exit", now - 23h), "tun_fail", DiagQuotaVerdict::allowed},
        {"same kind exactly 24 h ago", withKind("core_exit", now - 24h), "core_exit", DiagQuotaVerdict::allowed},
        {"same kind 1 h ahead", withKind("core_exit", now + 1h), "core_exit", DiagQuotaVerdict::kindWindow},
        {"same kind 48 h ahead: a wrong clock", withKind("core_exit", now + 48h), "core_exit",
         DiagQuotaVerdict::allowed},
        {"six sent, window 23 h old", withDay(6, now - 23h), "manual", DiagQuotaVerdict::dayLimit},
        {"six sent, window exactly 24 h old", withDay(6, now - 24h), "manual", DiagQuotaVerdict::allowed},
        {"five sent", withDay(5, now - 1h), "manual", DiagQuotaVerdict::allowed},
        {"six sent, window 1 h ahead", withDay(6, now + 1h), "manual", DiagQuotaVerdict::dayLimit},
        {"six sent, window 48 h ahead", withDay(6, now + 48h), "manual", DiagQuotaVerdict::allowed},
        {"back-off 1 s ahead", withBackoff(now + 1s), "manual", DiagQuotaVerdict::backoff},
        {"back-off now", withBackoff(now), "manual", DiagQuotaVerdict::allowed},
        {"back-off 24 h ahead", withBackoff(now + 24h), "manual", DiagQuotaVerdict::backoff},
        {"back-off 48 h ahead", withBackoff(now + 48h), "manual", DiagQuotaVerdict::allowed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diagQuotaVerdictName(DiagQuota::check(c.state, c.kind, now)),
                  diagQuotaVerdictName(c.verdict))
            << c.what;

    DiagQuotaState backedOff = withBackoff(now + 1s);
    backedOff.lastByKind.insert("manual", now - 48h);
    EXPECT_EQ(DiagQuota::check(backedOff, "manual", now), DiagQuotaVerdict::backoff);
}

TEST(DiagQuotaTest, SentCountsStartANewWindowAfterADay)
{
    const MicroTime start = at("2026-12-15T12:00:00Z");
    DiagQuotaState state = DiagQuota::noteSent({}, start);
    EXPECT_EQ(state.dayCount, 1);
    EXPECT_EQ(state.dayStart, start);
    state = DiagQuota::noteSent(state, start + 23h);
    EXPECT_EQ(state.dayCount, 2);
    EXPECT_EQ(state.dayStart, start);
    state = DiagQuota::noteSent(state, start + 24h);
    EXPECT_EQ(state.dayCount, 1);
    EXPECT_EQ(state.dayStart, start + 24h);
    // A window stamped two days ahead is no window.
    state.dayStart = start + 72h;
    state = DiagQuota::noteSent(state, start + 24h);
    EXPECT_EQ(state.dayStart, start + 24h);
    EXPECT_EQ(DiagQuota::noteCollected(state, "tun_fail", start).lastByKind.value("tun_fail"), start);
}

TEST(DiagQuotaTest, EndOfUtcDayIsTheNextMidnight)
{
    EXPECT_EQ(DiagQuota::endOfUtcDay(at("2026-12-15T23:59:59.999999Z")), at("2026-12-16T00:00:00Z"));
    EXPECT_EQ(DiagQuota::endOfUtcDay(at("2026-12-15T00:00:00Z")), at("2026-12-16T00:00:00Z"));
    EXPECT_EQ(DiagQuota::endOfUtcDay(at("2026-12-31T18:00:00-08:00")), at("2027-01-02T00:00:00Z"));
}

TEST(DiagQuotaTest, JsonRoundTripsAndReadsLeniently)
{
    DiagQuotaState state;
    state.lastByKind.insert("manual", at("2026-12-15T07:33:32.123456Z"));
    state.dayCount = 2;
    state.dayStart = at("2026-12-15T07:00:00Z");
    EXPECT_EQ(state.encode(),
              R"({"lastByKind":{"manual":"2026-12-15T07:33:32.123456Z"},"dayCount":2,"dayStart":"2026-12-15T07:00:00.000Z"})");
    EXPECT_EQ(DiagQuotaState::decode(state.encode()), state);

    struct Case {
        const char* text;
        int dayCount;
        int kinds;
        bool dayStart;
    };
    const Case cases[] = {
        {"{", 0, 0, false},
        {"  ", 0, 0, false},
        {"[1]", 0, 0, false},
        {R"({"dayCount":-3})", 0, 0, false},
        {R"({"dayCount":2.7})", 2, 0, false},
        {R"({"dayCount":"4"})", 0, 0, false},
        {R"({"lastByKind":{"manual":"yesterday","tun_fail":"2026-12-15T07:00:00+02:00","x":5},"dayStart":7})", 0, 1,
         false},
        {R"({"dayStart":"2026-12-15T07:00:00Z","backoffUntil":"soon"})", 0, 0, true},
    };
    for (const Case& c : cases) {
        const DiagQuotaState read = DiagQuotaState::decode(c.text);
        EXPECT_EQ(read.dayCount, c.dayCount) << c.text;
        EXPECT_EQ(read.lastByKind.size(), c.kinds) << c.text;
        EXPECT_EQ(read.dayStart.has_value(), c.dayStart) << c.text;
        EXPECT_FALSE(read.backoffUntil) << c.text;
    }
    EXPECT_EQ(DiagQuotaState::decode(R"({"lastByKind":{"tun_fail":"2026-12-15T07:00:00+02:00"}})")
                  .lastByKind.value("tun_fail"),
              at("2026-12-15T05:00:00Z"));
}
