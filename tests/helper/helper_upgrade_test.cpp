#include "HelperCore/helper_upgrade.h"

#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Upgrade = helper::HelperUpgrade;

namespace {

struct Tools {
    TempFolder temp;
    QString dir = temp.file(QStringLiteral("tools"));
    QString running;
    Tools()
    {
        running = temp.write(QStringLiteral("tools/ru.tarnwick.mac.helper"), "old helper");
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    }
    QStringList leftovers() const { return QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".upgrade-")); }
};

std::variant<QString, Upgrade::Refusal> install(const Tools& t, const QString& source, bool signatureOk, std::optional<QString> version,
                                                QString running = QStringLiteral("0.3.2"))
{
    return Upgrade::install(source, t.running, running, [signatureOk](const QString&) { return signatureOk; },
                            [version](const QString&) { return version; });
}

QString refusalText(const std::variant<QString, Upgrade::Refusal>& r)
{
    if (const auto* refusal = std::get_if<Upgrade::Refusal>(&r))
        return refusal->code + QStringLiteral("|") + refusal->detail;
    return QStringLiteral("ok ") + std::get<QString>(r);
}

}  // namespace

TEST(HelperUpgradeTest, WhyNotUpgradable)
{
    Tools t;
    EXPECT_EQ(Upgrade::whyNotUpgradable(t.running, t.dir), std::nullopt);
    EXPECT_EQ(Upgrade::whyNotUpgradable(t.running, t.dir + QStringLiteral("//")), std::nullopt);
    EXPECT_EQ(Upgrade::whyNotUpgradable(std::nullopt, t.dir), QStringLiteral("own path unknown"));
    EXPECT_EQ(Upgrade::whyNotUpgradable(QStringLiteral("relative/helper"), t.dir), QStringLiteral("own path unknown"));
    EXPECT_EQ(Upgrade::whyNotUpgradable(t.running, QStringLiteral("/Library/PrivilegedHelperTools")),
              QStringLiteral("not in /Library/PrivilegedHelperTools"));
    EXPECT_EQ(Upgrade::whyNotUpgradable(t.dir + QStringLiteral("/absent"), t.dir), QStringLiteral("not a regular file"));
    ::chmod(QFile::encodeName(t.dir).constData(), 0775);
    EXPECT_EQ(Upgrade::whyNotUpgradable(t.running, t.dir), QStringLiteral("directory not private"));
}

TEST(HelperUpgradeTest, RefusalsLeaveTheRunningFileAndNoStagedCopy)
{
    Tools t;
    const QString candidate = t.temp.write(QStringLiteral("new"), "new helper");
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.temp.file(QStringLiteral("fifo"))).constData(), 0600), 0);
    const QString big = t.temp.file(QStringLiteral("big"));
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        f.resize(Upgrade::maxBytes + 1);
    }
    struct Case {
        QString source;
        bool signatureOk;
        std::optional<QString> version;
        const char* expected;
    } cases[] = {
        {QStringLiteral("new"), true, QStringLiteral("0.3.3"), "bad_path|not absolute"},
        {t.temp.file(QStringLiteral("absent")), true, QStringLiteral("0.3.3"), "bad_path|open: errno 2"},
        {t.temp.path(), true, QStringLiteral("0.3.3"), "bad_path|not a regular file"},
        {t.temp.file(QStringLiteral("fifo")), true, QStringLiteral("0.3.3"), "bad_path|not a regular file"},
        {big, true, QStringLiteral("0.3.3"), "bad_path|too large"},
        {candidate, false, QStringLiteral("0.3.3"), "bad_signature|"},
        {candidate, true, std::nullopt, "no_version|"},
        {candidate, true, QStringLiteral(""), "no_version|"},
        {candidate, true, QStringLiteral("0.3.3-beta"), "no_version|not numeric"},
        {candidate, true, QStringLiteral("0.3."), "no_version|not numeric"},
        {candidate, true, QStringLiteral("0.3.2"), "not_newer|0.3.2 <= 0.3.2"},
        {candidate, true, QStringLiteral("0.3.2.0"), "not_newer|0.3.2.0 <= 0.3.2"},
        {candidate, true, QStringLiteral("0.2.99"), "not_newer|0.2.99 <= 0.3.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusalText(install(t, c.source, c.signatureOk, c.version)), QString::fromLatin1(c.expected)) << c.expected;
        EXPECT_EQ(t.temp.read(QStringLiteral("tools/ru.tarnwick.mac.helper")), "old helper");
        EXPECT_TRUE(t.leftovers().isEmpty()) << c.expected;
    }
}

TEST(HelperUpgradeTest, AcceptedCandidateReplacesTheRunningFileSealed)
{
    Tools t;
    const QString candidate = t.temp.write(QStringLiteral("new"), "new helper");
    QString checkedPath;
    const auto result = Upgrade::install(candidate, t.running, QStringLiteral("0.3.9"),
                                         [&checkedPath](const QString& path) {
                                             checkedPath = path;
                                             return true;
                                         },
                                         [](const QString&) { return std::optional<QString>(QStringLiteral("0.3.10")); });
    EXPECT_EQ(refusalText(result), QStringLiteral("ok 0.3.10"));
    // The staged copy, not the source, was checked.
    EXPECT_TRUE(checkedPath.contains(QStringLiteral("/.ru.tarnwick.mac.helper.upgrade-")));
    EXPECT_EQ(t.temp.read(QStringLiteral("tools/ru.tarnwick.mac.helper")), "new helper");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(t.running).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0544u);
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 0u : ::geteuid());
    EXPECT_TRUE(t.leftovers().isEmpty());
}

TEST(HelperUpgradeTest, CandidateOfExactlyTheLimitIsAccepted)
{
    Tools t;
    const QString candidate = t.temp.file(QStringLiteral("limit"));
    {
        QFile f(candidate);
        f.open(QIODevice::WriteOnly);
        f.resize(Upgrade::maxBytes);
    }
    EXPECT_EQ(refusalText(install(t, candidate, true, QStringLiteral("1.0"))), QStringLiteral("ok 1.0"));
    EXPECT_EQ(QFileInfo(t.running).size(), Upgrade::maxBytes);
}
