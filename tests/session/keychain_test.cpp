// App's real keychain storage over "tarnwick/mac" against the native end, on
// a private session bus with a Secret Service double (or without one).
#include "core/state_error.h"
#include "native/plugin_fixture.h"
#include "platform/mac/keychain_secure_storage.h"
#include "support/file_mode.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/session_double.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/keychain_rows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <QProcess>
#include <QStandardPaths>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusMetaType>
#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::PluginFixture;
using native_test::TestRegistrar;

inline namespace session_keychain_test {

const QString kDouble = QStringLiteral(TARNWICK_SESSION_DOUBLE);

struct KeychainTest : ::testing::Test, PluginFixture {
    TempFolder data;

    QString folder() const { return data.file(QStringLiteral("keychain")); }
    QString filePath() const { return folder() + QStringLiteral("/keychain.json"); }

    // One run of the window program: a plugin whose keychain looks for a
    // Secret Service on `busAddress` and falls back to the test's folder.
    void start(TestRegistrar& registrar, const QString& busAddress)
    {
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
        bindKeychainRows(*plugin, KeychainSettings{busAddress, folder()});
    }

    // The private file's items.
    QJsonObject fileItems() const
    {
        return QJsonDocument::fromJson(data.read(QStringLiteral("keychain/keychain.json"))).object().value(QStringLiteral("items")).toObject();
    }

    int fallbackLines() const
    {
        int n = 0;
        for (const QString& line : logLines)
            n += line.contains(QStringLiteral("no Secret Service")) ? 1 : 0;
        return n;
    }
};

QJsonArray itemsOf(SessionDouble& session)
{
    return session.expectOk(QStringLiteral("secrets items")).value(QStringLiteral("items")).toArray();
}

QJsonObject onlyItem(SessionDouble& session)
{
    const QJsonArray items = itemsOf(session);
    EXPECT_EQ(items.size(), 1);
    return items.first().toObject();
}

QByteArray secretOf(const QJsonObject& item)
{
    return QByteArray::fromBase64(item.value(QStringLiteral("secret")).toString().toLatin1());
}

// The message App's storage gives for a refused call.
QString refusal(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const StateError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

QString refusal(QCoro::Task<std::optional<QString>> task)
{
    try {
        runTask(std::move(task));
    } catch (const StateError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

}  // namespace session_keychain_test

TEST_F(KeychainTest, ItemsLiveInTheSecretServiceUnderTheServiceAndTheKey)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);

    EXPECT_EQ(runTask(storage.read(QStringLiteral("never"))), std::nullopt);
    runTask(storage.remove(QStringLiteral("never")));   // deleting an absent key is no error

    runTask(storage.write(QStringLiteral("session"), QStringLiteral("first")));
    const QJsonObject created = onlyItem(session);
    EXPECT_EQ(created.value(QStringLiteral("label")).toString(), "Tarnwick (session)");
    EXPECT_EQ(created.value(QStringLiteral("attributes")).toObject(),
              (QJsonObject{{"service", "ru.tarnwick.mac"}, {"account", "session"}}));

    runTask(storage.write(QStringLiteral("session"), QStringLiteral("второй")));
    const QJsonObject updated = onlyItem(session);
    EXPECT_EQ(updated.value(QStringLiteral("path")), created.value(QStringLiteral("path")));   // the same item, not a new one
    EXPECT_EQ(secretOf(updated), QStringLiteral("второй").toUtf8());
    EXPECT_EQ(runTask(storage.read(QStringLiteral("session"))), QStringLiteral("второй"));

    runTask(storage.write(QStringLiteral("empty"), QString()));
    const std::optional<QString> empty = runTask(storage.read(QStringLiteral("empty")));
    ASSERT_TRUE(empty.has_value());   // stored empty, not absent
    EXPECT_TRUE(empty->isEmpty());

    runTask(storage.remove(QStringLiteral("session")));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("session"))), std::nullopt);
    EXPECT_EQ(itemsOf(session).size(), 1);   // only "empty" is left
    EXPECT_FALSE(data.exists(QStringLiteral("keychain")));
    EXPECT_EQ(fallbackLines(), 0);
}

QStringList callsOf(SessionDouble& session)
{
    QStringList out;
    for (const QJsonValue& call : session.expectOk(QStringLiteral("secrets calls")).value(QStringLiteral("calls")).toArray())
        out.append(call.toString());
    return out;
}

TEST_F(KeychainTest, KnownItemsAreNotSearchedForAgainAndAnotherProgramsItemIsSeen)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);

    // A session commit writes keys that do not exist yet, then the app uses them.
    runTask(storage.write(QStringLiteral("a"), QStringLiteral("1")));
    runTask(storage.write(QStringLiteral("b"), QStringLiteral("2")));
    EXPECT_EQ(callsOf(session), (QStringList{"OpenSession", "SearchItems", "ReadAlias", "CreateItem", "SearchItems",
                                             "CreateItem"}));
    runTask(storage.write(QStringLiteral("a"), QStringLiteral("3")));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("a"))), QStringLiteral("3"));
    runTask(storage.remove(QStringLiteral("b")));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("b"))), std::nullopt);
    runTask(storage.remove(QStringLiteral("b")));
    runTask(storage.write(QStringLiteral("b"), QStringLiteral("4")));
    EXPECT_EQ(callsOf(session), (QStringList{"SetSecret", "GetSecret", "Delete", "CreateItem"}));
    EXPECT_EQ(itemsOf(session).size(), 2);

    // A key known to have no item, until another program adds one.
    EXPECT_EQ(runTask(storage.read(QStringLiteral("c"))), std::nullopt);
    session.expectOk(QStringLiteral(R"(secrets put {"label":"elsewhere","attributes":{"service":"ru.tarnwick.mac","account":"c"},"secret":"NQ=="})"));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("c"))), QStringLiteral("5"));
    runTask(storage.write(QStringLiteral("c"), QStringLiteral("6")));
    EXPECT_EQ(itemsOf(session).size(), 3);   // the other program's item, not a second one
    EXPECT_EQ(runTask(storage.read(QStringLiteral("c"))), QStringLiteral("6"));
}

TEST_F(KeychainTest, AWriteReplacesOnlyTheSecretOfAnItemSomeoneElseLabelled)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    // An item made earlier, renamed since by the user, whose secret is not valid UTF-8.
    session.expectOk(QStringLiteral(R"(secrets put {"label":"Tarnwick login","attributes":{"service":"ru.tarnwick.mac","account":"seed"},"secret":"/w=="})"));
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);

    EXPECT_EQ(runTask(storage.read(QStringLiteral("seed"))), QString(QChar(QChar::ReplacementCharacter)));
    runTask(storage.write(QStringLiteral("seed"), QStringLiteral("fresh")));
    const QJsonObject item = onlyItem(session);
    EXPECT_EQ(item.value(QStringLiteral("label")).toString(), "Tarnwick login");
    EXPECT_EQ(secretOf(item), "fresh");
}

TEST_F(KeychainTest, WithoutASecretServiceItemsGoToThePrivateFileAndMoveOnceOneAnswers)
{
    SessionDouble session(kDouble, {QStringLiteral("--no-secrets")});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);

    runTask(storage.write(QStringLiteral("token"), QStringLiteral("s3cret-token")));
    runTask(storage.write(QStringLiteral("other"), QStringLiteral("v2")));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("token"))), QStringLiteral("s3cret-token"));
    EXPECT_EQ(fileModeOf(folder()), 0700u);
    EXPECT_EQ(fileModeOf(filePath()), 0600u);
    EXPECT_EQ(fileItems(), (QJsonObject{{"token", "s3cret-token"}, {"other", "v2"}}));
    EXPECT_FALSE(data.exists(QStringLiteral("keychain/keychain.json.tmp")));
    ASSERT_EQ(fallbackLines(), 1);
    EXPECT_TRUE(logLines.join('\n').contains(filePath()));
    EXPECT_FALSE(logLines.join('\n').contains(QStringLiteral("s3cret")));

    // The choice is made once per run: a service that appears later is used by the next run.
    session.expectOk(QStringLiteral("secrets on"));
    runTask(storage.write(QStringLiteral("late"), QStringLiteral("v3")));
    EXPECT_EQ(itemsOf(session).size(), 0);
    EXPECT_EQ(fallbackLines(), 1);
    registrar.dropView();

    TestRegistrar second(&bus);
    start(second, session.address());
    // A carry-over that cannot write reports the write and keeps the file copy.
    session.expectOk(QStringLiteral("secrets locked on"));
    EXPECT_EQ(refusal(storage.read(QStringLiteral("token"))),
              "Keychain keychainRead failed: keychain_add The keyring's unlock was refused");
    EXPECT_TRUE(fileItems().contains(QStringLiteral("token")));
    session.expectOk(QStringLiteral("secrets locked off"));

    EXPECT_EQ(runTask(storage.read(QStringLiteral("token"))), QStringLiteral("s3cret-token"));
    const QJsonObject moved = onlyItem(session);
    EXPECT_EQ(moved.value(QStringLiteral("label")).toString(), "Tarnwick (token)");
    EXPECT_EQ(secretOf(moved), "s3cret-token");
    EXPECT_EQ(fileItems(), (QJsonObject{{"other", "v2"}, {"late", "v3"}}));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("token"))), QStringLiteral("s3cret-token"));

    // A delete clears the file copy too.
    runTask(storage.remove(QStringLiteral("late")));
    EXPECT_EQ(fileItems(), (QJsonObject{{"other", "v2"}}));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("late"))), std::nullopt);
    EXPECT_EQ(fallbackLines(), 1);
}

// App asks which keychain holds the items, to tell the user once that the
// session sits in the owner-only file: the file only where no Secret
// Service answers (a bus without one, or no bus at all), and never when
// there is no window program to ask.
TEST_F(KeychainTest, TheWindowProgramSaysWhetherItemsAreKeptInThePrivateFile)
{
    SessionDouble withSecrets(kDouble);
    SessionDouble withoutSecrets(kDouble, {QStringLiteral("--no-secrets")});
    ASSERT_TRUE(withSecrets.started()) << withSecrets.error().toStdString();
    ASSERT_TRUE(withoutSecrets.started()) << withoutSecrets.error().toStdString();
    const struct {
        const char* name;
        QString bus;
        bool inFile;
    } cases[] = {
        {"a Secret Service", withSecrets.address(), false},
        {"a bus without one", withoutSecrets.address(), true},
        {"no bus", QStringLiteral("unix:path=") + data.file(QStringLiteral("no-bus")), true},
    };
    for (const auto& c : cases) {
        TestRegistrar each(&bus);
        TarnwickMacosPlugin* plugin = TarnwickMacosPlugin::registerWithRegistrar(each, environment());
        bindKeychainRows(*plugin, KeychainSettings{c.bus, folder()});
        KeychainSecureStorage storage(&bus);
        EXPECT_EQ(runTask(storage.keptInFile()), c.inFile) << c.name;
        const QVariantMap place = runTask(MethodChannel(QStringLiteral("tarnwick/mac"), ChannelSide::app, &bus)
                                              .invokeMethod(QStringLiteral("keychainPlace"), QVariant()))
                                      .toMap();
        EXPECT_EQ(place.value(QStringLiteral("path")).toString(), c.inFile ? filePath() : QString()) << c.name;
        each.dropView();
    }
    ChannelBus nobody;
    KeychainSecureStorage storage(&nobody);
    EXPECT_FALSE(runTask(storage.keptInFile()));
}

TEST_F(KeychainTest, WithoutAnyBusTheFileServesAndADamagedFileIsNeverOverwritten)
{
    start(registrar, QStringLiteral("unix:path=") + data.file(QStringLiteral("no-bus")));
    KeychainSecureStorage storage(&bus);
    runTask(storage.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(runTask(storage.read(QStringLiteral("k"))), QStringLiteral("v"));
    EXPECT_EQ(fallbackLines(), 1);

    const QByteArray damaged = "{\"schema\":1,\"items\":[";
    data.write(QStringLiteral("keychain/keychain.json"), damaged);
    const QString notAKeychain = filePath() + QStringLiteral(" is not a keychain file");
    EXPECT_EQ(refusal(storage.read(QStringLiteral("k"))), "Keychain keychainRead failed: keychain_read " + notAKeychain);
    EXPECT_EQ(refusal(storage.write(QStringLiteral("k"), QStringLiteral("w"))),
              "Keychain keychainWrite failed: keychain_update " + notAKeychain);
    EXPECT_EQ(refusal(storage.remove(QStringLiteral("k"))), "Keychain keychainDelete failed: keychain_delete " + notAKeychain);
    EXPECT_EQ(data.read(QStringLiteral("keychain/keychain.json")), damaged);
}

TEST_F(KeychainTest, RefusalsReachAppWithTheOperationsCode)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);
    runTask(storage.write(QStringLiteral("k"), QStringLiteral("v")));

    session.expectOk(QStringLiteral("secrets refuse on"));
    const QString refused = QStringLiteral(" The secret store refused access");
    EXPECT_EQ(refusal(storage.read(QStringLiteral("k"))), "Keychain keychainRead failed: keychain_read" + refused);
    EXPECT_EQ(refusal(storage.write(QStringLiteral("k"), QStringLiteral("w"))), "Keychain keychainWrite failed: keychain_update" + refused);
    EXPECT_EQ(refusal(storage.remove(QStringLiteral("k"))), "Keychain keychainDelete failed: keychain_delete" + refused);
    session.expectOk(QStringLiteral("secrets refuse off"));

    session.expectOk(QStringLiteral("secrets locked on"));   // unlock prompts are dismissed
    EXPECT_EQ(refusal(storage.write(QStringLiteral("new"), QStringLiteral("v"))),
              "Keychain keychainWrite failed: keychain_add The keyring's unlock was refused");
    EXPECT_EQ(refusal(storage.read(QStringLiteral("k"))), "Keychain keychainRead failed: keychain_read OSStatus -128");

    // The status travels as the error's details.
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &bus);
    try {
        runTask(mac.invokeMethod(QStringLiteral("keychainDelete"), QVariantMap{{"key", "k"}}));
        ADD_FAILURE() << "expected a keychain error";
    } catch (const ChannelCallError& e) {
        EXPECT_EQ(e.error.code, "keychain_delete");
        EXPECT_EQ(e.error.details, QVariant(qint64(-128)));
    }
    EXPECT_EQ(secretOf(onlyItem(session)), "v");
}

// A locked keyring is asked to unlock once per operation; one that stays
// locked is its own failure (never "no item"), and once unlocked it serves.
TEST_F(KeychainTest, ALockedKeyringIsAskedOnceAndOneThatStaysLockedIsItsOwnFailure)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    KeychainSecureStorage storage(&bus);
    runTask(storage.write(QStringLiteral("k"), QStringLiteral("v")));
    session.expectOk(QStringLiteral("secrets locked on"));
    session.expectOk(QStringLiteral("secrets prompt dismiss"));
    const auto staysLocked = [](auto task) {
        try {
            runTask(std::move(task));
        } catch (const KeychainLocked&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_TRUE(staysLocked(storage.write(QStringLiteral("new"), QStringLiteral("v"))));
    EXPECT_TRUE(staysLocked(storage.read(QStringLiteral("k"))));
    EXPECT_TRUE(staysLocked(storage.remove(QStringLiteral("k"))));
    EXPECT_EQ(itemsOf(session).size(), 1);

    // The user unlocks at the prompt: the write that asked goes through.
    session.expectOk(QStringLiteral("secrets prompt accept"));
    runTask(storage.write(QStringLiteral("new"), QStringLiteral("w")));
    EXPECT_EQ(itemsOf(session).size(), 2);
    EXPECT_EQ(runTask(storage.read(QStringLiteral("new"))), QStringLiteral("w"));
}

TEST_F(KeychainTest, CallsRunOneAtATimeInArrivalOrderAndAPromptNeverHoldsTheMainThread)
{
    SessionDouble session(kDouble);
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    start(registrar, session.address());
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app, &bus);

    struct Answer {
        int index;
        QVariant value;
        QThread* thread;
    };
    std::vector<Answer> answers;
    const std::vector<std::pair<QString, QVariantMap>> calls = {
        {"keychainWrite", {{"key", "k"}, {"value", "1"}}}, {"keychainWrite", {{"key", "k"}, {"value", "2"}}},
        {"keychainRead", {{"key", "k"}}},                  {"keychainDelete", {{"key", "k"}}},
        {"keychainRead", {{"key", "k"}}},
    };
    for (int i = 0; i < int(calls.size()); ++i) {
        mac.invokeMethod(calls[i].first, calls[i].second, [&answers, i](ChannelReply reply) {
            answers.push_back({i, reply.value(), QThread::currentThread()});
        });
    }
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == calls.size(); }, std::chrono::seconds(10)));
    for (int i = 0; i < int(answers.size()); ++i) {
        EXPECT_EQ(answers[i].index, i);
        EXPECT_EQ(answers[i].thread, QThread::currentThread());
    }
    EXPECT_EQ(answers[2].value, QVariant(QStringLiteral("2")));
    EXPECT_FALSE(answers[4].value.isValid());

    // A read waits on an unlock prompt while main-thread calls keep being answered.
    runTask(mac.invokeMethod(QStringLiteral("keychainWrite"), QVariantMap{{"key", "k"}, {"value", "kept"}}));
    session.expectOk(QStringLiteral("secrets locked on"));
    session.expectOk(QStringLiteral("secrets prompt hold"));
    std::optional<ChannelReply> held;
    mac.invokeMethod(QStringLiteral("keychainRead"), QVariantMap{{"key", "k"}}, [&held](ChannelReply r) { held = std::move(r); });
    ASSERT_TRUE(processEventsUntil([&] { return session.command(QStringLiteral("secrets prompt hold")).value("held").toInt() == 1; }));
    const QVariant tunnel = runTask(mac.invokeMethod(QStringLiteral("tunnelActivity"), QVariantMap{{"active", false}}));
    EXPECT_EQ(tunnel, QVariant(false));
    EXPECT_FALSE(held.has_value());

    session.expectOk(QStringLiteral("secrets prompt accept"));
    ASSERT_TRUE(processEventsUntil([&] { return held.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(held->isSuccess()) << held->errorValue().message.toStdString();
    EXPECT_EQ(held->value(), QVariant(QStringLiteral("kept")));
}

TEST_F(KeychainTest, TheProgramsOwnBindingUsesTheSessionBusAndTheUsersDataFolder)
{
    SessionDouble session(kDouble, {QStringLiteral("--no-secrets")});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
    env.set("TARNWICK_HOME", data.path().toUtf8());
    TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
    KeychainSecureStorage storage(&bus);

    runTask(storage.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(data.exists(QStringLiteral(".local/share/Tarnwick/keychain/keychain.json")));
    registrar.dropView();

    session.expectOk(QStringLiteral("secrets on"));
    TestRegistrar second(&bus);
    TarnwickMacosPlugin::registerWithRegistrar(second, environment());
    EXPECT_EQ(runTask(storage.read(QStringLiteral("k"))), QStringLiteral("v"));
    EXPECT_EQ(itemsOf(session).size(), 1);
}

namespace {

// gnome-keyring serving the Secret Service on the test's private bus, with
// a login keyring of its own in the test's folder, unlocked with a
// throw-away password. Nothing when the daemon is not installed or does
// not come up; `why` then says so.
struct RealKeyring {
    QProcess daemon;
    QString why;

    RealKeyring(const QString& busAddress, const QString& home)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (program.isEmpty()) {
            why = QStringLiteral("gnome-keyring-daemon is not installed (tools/setup.sh installs gnome-keyring)");
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        daemon.setProcessEnvironment(env);
        daemon.start(program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!daemon.waitForStarted(5000)) {
            why = QStringLiteral("gnome-keyring-daemon did not start: ") + daemon.errorString();
            return;
        }
        daemon.write("test-keyring");
        daemon.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("real-keyring-probe"));
        const bool up = processEventsUntil([&] {
            return bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("real-keyring-probe"));
        if (!up)
            why = QStringLiteral("gnome-keyring-daemon did not take the Secret Service's name: ") +
                  QString::fromUtf8(daemon.readAllStandardError());
    }
    ~RealKeyring()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(3000))
            daemon.kill();
        daemon.waitForFinished(1000);
    }
    // Locks the login keyring, as a screen lock or a timeout does.
    bool lock(const QString& busAddress)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("real-keyring-lock"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                           QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("real-keyring-lock"));
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

}  // namespace

// The real keyring of a Linux desktop: what one run keeps, the next run (a
// new connection, a new plugin) reads back; a keyring that is locked and
// cannot be unlocked (no one to answer its prompt) is the locked failure,
// never a missing item.
TEST_F(KeychainTest, TheRealKeyringKeepsTheSessionAcrossRunsAndALockedOneSaysSo)
{
    SessionDouble session(kDouble, {QStringLiteral("--no-secrets"), QStringLiteral("--no-notifications")});
    ASSERT_TRUE(session.started()) << session.error().toStdString();
    RealKeyring keyring(session.address(), data.file(QStringLiteral("home")));
    if (!keyring.why.isEmpty())
        GTEST_SKIP() << keyring.why.toStdString();
    {
        TestRegistrar first(&bus);
        start(first, session.address());
        KeychainSecureStorage storage(&bus);
        runTask(storage.write(QStringLiteral("clientToken"), QStringLiteral("token-of-the-first-run")));
        first.dropView();
    }
    TestRegistrar second(&bus);
    start(second, session.address());
    KeychainSecureStorage storage(&bus);
    EXPECT_EQ(runTask(storage.read(QStringLiteral("clientToken"))), QStringLiteral("token-of-the-first-run"));
    EXPECT_EQ(fallbackLines(), 0) << "nothing went to the file";
    EXPECT_FALSE(data.exists(QStringLiteral("keychain/keychain.json")));

    ASSERT_TRUE(keyring.lock(session.address()));
    bool locked = false;
    QString other;
    try {
        runTask(storage.write(QStringLiteral("clientToken"), QStringLiteral("token-of-the-second-run")));
    } catch (const KeychainLocked&) {
        locked = true;
    } catch (const StateError& e) {
        other = e.message();
    }
    EXPECT_TRUE(locked) << other.toStdString();
}
