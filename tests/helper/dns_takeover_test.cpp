#include "HelperCore/dns_settings.h"
#include "HelperCore/dns_takeover.h"

#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using helper::DnsChangeSet;
using helper::DnsServiceEntry;
using helper::DnsSettings;
using helper::DnsTakeover;
using helper::SystemDnsSettings;

namespace {

const QByteArray kUserResolver = "# managed by hand\nsearch corp.example\nnameserver 192.168.1.1\nnameserver 192.168.1.2\noptions edns0\n";

struct ResolverFixture {
    TempFolder temp;
    QString resolver = temp.write(QStringLiteral("etc/resolv.conf"), kUserResolver);
    QString state = temp.file(QStringLiteral("work/helper/dns-takeover.json"));
    QStringList lines;
    std::unique_ptr<DnsTakeover> takeover(std::unique_ptr<DnsSettings> settings = nullptr)
    {
        if (!settings)
            settings = std::make_unique<SystemDnsSettings>(resolver, 200);
        return std::make_unique<DnsTakeover>(std::move(settings), state, DnsTakeover::defaultServers(),
                                             [this](const QString& line) { lines << line; });
    }
    QByteArray resolverText() const { return temp.read(QStringLiteral("etc/resolv.conf")); }
};

// Settings whose steps fail on request, around the real resolver file.
class ScriptedSettings : public DnsSettings {
public:
    explicit ScriptedSettings(QString path) : real_(std::move(path), 200) {}
    std::vector<DnsServiceEntry> eligibleServices() override
    {
        if (failServices)
            throw SystemDnsSettings::Failure(QStringLiteral("open"), EACCES);
        return real_.eligibleServices();
    }
    void apply(const DnsChangeSet& changes) override
    {
        if (!failApplyStep.isEmpty())
            throw SystemDnsSettings::Failure(failApplyStep, EIO);
        real_.apply(changes);
    }
    bool failServices = false;
    QString failApplyStep;

private:
    SystemDnsSettings real_;
};

}  // namespace

TEST(SystemDnsSettingsTest, ReadsAndReplacesNameserverLinesKeepingTheRest)
{
    ResolverFixture f;
    SystemDnsSettings settings(f.resolver, 200);
    auto services = settings.eligibleServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0], (DnsServiceEntry{f.resolver, QStringLiteral("resolv.conf"), QStringList{"192.168.1.1", "192.168.1.2"}}));

    settings.apply({{f.resolver, QStringList{"8.8.8.8", "1.1.1.1"}}});
    EXPECT_EQ(f.resolverText(), "# managed by hand\nsearch corp.example\nnameserver 8.8.8.8\nnameserver 1.1.1.1\noptions edns0\n");
    settings.apply({{f.resolver, std::nullopt}});
    EXPECT_EQ(f.resolverText(), "# managed by hand\nsearch corp.example\noptions edns0\n");
    EXPECT_FALSE(settings.eligibleServices()[0].servers.has_value());
    // An unknown service id and an empty change set change nothing.
    settings.apply({{QStringLiteral("/nowhere"), QStringList{"9.9.9.9"}}});
    settings.apply({});
    EXPECT_EQ(f.resolverText(), "# managed by hand\nsearch corp.example\noptions edns0\n");
    // A missing resolver file is no service at all.
    SystemDnsSettings missing(f.temp.file(QStringLiteral("none")), 200);
    EXPECT_TRUE(missing.eligibleServices().empty());
}

TEST(SystemDnsSettingsTest, LockWaitIsBounded)
{
    ResolverFixture f;
    const int dir = ::open(QFile::encodeName(f.temp.file(QStringLiteral("etc"))).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    // Another open file description holds the lock: the apply gives up with "lock".
    SystemDnsSettings settings(f.resolver, 100);
    try {
        settings.apply({{f.resolver, QStringList{"8.8.8.8"}}});
        ADD_FAILURE() << "apply went through a held lock";
    } catch (const SystemDnsSettings::Failure& failure) {
        EXPECT_EQ(failure.step, QStringLiteral("lock"));
    }
    ::close(dir);
    EXPECT_EQ(f.resolverText(), kUserResolver);
}

TEST(DnsTakeoverTest, EngageAndReleaseRestoreTheUsersServers)
{
    ResolverFixture f;
    auto takeover = f.takeover();
    ASSERT_TRUE(takeover->engage());
    EXPECT_TRUE(takeover->engaged());
    EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: engaged 8.8.8.8,1.1.1.1 on 1 services (resolv.conf=192.168.1.1+192.168.1.2)"));
    EXPECT_TRUE(f.resolverText().contains("nameserver 8.8.8.8\nnameserver 1.1.1.1\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.state).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile stateFile(f.state);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(stateFile.readAll(), QByteArray("{\"schema\":1,\"servers\":[\"8.8.8.8\",\"1.1.1.1\"],\"services\":[{\"id\":\"") +
                                       f.resolver.toUtf8() + "\",\"name\":\"resolv.conf\",\"original\":[\"192.168.1.1\",\"192.168.1.2\"]}]}");

    EXPECT_TRUE(takeover->release(QStringLiteral("core_exit")));
    EXPECT_EQ(f.resolverText(), kUserResolver);
    EXPECT_FALSE(takeover->engaged());
    EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: released (core_exit) on 1 services"));
    // Nothing to release: true, and no log line.
    const auto before = f.lines.size();
    EXPECT_TRUE(takeover->release(QStringLiteral("shutdown")));
    EXPECT_EQ(f.lines.size(), before);
}

TEST(DnsTakeoverTest, ServiceWithoutManualServersGoesBackToNone)
{
    ResolverFixture f;
    f.temp.write(QStringLiteral("etc/resolv.conf"), "search lan\n");
    auto takeover = f.takeover();
    ASSERT_TRUE(takeover->engage());
    EXPECT_TRUE(f.lines.last().endsWith(QStringLiteral("(resolv.conf=dhcp)")));
    ASSERT_TRUE(takeover->release(QStringLiteral("shutdown")));
    EXPECT_EQ(f.resolverText(), "search lan\n");
}

TEST(DnsTakeoverTest, UserChangeDuringTheTakeoverIsLeftAlone)
{
    ResolverFixture f;
    auto takeover = f.takeover();
    ASSERT_TRUE(takeover->engage());
    // Merely swapping the takeover's two servers counts as the user's change.
    f.temp.write(QStringLiteral("etc/resolv.conf"), "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
    EXPECT_TRUE(takeover->release(QStringLiteral("core_exit")));
    EXPECT_EQ(f.resolverText(), "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
    EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: released (core_exit) on 0 services; changed by someone else, left as is: resolv.conf"));
    EXPECT_FALSE(takeover->engaged());
}

TEST(DnsTakeoverTest, StaleStateIsReleasedBeforeANewTakeover)
{
    ResolverFixture f;
    ASSERT_TRUE(f.takeover()->engage());
    // A new helper life finds the record and engages again.
    auto next = f.takeover();
    ASSERT_TRUE(next->engage());
    EXPECT_TRUE(f.lines.contains(QStringLiteral("dns takeover: released (stale) on 1 services")));
    EXPECT_TRUE(f.lines.last().endsWith(QStringLiteral("(resolv.conf=192.168.1.1+192.168.1.2)")));
    ASSERT_TRUE(next->release(QStringLiteral("shutdown")));
    EXPECT_EQ(f.resolverText(), kUserResolver);
}

TEST(DnsTakeoverTest, RecoveryAtStartupRestoresLeftoverState)
{
    ResolverFixture f;
    ASSERT_TRUE(f.takeover()->engage());
    auto restarted = f.takeover();
    restarted->recoverAtStartup();
    EXPECT_EQ(f.lines.at(f.lines.size() - 2), QStringLiteral("dns takeover: leftover state found at startup — restoring"));
    EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: released (startup) on 1 services"));
    EXPECT_EQ(f.resolverText(), kUserResolver);
}

TEST(DnsTakeoverTest, UnreadableStateIsDroppedWithoutTouchingTheSystem)
{
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray("{\"schema\":1,\"servers\":[]}"),
                                  QByteArray("{\"schema\":2,\"servers\":[],\"services\":[]}")}) {
        ResolverFixture f;
        f.temp.write(QStringLiteral("work/helper/dns-takeover.json"), bad);
        auto takeover = f.takeover();
        EXPECT_FALSE(takeover->release(QStringLiteral("startup")));
        EXPECT_FALSE(takeover->engaged());
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: state unreadable ("))) << f.lines.last().toStdString();
        EXPECT_TRUE(f.lines.last().endsWith(QStringLiteral("), dropping it")));
        EXPECT_EQ(f.resolverText(), kUserResolver);
    }
}

TEST(DnsTakeoverTest, FailureSteps)
{
    {
        ResolverFixture f;
        f.temp.write(QStringLiteral("etc/resolv.conf"), "");
        QFile::remove(f.resolver);
        EXPECT_FALSE(f.takeover()->engage());
        EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: no eligible services"));
        EXPECT_FALSE(QFileInfo::exists(f.state));
    }
    {
        ResolverFixture f;
        auto settings = std::make_unique<ScriptedSettings>(f.resolver);
        settings->failServices = true;
        EXPECT_FALSE(f.takeover(std::move(settings))->engage());
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: services unavailable: open: ")));
    }
    {
        ResolverFixture f;
        auto settings = std::make_unique<ScriptedSettings>(f.resolver);
        settings->failApplyStep = QStringLiteral("commit");
        EXPECT_FALSE(f.takeover(std::move(settings))->engage());
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: apply failed, nothing changed: commit: ")));
        EXPECT_FALSE(QFileInfo::exists(f.state));
        EXPECT_EQ(f.resolverText(), kUserResolver);
    }
    {
        // The state cannot be written: nothing in the system changes.
        ResolverFixture f;
        f.temp.write(QStringLiteral("work/helper"), "a file where the folder should be");
        EXPECT_FALSE(f.takeover()->engage());
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: state not saved, not engaging: ")));
        EXPECT_EQ(f.resolverText(), kUserResolver);
    }
    {
        // A release that cannot apply keeps the record; a later one restores from it.
        ResolverFixture f;
        auto settings = std::make_unique<ScriptedSettings>(f.resolver);
        ScriptedSettings* script = settings.get();
        auto takeover = f.takeover(std::move(settings));
        ASSERT_TRUE(takeover->engage());
        script->failApplyStep = QStringLiteral("apply");
        EXPECT_FALSE(takeover->release(QStringLiteral("core_exit")));
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: release(core_exit) apply failed, will retry: apply: ")));
        EXPECT_TRUE(takeover->engaged());
        script->failServices = true;
        EXPECT_FALSE(takeover->release(QStringLiteral("shutdown")));
        EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: release(shutdown) services unavailable: ")));
        // Engage while the stale record cannot be released never overwrites it.
        EXPECT_FALSE(takeover->engage());
        EXPECT_EQ(f.lines.last(), QStringLiteral("dns takeover: stale state not released, not engaging"));
        script->failServices = false;
        script->failApplyStep.clear();
        EXPECT_TRUE(takeover->release(QStringLiteral("startup")));
        EXPECT_EQ(f.resolverText(), kUserResolver);
    }
}

TEST(DnsTakeoverTest, AFailedFinalRenameChangesNothingAndLeavesNoRecord)
{
    ResolverFixture f;
    bool refuse = true;
    auto settings = std::make_unique<SystemDnsSettings>(f.resolver, 200, [&refuse](const char* from, const char* to) {
        if (refuse) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    });
    auto takeover = f.takeover(std::move(settings));
    EXPECT_FALSE(takeover->engage());
    EXPECT_TRUE(f.lines.last().startsWith(QStringLiteral("dns takeover: apply failed, nothing changed: commit: ")))
        << f.lines.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.state));
    EXPECT_EQ(f.resolverText(), kUserResolver);
    EXPECT_EQ(QDir(QFileInfo(f.resolver).absolutePath()).entryList(QDir::Files), QStringList{"resolv.conf"});

    // Nothing waits to be undone: the next takeover and its release find the
    // user's own servers and put them back, naming no one else.
    refuse = false;
    ASSERT_TRUE(takeover->engage());
    EXPECT_TRUE(takeover->release(QStringLiteral("core_exit")));
    EXPECT_EQ(f.resolverText(), kUserResolver);
    for (const QString& line : f.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("changed by someone else"))) << line.toStdString();
}
