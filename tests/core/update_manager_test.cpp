// The update manager over fakes: the manifest endpoint answering through a
// scripted HTTP function, a disk-image platform that records what it was
// asked, an in-memory download record and a settable free-space probe.
#include "core/release_trailer.h"
#include "core/server_time.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "core/update_cancel.h"
#include "core/update_manager.h"
#include "core/hasher.h"
#include "support/fake_clock.h"
#include "support/fake_dmg_platform.h"
#include "support/run_task.h"
#include "support/scripted_api_http.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kBase = QStringLiteral("https://api.tarnwick.test");

QString sha(const QByteArray& bytes)
{
    return Sha256Hasher::shared().sha256Hex(bytes);
}

QCoro::Task<> noStep()
{
    co_return;
}

// The downloaded image as the program's installer reader hands it over:
// nothing for a missing file.
std::optional<QByteArray> readImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString manifestBody(const QString& version, const QString& url, const QString& hash, bool mandatory = false)
{
    return QStringLiteral(R"({"version":"%1","url":"%2","sha256":"%3","mandatory":%4,"notes":"n"})")
        .arg(version, url, hash, mandatory ? QStringLiteral("true") : QStringLiteral("false"));
}

struct Rig {
    using Hook = UpdateManager::Hook;

    FakeClock clock;
    ServerClock serverClock;
    TempFolder temp;
    ScriptedApiHttp http{clock.timerFactory()};
    std::shared_ptr<FakeDmg> dmg = std::make_shared<FakeDmg>(temp.file(QStringLiteral("update")));
    QStringList log;
    QList<UpdateReport> reports;
    std::optional<DownloadedUpdate> stored;
    std::optional<qint64> free;
    Millis freeProbeDelay{0};
    Hook beforeExit;
    std::unique_ptr<UpdateManager> m;

    Rig()
    {
        auto api = std::make_shared<TrialApiClient>(
            http.function(),
            TrialApiClient::Config{kBase, {}, ClientIdentity{QStringLiteral("0.1.10"), QStringLiteral("macos-legacy")}},
            &serverClock, [](Millis) { return noStep(); }, clock.timerFactory());
        m = std::make_unique<UpdateManager>(
            api,
            [this]() -> QCoro::Task<> {
                dmg->events << QStringLiteral("before-exit");
                return beforeExit ? beforeExit() : noStep();
            },
            [this]() {
                dmg->events << QStringLiteral("before-install");
                return noStep();
            },
            [] { return true; }, dmg, [this](const QString& line) { log << line; },
            [] { return QDateTime::currentDateTimeUtc(); },
            [this](const UpdateReport& r) {
                reports << r;
                dmg->events << QStringLiteral("report ") + r.detail;
            },
            readImage, nullptr, clock.timerFactory());
        m->updateDir = dmg->dir;
        m->sameBackend = [](const QString& a, const QString& b) {
            auto norm = [](QString h) { return h.trimmed().toLower(); };
            return norm(a) == norm(b);
        };
        m->rewriteUrl = [](const QString& url) { return url; };
        m->readRecord = [this]() { return readStored(); };
        m->writeRecord = [this](std::optional<DownloadedUpdate> r) { return writeStored(std::move(r)); };
        m->freeSpaceMb = [this]() { return probe(); };
    }

    QCoro::Task<std::optional<DownloadedUpdate>> readStored() { co_return stored; }
    QCoro::Task<bool> writeStored(std::optional<DownloadedUpdate> r)
    {
        stored = std::move(r);
        co_return true;
    }
    QCoro::Task<std::optional<qint64>> probe()
    {
        if (freeProbeDelay.count() > 0)
            co_await waitFor(clock.timerFactory(), freeProbeDelay);
        co_return free;
    }

    QString url(const QString& name = QStringLiteral("Tarnwick-0.1.11.dmg")) const
    {
        return kBase + QStringLiteral("/app/v1/update/blob/") + name;
    }
    void offer(const QString& version, const QString& hash, bool mandatory = false,
               const QString& address = QString())
    {
        http.respond(200, manifestBody(version, address.isEmpty() ? url() : address, hash, mandatory));
    }
    void check() { runTask(m->check()); }

    // A verified 0.1.11 image kept on disk and in the record, as a past run left it.
    QString keepImage(const QString& version = QStringLiteral("0.1.11"))
    {
        const QString path = temp.write(QStringLiteral("update/Tarnwick-") + version + QStringLiteral(".dmg"),
                                        dmg->served);
        stored = DownloadedUpdate{version, sha(dmg->served), path, false};
        return path;
    }

    // Offered 0.1.11 with the served image's hash, checked and downloaded.
    void readyImage()
    {
        offer(QStringLiteral("0.1.11"), sha(dmg->served));
        check();
        runTask(m->download());
        ASSERT_EQ(m->state(), UpdateState::readyToInstall) << log.join('\n').toStdString();
    }
    int logged(const QString& prefix) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(prefix); }));
    }
    QStringList reportDetails() const
    {
        QStringList out;
        for (const auto& r : reports)
            out << r.detail + (r.clearNotice ? QStringLiteral(" clear") : QString());
        return out;
    }
};

struct UpdateManagerTest : ::testing::Test, Rig {};

// ---- check ---------------------------------------------------------------------------

TEST_F(UpdateManagerTest, AnEqualVersionIsUpToDateAndForgetsANewerKeptDownload)
{
    const QString path = keepImage();
    runTask(m->restoreDownloaded());
    ASSERT_EQ(m->state(), UpdateState::readyToInstall);

    offer(QStringLiteral("0.1.10"), sha(dmg->served));
    check();
    EXPECT_EQ(m->lastCheckOutcome(), UpdateCheckOutcome::upToDate);
    EXPECT_EQ(m->state(), UpdateState::idle);
    EXPECT_FALSE(m->downloaded());
    EXPECT_FALSE(m->manifest());
    EXPECT_FALSE(stored);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UpdateManagerTest, NoReleaseKeepsANewerDownloadInstallable)
{
    keepImage();
    runTask(m->restoreDownloaded());
    http.respond(204);
    check();
    EXPECT_EQ(m->lastCheckOutcome(), UpdateCheckOutcome::noManifest);
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    ASSERT_TRUE(m->manifest());
    EXPECT_EQ(m->manifest()->version, QStringLiteral("0.1.11"));
    EXPECT_TRUE(m->manifest()->url.isEmpty());
    EXPECT_TRUE(m->manifest()->notes.isEmpty());
    EXPECT_EQ(m->targetVersion(), SemVer::parse(QStringLiteral("0.1.11")));
}

TEST_F(UpdateManagerTest, AnUntrustedAddressIsRefused)
{
    for (const QString& address : {QStringLiteral("http://api.tarnwick.test/Tarnwick-0.1.11.dmg"),
                                   QStringLiteral("https://evil.example/Tarnwick-0.1.11.dmg"),
                                   QStringLiteral("not a url")}) {
        SCOPED_TRACE(address.toStdString());
        log.clear();
        offer(QStringLiteral("0.1.11"), sha(dmg->served), false, address);
        check();
        EXPECT_EQ(m->lastError(), QStringLiteral("update_verify_fail: чужой адрес файла обновления"));
        EXPECT_EQ(m->lastCheckOutcome(), UpdateCheckOutcome::noManifest);
        EXPECT_EQ(m->state(), UpdateState::idle);
        EXPECT_FALSE(m->manifest());
        EXPECT_TRUE(log.contains(QStringLiteral("update rejected: ссылка ведёт не на ") + kBase));
    }
}

TEST_F(UpdateManagerTest, ANonImageFileIsReportedOncePerRun)
{
    offer(QStringLiteral("0.1.11"), sha(dmg->served), true, url(QStringLiteral("Tarnwick-0.1.11.zip")));
    check();
    check();
    EXPECT_EQ(m->lastError(), QStringLiteral("update_verify_fail: not_dmg"));
    EXPECT_EQ(m->state(), UpdateState::idle);
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("not_dmg")});
    EXPECT_EQ(logged(QStringLiteral("update rejected: not_dmg")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "update rejected: not_dmg — запись канала не про DMG (0.1.11, mandatory, файл «Tarnwick-0.1.11.zip»): "
        "обновления нет")));
}

TEST_F(UpdateManagerTest, RejectedBytesAreNotOfferedAgainButOtherBytesAre)
{
    dmg->inspectOutcome = DmgOutcome::badSignature;
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    ASSERT_EQ(m->rejectedOutcome(), DmgOutcome::badSignature);
    ASSERT_EQ(dmg->fetches, 1);

    for (int i = 0; i < 2; ++i) {
        check();
        EXPECT_EQ(m->state(), UpdateState::idle);
        EXPECT_EQ(m->lastCheckOutcome(), UpdateCheckOutcome::noManifest);
        EXPECT_EQ(m->refusedAgain(), QStringLiteral("0.1.11"));   // still offered, not "no update"
    }
    EXPECT_EQ(logged(QStringLiteral("update: выпуск 0.1.11 уже отвергнут проверкой образа")), 1);

    offer(QStringLiteral("0.1.11"), QString(64, 'a'));
    check();
    EXPECT_EQ(m->state(), UpdateState::available);
    EXPECT_FALSE(m->refusedAgain());
    EXPECT_EQ(dmg->fetches, 1);
}

TEST_F(UpdateManagerTest, SevenFailedChecksLogSixLines)
{
    http.respond(500, QStringLiteral(R"({"error":"boom"})"));
    for (int i = 0; i < 7; ++i)
        check();
    EXPECT_EQ(logged(QStringLiteral("update check failed: ")), 6);
    ASSERT_TRUE(m->lastError());
    EXPECT_TRUE(m->lastError()->startsWith(QStringLiteral("check failed: ")));
    EXPECT_TRUE(m->lastErrorCause());
    EXPECT_EQ(m->state(), UpdateState::idle);

    // A check that gets through starts the count again: the next failure logs.
    offer(QStringLiteral("0.1.10"), sha(dmg->served));
    check();
    http.respond(500, QStringLiteral(R"({"error":"boom"})"));
    check();
    EXPECT_EQ(logged(QStringLiteral("update check failed: ")), 7);
}

TEST_F(UpdateManagerTest, ACheckWhileInstallingIsSkipped)
{
    readyImage();
    freeProbeDelay = 1'000ms;
    auto install = startTask(m->install());
    ASSERT_TRUE(m->installing());
    const int calls = http.calls().size();
    check();
    EXPECT_TRUE(log.contains(QStringLiteral("update check skipped: already in flight (readyToInstall)")));
    EXPECT_EQ(http.calls().size(), calls);
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    clock.advance(1'000ms);
    processEventsUntil([&] { return install->done; });
}

TEST_F(UpdateManagerTest, ANewerReleaseIsOfferedAndAChangedOneReplacesTheKeptDownload)
{
    const QString path = keepImage();
    runTask(m->restoreDownloaded());
    offer(QStringLiteral("0.1.12"), QString(64, 'b'), true);
    check();
    EXPECT_EQ(m->state(), UpdateState::mandatory);
    EXPECT_TRUE(log.contains(QStringLiteral("downloaded update no longer matches active release")));
    EXPECT_TRUE(log.contains(QStringLiteral("update available: 0.1.12 (mandatory)")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(stored);

    keepImage();
    runTask(m->restoreDownloaded());   // not idle: only the clean-up runs
    EXPECT_FALSE(m->downloaded());
}

// ---- restore ---------------------------------------------------------------------------

TEST_F(UpdateManagerTest, RestoreAdoptsAValidImageOfTheUpdateFolder)
{
    dmg->route = DmgOutcome::notInApplications;
    keepImage();
    runTask(m->restoreDownloaded());
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    EXPECT_EQ(m->progress(), 1.0);
    EXPECT_EQ(m->manualRoute(), DmgOutcome::notInApplications);
    EXPECT_TRUE(log.contains(QStringLiteral("downloaded update restored: 0.1.11 (Tarnwick-0.1.11.dmg)")));
    EXPECT_EQ(dmg->events.first(), QStringLiteral("cleanup"));
}

TEST_F(UpdateManagerTest, RestoreForgetsWhatItCannotTrust)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        bool fileRemains;
    };
    const Case cases[] = {
        {"changed bytes",
         [](Rig& t) { t.temp.write(QStringLiteral("update/Tarnwick-0.1.11.dmg"), "changed"); }, false},
        {"signature refused", [](Rig& t) { t.dmg->inspectOutcome = DmgOutcome::badSignature; }, false},
        {"not newer", [](Rig& t) { t.stored->version = QStringLiteral("0.1.10"); }, false},
        {"outside the update folder",
         [](Rig& t) {
             t.stored->path = t.temp.write(QStringLiteral("elsewhere/Tarnwick-0.1.11.dmg"), t.dmg->served);
         },
         true},
        {"not an image name",
         [](Rig& t) {
             t.stored->path = t.temp.write(QStringLiteral("update/notes.txt"), t.dmg->served);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.keepImage();
        c.arrange(t);
        const QString path = t.stored->path;
        runTask(t.m->restoreDownloaded());
        EXPECT_EQ(t.m->state(), UpdateState::idle);
        EXPECT_FALSE(t.m->downloaded());
        EXPECT_FALSE(t.stored);
        EXPECT_EQ(QFile::exists(path), c.fileRemains);
    }
}

// ---- repair ----------------------------------------------------------------------------

TEST_F(UpdateManagerTest, RepairTakesTheSameVersionButNoOlderOne)
{
    offer(QStringLiteral("0.1.10"), sha(dmg->served), false, url(QStringLiteral("Tarnwick-0.1.10.dmg")));
    EXPECT_EQ(runTask(m->prepareRepair()), RepairPrepareOutcome::ready);
    EXPECT_EQ(m->state(), UpdateState::available);
    EXPECT_TRUE(m->repairMode());
    EXPECT_EQ(m->lastCheckOutcome(), UpdateCheckOutcome::noManifest);

    Rig older;
    older.offer(QStringLiteral("0.1.9"), sha(dmg->served), false, url(QStringLiteral("Tarnwick-0.1.9.dmg")));
    EXPECT_EQ(runTask(older.m->prepareRepair()), RepairPrepareOutcome::channelBehind);
    EXPECT_EQ(older.m->state(), UpdateState::idle);
    EXPECT_TRUE(older.log.contains(QStringLiteral("repair: канал отдаёт 0.1.9, установлена 0.1.10 — откат не ставим")));
}

TEST_F(UpdateManagerTest, ArmingTwiceLogsOnce)
{
    int changes = 0;
    m->addListener([&] { ++changes; });
    m->armSilentAutoInstall(QStringLiteral("repair"));
    m->armSilentAutoInstall(QStringLiteral("mandatory_auto"));
    EXPECT_EQ(log, QStringList{QStringLiteral("silent auto-install armed reason=repair")});
    EXPECT_EQ(changes, 1);
    m->disarmSilentAutoInstall();
    m->disarmSilentAutoInstall();
    EXPECT_FALSE(m->silentAutoInstall());
    EXPECT_EQ(changes, 2);
}

// ---- download ----------------------------------------------------------------------------

TEST(UpdateSpaceNeed, FourTimesTheImageAtLeast64)
{
    EXPECT_EQ(updateSpaceNeedMb(std::nullopt), 64);
    EXPECT_EQ(updateSpaceNeedMb(0), 64);
    EXPECT_EQ(updateSpaceNeedMb(10LL * 1'048'576), 64);
    EXPECT_EQ(updateSpaceNeedMb(static_cast<qint64>(16.1 * 1'048'576)), 68);
    EXPECT_EQ(updateSpaceNeedMb(100LL * 1'048'576), 400);
}

TEST_F(UpdateManagerTest, TooLittleSpaceBeforeTheDownload)
{
    free = 63;
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(m->lastError(), QStringLiteral("нехватка места на диске: свободно 63 МБ, нужно 64 МБ"));
    EXPECT_EQ(m->diskShortfallMb(), 1);
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("no_disk_space")});
    EXPECT_EQ(dmg->fetches, 0);
}

TEST_F(UpdateManagerTest, TheAnnouncedSizeIsTestedAgainstTheFreeSpace)
{
    free = 700;
    dmg->announced = 200LL * 1'048'576;
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(m->diskShortfallMb(), 100);
    EXPECT_EQ(m->lastError(), QStringLiteral("нехватка места на диске: свободно 700 МБ, нужно 800 МБ"));
    EXPECT_EQ(dmg->fetches, 0);
}

TEST_F(UpdateManagerTest, UnknownSpaceLetsDownloadAndInstallGoAhead)
{
    free.reset();
    dmg->announced = 900LL * 1'048'576;   // no space test is handed over
    readyImage();
    runTask(m->install());
    EXPECT_EQ(dmg->exits, 1);
}

TEST_F(UpdateManagerTest, AnHttpFailureIsANetworkFailure)
{
    dmg->downloadError = std::make_exception_ptr(DmgDownloadHttpError(503));
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_TRUE(m->networkFailure());
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("download http_503")});
    EXPECT_TRUE(log.contains(QStringLiteral("update download failed: DmgDownloadHttpError cause=http_503")));
}

TEST_F(UpdateManagerTest, AHashMismatchDeletesTheImage)
{
    offer(QStringLiteral("0.1.11"), QString(64, 'c'));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_FALSE(m->networkFailure());
    EXPECT_EQ(m->lastError(), QStringLiteral("UpdateVerificationException: sha256 mismatch: expected ") +
                                  QString(64, 'c') + QStringLiteral(", got ") + sha(dmg->served));
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("sha256_mismatch")});
    EXPECT_FALSE(temp.exists(QStringLiteral("update/Tarnwick-0.1.11.dmg")));
}

TEST_F(UpdateManagerTest, AnImageWithoutTrailerRejectsTheRelease)
{
    dmg->served = QByteArray(8192, 'z');
    m->armSilentAutoInstall(QStringLiteral("mandatory_auto"));
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(m->rejectedOutcome(), DmgOutcome::notDmg);
    EXPECT_EQ(m->lastError(), QStringLiteral("update_verify_fail: not_dmg"));
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("not_dmg clear")});
    EXPECT_FALSE(temp.exists(QStringLiteral("update/Tarnwick-0.1.11.dmg")));
    EXPECT_FALSE(m->manifest());
    EXPECT_FALSE(m->silentAutoInstall());
    EXPECT_TRUE(log.contains(QStringLiteral("update rejected: not_dmg (0.1.11) — образ удалён, ставить нечего")));
    // These bytes are remembered as rejected: offered again, they are not fetched.
    const int fetches = dmg->fetches;
    check();
    EXPECT_EQ(dmg->fetches, fetches);
    EXPECT_EQ(logged(QStringLiteral("update: выпуск 0.1.11 уже отвергнут проверкой образа")), 1);
}

TEST_F(UpdateManagerTest, AFailedMountKeepsTheImageForAnotherLook)
{
    dmg->inspectThrows = true;
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(reportDetails(), QStringList{QStringLiteral("mount_failed")});
    EXPECT_TRUE(temp.exists(QStringLiteral("update/Tarnwick-0.1.11.dmg")));

    dmg->inspectThrows = false;
    runTask(m->download());
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    EXPECT_EQ(dmg->fetches, 1);
    EXPECT_EQ(dmg->events.filter(QStringLiteral("inspect Tarnwick-0.1.11.dmg 0.1.11")).size(), 2);
    EXPECT_EQ(stored, (DownloadedUpdate{QStringLiteral("0.1.11"), sha(dmg->served),
                                        temp.file(QStringLiteral("update/Tarnwick-0.1.11.dmg")), false}));
}

TEST_F(UpdateManagerTest, ProgressNotifiesInHundredths)
{
    dmg->progressSteps = {{5, 1000}, {9, 1000}, {10, 1000}, {15, 1000}, {19, 1000}, {21, 1000}, {25, 0}, {1000, 1000}};
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    QList<double> seen;
    m->addListener([&] {
        if (m->state() == UpdateState::downloading && m->progress())
            seen << *m->progress();
    });
    runTask(m->download());
    EXPECT_EQ(seen, (QList<double>{0.01, 0.021, 1.0}));
}

// ---- install -------------------------------------------------------------------------

TEST_F(UpdateManagerTest, InstallRunsItsStepsInOrderAndCutsAStuckFlush)
{
    m->armSilentAutoInstall(QStringLiteral("mandatory_auto"));
    readyImage();
    beforeExit = [this]() { return waitFor(clock.timerFactory(), 3'600'000ms); };
    dmg->events.clear();
    auto install = startTask(m->install());
    processEventsUntil([&] { return dmg->events.contains(QStringLiteral("before-exit")); });
    EXPECT_FALSE(install->done);
    clock.advance(4'999ms);
    drainPostedEvents();
    EXPECT_EQ(dmg->exits, 0);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return install->done; }));
    EXPECT_EQ(dmg->events, (QStringList{QStringLiteral("stage 0.1.11"), QStringLiteral("before-install"),
                                        QStringLiteral("swap 0.1.10"), QStringLiteral("report 0.1.11"),
                                        QStringLiteral("relaunch 0.1.11 /mnt/image"), QStringLiteral("before-exit"),
                                        QStringLiteral("exit")}));
    EXPECT_EQ(reports.last(), (UpdateReport{UpdateReportKind::installed, QStringLiteral("0.1.11"), false}));
}

TEST_F(UpdateManagerTest, OutsideTheInstallFolderTheImageIsOpenedByHand)
{
    dmg->route = DmgOutcome::notInApplications;
    readyImage();
    EXPECT_EQ(m->manualRoute(), DmgOutcome::notInApplications);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "update downloaded and verified: Tarnwick-0.1.11.dmg (install route=manual reason=not_in_applications)")));
    dmg->events.clear();
    runTask(m->install());
    EXPECT_EQ(dmg->events, (QStringList{QStringLiteral("open Tarnwick-0.1.11.dmg"),
                                        QStringLiteral("report manual not_in_applications 0.1.11"),
                                        QStringLiteral("before-install"), QStringLiteral("before-exit"),
                                        QStringLiteral("exit")}));
}

TEST_F(UpdateManagerTest, AThrowingSwapOffersTheManualRoute)
{
    dmg->swapThrows = true;
    readyImage();
    runTask(m->install());
    EXPECT_EQ(m->manualRoute(), DmgOutcome::swapFailed);
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    EXPECT_FALSE(m->installing());
    EXPECT_EQ(dmg->exits, 0);
    EXPECT_TRUE(reportDetails().contains(QStringLiteral("swap_failed")));

    dmg->events.clear();
    runTask(m->install());
    EXPECT_EQ(dmg->events.first(), QStringLiteral("open Tarnwick-0.1.11.dmg"));
    EXPECT_EQ(dmg->exits, 1);
}

TEST_F(UpdateManagerTest, ADismissedPromptLeavesEverythingAsItWasAndTheSameImageInstallsNext)
{
    m->armSilentAutoInstall(QStringLiteral("mandatory_auto"));
    // The platform's swap: the administrator's rights to write the program's folder were not given.
    dmg->swapAnswer = DmgOutcome::noWriteAccess;
    readyImage();
    int changes = 0;
    m->addListener([&changes] { ++changes; });
    runTask(m->install());
    EXPECT_EQ(m->state(), UpdateState::readyToInstall);
    EXPECT_EQ(m->lastError(), QString::fromLatin1(kUpdateInstallCancelled));
    EXPECT_EQ(m->manualRoute(), std::nullopt);   // not the manual route: the prompt may simply be asked again
    EXPECT_TRUE(m->imagePath().has_value());
    EXPECT_FALSE(m->installing());
    EXPECT_FALSE(m->silentAutoInstall());
    EXPECT_GT(changes, 0);
    EXPECT_EQ(dmg->exits, 0);
    EXPECT_EQ(reportDetails().last(), QStringLiteral("install_cancelled"));
    EXPECT_TRUE(log.contains(QStringLiteral("update: установка отменена — права администратора не получены (0.1.11), всё осталось как было")));

    dmg->swapAnswer.reset();
    dmg->events.clear();
    runTask(m->install());
    EXPECT_EQ(m->lastError(), std::nullopt);
    EXPECT_EQ(dmg->events, (QStringList{QStringLiteral("stage 0.1.11"), QStringLiteral("before-install"),
                                        QStringLiteral("swap 0.1.10"), QStringLiteral("report 0.1.11"),
                                        QStringLiteral("relaunch 0.1.11 /mnt/image"), QStringLiteral("before-exit"),
                                        QStringLiteral("exit")}));
}

TEST_F(UpdateManagerTest, AFinderThatDoesNotOpenLeavesOpenFailed)
{
    dmg->route = DmgOutcome::noWriteAccess;
    dmg->opens = false;
    readyImage();
    runTask(m->install());
    EXPECT_EQ(m->manualRoute(), DmgOutcome::openFailed);
    EXPECT_EQ(reportDetails().last(), QStringLiteral("open_failed"));
    EXPECT_EQ(dmg->exits, 0);
}

TEST_F(UpdateManagerTest, AnImageChangedAfterVerificationIsNotInstalled)
{
    readyImage();
    temp.write(QStringLiteral("update/Tarnwick-0.1.11.dmg"), "tampered");
    runTask(m->install());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(reportDetails().last(), QStringLiteral("sha256_mismatch"));
    EXPECT_FALSE(temp.exists(QStringLiteral("update/Tarnwick-0.1.11.dmg")));
    EXPECT_FALSE(dmg->events.contains(QStringLiteral("stage 0.1.11")));
}

TEST_F(UpdateManagerTest, DownloadAndInstallDisarmsAfterAFailedDownload)
{
    dmg->downloadError = std::make_exception_ptr(DmgDownloadHttpError(404));
    m->armSilentAutoInstall(QStringLiteral("repair"));
    offer(QStringLiteral("0.1.11"), sha(dmg->served));
    check();
    runTask(m->downloadAndInstall());
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_FALSE(m->silentAutoInstall());
    EXPECT_EQ(dmg->exits, 0);
}

// ---- the start-up gate's payload check ---------------------------------------------------

TEST(SignedInstallerValidationTest, TheFirstFailingTestDecides)
{
    const QByteArray image = imageBytes();
    const QByteArray plain(4096, 'p');
    auto docFor = [](const QByteArray& bytes) {
        ReleaseDoc doc;
        doc.version = QStringLiteral("0.1.11");
        doc.files = {ReleaseFile{QStringLiteral("Tarnwick-0.1.11.dmg"), bytes.size(), sha(bytes)}};
        return doc;
    };
    const DownloadedUpdate record{QStringLiteral("0.1.11"), sha(image), QStringLiteral("/x/Tarnwick-0.1.11.dmg")};
    EXPECT_EQ(validateSignedInstallerForStartup(image, record, docFor(image)), SignedInstallerValidation::ok);

    ReleaseDoc blobs = docFor(image);
    blobs.kind = ReleaseKind::blobs;
    EXPECT_EQ(validateSignedInstallerForStartup(image, record, blobs), SignedInstallerValidation::wrongReleaseKind);
    DownloadedUpdate other = record;
    other.version = QStringLiteral("0.1.12");
    EXPECT_EQ(validateSignedInstallerForStartup(image, other, docFor(image)),
              SignedInstallerValidation::versionMismatch);
    EXPECT_EQ(validateSignedInstallerForStartup(image, record, docFor(plain)), SignedInstallerValidation::hashMismatch);
    EXPECT_EQ(validateSignedInstallerForStartup(plain, record, docFor(image)),
              SignedInstallerValidation::payloadMismatch);
    const DownloadedUpdate plainRecord{QStringLiteral("0.1.11"), sha(plain), record.path};
    EXPECT_EQ(validateSignedInstallerForStartup(plain, plainRecord, docFor(plain)),
              SignedInstallerValidation::notWindowsExecutable);
}

}  // namespace
