// The update manager end to end: the backend double serves the manifest and
// an image made by the packaging tool over HTTPS, the real disk-image
// platform installs it over an older bundle in a temp folder, and the new
// bundle's program records its relaunch. Only the end of the process is
// recorded instead of done.
#include "account_backend.h"
#include "backend_double/update_blob_routes.h"
#include "core/update_manager.h"
#include "core/hasher.h"
#include "platform/mac/mac_dmg_update.h"
#include "platform/update_runner_io.h"
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "update_image_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using backend_double::Answer;
using backend_double::BlobTry;
using backend_double::UpdateBlobs;
using update_image::packageUpdate;
using ImageKey = update_image::ImageSigningKey;
using update_image::writeBundle;

namespace {

const QString kName = QStringLiteral("Tarnwick-1.2.0.dmg");

QCoro::Task<> noWait(Millis)
{
    co_return;
}

QCoro::Task<> noStep()
{
    co_return;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class UpdateOverHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key = new ImageKey(ImageKey::generate()); }
    static void TearDownTestSuite() { delete key; }
    static ImageKey* key;

    AccountBackend backend;
    std::unique_ptr<UpdateBlobs> blobs;
    TempFolder temp;
    QStringList log;
    QStringList events;
    QList<UpdateReport> reports;
    std::optional<DownloadedUpdate> stored;
    int exits = 0;

    void SetUp() override
    {
        if (!backend.start())
            GTEST_SKIP() << "the backend double cannot listen";
        blobs = std::make_unique<UpdateBlobs>(backend.server);
        installOld();
    }

    QString opt() const { return temp.file(QStringLiteral("opt")); }
    QString installed() const { return temp.file(QStringLiteral("opt/tarnwick")); }
    QString updateDir() const { return temp.file(QStringLiteral("update")); }

    // The running program's own version is installed.
    void installOld()
    {
        writeBundle(temp, QStringLiteral("opt/tarnwick"), QStringLiteral("0.1.10"));
        temp.write(QStringLiteral("opt/tarnwick/old"), "old");
    }

    // The release image of 1.2.0, whose program records how it was started.
    QByteArray release()
    {
        const QString bundle = writeBundle(temp, QStringLiteral("bundle"), QStringLiteral("1.2.0"), QStringLiteral("12"));
        const QString program = temp.write(QStringLiteral("bundle/Tarnwick"),
                                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString keyFile = temp.write(QStringLiteral("keys/release.pem"), key->privatePem);
        const QString out = temp.file(QStringLiteral("artefacts/") + kName);
        QDir().mkpath(temp.file(QStringLiteral("artefacts")));
        EXPECT_EQ(packageUpdate({QStringLiteral("--bundle"), bundle, QStringLiteral("--out"), out,
                                 QStringLiteral("--key"), keyFile})
                      .size(),
                  3);
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void serve(const QByteArray& bytes, const QString& hash)
    {
        blobs->add(kName, bytes);
        const QString url = backend.server.url(UpdateBlobs::pathOf(kName), QStringLiteral("127.0.0.2"));
        backend.server.answer(QStringLiteral("GET"), QStringLiteral("/app/v1/update/manifest"),
                              Answer::json(200, QStringLiteral(R"({"version":"1.2.0","url":"%1","sha256":"%2"})")
                                                    .arg(url, hash)
                                                    .toUtf8()));
    }

    int blobGets() const { return backend.server.count(QStringLiteral("GET"), UpdateBlobs::pathOf(kName)); }

    std::shared_ptr<MacDmgUpdate> platform()
    {
        MacDmgUpdate::Options o;
        o.log = [this](const QString& line) { log << line; };
        o.releaseKeyPath = temp.write(QStringLiteral("keys/release.pub"), key->publicPem);
        o.productVersion = [] { return QStringLiteral("12.0.5"); };
        o.tempRoot = temp.file(QStringLiteral("tmp"));
        o.updateDir = updateDir();
        o.targetDir = opt();
        o.appName = QStringLiteral("tarnwick");
        const QString executable = installed() + QStringLiteral("/Tarnwick");
        o.runningExecutable = [executable] { return executable; };
        o.pid = 4242;
        o.exitProcess = [this] {
            ++exits;
            events << QStringLiteral("exit");
        };
        o.delay = noWait;
        o.timers = backend.clock.timerFactory();
        auto endpoints = backend.endpoints;
        o.sameBackend = [endpoints](const QString& a, const QString& b) { return endpoints->sameBackend(a, b); };
        QDir().mkpath(o.tempRoot);
        return std::make_shared<MacDmgUpdate>(std::move(o));
    }

    std::unique_ptr<UpdateManager> manager(std::shared_ptr<MacDmgUpdate> dmg)
    {
        auto api = std::make_shared<TrialApiClient>(backend.trialApi());
        auto m = std::make_unique<UpdateManager>(
            api,
            [this] {
                events << QStringLiteral("before-exit");
                return noStep();
            },
            [this] {
                events << QStringLiteral("before-install");
                return noStep();
            },
            [] { return true; }, std::move(dmg), [this](const QString& line) { log << line; },
            [] { return QDateTime::currentDateTimeUtc(); },
            [this](const UpdateReport& r) {
                reports << r;
                events << QStringLiteral("report ") + r.detail;
            },
            [](const QString& path) { return UpdateRunner().readInstaller(path); }, nullptr,
            backend.clock.timerFactory());
        m->updateDir = updateDir();
        auto endpoints = backend.endpoints;
        m->sameBackend = [endpoints](const QString& a, const QString& b) { return endpoints->sameBackend(a, b); };
        m->rewriteUrl = [endpoints](const QString& url) { return endpoints->rewriteUrl(url); };
        m->readRecord = [this]() { return readStored(); };
        m->writeRecord = [this](std::optional<DownloadedUpdate> r) { return writeStored(std::move(r)); };
        m->freeSpaceMb = []() { return unknownSpace(); };
        return m;
    }

    QCoro::Task<std::optional<DownloadedUpdate>> readStored() { co_return stored; }
    QCoro::Task<bool> writeStored(std::optional<DownloadedUpdate> r)
    {
        stored = std::move(r);
        co_return true;
    }
    static QCoro::Task<std::optional<qint64>> unknownSpace() { co_return std::nullopt; }

    QStringList setupLogTexts() const
    {
        QFile file(updateDir() + QStringLiteral("/setup.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QLatin1Char(' '), 1);
        return out;
    }
};

ImageKey* UpdateOverHttps::key = nullptr;

TEST_F(UpdateOverHttps, CheckDownloadAndInstallPutTheNewBundleInPlace)
{
    const QByteArray image = release();
    serve(image, Sha256Hasher::shared().sha256Hex(image));
    blobs->script(kName, BlobTry{.shortBy = 5000});
    auto m = manager(platform());

    runTask(m->check(), std::chrono::seconds(30));
    ASSERT_EQ(m->state(), UpdateState::available) << log.join('\n').toStdString();
    runTask(m->download(), std::chrono::seconds(30));
    ASSERT_EQ(m->state(), UpdateState::readyToInstall) << log.join('\n').toStdString();
    EXPECT_EQ(blobGets(), 2);   // cut short, then resumed
    EXPECT_EQ(m->progress(), 1.0);
    EXPECT_EQ(stored->path, updateDir() + QLatin1Char('/') + kName);

    runTask(m->install(), std::chrono::seconds(60));
    EXPECT_EQ(events, (QStringList{QStringLiteral("before-install"), QStringLiteral("report 1.2.0"),
                                   QStringLiteral("before-exit"), QStringLiteral("exit")}))
        << log.join('\n').toStdString();
    EXPECT_EQ(entriesOf(opt()), QStringList{QStringLiteral("tarnwick")});
    EXPECT_FALSE(temp.exists(QStringLiteral("opt/tarnwick/old")));
    EXPECT_TRUE(temp.read(QStringLiteral("opt/tarnwick/bundle-info.json")).contains("\"1.2.0\""));
    EXPECT_TRUE(entriesOf(temp.file(QStringLiteral("tmp"))).isEmpty());
    EXPECT_TRUE(processEventsUntil([this] { return temp.read(QStringLiteral("opt/tarnwick/args.txt")).endsWith('\n'); }));
    EXPECT_EQ(temp.read(QStringLiteral("opt/tarnwick/args.txt")), "--installer-relaunch\n--wait-pid=4242\n");
    const QStringList lines = setupLogTexts();
    EXPECT_EQ(lines.mid(0, 3), (QStringList{QStringLiteral("tarnwick_mac_update from=0.1.10 to=1.2.0 route=direct"),
                                            QStringLiteral("exe_replaced expected=1.2.0"),
                                            QStringLiteral("Installation process succeeded.")}));
}

TEST_F(UpdateOverHttps, ATamperedImageIsRefusedAndNotFetchedAgain)
{
    QByteArray image = release();
    image[200] = static_cast<char>(image[200] ^ 0x55);   // the hash in the manifest still matches
    serve(image, Sha256Hasher::shared().sha256Hex(image));
    auto m = manager(platform());

    runTask(m->check(), std::chrono::seconds(30));
    runTask(m->download(), std::chrono::seconds(30));
    EXPECT_EQ(m->state(), UpdateState::failed);
    EXPECT_EQ(m->rejectedOutcome(), DmgOutcome::badSignature);
    EXPECT_EQ(m->lastError(), QStringLiteral("update_verify_fail: bad_signature"));
    EXPECT_FALSE(QFileInfo::exists(updateDir() + QLatin1Char('/') + kName));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (UpdateReport{UpdateReportKind::downloadFail, QStringLiteral("bad_signature"), true}));

    runTask(m->check(), std::chrono::seconds(30));
    EXPECT_EQ(m->state(), UpdateState::idle);
    EXPECT_EQ(blobGets(), 1);
}

TEST_F(UpdateOverHttps, ARestartRestoresTheKeptImageButNoForeignFile)
{
    const QByteArray image = release();
    const QString hash = Sha256Hasher::shared().sha256Hex(image);
    serve(image, hash);
    {
        auto m = manager(platform());
        runTask(m->check(), std::chrono::seconds(30));
        runTask(m->download(), std::chrono::seconds(30));
        ASSERT_EQ(m->state(), UpdateState::readyToInstall);
    }
    auto restarted = manager(platform());
    runTask(restarted->restoreDownloaded(), std::chrono::seconds(30));
    EXPECT_EQ(restarted->state(), UpdateState::readyToInstall) << log.join('\n').toStdString();
    EXPECT_EQ(restarted->imagePath(), updateDir() + QLatin1Char('/') + kName);
    EXPECT_EQ(blobGets(), 1);

    const QString foreign = temp.write(QStringLiteral("documents/") + kName, image);
    stored = DownloadedUpdate{QStringLiteral("1.2.0"), hash, foreign, false};
    auto third = manager(platform());
    runTask(third->restoreDownloaded(), std::chrono::seconds(30));
    EXPECT_EQ(third->state(), UpdateState::idle);
    EXPECT_FALSE(stored);
    EXPECT_EQ(temp.read(QStringLiteral("documents/") + kName), image);
}

}  // namespace
