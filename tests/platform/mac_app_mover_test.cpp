// The move into the install folder: how a location is judged, the offer with
// its alerts, the move and the relaunch over "tarnwick/mac", and the connect gate.
#include "platform/mac/mac_app_mover.h"

#include "core/one_shot_signal.h"
#include "support/fake_clock.h"
#include "support/app_location.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace platform_mac_app_mover_test {

const AppMoveFolders kFolders{QStringLiteral("/home/ann"), QStringLiteral("/home/ann/Загрузки")};

QVariantMap located(const QString& path, QVariantMap extra = {})
{
    QVariantMap m{{"path", path}, {"destination", "/opt/tarnwick"}, {"inApplications", false}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

struct LocationCase {
    const char* name;
    QVariantMap reply;
    bool needsMove;
    const char* reason;
    bool trash;
};

class LocationRules : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationRules, JudgeWhereTheCopyLies)
{
    const LocationCase& c = GetParam();
    const MacAppLocation l = appLocationFrom(c.reply);
    EXPECT_EQ(l.needsMove(), c.needsMove);
    EXPECT_EQ(l.reasonCode(kFolders), c.reason);
    EXPECT_EQ(l.trashOriginalAfterMove(kFolders), c.trash);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LocationRules,
    ::testing::Values(
        LocationCase{"in_place", {{"path", "/opt/tarnwick"}, {"destination", "/opt/tarnwick"}, {"inApplications", true}},
                     false, "apps_other", false},
        LocationCase{"no_destination", {{"path", "/home/ann/Desktop/tarnwick"}, {"destination", ""}}, false,
                     "elsewhere", false},
        LocationCase{"no_path", {{"path", ""}, {"destination", "/opt/tarnwick"}}, false, "elsewhere", false},
        LocationCase{"disk_image",
                     located("/media/ann/Tarnwick/tarnwick",
                             {{"volume", "/media/ann/Tarnwick"}, {"diskImage", true}, {"readOnlyVolume", true}}),
                     true, "dmg", false},
        LocationCase{"downloads", located("/home/ann/Загрузки/tarnwick"), true, "elsewhere", true},
        LocationCase{"desktop", located("/home/ann/Desktop/tarnwick"), true, "elsewhere", false},
        LocationCase{"other_install", located("/opt/tools/tarnwick"), true, "apps_other", true},
        LocationCase{"home_apps", located("/home/ann/Applications/tarnwick"), true, "home_apps", true},
        LocationCase{"read_only", located("/mnt/ro/tarnwick", {{"readOnlyVolume", true}}), true, "readonly", false},
        LocationCase{"original_elsewhere",
                     located("/tmp/copy/tarnwick", {{"originalPath", "/home/ann/Загрузки/tarnwick"}}), true,
                     "elsewhere", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppMoveFolders, TakeTheDownloadFolderFromTheUserDirsFile)
{
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", home.path().toUtf8());
    EXPECT_EQ(AppMoveFolders::current().downloads, home.path() + "/Downloads");
    // The file's text and the download folder it gives, after "<home>".
    const std::pair<const char*, const char*> cases[] = {
        {"# x\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", "/Загрузки"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/dl/\"", "/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/Downloads"},   // the home folder itself is no download folder
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"", "/Downloads"},
    };
    for (const auto& [text, downloads] : cases) {
        home.write(".config/user-dirs.dirs", text);
        const AppMoveFolders folders = AppMoveFolders::current();
        EXPECT_EQ(folders.home, home.path());
        EXPECT_EQ(folders.downloads, home.path() + QString::fromUtf8(downloads)) << text;
    }
    home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl/\"");
    EXPECT_EQ(AppMoveFolders::current().downloads, "/data/dl");
}

QCoro::Task<std::optional<MacAppLocation>> fakeRead(int* reads, std::optional<MacAppLocation> where)
{
    ++*reads;
    co_return where;
}

QCoro::Task<> fakeExit(int* exits, OneShotSignal* release)
{
    ++*exits;
    if (release)
        co_await release->wait();
}

// A mover whose window program is a scripted native side on a private bus.
struct MoverFixture : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    FakeNativeSide native{QStringLiteral("tarnwick/mac"), &bus};
    QStringList logs;
    int exits = 0;
    OneShotSignal* exitRelease = nullptr;
    int locationReads = 0;
    std::optional<MacAppLocation> where;

    std::shared_ptr<MacAppMover> mover(MacAppMover::LocationRead read = {})
    {
        MacAppMover::Options options;
        ChannelBus* b = &bus;
        options.invoke = [b](QString method, QVariant args) {
            MethodChannel channel(QStringLiteral("tarnwick/mac"), ChannelSide::app, b);
            return channel.invokeMethod(std::move(method), std::move(args));
        };
        options.readLocation = read ? read : MacAppMover::LocationRead([this] { return fakeRead(&locationReads, where); });
        options.folders = kFolders;
        return std::make_shared<MacAppMover>([this](const QString& line) { logs << line; },
                                             [this] { return fakeExit(&exits, exitRelease); },
                                             [](const QString& key) { return key; }, options);
    }

    void placeAt(QVariantMap reply) { where = appLocationFrom(reply); }
    QVariantList alerts() const { return native.argumentsOf("showAlert"); }
};

// As the channel carries it: the buttons as a list of texts.
QVariantMap alertOf(const QString& title, const QString& message, QStringList buttons, bool critical)
{
    QVariantList texts;
    for (const QString& b : buttons)
        texts << b;
    return {{"title", title}, {"message", message}, {"buttons", texts}, {"critical", critical}};
}

}  // namespace platform_mac_app_mover_test

TEST_F(MoverFixture, ADiskImageCopyMovesAndRelaunchesWithTheVolumeToDetach)
{
    placeAt(located("/media/ann/Tarnwick/tarnwick",
                    {{"volume", "/media/ann/Tarnwick"}, {"diskImage", true}, {"needsAuthorization", true}}));
    native.answer("showAlert", 0);
    native.answer("appMoveToApplications", QVariantMap{{"ok", true}, {"authorized", true}});
    native.answer("appRelaunch", true);
    OneShotSignal release;
    exitRelease = &release;
    auto m = mover();
    auto ended = watchTask(m->offerAtStartup());
    ASSERT_TRUE(processEventsUntil([&] { return exits == 1; }));
    EXPECT_FALSE(*ended);   // the exit is awaited
    // The offer still runs: a manual connect is refused without a second one.
    EXPECT_FALSE(runTask(m->connectGate(QStringLiteral("manual"))));
    EXPECT_EQ(native.count("showAlert"), 1);
    release.fire();
    ASSERT_TRUE(processEventsUntil([&] { return *ended; }));

    EXPECT_EQ(alerts(), QVariantList{alertOf("mac_move_title", "mac_move_body_admin",
                                             {"mac_move_button", "mac_move_later"}, false)});
    EXPECT_EQ(native.argumentsOf("appMoveToApplications"), (QVariantList{QVariantMap{{"prompt", "mac_move_prompt"}}}));
    EXPECT_EQ(native.argumentsOf("appRelaunch"),
              (QVariantList{QVariantMap{{"destination", "/opt/tarnwick"},
                                        {"originalPath", "/media/ann/Tarnwick/tarnwick"},
                                        {"volume", "/media/ann/Tarnwick"},
                                        {"trashOriginal", false}}}));
    EXPECT_EQ(logs, (QStringList{"app_location in_install_folder=false reason=disk_image disk_image=true",
                                 "app_location move_offer trigger=startup reason=disk_image",
                                 "app_location moved authorized=true",
                                 "connect refused — app not in its install folder (reason=disk_image source=manual)"}));

    // Once it has ended, the next offer is shown again.
    runTask(m->offerAtStartup());
    EXPECT_EQ(native.count("showAlert"), 2);
}

TEST_F(MoverFixture, TheDownloadedCopyIsTrashedAndItsVolumeNotPassed)
{
    placeAt(located("/home/ann/Загрузки/tarnwick", {{"volume", "/"}}));
    native.answer("showAlert", 0);
    native.answer("appMoveToApplications", QVariantMap{{"ok", true}});
    native.answer("appRelaunch", true);
    runTask(mover()->offerAtStartup());
    EXPECT_EQ(exits, 1);
    const QVariantMap relaunch = native.argumentsOf("appRelaunch").first().toMap();
    EXPECT_EQ(relaunch.value("volume"), "");
    EXPECT_EQ(relaunch.value("trashOriginal"), true);
    EXPECT_EQ(alerts().first().toMap().value("message"), "mac_move_body");
}

TEST_F(MoverFixture, TheLocationIsReadAndLoggedOnceForEveryCaller)
{
    placeAt(located("/home/ann/Desktop/tarnwick"));
    auto m = mover();
    auto a = watchTask(m->connectGate(QStringLiteral("autostart")));
    auto b = watchTask(m->connectGate(QStringLiteral("reconnect")));
    auto c = watchTask(m->connectGate(QStringLiteral("autostart")));
    ASSERT_TRUE(processEventsUntil([&] { return a->has_value() && b->has_value() && c->has_value(); }));
    EXPECT_FALSE(**a);
    EXPECT_FALSE(**b);
    EXPECT_FALSE(**c);
    EXPECT_EQ(locationReads, 1);
    EXPECT_EQ(logs, (QStringList{"app_location in_install_folder=false reason=elsewhere disk_image=false",
                                 "connect refused — app not in its install folder (reason=elsewhere source=autostart)",
                                 "connect refused — app not in its install folder (reason=elsewhere source=reconnect)",
                                 "connect refused — app not in its install folder (reason=elsewhere source=autostart)"}));
    EXPECT_TRUE(native.calls().isEmpty());   // no alert for a connect the user did not start
}

TEST_F(MoverFixture, AManualConnectShowsTheOfferAndIsRefusedWhateverTheAnswer)
{
    placeAt(located("/home/ann/Desktop/tarnwick"));
    native.answer("appMoveToApplications", QVariantMap{{"ok", true}});
    native.answer("appRelaunch", true);
    for (int answer : {1, 0}) {
        native.answer("showAlert", answer);
        EXPECT_FALSE(runTask(mover()->connectGate(QStringLiteral("manual"))));
    }
    EXPECT_EQ(alerts().size(), 2);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(logs.contains("app_location move_declined trigger=connect"));
}

TEST_F(MoverFixture, InPlaceOrWithoutALocationConnectsGoOnAndNothingIsOffered)
{
    auto none = mover();
    EXPECT_TRUE(runTask(none->connectGate(QStringLiteral("manual"))));
    runTask(none->offerAtStartup());
    EXPECT_EQ(logs, QStringList{"app_location unavailable"});

    placeAt({{"path", "/opt/tarnwick"}, {"destination", "/opt/tarnwick"}, {"inApplications", true}});
    logs.clear();
    auto inPlace = mover();
    EXPECT_TRUE(runTask(inPlace->connectGate(QStringLiteral("manual"))));
    EXPECT_EQ(logs, QStringList{"app_location in_install_folder=true reason=ok disk_image=false"});
    EXPECT_TRUE(native.calls().isEmpty());
}

TEST_F(MoverFixture, ASecondOfferDuringTheFirstAnswersFalseAtOnce)
{
    placeAt(located("/home/ann/Desktop/tarnwick"));
    native.answer("showAlert", 1);
    native.hold("showAlert");
    auto m = mover();
    auto first = watchTask(m->offerAtStartup());
    ASSERT_TRUE(processEventsUntil([&] { return native.count("showAlert") == 1; }));
    EXPECT_FALSE(runTask(m->connectGate(QStringLiteral("manual"))));
    EXPECT_EQ(native.count("showAlert"), 1);
    native.release("showAlert");
    ASSERT_TRUE(processEventsUntil([&] { return *first; }));
    EXPECT_EQ(logs.last(), "app_location move_declined trigger=startup");

    // The first has ended: the next offer is shown again.
    auto again = watchTask(m->offerAtStartup());
    ASSERT_TRUE(processEventsUntil([&] { return native.count("showAlert") == 2; }));
    native.release("showAlert");
    ASSERT_TRUE(processEventsUntil([&] { return *again; }));
}

TEST_F(MoverFixture, MoveRepliesAndAlertAnswers)
{
    struct Case {
        const char* name;
        QVariant alertAnswer;
        QVariant moveReply;
        QVariant relaunchReply;
        bool moved;
        const char* lastLog;
        std::optional<QVariantMap> secondAlert;
    };
    const Case cases[] = {
        {"no error word", 0, QVariantMap{{"ok", false}}, {}, false, "app_location move_failed error=unknown",
         alertOf("mac_move_failed_title", "mac_move_failed_body", {"mac_move_ok"}, true)},
        {"not a map", 0, QVariantList{}, {}, false, "app_location move_failed error=no_reply",
         alertOf("mac_move_failed_title", "mac_move_failed_body", {"mac_move_ok"}, true)},
        {"ok not a boolean", 0, QVariantMap{{"ok", "true"}, {"error", "copy_failed"}}, {}, false,
         "app_location move_failed error=copy_failed",
         alertOf("mac_move_failed_title", "mac_move_failed_body", {"mac_move_ok"}, true)},
        {"cancelled", 0, QVariantMap{{"ok", false}, {"error", "auth_canceled"}}, {}, false,
         "app_location move_failed error=auth_canceled", std::nullopt},
        {"already there", 0, QVariantMap{{"ok", false}, {"error", "already_in_place"}}, {}, false,
         "app_location move_failed error=already_in_place", std::nullopt},
        {"running copy", 0, QVariantMap{{"ok", false}, {"error", "destination_running"}}, {}, false,
         "app_location move_failed error=destination_running",
         alertOf("mac_move_failed_title", "mac_move_failed_running", {"mac_move_ok"}, true)},
        {"closed alert", -1, {}, {}, false, "app_location move_declined trigger=startup", std::nullopt},
        {"alert answer not a number", "0", {}, {}, false, "app_location move_declined trigger=startup", std::nullopt},
        {"relaunch refused", 0, QVariantMap{{"ok", true}}, false, true, "app_location relaunch_failed",
         alertOf("mac_move_done_title", "mac_move_relaunch_failed", {"mac_move_ok"}, false)},
        {"relaunch not a boolean", 0, QVariantMap{{"ok", true}}, 1, true, "app_location relaunch_failed",
         alertOf("mac_move_done_title", "mac_move_relaunch_failed", {"mac_move_ok"}, false)},
        {"relaunched", 0, QVariantMap{{"ok", true}}, true, true, "app_location moved authorized=false", std::nullopt},
    };
    placeAt(located("/home/ann/Desktop/tarnwick"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNativeSide side(QStringLiteral("tarnwick/mac"), &bus);   // replaces the fixture's handler
        side.answer("showAlert", c.alertAnswer);
        side.answer("appMoveToApplications", c.moveReply);
        side.answer("appRelaunch", c.relaunchReply);
        logs.clear();
        exits = 0;
        runTask(mover()->offerAtStartup());
        EXPECT_EQ(!logs.filter(QStringLiteral("app_location moved ")).isEmpty(), c.moved);
        EXPECT_EQ(logs.last(), c.lastLog);
        const QVariantList shown = side.argumentsOf("showAlert");
        ASSERT_EQ(shown.size(), c.secondAlert ? 2 : 1);
        if (c.secondAlert) {
            EXPECT_EQ(shown[1].toMap(), *c.secondAlert);
        }
        EXPECT_EQ(exits, QString(c.name) == "relaunched" ? 1 : 0);
    }
}

TEST_F(MoverFixture, AnAlertThatFailsEndsTheOfferWithItsErrorType)
{
    placeAt(located("/home/ann/Desktop/tarnwick"));
    native.fail("showAlert", "bad_args", "no");
    auto m = mover();
    runTask(m->offerAtStartup());
    EXPECT_EQ(logs.last(), "app_location move_error ChannelCallError");
    // The failed offer has ended: the next one is shown again.
    runTask(m->offerAtStartup());
    EXPECT_EQ(native.count("showAlert"), 2);
}

TEST_F(MoverFixture, ALocationThatNeverComesLetsTheConnectGoOnAfterTenSeconds)
{
    native.answer("appLocation", located("/home/ann/Desktop/tarnwick"));
    native.hold("appLocation");
    ChannelBus* b = &bus;
    TimerFactory timers = clock.timerFactory();
    auto m = mover([b, timers] { return readMacAppLocationWithin(kAppLocationLimit, timers, b); });
    auto gate = watchTask(m->connectGate(QStringLiteral("manual")));
    ASSERT_TRUE(processEventsUntil([&] { return native.count("appLocation") == 1; }));
    clock.advance(9'999ms);
    drainPostedEvents();
    EXPECT_FALSE(gate->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return gate->has_value(); }));
    EXPECT_TRUE(**gate);
    EXPECT_EQ(logs, QStringList{"app_location unavailable"});
    native.release("appLocation");   // too late: the read is settled for good
    drainPostedEvents();
    EXPECT_TRUE(runTask(m->connectGate(QStringLiteral("manual"))));
    EXPECT_EQ(native.count("showAlert"), 0);
}
