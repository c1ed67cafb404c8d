// The pure rules of installing an update: the install route, names and log
// lines, shell quoting, and the relaunch script as text.
#include "core/dmg_update.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(DmgInstallRules, InstallRouteAndBundleOfExecutable)
{
    const QString target = QStringLiteral("/Applications/Tarnwick.app");
    EXPECT_EQ(macInstallRoute(true, true, target, target), std::nullopt);
    EXPECT_EQ(macInstallRoute(false, true, target, target), DmgOutcome::noWriteAccess);
    EXPECT_EQ(macInstallRoute(true, false, target, target), DmgOutcome::noWriteAccess);
    EXPECT_EQ(macInstallRoute(true, true, target, QStringLiteral("/Users/a/Desktop/Tarnwick.app")), DmgOutcome::notInApplications);
    EXPECT_EQ(macInstallRoute(true, true, target, std::nullopt), DmgOutcome::notInApplications);

    EXPECT_EQ(macBundleOfExecutable(QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/Tarnwick")), target);
    EXPECT_EQ(macBundleOfExecutable(QStringLiteral("/Applications/Tarnwick/Contents/MacOS/Tarnwick")), std::nullopt);
    EXPECT_EQ(macBundleOfExecutable(QStringLiteral("/Applications/Tarnwick.app/Contents/Tarnwick")), std::nullopt);
    EXPECT_EQ(macBundleOfExecutable(QStringLiteral("Contents/MacOS/Tarnwick")), std::nullopt);
}

TEST(DmgInstallRules, VersionsInNamesAndLines)
{
    EXPECT_EQ(macRelaunchOpenLine(QStringLiteral("rc=1"), QStringLiteral("1.2.3")), QStringLiteral("relaunch_open rc=1 version=1.2.3"));
    EXPECT_EQ(macRelaunchOpenLine(QStringLiteral("start"), QStringLiteral("1.2.3-beta")), QStringLiteral("relaunch_open start version=unknown"));
    EXPECT_EQ(macLogVersion(QStringLiteral("1..2")), QStringLiteral("unknown"));
    EXPECT_EQ(macOldBundleVersion(QStringLiteral("1..2")), QStringLiteral("1..2"));
    EXPECT_EQ(macOldBundleVersion(QStringLiteral("1.2-rc")), QStringLiteral("unknown"));
    EXPECT_EQ(macRelaunchOpenArguments(QStringLiteral("/A/T.app"), 77),
              (QStringList{QStringLiteral("-n"), QStringLiteral("/A/T.app"), QStringLiteral("--args"),
                           QStringLiteral("--installer-relaunch"), QStringLiteral("--wait-pid=77")}));
    EXPECT_EQ(macRelaunchStartedLine(MacPredecessor::killed, std::chrono::milliseconds(20'013)),
              QStringLiteral("relaunch_started waited_ms=20013 old=killed"));
}

TEST(DmgInstallRules, StampsAndQuoting)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc());
    EXPECT_EQ(installerLogStamp(t), QStringLiteral("2026-03-04T05:06:07.089Z"));
    EXPECT_EQ(installerLogStamp(t, 5), QStringLiteral("2026-03-04T05:06:07.089005Z"));
    EXPECT_EQ(shellQuote(QStringLiteral("a b")), QStringLiteral("'a b'"));
    EXPECT_EQ(shellQuote(QStringLiteral("it's $(x)")), QStringLiteral("'it'\\''s $(x)'"));
    EXPECT_EQ(shellQuote(QString()), QStringLiteral("''"));
}

TEST(DmgInstallRules, TheMacRelaunchScriptText)
{
    const QString script = macRelaunchScript(macRelaunchTools(), QStringLiteral("/Applications/Tarnwick.app"),
                                             QStringLiteral("/U/Tarnwick 1'2.dmg"), QStringLiteral("/U/setup.log"), std::nullopt,
                                             501, QStringLiteral("1.2.3-beta"));
    const char* expected = R"s(#!/bin/sh
# Tarnwick: подъём после обновления из DMG.
PID=501
APP='/Applications/Tarnwick.app'
DMG='/U/Tarnwick 1'\''2.dmg'
MNT=''
LOG='/U/setup.log'
VER=unknown
log() { printf '%s %s\n' "$(/bin/date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" >> "$LOG"; }
i=0
while /bin/kill -0 "$PID" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -ge 300 ]; then
    log "relaunch_wait timeout pid=$PID kill"
    /bin/kill -9 "$PID" 2>/dev/null
    /bin/sleep 1
    break
  fi
  /bin/sleep 0.2
done
log "relaunch_wait done ticks=$i"
if '/usr/bin/pgrep' -U "$(/usr/bin/id -u)" -x Tarnwick >/dev/null 2>&1; then
  log "relaunch_skipped running version=$VER"
elif '/usr/bin/open' -n "$APP" --args --installer-relaunch; then
  log "relaunch ok version=$VER"
else
  log "relaunch_failed rc=$? version=$VER"
fi
if [ -n "$MNT" ] && [ -d "$MNT" ]; then
  '/usr/bin/hdiutil' detach "$MNT" -quiet || '/usr/bin/hdiutil' detach "$MNT" -force -quiet
  log "dmg_detached rc=$?"
fi
/bin/rm -f "$DMG" "$DMG.part"
log "dmg_removed"
)s";
    EXPECT_EQ(script.toStdString(), std::string(expected));

    // This platform's row differs only in the start and the detach.
    const QString here = macRelaunchScript(linuxRelaunchTools(), QStringLiteral("/opt/tarnwick"), QStringLiteral("/d"),
                                            QStringLiteral("/l"), QStringLiteral("/m"), 9, QStringLiteral("1.2.0"));
    EXPECT_TRUE(here.contains(QStringLiteral(
        "\nelif [ -x \"$APP/Tarnwick\" ] && '/usr/bin/setsid' -f \"$APP/Tarnwick\" --installer-relaunch </dev/null >/dev/null 2>&1; then\n")));
    EXPECT_TRUE(here.contains(QStringLiteral("\n  /bin/rm -rf \"$MNT\"\n  log \"dmg_detached rc=$?\"\n")));
    EXPECT_FALSE(here.contains(QStringLiteral("hdiutil")));
    EXPECT_TRUE(here.contains(QStringLiteral("\nMNT='/m'\n")));
}

}  // namespace
