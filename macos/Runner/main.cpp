// The window program's entry: one program per user, the main window with
// App inside it, and the application's delegate for every quit request.
#include "Runner/app_delegate.h"
#include "Runner/command_line.h"
#include "Runner/instance_link.h"
#include "Runner/main_window.h"
#include "Runner/scheme_registration.h"
#include "Runner/window_return.h"
#include "tarnwick/native_settings.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/native_log.h"
#include "tarnwick_macos/native_paths.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <fcntl.h>

using namespace tarnwick_macos;

namespace {

// A standard descriptor the program was started without is put on the null
// device before anything opens a file: otherwise the toolkit's first file
// would take number 2 and every standard-error line would be written into
// it. The start-up log then finds a discarded standard error and opens
// "native.log" in its place.
void occupyClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    occupyClosedStandardDescriptors();

    // The arguments as the process got them: QApplication removes the ones it
    // understands from argv, and App must see them all.
    QStringList processArguments;
    for (int i = 0; i < argc; ++i)
        processArguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList arguments = processArguments.mid(1);

    // Answered before any window or display is needed. The version is the
    // bundle's, as the package and every update stamp it.
    const QString version = BundleInfo::text(BundleInfo::mainBundleFolder(), QStringLiteral("CFBundleShortVersionString"))
                                .value_or(QStringLiteral("(version unknown)"));
    if (const auto answer = CommandLine::answer(arguments, version)) {
        std::fputs(answer->out.toLocal8Bit().constData(), stdout);
        std::fputs(answer->err.toLocal8Bit().constData(), stderr);
        return answer->exitCode;
    }

    // Read before the toolkit starts: its X11 plugin takes the startup id
    // out of the environment.
    const QString launchToken = !qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN")
                                    ? qEnvironmentVariable("XDG_ACTIVATION_TOKEN")
                                    : qEnvironmentVariable("DESKTOP_STARTUP_ID");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    // The installed menu entry's name ("ru.tarnwick.mac.desktop"): the
    // Wayland app id, by which the desktop finds the entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("ru.tarnwick.mac"));
    QApplication::setWindowIcon(programIcon(BundleInfo::mainBundleFolder()));

    const auto socketPath = InstanceLink::defaultSocketPath();
    if (auto handover = InstanceLink::handoverFor(arguments); handover && socketPath) {
        // The launcher's token lets the running program raise its window
        // where the window system allows it only with one: Wayland's
        // activation token (which some launchers give only as the startup
        // id), or on X11 the desktop's startup id, whose launch time the
        // window manager weighs the activation against.
        handover->activationToken = launchToken;
        if (InstanceLink::handToRunning(*socketPath, *handover))
            return 0;
    }

    AppDelegate delegate;
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());

    MainWindow window(processArguments);
    window.startUp();

    InstanceLink link;
    if (InstanceLink::servesLaunches(arguments)) {
        // The launch's token, kept for the reopen or link open that follows
        // it in the same hand-over.
        auto token = std::make_shared<QString>();
        QObject::connect(&link, &InstanceLink::activationTokenReceived, &window,
                         [token](const QString& received) { *token = received; });
        // A link brings the window back as a reopen does (App then shows or
        // raises it itself when the link asks for that).
        QObject::connect(&link, &InstanceLink::openRequested, &delegate, [&delegate, &window, token](const QList<QUrl>& urls) {
            delegate.openUrls(urls);
            window_return::bringBack(&window, std::exchange(*token, QString()));
        });
        QObject::connect(&link, &InstanceLink::reopenRequested, &window,
                         [&delegate, &window, token] { delegate.reopen(&window, std::exchange(*token, QString())); });
        if (!socketPath || !link.listen(*socketPath))
            writeNativeLogLine(QStringLiteral("instance link: not listening"));
        if (!SchemeRegistration::registerHandler(NativePaths::registeredProgram(QString::fromUtf8(native_settings::kInstallFolder))))
            writeNativeLogLine(QStringLiteral("link handler: not registered"));
    }

    window.show();
    return QApplication::exec();
}
