// TarnwickHelper: the privileged service that runs the proxy core for the
// window program's App and takes over the system DNS while a tunnel runs.
#include "HelperCore/code_signing.h"
#include "HelperCore/core_path.h"
#include "HelperCore/core_supervisor.h"
#include "HelperCore/dns_settings.h"
#include "HelperCore/dns_takeover.h"
#include "HelperCore/helper_log.h"
#include "HelperCore/helper_server.h"
#include "HelperCore/orphan_sweeper.h"
#include "HelperCore/system_authority.h"
#include "HelperCore/user_access.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace helper;

// The version stamp (version_stamp.cpp): the marker and the version, which the
// packaging step may rewrite. The self-upgrade reads a candidate's the same way.
extern "C" const char tarnwick_helper_version_stamp[];

namespace {

QString stampedVersion()
{
    return QString::fromLatin1(tarnwick_helper_version_stamp + sizeof("TWHELPER-SHORT-VERSION:") - 1);
}

struct Settings {
    QString helperVersion = stampedVersion();
    QString socketPath = QStringLiteral("/var/run/ru.tarnwick.mac.helper.sock");
    std::optional<QString> corePath;
    // This platform's own places: nothing of the macOS layout is created here.
    QString workDir = QStringLiteral("/var/lib/tarnwick/helper");
    std::optional<QString> logPath = QStringLiteral("/var/log/tarnwick/helper.log");
    std::optional<QString> clientRequirement;
    // The debugging switch that skips the peer check admits every user too.
    bool admitEveryUser = false;
    bool verifyCore = true;
    double orphanGrace = 20.0;
    bool dnsTakeoverEnabled = true;
    bool isRoot = ::getuid() == 0;
    // The resolver file the takeover edits. Given explicitly, it also lets an
    // unprivileged helper take over a file of its own (tests do so).
    QString resolverFile = QString::fromLatin1(SystemDnsSettings::defaultResolverPath);
    bool resolverFileGiven = false;
    QString releaseKeyPath = QString::fromLatin1(CodeSigning::defaultReleaseKeyPath);
    std::optional<QString> upgradeDirectory;
    std::optional<QString> upgradeSource;
    // Undo a DNS takeover left in the work folder and exit (the package's
    // removal runs this after stopping the service).
    bool restoreDnsOnly = false;
};

[[noreturn]] void badCommandLine(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

std::optional<double> cLocaleNumber(const char* text)
{
    std::string s(text);
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

Settings parseCommandLine(int argc, char** argv)
{
    Settings settings;
    settings.clientRequirement = QString::fromLatin1(CodeSigning::clientRequirement);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                badCommandLine(option + " needs a value");
            return QString::fromLocal8Bit(argv[++i]);
        };
        auto debugging = [&] {
            if (settings.isRoot)
                badCommandLine(option + " is refused when running as root");
        };
        if (option == "--socket") {
            settings.socketPath = value();
        } else if (option == "--core") {
            settings.corePath = value();
        } else if (option == "--workdir") {
            settings.workDir = value();
        } else if (option == "--log") {
            settings.logPath = value();
        } else if (option == "--no-log-file") {
            settings.logPath.reset();
        } else if (option == "--orphan-grace") {
            const QString text = value();
            if (const auto number = cLocaleNumber(text.toLocal8Bit().constData()))
                settings.orphanGrace = *number;
        } else if (option == "--no-dns-takeover") {
            settings.dnsTakeoverEnabled = false;
        } else if (option == "--insecure-skip-peer-check") {
            debugging();
            settings.clientRequirement.reset();
            settings.admitEveryUser = true;
        } else if (option == "--insecure-skip-core-check") {
            debugging();
            settings.verifyCore = false;
        } else if (option == "--client-requirement") {
            debugging();
            settings.clientRequirement = value();
        } else if (option == "--resolver-file") {
            settings.resolverFile = value();
            settings.resolverFileGiven = true;
        } else if (option == "--release-key") {
            debugging();
            settings.releaseKeyPath = value();
        } else if (option == "--upgrade-dir") {
            debugging();
            settings.upgradeDirectory = value();
        } else if (option == "--upgrade-from") {
            debugging();
            settings.upgradeSource = value();
        } else if (option == "--restore-dns") {
            settings.restoreDnsOnly = true;
        } else {
            badCommandLine("unknown flag " + option);
        }
    }
    return settings;
}

QString ownExecutablePath(const char* argv0)
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buffer))
        return QString::fromUtf8(buffer, n);
    return QString::fromLocal8Bit(argv0);
}

// SIGTERM and SIGINT arrive through a pipe, so their handling runs on the
// event loop like every other action of the helper.
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings = parseCommandLine(argc, argv);
    QCoreApplication app(argc, argv);

    // SIGTERM and SIGINT are caught before anything is cleaned up or the
    // socket opens: one that arrives during start-up waits in the pipe and
    // gets the orderly shutdown once the loop runs, instead of ending the
    // helper with its socket file left behind.
    const int signalPipeError = ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
    if (signalPipeError == 0) {
        for (int sig : {SIGTERM, SIGINT}) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(sig, &action, nullptr);
        }
    }

    const QString ownPath = ownExecutablePath(argv[0]);
    const QString executableDir = QFileInfo(QFileInfo(ownPath).canonicalFilePath()).absolutePath();
    const CorePath::Resolved core = CorePath::resolve(settings.corePath, executableDir, CorePath::isExecutableFile);
    const QString resolvedCore = core.path;

    HelperLog log(settings.logPath, 1'048'576);
    auto writeLog = [&log](const QString& text) { log.write(text); };
    const QString takeoverState = settings.workDir + QStringLiteral("/dns-takeover.json");
    if (settings.restoreDnsOnly) {
        if (!settings.isRoot && !settings.resolverFileGiven)
            return 0;   // an unprivileged helper never took over the system's resolver
        DnsTakeover(std::make_unique<SystemDnsSettings>(settings.resolverFile), takeoverState, DnsTakeover::defaultServers(),
                    writeLog)
            .recoverAtStartup();
        return 0;
    }
    log.write(QStringLiteral("TarnwickHelper %1 starting uid=%2 core=%3 from=%4")
                  .arg(settings.helperVersion, QString::number(::getuid()), resolvedCore,
                       CorePath::sourceText(core.source)));
    if (!CorePath::isExecutableFile(resolvedCore))
        log.write(QStringLiteral("proxy core missing: no program at %1 — the installed package came without one; a "
                                 "tarnwick-core signed with the release key goes there")
                      .arg(resolvedCore));

    CoreSupervisor::CoreCheck check;
    const QString releaseKey = settings.releaseKeyPath;
    if (settings.verifyCore) {
        check = [releaseKey](const QString& path, int fd) {
            return CodeSigning::verifyOpenFile(fd, path, QString::fromLatin1(CodeSigning::coreRequirement), releaseKey);
        };
    } else {
        check = [](const QString&, int) { return true; };
    }
    CoreSupervisor supervisor(resolvedCore, settings.workDir, check);

    HelperServer::Options options(settings.socketPath, settings.clientRequirement, settings.helperVersion);
    options.orphanGraceSeconds = settings.orphanGrace;
    options.executablePath = ownPath;
    options.releaseKeyPath = releaseKey;
    options.verifyUpgrade = [releaseKey](const QString& path) {
        return CodeSigning::verifyFile(path, QString::fromLatin1(CodeSigning::helperRequirement), releaseKey);
    };
    options.upgradeVersion = [](const QString& path) { return CodeSigning::shortVersion(path); };
    // Users are admitted by polkit (root always; an unprivileged helper's own
    // user too); a run left behind by a user who has gone may be stopped by another.
    if (settings.admitEveryUser)
        log.write(QStringLiteral("peer check off: every local user is admitted"));
    else
        options.admission = std::make_shared<UserAdmission>(std::make_shared<PolkitAuthority>(), static_cast<int>(::getuid()),
                                                            inFallbackGroup, writeLog);
    options.sessions = std::make_shared<LogindSessions>();
    if (settings.upgradeDirectory)
        options.upgradeDirectory = *settings.upgradeDirectory;
    if (settings.upgradeSource)
        options.upgradeSource = *settings.upgradeSource;
    std::shared_ptr<DnsTakeover> takeover;
    if (settings.dnsTakeoverEnabled && (settings.isRoot || settings.resolverFileGiven)) {
        takeover = std::make_shared<DnsTakeover>(std::make_unique<SystemDnsSettings>(settings.resolverFile),
                                                 takeoverState, DnsTakeover::defaultServers(),
                                                 writeLog);
        options.dnsTakeover = takeover;
    }
    HelperServer server(options, supervisor, resolvedCore, log);

    if (signalPipeError != 0) {
        log.write(QStringLiteral("cannot start: signal pipe: errno %1").arg(signalPipeError));
        return 1;
    }
    QSocketNotifier signalSource(signalPipe[0], QSocketNotifier::Read);
    bool shuttingDown = false;
    QObject::connect(&signalSource, &QSocketNotifier::activated, &app, [&] {
        unsigned char sig = 0;
        while (::read(signalPipe[0], &sig, 1) == 1) {
            log.write(QStringLiteral("signal %1: shutting down").arg(int(sig)));
            if (shuttingDown)
                continue;
            shuttingDown = true;
            server.shutdown([] { QCoreApplication::exit(0); });
        }
    });

    OrphanSweeper::sweep(resolvedCore, 3000, writeLog);
    if (takeover)
        takeover->recoverAtStartup();

    try {
        server.start();
    } catch (const HelperServer::StartError& failed) {
        log.write(QStringLiteral("cannot start: socket(\"%1\")").arg(failed.reason));
        return 1;
    }

    return app.exec();
}
