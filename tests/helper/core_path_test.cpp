#include "HelperCore/core_path.h"
#include "HelperCore/orphan_sweeper.h"

#include "helper_harness.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace CorePath = helper::CorePath;
namespace OrphanSweeper = helper::OrphanSweeper;

TEST(CorePathTest, ArgumentThenBundleThenApplications)
{
    auto always = [](const QString&) { return true; };
    auto never = [](const QString&) { return false; };
    struct Case {
        std::optional<QString> argument;
        bool besideExists;
        QString path;
        CorePath::Source source;
    } cases[] = {
        {QStringLiteral("/opt/core"), false, QStringLiteral("/opt/core"), CorePath::Source::argument},
        {QStringLiteral("/opt/core"), true, QStringLiteral("/opt/core"), CorePath::Source::argument},
        {QString(), true, QStringLiteral("/srv/helper/tarnwick-core"), CorePath::Source::bundle},
        {std::nullopt, true, QStringLiteral("/srv/helper/tarnwick-core"), CorePath::Source::bundle},
        {std::nullopt, false, QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/tarnwick-core"), CorePath::Source::applications},
    };
    for (const Case& c : cases) {
        const auto resolved = CorePath::resolve(c.argument, QStringLiteral("/srv/helper"), c.besideExists ? std::function<bool(const QString&)>(always) : never);
        EXPECT_EQ(resolved.path, c.path);
        EXPECT_EQ(resolved.source, c.source);
    }
    EXPECT_EQ(CorePath::sourceText(CorePath::Source::applications), QStringLiteral("applications"));
}

namespace {

// Copies of the stand-in core started here, as cores of an earlier helper would be.
struct Orphans {
    TempFolder temp;
    QString core;
    std::vector<std::unique_ptr<QProcess>> processes;
    Orphans()
    {
        QFile source(QStringLiteral(TARNWICK_TEST_CORE_BINARY));
        source.open(QIODevice::ReadOnly);
        core = temp.write(QStringLiteral("tarnwick-core"), source.readAll());
        ::chmod(QFile::encodeName(core).constData(), 0755);
    }
    int start(const char* mode)
    {
        const QString config = temp.write(QStringLiteral("config-%1.json").arg(processes.size()), QByteArray("{\"mode\":\"") + mode + "\"}");
        auto p = std::make_unique<QProcess>();
        p->setReadChannel(QProcess::StandardOutput);
        p->start(core, {QStringLiteral("run"), QStringLiteral("-c"), config});
        p->waitForStarted();
        // Wait until the core has set up its signal handling.
        while (!p->readAllStandardOutput().contains("envcount") && p->waitForReadyRead(2000)) {
        }
        const int pid = static_cast<int>(p->processId());
        processes.push_back(std::move(p));
        return pid;
    }
};

}  // namespace

TEST(OrphanSweeperTest, StopsExactlyTheProcessesOfTheCorePath)
{
    Orphans orphans;
    QStringList lines;
    auto log = [&lines](const QString& line) { lines << line; };
    EXPECT_EQ(OrphanSweeper::sweep(orphans.core, 3000, log), 0);
    EXPECT_TRUE(lines.isEmpty());

    const int a = orphans.start("wait");
    const int b = orphans.start("wait");
    EXPECT_EQ(OrphanSweeper::pids(orphans.core), (std::vector<int>{std::min(a, b), std::max(a, b)}));
    EXPECT_EQ(OrphanSweeper::sweep(orphans.core, 3000, log), 2);
    // One line: both ended on SIGTERM before the grace ran out (a sweep that
    // waited out its grace would have logged the SIGKILL as well).
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("orphan core found: %1,%2 — stopping").arg(std::min(a, b)).arg(std::max(a, b)));
    EXPECT_TRUE(OrphanSweeper::pids(orphans.core).empty());
}

TEST(OrphanSweeperTest, KillsAnOrphanThatIgnoresSigterm)
{
    Orphans orphans;
    const int pid = orphans.start("ignoreterm");
    QStringList lines;
    EXPECT_EQ(OrphanSweeper::sweep(orphans.core, 300, [&lines](const QString& line) { lines << line; }), 1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("orphan core ignored SIGTERM: %1 — SIGKILL").arg(pid));
    ASSERT_TRUE(orphans.processes[0]->waitForFinished(3000));
    EXPECT_EQ(orphans.processes[0]->exitStatus(), QProcess::CrashExit);
}
