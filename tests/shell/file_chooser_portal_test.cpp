// The support composer's attach button against a file chooser portal on a
// private session bus (tools/session_double), wired as the program wires it:
// the portal is asked with the main window as the dialog's parent, the file
// chosen there goes through the composer's usual checks, and without a
// portal (or with one that fails) the toolkit's dialog opens as a child of
// the window. The choice of dialog is said once in the app log.
#include "platform/app_window_io.h"
#include "platform/file_dialog_setup.h"
#include "platform/image_pick.h"
#include "platform/wayland_export.h"
#include "platform/file_save_io.h"
#include "ui/screens/support_file_dialog.h"
#include "ui/screens/support_screen.h"
#include "ui/state/app_controller.h"

#include "support/controller_harness.h"
#include "support/run_task.h"
#include "support/session_double.h"
#include "support/temp_folder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#if TARNWICK_HAS_WAYLAND
#include <wayland-client.h>

#include "xdg-foreign-unstable-v2-client.h"

#include <cstring>
#endif

inline namespace shell_file_chooser_portal_test {

const QString kSessionDoubleProgram = QStringLiteral(TARNWICK_SESSION_DOUBLE);

QByteArray pngOfSize(qsizetype size)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    b.append(QByteArray(size - 8, 'p'));
    return b;
}

struct FileChooserPortalTest : ::testing::Test {
    SessionDouble session{kSessionDoubleProgram, {QStringLiteral("--no-secrets"), QStringLiteral("--no-notifications"),
                                    QStringLiteral("--file-chooser")}};
    QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    std::unique_ptr<ControllerHarness> h = std::make_unique<ControllerHarness>();
    TempFolder folder;
    // The main window with the support tab in it, as the program entry
    // installs it: the window port knows the window from its host widget.
    std::unique_ptr<QWidget> window;
    SupportScreen* screen = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(session.started()) << session.error().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
        forgetFileDialogKind();
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Tarnwick"));
        auto* host = new QWidget(window.get());
        auto* layout = new QVBoxLayout(host);
        SupportScreenEnv env;
        env.timers = h->clock.timerFactory();
        env.uptime = h->clock.uptime();
        env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
        screen = new SupportScreen(h->controller(), SupportFileSaver::platform(), env);
        layout->addWidget(screen);
        (new QVBoxLayout(window.get()))->addWidget(host);
        installAppWindow(host);
        window->resize(900, 640);
        window->show();
    }

    void TearDown() override
    {
        screen = nullptr;
        window.reset();
        drainPostedEvents();
        forgetFileDialogKind();
        if (oldBus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
        h.reset();
    }

    void pressAttach()
    {
        auto* button = screen->findChild<QAbstractButton*>(QStringLiteral("support_attach_button"));
        ASSERT_TRUE(button);
        button->click();
    }

    QJsonArray calls() { return session.expectOk(QStringLiteral("portal calls")).value(QStringLiteral("calls")).toArray(); }

    // Waits until the portal has been asked `n` times in all and the attach
    // step has ended with `note` (none: with one chip).
    bool askedAndSettled(int n, const std::optional<QString>& note)
    {
        const SupportScreenState& state = screen->state();
        return processEventsUntil([&] { return calls().size() >= n; }) && processEventsUntil([&] {
                   return note ? state.note() && state.note()->key == note : state.attachments().size() == 1;
               });
    }

    QFileDialog* shownDialog() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

    QStringList choiceLines() const { return h->logTextsStartingWith(QStringLiteral("file dialogs: ")); }
};

#if TARNWICK_HAS_WAYLAND
// Whether the compositor holds an export under the portal's parent
// "wayland:<handle>", asked the way the portal's dialog asks: by importing
// the handle on a connection of its own. The compositor answers the import
// of a handle no export holds with "destroyed". None: the compositor cannot
// import.
std::optional<bool> compositorHoldsExport(const QString& parent)
{
    if (!parent.startsWith(QLatin1String("wayland:")))
        return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return std::nullopt;
    zxdg_importer_v2* importer = nullptr;
    static const wl_registry_listener listener{
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            if (std::strcmp(interface, zxdg_importer_v2_interface.name) == 0)
                *static_cast<zxdg_importer_v2**>(data) =
                    static_cast<zxdg_importer_v2*>(wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &importer);
    wl_display_roundtrip(display);
    std::optional<bool> holds;
    if (importer) {
        bool destroyed = false;
        static const zxdg_imported_v2_listener importedListener{
            [](void* data, zxdg_imported_v2*) { *static_cast<bool*>(data) = true; }};
        zxdg_imported_v2* imported =
            zxdg_importer_v2_import_toplevel(importer, parent.mid(8).toLatin1().constData());
        zxdg_imported_v2_add_listener(imported, &importedListener, &destroyed);
        if (wl_display_roundtrip(display) >= 0)
            holds = !destroyed;
        zxdg_imported_v2_destroy(imported);
        zxdg_importer_v2_destroy(importer);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return holds;
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

const char* const kNeedsWayland =
    "needs a Wayland compositor (shell.FileChooserPortalUnderSway and shell.FileChooserPortalUnderWeston run it)";

bool exposed(QWidget* window)
{
    return processEventsUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

// What the compositor does with an export of `window`: empty when it
// exports it, else why not.
QString exportFailure(QWidget* window)
{
    const WaylandWindowExport probe(window->windowHandle());
    return probe.failure();
}
#endif

}  // namespace shell_file_chooser_portal_test

// The file the user picks in the portal's dialog reaches the composer after
// the checks of every attach; one the checks refuse leaves a note and no
// chip. The portal is asked with the window as parent, the attach title and
// filters, in the pictures folder, modal to the window.
TEST_F(FileChooserPortalTest, TheAttachButtonAsksThePortalAndThePickedFileIsChecked)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> note;   // none: attached
    };
    const Case cases[] = {
        {"shot.png", pngOfSize(64), std::nullopt},
        // Named a picture, bytes of no accepted kind.
        {"notes.png", QByteArray("\x00\xff\xfe\x01\x7f\x00\x10\x80", 8).repeated(8), QStringLiteral("support_attach_bad_type")},
        {"huge.png", pngOfSize(9 * 1'048'576), QStringLiteral("support_attach_too_large")},
    };
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.write(QString::fromLatin1(c.name), c.bytes);
        session.expectOk(QStringLiteral("portal choose ") + path);
        pressAttach();
        ASSERT_TRUE(askedAndSettled(++asked, c.note));
        EXPECT_EQ(shownDialog(), nullptr) << "no toolkit dialog beside the portal's";
        if (c.note) {
            ASSERT_TRUE(screen->state().note());
            EXPECT_EQ(screen->state().note()->key, c.note);
            EXPECT_TRUE(screen->state().attachments().isEmpty());
        } else {
            EXPECT_FALSE(screen->state().note());
            ASSERT_EQ(screen->state().attachments().size(), 1);
            EXPECT_EQ(screen->state().attachments()[0]->name, c.name);
            EXPECT_EQ(screen->state().attachments()[0]->bytes, c.bytes);
            screen->state().removePending(0);
        }
    }

    const QJsonObject call = calls().first().toObject();
    EXPECT_EQ(call.value("method"), "OpenFile");
    EXPECT_EQ(call.value("parent_window"), portalParentWindow(window->windowHandle()));
    EXPECT_EQ(call.value("title"), h->controller().strings().get(QStringLiteral("support_attach")));
    EXPECT_EQ(call.value("modal"), true);
    EXPECT_EQ(call.value("multiple"), false);
    EXPECT_EQ(call.value("current_folder"), supportFileStartFolder());
    const QJsonArray filters = call.value("filters").toArray();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toArray()[0], "PNG, JPEG, WebP, PDF, DOCX, XLSX, TXT, MP4");
    EXPECT_EQ(filters[0].toArray()[1].toArray().first(), "*.[pP][nN][gG]");
    EXPECT_EQ(filters[0].toArray()[1].toArray().size(), 10);
    // Every file, labelled in the UI language without the toolkit's pattern list.
    const QString everyLabel = h->controller().language() == AppLanguage::ru ? "Все файлы" : "All Files";
    EXPECT_EQ(filters[1].toArray(), (QJsonArray{everyLabel, QJsonArray{"*"}}))
        << QJsonDocument(filters).toJson(QJsonDocument::Compact).toStdString();

    // Said once, however many dialogs open.
    EXPECT_EQ(choiceLines(), QStringList{"file dialogs: the desktop's file chooser portal (version 4)"});
}

// While the portal's dialog is open the app goes on: its event loop runs,
// a second press opens no second dialog, and a cancel there adds nothing
// and says nothing (the next pick is the only chip).
TEST_F(FileChooserPortalTest, TheAppRunsOnWhileThePortalAsksAndACancelAddsNothing)
{
    session.expectOk(QStringLiteral("portal choose hold"));
    pressAttach();
    ASSERT_TRUE(processEventsUntil([&] { return calls().size() == 1; }));
    pressAttach();   // the portal's dialog leaves the window's input open
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(processEventsUntil([&] { return ran; }));
    EXPECT_TRUE(screen->state().attachments().isEmpty());
    EXPECT_EQ(calls().size(), 1) << "a second press while the dialog is open asks nothing";

    session.expectOk(QStringLiteral("portal choose cancel"));
    EXPECT_EQ(session.expectOk(QStringLiteral("portal release")).value("released"), 1);
    session.expectOk(QStringLiteral("portal choose ") + folder.write(QStringLiteral("shot.png"), pngOfSize(64)));
    // A press counts again once the cancel has reached the app: until then
    // it is the first dialog's and asks nothing.
    ASSERT_TRUE(processEventsUntil([&] {
        if (calls().size() == 1)
            pressAttach();
        return calls().size() == 2;
    }));
    ASSERT_TRUE(askedAndSettled(2, std::nullopt));
    EXPECT_EQ(screen->state().attachments()[0]->name, "shot.png");
    EXPECT_FALSE(screen->state().note());
    EXPECT_EQ(shownDialog(), nullptr);
}

// Without a portal on the bus, or with one that fails the call, the
// toolkit's dialog opens: a child window of the main window, modal to it
// alone. A portal that failed is not asked again.
TEST_F(FileChooserPortalTest, WithoutAWorkingPortalTheToolkitDialogBelongsToTheWindow)
{
    struct Case {
        const char* command;
        const char* said;
    };
    const Case cases[] = {
        {"portal off", "file dialogs: the toolkit's own (no file chooser portal on the session bus)"},
        {"portal fail the chooser crashed", "file dialogs: the file chooser portal failed "
                                            "(org.freedesktop.portal.Error.Failed: the chooser crashed); "
                                            "the toolkit's own from now on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        forgetFileDialogKind();
        session.expectOk(QString::fromLatin1(c.command));
        const int before = int(calls().size());
        for (int round = 0; round < 2; ++round) {
            // Pressed again until the dialog shows: the last pick ends a turn
            // or two after its dialog has gone (a press before that does nothing).
            QFileDialog* dialog = nullptr;
            ASSERT_TRUE(processEventsUntil([&] {
                if ((dialog = shownDialog()) == nullptr)
                    pressAttach();
                return dialog != nullptr;
            }));
            EXPECT_EQ(dialog->parentWidget(), window.get());
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
            dialog->reject();
            ASSERT_TRUE(processEventsUntil([&] { return shownDialog() == nullptr; }));
            drainPostedEvents();
        }
        EXPECT_LE(calls().size(), before + 1) << "a failed portal is asked once";
        EXPECT_TRUE(choiceLines().contains(QString::fromUtf8(c.said))) << choiceLines().join('\n').toStdString();
        session.expectOk(QStringLiteral("portal fail off"));
        session.expectOk(QStringLiteral("portal on"));
    }
}

// The chat's save dialog asks the portal's SaveFile with the suggested name
// in the downloads folder, and the path chosen there is where the file goes.
TEST_F(FileChooserPortalTest, TheSaveDialogAsksThePortalWithTheSuggestedName)
{
    const QString target = folder.file(QStringLiteral("saved.pdf"));
    session.expectOk(QStringLiteral("portal choose ") + target);
    auto chosen = supportSaveDialog([] { return AppLanguage::en; })(QStringLiteral("report.pdf"));
    EXPECT_EQ(runTask(std::move(chosen)), std::optional<QString>(target));
    const QJsonObject call = calls().first().toObject();
    EXPECT_EQ(call.value("method"), "SaveFile");
    EXPECT_EQ(call.value("parent_window"), portalParentWindow(window->windowHandle()));
    EXPECT_EQ(call.value("title"), "Save file");
    EXPECT_EQ(call.value("current_name"), "report.pdf");
    EXPECT_EQ(call.value("current_folder"), saveStartFolder());
    EXPECT_EQ(call.value("modal"), true);
}

#if TARNWICK_HAS_WAYLAND
// On Wayland the portal's dialog is a child of the window through an export
// of the window's surface: the portal is asked with "wayland:<handle>", the
// compositor holds that export while the dialog is open and no longer once
// it has answered, and the next dialog gets an export of its own. Nothing
// about the parent is said in the log.
TEST_F(FileChooserPortalTest, OnWaylandTheParentIsAnExportOfTheWindowWhileTheDialogIsOpen)
{
    if (!onWayland())
        GTEST_SKIP() << kNeedsWayland;
    ASSERT_TRUE(exposed(window.get()));
    if (const QString failure = exportFailure(window.get()); !failure.isEmpty())
        GTEST_SKIP() << "this compositor cannot export the window (" << failure.toStdString()
                     << "); shell.FileChooserPortalUnderSway runs this case where it can";
    for (const char* name : {"first.png", "second.png"}) {
        SCOPED_TRACE(name);
        const int before = int(calls().size());
        session.expectOk(QStringLiteral("portal choose hold"));
        pressAttach();
        ASSERT_TRUE(processEventsUntil([&] { return calls().size() == before + 1; }));
        const QString parent = calls().last().toObject().value("parent_window").toString();
        ASSERT_TRUE(parent.startsWith("wayland:") && parent.size() > 8) << parent.toStdString();
        EXPECT_EQ(compositorHoldsExport(parent), std::optional<bool>(true)) << "the export lives while the dialog is open";

        session.expectOk(QStringLiteral("portal choose ") + folder.write(QString::fromLatin1(name), pngOfSize(64)));
        EXPECT_EQ(session.expectOk(QStringLiteral("portal release")).value("released"), 1);
        ASSERT_TRUE(askedAndSettled(before + 1, std::nullopt));
        EXPECT_EQ(screen->state().attachments()[0]->name, name);
        screen->state().removePending(0);
        EXPECT_EQ(compositorHoldsExport(parent), std::optional<bool>(false)) << "withdrawn once the dialog answered";
    }
    EXPECT_EQ(choiceLines(), QStringList{"file dialogs: the desktop's file chooser portal (version 4)"});
}

// Where the compositor cannot export the window (weston has no exporter) the
// portal's dialog has no parent and is still the portal's, and why is said
// once in the app log however many dialogs open.
TEST_F(FileChooserPortalTest, OnWaylandWithoutAnExporterTheDialogHasNoParentAndSaysSoOnce)
{
    if (!onWayland())
        GTEST_SKIP() << kNeedsWayland;
    ASSERT_TRUE(exposed(window.get()));
    const QString failure = exportFailure(window.get());
    if (failure.isEmpty())
        GTEST_SKIP() << "this compositor exports the window; shell.FileChooserPortalUnderWeston runs this case "
                        "where it cannot";
    for (const char* name : {"first.png", "second.png"}) {
        SCOPED_TRACE(name);
        session.expectOk(QStringLiteral("portal choose ") + folder.write(QString::fromLatin1(name), pngOfSize(64)));
        const int before = int(calls().size());
        pressAttach();
        ASSERT_TRUE(askedAndSettled(before + 1, std::nullopt));
        EXPECT_EQ(screen->state().attachments()[0]->name, name);
        screen->state().removePending(0);
        EXPECT_EQ(calls().last().toObject().value("parent_window").toString(), QString());
    }
    EXPECT_EQ(choiceLines(), (QStringList{"file dialogs: the desktop's file chooser portal (version 4)",
                                          "file dialogs: the portal's dialog has no parent window (" + failure + ")"}));
}

// The window may close while the portal's dialog is open: the export goes
// with the window's surface, the answer still arrives, and the program's
// connection to the compositor stays good for the next window.
TEST_F(FileChooserPortalTest, OnWaylandTheWindowMayGoWhileThePortalAsks)
{
    if (!onWayland())
        GTEST_SKIP() << kNeedsWayland;
    ASSERT_TRUE(exposed(window.get()));
    const QString failure = exportFailure(window.get());
    const QString target = folder.file(QStringLiteral("saved.pdf"));
    session.expectOk(QStringLiteral("portal choose hold"));
    auto chosen = supportSaveDialog([] { return AppLanguage::en; })(QStringLiteral("report.pdf"));
    ASSERT_TRUE(processEventsUntil([&] { return calls().size() == 1; }));
    const QString parent = calls().last().toObject().value("parent_window").toString();
    screen = nullptr;
    window.reset();
    drainPostedEvents();
    if (!parent.isEmpty()) {
        EXPECT_TRUE(processEventsUntil([&] { return compositorHoldsExport(parent) == false; }))
            << "the export goes with the window";
    }

    session.expectOk(QStringLiteral("portal choose ") + target);
    EXPECT_EQ(session.expectOk(QStringLiteral("portal release")).value("released"), 1);
    EXPECT_EQ(runTask(std::move(chosen)), std::optional<QString>(target));

    QWidget next;
    next.resize(320, 200);
    next.show();
    ASSERT_TRUE(exposed(&next));
    EXPECT_EQ(exportFailure(&next), failure) << "the connection answers as before";
}
#endif
