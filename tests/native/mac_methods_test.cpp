#include "plugin_fixture.h"
#include "support/run_task.h"
#include "tarnwick_macos/mac_methods.h"

#include <QSocketNotifier>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarnwick_macos;
using native_test::AppSideRecorder;
using native_test::PluginFixture;

inline namespace native_mac_methods_test {

// Dispatches one call and gives back the answer (every answer here is synchronous).
ChannelReply call(const MacMethodTable& table, const QString& method, const QVariant& arguments)
{
    std::optional<ChannelReply> reply;
    table.dispatch(MethodCall{method, arguments}, ChannelResult([&](ChannelReply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply.has_value()) << method.toStdString();
    return reply.value_or(ChannelReply::notImplemented());
}

// The third kind of answer: neither a value nor an error.
bool isNotImplemented(const ChannelReply& reply)
{
    return !reply.isSuccess() && !reply.isError();
}

// The rows of "tarnwick/mac".
const QStringList kRows{"keychainRead", "keychainWrite", "keychainDelete", "keychainPlace", "hardwareInfo",
                        "helperStatus", "helperInstall", "helperReinstall", "helperOpenSettings", "appLocation",
                        "appMoveToApplications", "appRelaunch", "installSource", "showAlert",
                        "networkState", "tunnelActivity", "powerState", "installedApps"};

// One checked argument as the row's work reads it.
QVariant readArgument(const MacArguments& a, const MacArgument& argument)
{
    switch (argument.type) {
    case MacArgumentType::text:
        return a.text(argument.key);
    case MacArgumentType::boolean:
        return a.flag(argument.key);
    case MacArgumentType::textList:
        return a.texts(argument.key);
    }
    return {};
}

// Every row bound to work that answers its checked arguments, read through
// the row's own argument list.
MacMethodTable echoingTable()
{
    MacMethodTable table([](std::function<void()> work, std::function<void()> then) {
        work();
        then();
    });
    for (const QString& name : kRows) {
        const std::vector<MacArgument> row = table.find(name)->arguments;
        table.bindNow(name, [row](const MacArguments& a) {
            QVariantMap seen;
            for (const MacArgument& argument : row)
                seen.insert(argument.key, readArgument(a, argument));
            return ChannelReply::success(seen);
        });
    }
    return table;
}

struct DispatchCase {
    const char* method;
    QVariant arguments;
    enum { echo, badArgs, notImplemented } outcome;
    QVariantMap checked;   // for echo: the arguments the work sees
};

const QVariantList kTwoButtons{QStringLiteral("OK"), QStringLiteral("Cancel")};

const DispatchCase kDispatchCases[] = {
    {"keychainRead", QVariantMap{{"key", "session"}}, DispatchCase::echo, {{"key", "session"}}},
    {"keychainRead", QVariant(qint64(5)), DispatchCase::badArgs, {}},
    {"keychainRead", QVariantList{QStringLiteral("key")}, DispatchCase::badArgs, {}},
    {"keychainRead", QVariantMap{{"key", QByteArray("session")}}, DispatchCase::badArgs, {}},
    {"keychainWrite", QVariantMap{{"key", "k"}, {"value", qint64(5)}}, DispatchCase::badArgs, {}},
    {"keychainWrite", QVariantMap{{"key", "k"}, {"value", ""}}, DispatchCase::echo, {{"key", "k"}, {"value", ""}}},
    {"keychainDelete", QVariantMap{}, DispatchCase::badArgs, {}},
    {"tunnelActivity", QVariant(), DispatchCase::echo, {{"active", false}}},
    {"tunnelActivity", QVariantMap{{"active", "yes"}}, DispatchCase::echo, {{"active", false}}},
    {"tunnelActivity", QVariantMap{{"active", true}}, DispatchCase::echo, {{"active", true}}},
    {"appMoveToApplications", QVariantMap{{"prompt", QVariant()}}, DispatchCase::echo, {{"prompt", "Tarnwick"}}},
    {"appMoveToApplications", QVariantMap{{"prompt", "Move?"}}, DispatchCase::echo, {{"prompt", "Move?"}}},
    {"appRelaunch", QVariantMap{}, DispatchCase::badArgs, {}},
    {"appRelaunch", QVariantMap{{"destination", "/opt/tarnwick"}}, DispatchCase::echo,
     {{"destination", "/opt/tarnwick"}, {"originalPath", ""}, {"volume", ""}, {"trashOriginal", false}}},
    {"appRelaunch", QVariantMap{{"destination", "/d"}, {"originalPath", "/o"}, {"volume", qint64(1)}, {"trashOriginal", true}},
     DispatchCase::echo, {{"destination", "/d"}, {"originalPath", "/o"}, {"volume", ""}, {"trashOriginal", true}}},
    {"showAlert", QVariantMap{{"title", "T"}}, DispatchCase::badArgs, {}},
    {"showAlert", QVariantMap{{"title", "T"}, {"buttons", QVariantList{QStringLiteral("OK"), qint64(1)}}}, DispatchCase::badArgs, {}},
    {"showAlert", QVariantMap{{"buttons", kTwoButtons}}, DispatchCase::badArgs, {}},
    {"showAlert", QVariantMap{{"title", "T"}, {"buttons", kTwoButtons}, {"critical", "yes"}}, DispatchCase::echo,
     {{"title", "T"}, {"buttons", kTwoButtons}, {"message", ""}, {"critical", false}}},
    {"showAlert", QVariantMap{{"title", "T"}, {"buttons", QVariantList{}}, {"message", "m"}, {"critical", true}},
     DispatchCase::echo, {{"title", "T"}, {"buttons", QVariantList{}}, {"message", "m"}, {"critical", true}}},
    {"hardwareInfo", QVariantList{qint64(1)}, DispatchCase::echo, {}},
    {"KeychainRead", QVariantMap{{"key", "session"}}, DispatchCase::notImplemented, {}},
    {"hardwareinfo", QVariant(), DispatchCase::notImplemented, {}},
    {"keychainRead ", QVariantMap{{"key", "session"}}, DispatchCase::notImplemented, {}},
    {"flashTaskbar", QVariant(), DispatchCase::notImplemented, {}},
};

class MacDispatch : public ::testing::TestWithParam<DispatchCase> {};

}  // namespace native_mac_methods_test

TEST_P(MacDispatch, ChecksArgumentsAndComparesNamesExactly)
{
    const DispatchCase& c = GetParam();
    const ChannelReply reply = call(echoingTable(), QString::fromLatin1(c.method), c.arguments);
    switch (c.outcome) {
    case DispatchCase::echo:
        ASSERT_TRUE(reply.isSuccess()) << reply.errorValue().code.toStdString();
        EXPECT_EQ(reply.value().toMap(), c.checked);
        break;
    case DispatchCase::badArgs:
        ASSERT_TRUE(reply.isError());
        EXPECT_EQ(reply.errorValue().code, "bad_args");
        EXPECT_EQ(reply.errorValue().message, QString::fromLatin1(c.method) + QStringLiteral(": не те аргументы"));
        EXPECT_FALSE(reply.errorValue().details.isValid());
        break;
    case DispatchCase::notImplemented:
        EXPECT_TRUE(isNotImplemented(reply));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MacDispatch, ::testing::ValuesIn(kDispatchCases));

TEST(MacMethodTable, RowsWithoutWorkCheckArgumentsThenAnswerNotImplemented)
{
    MacMethodTable table;
    const QVariantMap enough{{"key", "k"}, {"value", "v"}, {"destination", "/d"}, {"title", "t"}, {"buttons", QVariantList{}}};
    for (const QString& name : kRows) {
        EXPECT_NE(table.find(name), nullptr) << name.toStdString();
        EXPECT_TRUE(isNotImplemented(call(table, name, enough))) << name.toStdString();
    }
    EXPECT_EQ(call(table, QStringLiteral("keychainRead"), QVariant()).errorValue().code, "bad_args");
    EXPECT_THROW(table.bindNow(QStringLiteral("keychainread"), [](const MacArguments&) { return ChannelReply::success(); }),
                 std::logic_error);
}

TEST(MacMethodTable, BackgroundWorkRunsOffTheMainThreadAndAnswersOnIt)
{
    MacMethodTable table;   // the real worker queue
    QThread* workThread = nullptr;
    table.bindBackground(QStringLiteral("installedApps"), [&workThread](MacArguments) {
        workThread = QThread::currentThread();
        return QVariant(QVariantList{QVariantMap{{"name", "Editor"}}});
    });
    table.bindBackground(QStringLiteral("appLocation"), [](MacArguments) -> QVariant { throw std::runtime_error("no disk"); });

    QThread* answerThread = nullptr;
    std::optional<ChannelReply> reply;
    table.dispatch(MethodCall{QStringLiteral("installedApps"), {}}, ChannelResult([&](ChannelReply r) {
                       answerThread = QThread::currentThread();
                       reply = std::move(r);
                   }));
    EXPECT_FALSE(reply.has_value());   // answered later, not inside the call
    ASSERT_TRUE(processEventsUntil([&] { return reply.has_value(); }));
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(answerThread, QThread::currentThread());
    EXPECT_EQ(reply->value().toList().first().toMap().value("name").toString(), "Editor");

    std::optional<ChannelReply> failed;
    table.dispatch(MethodCall{QStringLiteral("appLocation"), {}}, ChannelResult([&](ChannelReply r) { failed = std::move(r); }));
    ASSERT_TRUE(processEventsUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->errorValue().code, "handler_failed");
}

TEST(MacMethodTable, WorkWithItsOwnReplyMayAnswerLater)
{
    MacMethodTable table;
    std::optional<ChannelResult> held;
    table.bindWithReply(QStringLiteral("helperReinstall"), [&](const MacArguments&, ChannelResult r) { held = r; });
    std::optional<ChannelReply> reply;
    table.dispatch(MethodCall{QStringLiteral("helperReinstall"), {}}, ChannelResult([&](ChannelReply r) { reply = std::move(r); }));
    EXPECT_FALSE(reply.has_value());
    held->success(QVariantMap{{"ok", true}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->value().toMap().value("ok").toBool());
}

inline namespace native_mac_methods_test {
struct PluginTest : ::testing::Test, PluginFixture {};
}  // namespace native_mac_methods_test

TEST_F(PluginTest, RegistrationOpensTheFourChannelsAndBecomesTheSharedInstance)
{
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
    EXPECT_EQ(TarnwickMacosPlugin::shared(), plugin);
    EXPECT_EQ(plugin->view(), registrar.view());
    ASSERT_TRUE(plugin->notify() && plugin->autostart());
    EXPECT_EQ(plugin->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly).size(), 1);   // the SIGTERM watch
    EXPECT_EQ(registrar.delegates, std::vector<ApplicationLifecycleDelegate*>{plugin});
    // Each channel answers a method it knows; a channel nobody handles would answer "not implemented".
    for (const auto& [channel, method] : {std::pair{"tarnwick/uri", "ready"}, std::pair{"tarnwick/notify", "stopTaskbarFlash"},
                                          std::pair{"tarnwick/autostart", "query"}}) {
        MethodChannel app(QString::fromLatin1(channel), ChannelSide::app, &bus);
        EXPECT_NO_THROW(runTask(app.invokeMethod(QString::fromLatin1(method)))) << channel;
    }

    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &bus);
    try {
        runTask(mac.invokeMethod(QStringLiteral("keychainRead"), QVariantList{}));
        ADD_FAILURE() << "expected bad_args";
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "bad_args");
        EXPECT_EQ(e.error.message, "keychainRead: не те аргументы");
    }
    EXPECT_THROW(runTask(mac.invokeMethod(QStringLiteral("KeychainRead"), QVariantMap{{"key", "k"}})), ChannelNotImplemented);
    MethodChannel notify(QStringLiteral("tarnwick/notify"), ChannelSide::app, &bus);
    EXPECT_THROW(runTask(notify.invokeMethod(QStringLiteral("showToast"))), ChannelNotImplemented);

    registrar.dropView();
    EXPECT_EQ(TarnwickMacosPlugin::shared(), nullptr);
    // The channel outlives the plugin and still answers.
    EXPECT_THROW(runTask(mac.invokeMethod(QStringLiteral("hardwareInfo"))), ChannelNotImplemented);
    // A bridge that has gone away answers null.
    EXPECT_FALSE(runTask(notify.invokeMethod(QStringLiteral("ready"))).isValid());
}

TEST_F(PluginTest, OpenClaimsEveryUrlAndReopenSendsRelaunch)
{
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
    AppSideRecorder app(QStringLiteral("tarnwick/uri"), &bus);
    EXPECT_TRUE(plugin->handleOpen({QUrl(QStringLiteral("https://example.com/"))}));
    EXPECT_TRUE(plugin->handleOpen({QUrl(QStringLiteral("tarnwick://paid"))}));
    plugin->applicationReopened();

    runTask(app.channel().invokeMethod(QStringLiteral("ready")));
    ASSERT_TRUE(processEventsUntil([&] { return app.received.size() == 2; }));
    EXPECT_EQ(app.received, (QStringList{"paid", "relaunch"}));
}

TEST_F(PluginTest, SigtermBecomesAQuitRequestOnTheMainThread)
{
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
    const auto termWatches = [plugin] { return plugin->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly); };
    const QList<QSocketNotifier*> watch = termWatches();
    ASSERT_EQ(watch.size(), 1);
    plugin->installTermHandler();   // once per instance
    EXPECT_EQ(termWatches(), watch);

    ASSERT_EQ(::raise(SIGTERM), 0);   // the process lives on: the signal only leaves a note
    ASSERT_TRUE(processEventsUntil([&] { return quitRequests == 1; }));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&] { return quitRequests == 2; }));
    EXPECT_EQ(terminations, 0);
}
