// Where no password store answers, the session is kept in the owner-only
// file: the whole window says so once (over a started controller that asks
// the window program through the keychain port, as the program does), the
// system check lists it as a fact, and a later run does not say it again.
#include "shell/tool_pages_fixture.h"

#include "platform/mac/keychain_secure_storage.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "ui/app.h"
#include "ui/screens/system_check_screen.h"
#include "ui/widgets/route_stack.h"

#include <QPointer>

#include <gtest/gtest.h>

inline namespace shell_keychain_file_notice_test {

struct KeychainFileNotice : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    ChannelBus bus;
    FakeNativeSide mac{QStringLiteral("tarnwick/mac"), &bus};
    bool inFile = true;
    int asked = 0;

    KeychainFileNotice()
    {
        mac.answerWith(QStringLiteral("keychainPlace"), [this](const QVariant&) {
            ++asked;
            const QString path = inFile ? QStringLiteral("/home/u/.local/share/Tarnwick/keychain/keychain.json") : QString();
            return ChannelReply::success(QVariantMap{{QStringLiteral("file"), inFile}, {QStringLiteral("path"), path}});
        });
    }

    ControllerHarness::Options options(std::optional<QString> settings = std::nullopt)
    {
        ControllerHarness::Options o;
        o.settings = std::move(settings);
        o.ports = [this](AppControllerPorts& ports) {
            ports.keychainInFilePort = [this]() -> QCoro::Task<bool> {
                KeychainSecureStorage keychain(&bus);
                co_return co_await keychain.keptInFile();
            };
        };
        return o;
    }
};

// The window of one run: the root view shown, then the controller started.
struct WindowRun {
    ControllerHarness h;
    QWidget window;
    TarnwickApp* app;

    explicit WindowRun(ControllerHarness::Options options) : h(std::move(options))
    {
        app = new TarnwickApp(h.controller(), &window);
        window.resize(1100, 720);
        app->resize(window.size());
        window.show();
        h.run(h->init());
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            processEventsUntil([] { return false; }, std::chrono::milliseconds(5));
            h.drain();
        }
    }
    QWidget* message() const
    {
        MessageHost* host = MessageHost::of(app->findChild<RouteStack*>());
        return host ? host->current() : nullptr;
    }
    QString messageKey() const { return message() ? message()->objectName() : QString(); }
    // The value of the system check's storage fact; none when the row is absent.
    std::optional<QString> storageFact()
    {
        auto* page = new SystemCheckScreen(h.controller(), &window);
        page->resize(900, 1400);
        page->show();
        settle();
        auto* row = page->findChild<QWidget*>(QStringLiteral("sys_fact_keychain"));
        std::optional<QString> value;
        if (row)
            value = row->findChild<TextLabel*>(QStringLiteral("sys_fact_value"))->text();
        delete page;
        return value;
    }
};

}  // namespace shell_keychain_file_notice_test

TEST_F(KeychainFileNotice, TheWindowSaysOnceThatTheSessionIsInAFileAndTheSystemCheckListsIt)
{
    std::optional<Json> stored;
    {
        WindowRun run(options());
        ASSERT_TRUE(processEventsUntil([&] { return run.h->keychainInFile(); }));
        run.settle();
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(run.messageKey(), QStringLiteral("keychain_in_file"));
        const QString said = run.message()->findChild<TextLabel*>(QStringLiteral("snack_bar_text"))->text();
        EXPECT_EQ(said, run.h->strings().get(QStringLiteral("keychain_in_file")));
        EXPECT_TRUE(said.contains(QStringLiteral("Tarnwick")));

        // Later changes, and the window hidden and shown again, keep the one notice.
        const QPointer<QWidget> first = run.message();
        run.h->markNoticesSeen();
        run.window.hide();
        run.window.show();
        run.settle();
        EXPECT_EQ(run.message(), first.data());

        EXPECT_EQ(run.storageFact(), run.h->strings().get(QStringLiteral("sys_check_keychain_file")));
        stored = run.h.storedSettings();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->value("keychainFileTold", false), true);
    }

    // The next run still keeps the session in the file: it lists the fact
    // but says nothing in the window.
    WindowRun next(options(QString::fromStdString(stored->dump())));
    ASSERT_TRUE(processEventsUntil([&] { return next.h->keychainInFile(); }));
    next.settle();
    EXPECT_NE(next.messageKey(), QStringLiteral("keychain_in_file"));
    EXPECT_TRUE(next.storageFact().has_value());
}

TEST_F(KeychainFileNotice, APasswordStoreGivesNoNoticeNoFactAndNoStoredMark)
{
    inFile = false;
    WindowRun run(options());
    ASSERT_TRUE(processEventsUntil([&] { return asked == 1; }));
    run.settle();
    EXPECT_FALSE(run.h->keychainInFile());
    EXPECT_NE(run.messageKey(), QStringLiteral("keychain_in_file"));
    EXPECT_EQ(run.storageFact(), std::nullopt);
    const std::optional<Json> stored = run.h.storedSettings();
    EXPECT_FALSE(stored && stored->contains("keychainFileTold"));
}
