#include "platform/mac/mac_install_token.h"
#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kAlias = QStringLiteral("abcdefgh2345");

TEST(InstallToken, AliasFromUrlTakesTheFirstValidAidOfAnHttpLink)
{
    EXPECT_EQ(macAliasFromUrl("https://x.test/d?aid=short&aid=" + kAlias), kAlias);
    EXPECT_EQ(macAliasFromUrl("  http://x.test/d?aid=" + kAlias + "  "), kAlias);
    EXPECT_EQ(macAliasFromUrl("ftp://x.test/d?aid=" + kAlias), std::nullopt);
    for (const char* bad : {"abcdefgh2341", "abcdefgh2340", "Abcdefgh2345", "abcdefgh23456"})
        EXPECT_EQ(macAliasFromUrl(QStringLiteral("https://x.test/?aid=") + bad), std::nullopt) << bad;
    EXPECT_EQ(macAliasFromUrl("https://x.test/?other=" + kAlias), std::nullopt);
}

TEST(InstallToken, AliasFromImageNames)
{
    EXPECT_EQ(macInstallTokenFromImagePaths({"/Volumes/x/Tarnwick-Legacy-0.1.10_aid_" + kAlias + ".dmg"}), kAlias);
    EXPECT_EQ(macInstallTokenFromImagePaths({"Tarnwick_aid_" + kAlias + " (1).dmg"}), kAlias);
    EXPECT_EQ(macInstallTokenFromImagePaths({"/d/Tarnwick_aid_" + kAlias + ".pkg"}), kAlias);
    EXPECT_EQ(macInstallTokenFromImagePaths({"/d/Tarnwick_aid_" + kAlias + ".zip"}), std::nullopt);
    EXPECT_EQ(macInstallTokenFromImagePaths({"/d/Other_aid_" + kAlias + ".dmg"}), std::nullopt);
    EXPECT_EQ(macInstallTokenFromImagePaths({"/a/nothing.dmg", "/b/Tarnwick-1.2.3_aid_" + kAlias + ".dmg"}), kAlias);
}

TEST(InstallToken, BrowserClasses)
{
    EXPECT_EQ(macBrowserClass(QStringLiteral("Google Chrome")), "chrome");
    EXPECT_EQ(macBrowserClass(QStringLiteral("Chromium")), "chromium");
    EXPECT_EQ(macBrowserClass(QStringLiteral("Yandex Browser")), "yandex");
    EXPECT_EQ(macBrowserClass(QStringLiteral("Mail")), "other");
    EXPECT_EQ(macBrowserClass(QString()), "none");
    EXPECT_EQ(macBrowserClass(std::nullopt), "none");
}

TEST(InstallToken, ReplyIsReadInOrderDataOriginImages)
{
    QVariantMap reply{{"dataUrl", "https://cdn.test/f.dmg?aid=x&aid=" + kAlias},
                      {"originUrl", "https://site.test/?aid=zzzzzzzzzzzz"},
                      {"agent", "Safari"},
                      {"event", true},
                      {"images", QVariantList{"/V/a.dmg", 5}}};
    auto t = macInstallTokenFrom(reply);
    EXPECT_EQ(t.source, "quarantine_data agent=safari event=yes urls=2 images=1");
    EXPECT_EQ(t.token, kAlias);

    reply["dataUrl"] = "   ";
    t = macInstallTokenFrom(reply);
    EXPECT_EQ(t.source, "quarantine_origin agent=safari event=yes urls=1 images=1");
    EXPECT_EQ(t.token, "zzzzzzzzzzzz");

    reply.remove("originUrl");
    reply["event"] = "yes";   // not a boolean: false
    reply["images"] = QVariantList{"/V/Tarnwick_aid_" + kAlias + ".dmg"};
    t = macInstallTokenFrom(reply);
    EXPECT_EQ(t.source, "image_name agent=safari event=no urls=0 images=1");
    EXPECT_EQ(t.token, kAlias);

    t = macInstallTokenFrom(QVariant());
    EXPECT_EQ(t.source, "none agent=none event=no urls=0 images=0");
    EXPECT_EQ(t.token, std::nullopt);
}

TEST(InstallToken, ProbeAsksTheNativeSideAndGivesUpAfterTheTimeout)
{
    ChannelBus bus;
    FakeNativeSide native("tarnwick/mac", &bus);
    FakeClock clock;
    MacInstallTokenProbeOptions options;
    options.bus = &bus;
    options.timers = clock.timerFactory();

    native.answer("installSource", QVariantMap{{"dataUrl", "https://x.test/?aid=" + kAlias}});
    auto got = runTask(macInstallTokenProbe(options));
    EXPECT_EQ(got.token, kAlias);
    EXPECT_EQ(native.count("installSource"), 1);

    native.fail("installSource", "boom", "no");
    got = runTask(macInstallTokenProbe(options));
    EXPECT_EQ(got.source, "unavailable");

    native.hold("installSource");
    auto task = macInstallTokenProbe(options);
    ASSERT_TRUE(processEventsUntil([&] { return native.count("installSource") == 3; }));
    clock.advance(8s);
    got = runTask(std::move(task));
    EXPECT_EQ(got.source, "unavailable");
    EXPECT_EQ(got.token, std::nullopt);
    native.release("installSource");   // a late answer lands nowhere
    processEventsUntil([] { return false; }, 20ms);
}

}  // namespace
