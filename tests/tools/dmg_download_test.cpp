// The update image download against the backend double: resuming, the
// answers that restart it, the tries and their waits, the time limits on
// fake timers, the size cap and the redirect rule.
#include "backend_double/backend_double.h"
#include "backend_double/update_blob_routes.h"
#include "core/time_limit.h"
#include "platform/mac/mac_dmg_update.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::BlobTry;
using backend_double::TestCertificateAuthority;
using backend_double::UpdateBlobs;

namespace {

const QString kName = QStringLiteral("Tarnwick-1.2.3.dmg");

QByteArray pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return out;
}

QCoro::Task<> noWait() { co_return; }

struct Download : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    UpdateBlobs blobs{server};
    TempFolder temp;
    QByteArray image = pattern(100'000);
    QStringList log;
    QList<Millis> waits;
    QList<qint64> accepted;
    QList<std::pair<qint64, std::optional<qint64>>> progress;
    std::unique_ptr<MacDmgUpdate> dmg;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        blobs.add(kName, image);
        make();
    }

    void make(qint64 maxBytes = 536'870'912)
    {
        MacDmgUpdate::Options o;
        o.log = [this](const QString& line) { log.append(line); };
        o.delay = [this](Millis wait) {
            waits.append(wait);
            return noWait();
        };
        o.timers = clock.timerFactory();
        o.updateDir = folder();
        o.tempRoot = temp.path();
        o.sameBackend = [](const QString& a, const QString& b) { return a == b; };
        o.maxDownloadBytes = maxBytes;
        dmg = std::make_unique<MacDmgUpdate>(std::move(o));
    }

    QString folder() const { return temp.file(QStringLiteral("update")); }
    QString imagePath() const { return folder() + QLatin1Char('/') + kName; }
    QString partPath() const { return imagePath() + QStringLiteral(".part"); }
    QUrl url(const QString& name = kName) const { return QUrl(server.url(UpdateBlobs::pathOf(name))); }

    void writePart(const QByteArray& bytes) const { temp.write(QStringLiteral("update/") + kName + ".part", bytes); }

    QCoro::Task<QString> start()
    {
        return dmg->download(
            url(), kName,
            [this](qint64 total) {
                accepted.append(total);
                return true;
            },
            [this](qint64 received, std::optional<qint64> total) { progress.append({received, total}); });
    }

    QList<std::optional<QByteArray>> ranges() const
    {
        QList<std::optional<QByteArray>> out;
        for (const auto& r : server.requestsTo(QStringLiteral("GET"), UpdateBlobs::pathOf(kName)))
            out.append(r.header("Range"));
        return out;
    }

    QByteArray onDisk() const
    {
        QFile f(imagePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

int httpStatusOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DmgDownloadHttpError& e) {
        return e.statusCode;
    } catch (...) {
        return -1;
    }
}

QString whatOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

TEST_F(Download, AServerIgnoringTheRangeRewritesThePartialFileAndAcceptSeesTheFullLength)
{
    writePart(QByteArray(1000, 'x'));
    blobs.script(kName, BlobTry{.ignoreRange = true});
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
    EXPECT_FALSE(QFileInfo::exists(partPath()));
    EXPECT_EQ(accepted, QList<qint64>{image.size()});
    EXPECT_EQ(ranges(), (QList<std::optional<QByteArray>>{QByteArray("bytes=1000-")}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), std::make_pair(qint64(0), std::optional<qint64>(image.size())));
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(Download, A206AtAnotherStartDropsThePartAndStartsAgainAfterThreeSeconds)
{
    writePart(image.left(1000));
    blobs.script(kName, BlobTry{.wrongStart = 500});
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
    EXPECT_EQ(log, QStringList{QStringLiteral("update: докачка образа оборвалась (заход 1 из 3): RestartFromZero")});
    EXPECT_EQ(waits, QList<Millis>{3000ms});
    EXPECT_EQ(ranges(), (QList<std::optional<QByteArray>>{QByteArray("bytes=1000-"), std::nullopt}));
}

TEST_F(Download, A416NamingThePartsLengthCompletesWithoutABody)
{
    writePart(image);
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
    EXPECT_EQ(progress, (QList<std::pair<qint64, std::optional<qint64>>>{{image.size(), image.size()}}));
    EXPECT_TRUE(accepted.isEmpty());
    EXPECT_EQ(server.count(QStringLiteral("GET"), UpdateBlobs::pathOf(kName)), 1);
}

TEST_F(Download, AClientErrorEndsTheDownloadAtOnce)
{
    blobs.script(kName, BlobTry{.status = 404});
    EXPECT_EQ(httpStatusOf(failureOf(start())), 404);
    EXPECT_EQ(server.count(QStringLiteral("GET"), UpdateBlobs::pathOf(kName)), 1);
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(Download, TimeOutsThrottlingAndServerErrorsAreTriedThreeTimes)
{
    for (int status : {408, 429, 503}) {
        SCOPED_TRACE(status);
        server.clearRequests();
        waits.clear();
        log.clear();
        for (int i = 0; i < 3; ++i)
            blobs.script(kName, BlobTry{.status = status});
        EXPECT_EQ(httpStatusOf(failureOf(start())), status);
        EXPECT_EQ(server.count(QStringLiteral("GET"), UpdateBlobs::pathOf(kName)), 3);
        EXPECT_EQ(waits, (QList<Millis>{3000ms, 10'000ms}));
        EXPECT_EQ(log.last(), QStringLiteral("update: докачка образа оборвалась (заход 2 из 3): DmgDownloadHttpError"));
    }
}

TEST_F(Download, AShortBodyIsResumedByTheNextTry)
{
    blobs.script(kName, BlobTry{.shortBy = 40'000});
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
    EXPECT_EQ(ranges(), (QList<std::optional<QByteArray>>{std::nullopt, QByteArray("bytes=60000-")}));
    EXPECT_EQ(waits, QList<Millis>{3000ms});
    EXPECT_EQ(log, QStringList{QStringLiteral("update: докачка образа оборвалась (заход 1 из 3): TransportError")});
}

TEST_F(Download, ABodyThatStallsFailsTheTryAtSixtySeconds)
{
    blobs.script(kName, BlobTry{.stallAfter = 1000});
    auto outcome = startTask(start());
    ASSERT_TRUE(processEventsUntil([&] { return !progress.isEmpty() && progress.last().first == 1000; }));
    clock.advance(59'999ms);
    drainPostedEvents();
    EXPECT_TRUE(log.isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error);
    EXPECT_EQ(log, QStringList{QStringLiteral("update: докачка образа оборвалась (заход 1 из 3): TimeLimitExceeded")});
    EXPECT_EQ(onDisk(), image);
    EXPECT_EQ(ranges(), (QList<std::optional<QByteArray>>{std::nullopt, QByteArray("bytes=1000-")}));
}

TEST_F(Download, ABodyOfUnknownLengthIsCappedAndItsPartDeleted)
{
    make(50'000);
    for (int i = 0; i < 3; ++i)
        blobs.script(kName, BlobTry{.noLength = true});
    EXPECT_EQ(whatOf(failureOf(start())).toStdString(), "TransportError: update download too large");
    EXPECT_FALSE(QFileInfo::exists(partPath()));
    EXPECT_FALSE(QFileInfo::exists(imagePath()));
    // Under the cap the same answer completes; the space test saw the running size.
    make();
    accepted.clear();
    blobs.script(kName, BlobTry{.noLength = true});
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
    ASSERT_FALSE(accepted.isEmpty());
    EXPECT_EQ(accepted.last(), image.size());
}

TEST_F(Download, RedirectsAreFollowedOnlyToTheBackendOverHttps)
{
    const QString foreign = QStringLiteral("https://localhost:%1/elsewhere/%2").arg(server.port()).arg(kName);
    const QString plain = QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(UpdateBlobs::pathOf(kName));
    blobs.script(kName, BlobTry{.redirectTo = foreign});
    blobs.script(kName, BlobTry{.redirectTo = plain});
    blobs.script(kName, BlobTry{.redirectTo = foreign});
    EXPECT_EQ(httpStatusOf(failureOf(start())), 302);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(imagePath()));

    // To the same backend host it is followed.
    blobs.add(QStringLiteral("moved.dmg"), image);
    blobs.script(kName, BlobTry{.redirectTo = UpdateBlobs::pathOf(QStringLiteral("moved.dmg"))});
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(onDisk(), image);
}

TEST_F(Download, AnImageAlreadyThereIsAnsweredAtOnceAndOtherImagesAreDropped)
{
    temp.write(QStringLiteral("update/") + kName, image);
    temp.write(QStringLiteral("update/Tarnwick-1.2.2.dmg"), "old");
    temp.write(QStringLiteral("update/Tarnwick-1.2.1.dmg.part"), "old");
    temp.write(QStringLiteral("update/setup.log"), "kept");
    EXPECT_EQ(runTask(start()), imagePath());
    EXPECT_EQ(server.requests().size(), 0);
    EXPECT_EQ(progress, (QList<std::pair<qint64, std::optional<qint64>>>{{image.size(), image.size()}}));
    QStringList left = QDir(folder()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList{kName, QStringLiteral("setup.log")}));
}

}  // namespace
