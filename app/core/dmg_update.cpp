#include "core/dmg_update.h"

#include <QRegularExpression>

QString wireOf(DmgOutcome outcome)
{
    switch (outcome) {
    case DmgOutcome::notDmg: return QStringLiteral("not_dmg");
    case DmgOutcome::mountFailed: return QStringLiteral("mount_failed");
    case DmgOutcome::noApp: return QStringLiteral("no_app");
    case DmgOutcome::badSignature: return QStringLiteral("bad_signature");
    case DmgOutcome::notNotarized: return QStringLiteral("not_notarized");
    case DmgOutcome::versionMismatch: return QStringLiteral("version_mismatch");
    case DmgOutcome::osTooOld: return QStringLiteral("os_too_old");
    case DmgOutcome::notInApplications: return QStringLiteral("not_in_applications");
    case DmgOutcome::noWriteAccess: return QStringLiteral("no_write_access");
    case DmgOutcome::stageFailed: return QStringLiteral("stage_failed");
    case DmgOutcome::swapFailed: return QStringLiteral("swap_failed");
    case DmgOutcome::openFailed: return QStringLiteral("open_failed");
    case DmgOutcome::notNewer: return QStringLiteral("not_newer");
    }
    return QStringLiteral("unknown");
}

bool rejectsRelease(DmgOutcome outcome)
{
    switch (outcome) {
    case DmgOutcome::notDmg:
    case DmgOutcome::noApp:
    case DmgOutcome::badSignature:
    case DmgOutcome::notNotarized:
    case DmgOutcome::versionMismatch:
    case DmgOutcome::osTooOld:
    case DmgOutcome::notNewer:
        return true;
    default:
        return false;
    }
}

DmgDownloadRefused::DmgDownloadRefused(qint64 total)
    : DmgDownloadError("DmgDownloadRefused: " + std::to_string(total) + " bytes"), totalBytes(total)
{
}

DmgDownloadHttpError::DmgDownloadHttpError(int status)
    : DmgDownloadError("DmgDownloadHttpError: HTTP " + std::to_string(status)), statusCode(status)
{
}

RestartFromZero::RestartFromZero() : DmgDownloadError("RestartFromZero: the partial image was dropped") {}

std::optional<ContentRange> parseContentRange(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral(R"(^bytes\s+(?:(\d+)-(\d+)|\*)/(\d+|\*)$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(value->trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    ContentRange out;
    if (m.hasCaptured(1)) {
        bool ok = false;
        const qint64 start = m.captured(1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        out.start = start;
    }
    if (m.captured(3) != QLatin1String("*")) {
        bool ok = false;
        const qint64 total = m.captured(3).toLongLong(&ok);
        // A total too large to count in is no usable total.
        if (!ok)
            return std::nullopt;
        out.total = total;
    }
    return out;
}

std::optional<QString> dmgFileNameOf(const QUrl& url)
{
    if (!url.isValid())
        return std::nullopt;
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9._-]*\.dmg$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QString last = segments.last();
    if (!re.match(last).hasMatch())
        return std::nullopt;
    return last;
}

namespace {

quint32 bigEndianU32(const QByteArray& bytes, qsizetype at)
{
    quint32 v = 0;
    for (qsizetype i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

}  // namespace

bool hasUdifTrailer(const QByteArray& bytes)
{
    if (bytes.size() < 512)
        return false;
    const qsizetype t = bytes.size() - 512;
    return bytes.mid(t, 4) == "koly" && bigEndianU32(bytes, t + 4) == 4 && bigEndianU32(bytes, t + 8) == 512;
}

std::optional<QList<qint64>> numericVersion(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    QList<qint64> out;
    for (const QString& piece : text->trimmed().split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (!ok || n < 0 || piece.isEmpty() || !piece.at(0).isDigit())
            return std::nullopt;
        out.append(n);
    }
    return out;
}

bool macBundleVersionMatches(const std::optional<QString>& a, const std::optional<QString>& b)
{
    const auto x = numericVersion(a);
    const auto y = numericVersion(b);
    return x && y && *x == *y;
}

bool macSystemSatisfies(const QString& current, const std::optional<QString>& minimum)
{
    if (!minimum || minimum->trimmed().isEmpty())
        return true;
    const auto have = numericVersion(current);
    const auto need = numericVersion(minimum);
    if (!have || !need)
        return false;
    const qsizetype n = std::max(have->size(), need->size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 h = i < have->size() ? have->at(i) : 0;
        const qint64 m = i < need->size() ? need->at(i) : 0;
        if (h != m)
            return h > m;
    }
    return true;
}

std::optional<QString> parseHdiutilMountPoint(const QString& plistText)
{
    static const QRegularExpression re(QStringLiteral(R"(<key>mount-point</key>\s*<string>([^<]*)</string>)"));
    const auto m = re.match(plistText);
    if (!m.hasMatch())
        return std::nullopt;
    QString path = m.captured(1);
    path.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&apos;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool spctlSaysNotarized(int exitCode, const QString& text)
{
    return exitCode == 0 && text.contains(QLatin1String("source=Notarized Developer ID"));
}

std::optional<QString> productVersionFromOsRelease(const QString& osRelease)
{
    static const QRegularExpression line(QStringLiteral(R"(^VERSION_ID=["']?([0-9]+(?:\.[0-9]+)*)["']?\s*$)"),
                                         QRegularExpression::MultilineOption);
    const auto m = line.match(osRelease);
    if (!m.hasMatch())
        return std::nullopt;
    QStringList parts = m.captured(1).split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

QString firstLineOf(const std::optional<QString>& text)
{
    QString line = text.value_or(QString()).trimmed();
    const qsizetype cut = line.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (cut >= 0)
        line = line.left(cut);
    static const QRegularExpression macHome(QStringLiteral(R"(/Users/[^/\s]+)"));
    static const QRegularExpression linuxHome(QStringLiteral(R"(/home/[^/\s]+)"));
    line.replace(macHome, QStringLiteral("~"));
    line.replace(linuxHome, QStringLiteral("~"));
    return line;
}

std::optional<RelaunchVerdict> macRelaunchVerdict(const QStringList& lines, bool loginLaunch)
{
    static const QRegularExpression startedRe(
        QStringLiteral(R"((?:^|\s)relaunch_started (waited_ms=\d+ old=(?:gone|killed|stuck))(?:\s|$))"));
    static const QRegularExpression scriptOkRe(QStringLiteral(R"((?:^|\s)relaunch ok(?:\s|$))"));
    static const QRegularExpression openStartRe(QStringLiteral(R"((?:^|\s)relaunch_open start(?:\s|$))"));
    static const QRegularExpression openRe(QStringLiteral(R"((?:^|\s)relaunch_open (rc=-?\d+|timeout|error)(?:\s|$))"));
    bool updateSeen = false;
    bool scriptOk = false;
    bool openStarted = false;
    std::optional<QString> started;
    std::optional<QString> open;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("tarnwick_mac_update ")))
            updateSeen = true;
        if (const auto m = startedRe.match(line); m.hasMatch())
            started = m.captured(1);
        if (scriptOkRe.match(line).hasMatch())
            scriptOk = true;
        if (openStartRe.match(line).hasMatch())
            openStarted = true;
        if (const auto m = openRe.match(line); m.hasMatch())
            open = m.captured(1);
    }
    if (!updateSeen)
        return std::nullopt;
    if (started)
        return RelaunchVerdict{QStringLiteral("update_relaunch ok via=open ") + *started, false};
    if (scriptOk)
        return RelaunchVerdict{QStringLiteral("update_relaunch ok via=script"), false};
    const QString openWord = open ? *open : (openStarted ? QStringLiteral("pending") : QStringLiteral("none"));
    return RelaunchVerdict{QStringLiteral("update_relaunch missing launch=") +
                               (loginLaunch ? QStringLiteral("autostart") : QStringLiteral("manual")) +
                               QStringLiteral(" open=") + openWord,
                           true};
}

// --- Install, swap and relaunch ------------------------------------------------

std::optional<DmgOutcome> macInstallRoute(bool dirWritable, bool bundleWritable, const QString& target,
                                          const std::optional<QString>& running)
{
    if (!running || *running != target)
        return DmgOutcome::notInApplications;
    if (dirWritable && bundleWritable)
        return std::nullopt;
    return DmgOutcome::noWriteAccess;
}

std::optional<QString> macBundleOfExecutable(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'));
    const qsizetype n = pieces.size();
    if (n < 4 || pieces[n - 2] != QLatin1String("MacOS") || pieces[n - 3] != QLatin1String("Contents") ||
        !pieces[n - 4].endsWith(QLatin1String(".app")))
        return std::nullopt;
    return pieces.mid(0, n - 3).join(QLatin1Char('/'));
}

QString macLogVersion(const QString& version)
{
    static const QRegularExpression re(QStringLiteral(R"(^\d+(\.\d+)*$)"));
    return re.match(version).hasMatch() ? version : QStringLiteral("unknown");
}

QString macOldBundleVersion(const QString& runningVersion)
{
    static const QRegularExpression re(QStringLiteral(R"(^[0-9.]+$)"));
    return re.match(runningVersion).hasMatch() ? runningVersion : QStringLiteral("unknown");
}

QStringList macSwapLogLines(const QString& runningVersion, const QString& newVersion)
{
    return {QStringLiteral("tarnwick_mac_update from=") + runningVersion + QStringLiteral(" to=") + newVersion +
                QStringLiteral(" route=direct"),
            QStringLiteral("exe_replaced expected=") + newVersion, QStringLiteral("Installation process succeeded.")};
}

QStringList macRelaunchOpenArguments(const QString& app, qint64 pid)
{
    return {QStringLiteral("-n"), app, QStringLiteral("--args"), QStringLiteral("--installer-relaunch"),
            QStringLiteral("--wait-pid=") + QString::number(pid)};
}

QString macRelaunchOpenLine(const QString& result, const QString& version)
{
    return QStringLiteral("relaunch_open ") + result + QStringLiteral(" version=") + macLogVersion(version);
}

QString shellQuote(const QString& text)
{
    QString inner = text;
    inner.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

RelaunchScriptTools macRelaunchTools()
{
    return {QStringLiteral("'/usr/bin/pgrep'"), QStringLiteral("'/usr/bin/open' -n \"$APP\" --args --installer-relaunch"),
            QStringLiteral("'/usr/bin/hdiutil' detach \"$MNT\" -quiet || '/usr/bin/hdiutil' detach \"$MNT\" -force -quiet")};
}

RelaunchScriptTools linuxRelaunchTools()
{
    return {QStringLiteral("'/usr/bin/pgrep'"),
            QStringLiteral("[ -x \"$APP/Tarnwick\" ] && '/usr/bin/setsid' -f \"$APP/Tarnwick\" --installer-relaunch "
                           "</dev/null >/dev/null 2>&1"),
            QStringLiteral("/bin/rm -rf \"$MNT\"")};
}

QString macRelaunchScript(const RelaunchScriptTools& tools, const QString& app, const QString& imagePath,
                          const QString& logPath, const std::optional<QString>& mountPoint, qint64 pid,
                          const QString& version)
{
    const QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Tarnwick: подъём после обновления из DMG."),
        QStringLiteral("PID=") + QString::number(pid),
        QStringLiteral("APP=") + shellQuote(app),
        QStringLiteral("DMG=") + shellQuote(imagePath),
        QStringLiteral("MNT=") + shellQuote(mountPoint.value_or(QString())),
        QStringLiteral("LOG=") + shellQuote(logPath),
        QStringLiteral("VER=") + macLogVersion(version),
        QStringLiteral(R"s(log() { printf '%s %s\n' "$(/bin/date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" >> "$LOG"; })s"),
        QStringLiteral("i=0"),
        QStringLiteral(R"s(while /bin/kill -0 "$PID" 2>/dev/null; do)s"),
        QStringLiteral("  i=$((i + 1))"),
        QStringLiteral(R"s(  if [ "$i" -ge 300 ]; then)s"),
        QStringLiteral(R"s(    log "relaunch_wait timeout pid=$PID kill")s"),
        QStringLiteral(R"s(    /bin/kill -9 "$PID" 2>/dev/null)s"),
        QStringLiteral("    /bin/sleep 1"),
        QStringLiteral("    break"),
        QStringLiteral("  fi"),
        QStringLiteral("  /bin/sleep 0.2"),
        QStringLiteral("done"),
        QStringLiteral(R"s(log "relaunch_wait done ticks=$i")s"),
        QStringLiteral("if ") + tools.pgrep + QStringLiteral(R"s( -U "$(/usr/bin/id -u)" -x Tarnwick >/dev/null 2>&1; then)s"),
        QStringLiteral(R"s(  log "relaunch_skipped running version=$VER")s"),
        QStringLiteral("elif ") + tools.start + QStringLiteral("; then"),
        QStringLiteral(R"s(  log "relaunch ok version=$VER")s"),
        QStringLiteral("else"),
        QStringLiteral(R"s(  log "relaunch_failed rc=$? version=$VER")s"),
        QStringLiteral("fi"),
        QStringLiteral(R"s(if [ -n "$MNT" ] && [ -d "$MNT" ]; then)s"),
        QStringLiteral("  ") + tools.detach,
        QStringLiteral(R"s(  log "dmg_detached rc=$?")s"),
        QStringLiteral("fi"),
        QStringLiteral(R"s(/bin/rm -f "$DMG" "$DMG.part")s"),
        QStringLiteral(R"s(log "dmg_removed")s"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString installerLogStamp(const QDateTime& utc, int microsecond)
{
    QString stamp = utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microsecond > 0)
        stamp += QStringLiteral("%1").arg(microsecond % 1000, 3, 10, QLatin1Char('0'));
    return stamp + QLatin1Char('Z');
}

// --- The wait for the previous process --------------------------------------

QString wireOf(MacPredecessor old)
{
    switch (old) {
    case MacPredecessor::gone: return QStringLiteral("gone");
    case MacPredecessor::killed: return QStringLiteral("killed");
    case MacPredecessor::stuck: return QStringLiteral("stuck");
    }
    return QStringLiteral("gone");
}

std::optional<qint64> macWaitPidOf(const QStringList& arguments)
{
    static const QLatin1String prefix("--wait-pid=");
    static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{0,9}$"));
    for (const QString& argument : arguments) {
        if (!argument.startsWith(prefix))
            continue;
        const QString rest = argument.mid(prefix.size());
        if (!re.match(rest).hasMatch())
            return std::nullopt;
        const qint64 pid = rest.toLongLong();
        if (pid < 2 || pid > 2147483647)
            return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

QString macRelaunchStartedLine(MacPredecessor old, std::chrono::milliseconds waited)
{
    return QStringLiteral("relaunch_started waited_ms=") + QString::number(waited.count()) + QStringLiteral(" old=") +
           wireOf(old);
}
