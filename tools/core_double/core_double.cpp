#include "core_double.h"

#include "failure_lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void onUnixSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Only an async-signal-safe write here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

QByteArray readBehaviourText(const QString& workDir, QString* source)
{
    const QByteArray env = qgetenv(kBehaviourEnv);
    if (!env.trimmed().isEmpty()) {
        if (env.trimmed().startsWith('{')) {
            *source = QString::fromLatin1(kBehaviourEnv);
            return env;
        }
        *source = QString::fromLocal8Bit(env);
        QFile f(*source);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    *source = QDir(workDir).filePath(QString::fromLatin1(kBehaviourFile));
    QFile f(*source);
    if (!f.exists())
        return {};
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

CoreDouble::CoreDouble(RunOptions options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    uptime_.start();
}

CoreDouble::~CoreDouble()
{
    // The inbounds refer to the book and the outbounds: end them first.
    qDeleteAll(inbounds_);
    inbounds_.clear();
    api_.reset();
}

std::optional<int> CoreDouble::start()
{
    // A mistake in the script is the test author's: say so plainly on stderr.
    QString behaviourSource;
    const QByteArray behaviourText = readBehaviourText(options_.workDir, &behaviourSource);
    QString error;
    const auto behaviour = parseBehaviour(behaviourText, &error);
    if (!behaviour) {
        std::fprintf(stderr, "core double: bad behaviour script %s: %s\n", qPrintable(behaviourSource), qPrintable(error));
        return 2;
    }
    behaviour_ = *behaviour;

    QFile configFile(options_.configPath);
    if (!configFile.open(QIODevice::ReadOnly)) {
        log_.always(CoreLog::Level::fatal, QStringLiteral("read config at %1: open %1: no such file or directory").arg(options_.configPath));
        return 1;
    }
    const auto config = parseDoubleConfig(configFile.readAll(), &error);
    if (!config) {
        log_.always(CoreLog::Level::fatal, QStringLiteral("decode config at %1: %2").arg(options_.configPath, error));
        return 1;
    }
    config_ = *config;
    log_ = CoreLog(config_.logLevel, config_.logTimestamp, config_.logDisabled);
    outbounds_ = std::make_unique<Outbounds>(config_.outbounds, behaviour_);

    if (behaviour_.refuseStart) {
        if (!behaviour_.refuseKind.isEmpty())
            writeKind(behaviour_.refuseKind);
        else
            log_.always(CoreLog::Level::fatal, behaviour_.refuseLine.isEmpty()
                                                   ? QStringLiteral("start service: initialize router: start refused")
                                                   : behaviour_.refuseLine);
        return behaviour_.refuseExitCode;
    }

    installSignalHandling();
    // Fork before any socket is open, so the child holds the pipes and nothing else.
    if (behaviour_.holdPipesMs)
        holdPipesInChild(*behaviour_.holdPipesMs);

    scheduleScript();
    if (behaviour_.startDelayMs > 0) {
        QTimer::singleShot(behaviour_.startDelayMs, this, [this] {
            if (auto code = openServices())
                exitNow(*code);
        });
        return std::nullopt;
    }
    return openServices();
}

std::optional<int> CoreDouble::openServices()
{
    QString error;
    if (config_.controllerPort != 0) {
        api_ = std::make_unique<ControlApi>(config_, *outbounds_, book_, behaviour_, log_);
        if (!api_->listen(&error)) {
            log_.always(CoreLog::Level::fatal, QStringLiteral("start service: start clash-api: ") + error);
            return 1;
        }
        log_.line(CoreLog::Level::info, QStringLiteral("clash-api: restful api listening at %1:%2")
                                            .arg(config_.controllerHost)
                                            .arg(config_.controllerPort));
    }
    for (InboundInfo in : config_.inbounds) {
        if (in.type == QLatin1String("tun")) {
            if (!behaviour_.tunStandIn) {
                log_.line(CoreLog::Level::warn, QStringLiteral("inbound/tun[%1]: tun is not available in the core double, skipped").arg(in.tag));
                continue;
            }
            in.type = QStringLiteral("mixed");
            in.listen = QStringLiteral("127.0.0.1");
            in.port = *behaviour_.tunStandIn;
            in.users.clear();
        }
        auto* inbound = new MixedInbound(in, config_.routeFinal, *outbounds_, book_, behaviour_, log_);
        inbounds_.append(inbound);
        if (!inbound->listen(&error)) {
            log_.always(CoreLog::Level::fatal, QStringLiteral("start service: start inbound/%1[%2]: %3").arg(in.type, in.tag, error));
            return 1;
        }
        log_.line(CoreLog::Level::info, QStringLiteral("inbound/%1[%2]: tcp server started at %3:%4")
                                            .arg(in.type, in.tag, in.listen)
                                            .arg(in.port));
    }

    connect(&trafficTimer_, &QTimer::timeout, this, [this] {
        const auto [up, down] = book_.takeDelta();
        if (api_)
            api_->sendTraffic(up, down);
    });
    trafficTimer_.start(behaviour_.trafficIntervalMs);
    connect(&statTimer_, &QTimer::timeout, this, [this] { log_.always(CoreLog::Level::info, book_.takeStatText()); });
    statTimer_.start(behaviour_.statIntervalMs);

    log_.line(CoreLog::Level::info, QStringLiteral("sing-box started (%1s)").arg(uptime_.elapsed() / 1000.0, 0, 'f', 2));
    return std::nullopt;
}

void CoreDouble::scheduleScript()
{
    for (const ScriptedLine& line : std::as_const(behaviour_.lines)) {
        QTimer::singleShot(line.afterMs, this, [this, line] {
            if (!line.kind.isEmpty())
                writeKind(line.kind);
            if (!line.text.isEmpty())
                log_.always(CoreLog::levelOf(line.level).value_or(CoreLog::Level::info), line.text);
        });
    }
    if (behaviour_.exitAfterMs) {
        QTimer::singleShot(*behaviour_.exitAfterMs, this, [this] {
            if (!behaviour_.exitKind.isEmpty())
                writeKind(behaviour_.exitKind);
            if (behaviour_.exitSignal) {
                log_.always(CoreLog::Level::error, QStringLiteral("core double: ending by signal %1").arg(*behaviour_.exitSignal));
                std::signal(*behaviour_.exitSignal, SIG_DFL);
                std::fflush(nullptr);
                ::raise(*behaviour_.exitSignal);
                return;
            }
            exitNow(behaviour_.exitCode);
        });
    }
}

void CoreDouble::writeKind(const QString& kind)
{
    for (const FailureLine& line : failureLinesFor(kind)) {
        if (line.level.isEmpty())
            log_.raw(line.text, line.toStderr);
        else
            log_.always(CoreLog::levelOf(line.level).value_or(CoreLog::Level::error), line.text);
    }
}

void CoreDouble::exitNow(int code)
{
    std::fflush(nullptr);
    QCoreApplication::exit(code);
}

void CoreDouble::installSignalHandling()
{
    if (behaviour_.ignoreSigterm) {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, &CoreDouble::onSignal);
    struct sigaction action {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (!behaviour_.ignoreSigterm)
        sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void CoreDouble::onSignal()
{
    char byte = 0;
    if (::read(gSignalPipe[0], &byte, 1) != 1)
        return;
    log_.line(CoreLog::Level::info, QStringLiteral("sing-box closing"));
    qDeleteAll(inbounds_);
    inbounds_.clear();
    api_.reset();
    log_.line(CoreLog::Level::info, QStringLiteral("sing-box closed"));
    exitNow(0);
}

void CoreDouble::holdPipesInChild(int ms)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child only sleeps with the inherited output pipes open; nothing
        // but async-signal-safe calls after fork.
        std::signal(SIGTERM, SIG_DFL);
        struct timespec left {ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
        while (::nanosleep(&left, &left) != 0) {
        }
        ::_exit(0);
    }
    if (pid > 0)
        log_.always(CoreLog::Level::info, QStringLiteral("core double: child pid=%1 holds the output pipes for %2ms").arg(pid).arg(ms));
    else
        log_.always(CoreLog::Level::error, QStringLiteral("core double: fork failed, no child holds the pipes"));
}
