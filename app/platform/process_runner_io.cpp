#include "platform/process_runner_io.h"

#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>

namespace {

// Tools that exist only on macOS; everything else is run as named.
const QStringList kMacOnlyTools = {
    QStringLiteral("/usr/bin/osascript"), QStringLiteral("/usr/bin/hdiutil"),
    QStringLiteral("/usr/bin/ditto"),     QStringLiteral("/usr/bin/xattr"),
    QStringLiteral("/usr/sbin/scutil"),   QStringLiteral("/usr/bin/dscacheutil"),
};

const QString kMacOpen = QStringLiteral("/usr/bin/open");

QString parentFolderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Settles once: the child finished, failed to start, or ran out of time.
class Settle : public QObject {
    Q_OBJECT
public:
    enum class How { pending, finished, failedToStart, timedOut };
    How how = How::pending;
    bool started = false;

    void to(How h)
    {
        if (how != How::pending)
            return;
        how = h;
        emit settled();
    }

signals:
    void settled();
};

void releaseWhenDone(QProcess* process)
{
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            process->deleteLater();
    });
}

QCoro::Task<ProcessOutcome> runCommand(TimerFactory timers, HostCommand command, Millis limit, ProcessOptions options)
{
    ProcessOutcome outcome;
    // Not parented: a child left running past its limit keeps its QProcess
    // until it exits.
    auto* process = new QProcess;
    process->setProgram(command.program);
    process->setArguments(command.args);
    if (!options.workingDirectory.isEmpty())
        process->setWorkingDirectory(options.workingDirectory);
    if (options.discardOutput) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }

    // Released through the loop: the coroutine ends inside the settled()
    // emission, and a sender must not be deleted in the middle of it.
    std::shared_ptr<Settle> settle(new Settle, [](Settle* p) { p->deleteLater(); });
    Settle* s = settle.get();
    QObject::connect(process, &QProcess::started, s, [s, process, input = options.input]() {
        s->started = true;
        if (!input.isEmpty())
            process->write(input);
        process->closeWriteChannel();
    });
    QObject::connect(process, &QProcess::finished, s, [s]() { s->to(Settle::How::finished); });
    QObject::connect(process, &QProcess::errorOccurred, s, [s](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            s->to(Settle::How::failedToStart);
    });
    auto limitTimer = timers(limit, [s]() { s->to(Settle::How::timedOut); });

    process->start();
    if (settle->how == Settle::How::pending)
        co_await qCoro(s, &Settle::settled);
    limitTimer.reset();

    switch (settle->how) {
    case Settle::How::failedToStart:
        outcome.error = process->errorString();
        process->deleteLater();
        co_return outcome;
    case Settle::How::finished:
        outcome.started = true;
        outcome.crashed = process->exitStatus() == QProcess::CrashExit;
        outcome.exitCode = process->exitCode();
        if (!options.discardOutput) {
            outcome.output = process->readAllStandardOutput();
            outcome.errorOutput = process->readAllStandardError();
        }
        process->deleteLater();
        co_return outcome;
    case Settle::How::timedOut:
    case Settle::How::pending:
        break;
    }

    // The child may be running before the loop has heard it start (a busy
    // machine, a short limit): the start is read now, without waiting.
    if (process->state() == QProcess::Starting)
        process->waitForStarted(0);
    outcome.started = settle->started || process->state() == QProcess::Running;
    outcome.timedOut = true;
    if (!options.discardOutput) {
        outcome.output = process->readAllStandardOutput();
        outcome.errorOutput = process->readAllStandardError();
    }
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        releaseWhenDone(process);
        if (!options.leaveRunningOnTimeout)
            process->kill();
    }
    co_return outcome;
}

}  // namespace

std::variant<HostCommand, QString> hostCommandFor(const QString& program, const QStringList& args)
{
#ifdef Q_OS_MACOS
    return HostCommand{program, args};
#else
    if (program == kMacOpen) {
        // The two shapes of "open" that have a plain freedesktop equivalent:
        // open one operand, and reveal a file (shown as its folder).
        if (args.size() == 1 && !args.first().startsWith(QLatin1Char('-')))
            return HostCommand{QStringLiteral("xdg-open"), args};
        if (args.size() == 2 && args.first() == QLatin1String("-R") && args.at(1).startsWith(QLatin1Char('/')))
            return HostCommand{QStringLiteral("xdg-open"), {parentFolderOf(args.at(1))}};
        return QStringLiteral("%1 %2 is not available on this system")
            .arg(program, args.isEmpty() ? QString() : args.first())
            .trimmed();
    }
    if (kMacOnlyTools.contains(program))
        return QStringLiteral("%1 is not available on this system").arg(program);
    return HostCommand{program, args};
#endif
}

ProcessRunnerIo::ProcessRunnerIo(TimerFactory timers, QHash<QString, QString> programOverrides)
    : timers_(std::move(timers)), programOverrides_(std::move(programOverrides))
{
}

QCoro::Task<ProcessOutcome> ProcessRunnerIo::run(QString program, QStringList args, Millis limit,
                                                 ProcessOptions options)
{
    // Everything this call needs from the runner is copied before the first
    // wait: the runner may be gone when the child exits.
    TimerFactory timers = timers_;
    HostCommand command{program, args};
    try {
        if (const auto it = programOverrides_.constFind(program); it != programOverrides_.constEnd()) {
            command.program = it.value();
        } else {
            auto host = hostCommandFor(program, args);
            if (const QString* why = std::get_if<QString>(&host)) {
                ProcessOutcome refused;
                refused.error = *why;
                co_return refused;
            }
            command = std::get<HostCommand>(std::move(host));
            if (!command.program.contains(QLatin1Char('/'))
                && QStandardPaths::findExecutable(command.program).isEmpty()) {
                ProcessOutcome refused;
                refused.error = QStringLiteral("%1 is not installed; %2 cannot run on this system")
                                    .arg(command.program, program);
                co_return refused;
            }
        }
    } catch (const std::exception& e) {
        ProcessOutcome failed;
        failed.error = QString::fromUtf8(e.what());
        co_return failed;
    }
    co_return co_await runCommand(std::move(timers), std::move(command), limit, std::move(options));
}

std::shared_ptr<ProcessRunner> defaultProcessRunner()
{
    static const std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunnerIo>();
    return runner;
}

#include "process_runner_io.moc"
