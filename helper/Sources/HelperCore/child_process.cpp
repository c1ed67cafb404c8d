#include "HelperCore/child_process.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace helper {

namespace {

struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CStrings(const QStringList& items)
    {
        for (const QString& item : items)
            storage.push_back(item.toUtf8());
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void writeErrno(int fd, int error)
{
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::variant<Spawned, int> spawnChild(const SpawnSpec& spec)
{
    QStringList argvList;
    argvList << spec.executablePath << spec.arguments;
    CStrings argv(argvList);
    std::optional<CStrings> envp;
    if (spec.environment)
        envp.emplace(*spec.environment);
    const QByteArray path = QFile::encodeName(spec.executablePath);
    const QByteArray cwd = QFile::encodeName(spec.workingDirectory);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return errno;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(devNull);
        return e;
    }
    // The kernel hands a script to its interpreter as /dev/fd/N, so the
    // descriptor of a "#!" file must stay open across the exec.
    char head[2] = {};
    const bool script = spec.executableFd >= 0 && ::pread(spec.executableFd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
    const int out = spec.stdoutFd >= 0 ? spec.stdoutFd : devNull;
    const int err = spec.stderrFd >= 0 ? spec.stderrFd : devNull;
    char** environment = envp ? envp->pointers.data() : environ;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::close(report[0]);
        if (::dup2(devNull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            writeErrno(report[1], errno);
            ::_exit(127);
        }
        // Ignored or caught signals of the helper must not carry over to the child.
        for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cwd.isEmpty() && ::chdir(cwd.constData()) != 0) {
            writeErrno(report[1], errno);
            ::_exit(127);
        }
        // Nothing of the helper's (sockets, pipes of other runs) leaks into the child.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (script && ::fcntl(spec.executableFd, F_SETFD, 0) != 0) {
            writeErrno(report[1], errno);
            ::_exit(127);
        }
        if (spec.executableFd >= 0)
            ::fexecve(spec.executableFd, argv.pointers.data(), environment);
        else
            ::execve(path.constData(), argv.pointers.data(), environment);
        writeErrno(report[1], errno);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return childError;
    }
    Spawned spawned;
    spawned.pid = pid;
    spawned.pidfd = pidfdOpen(pid);
    return spawned;
}

std::optional<ChildEnd> reapChild(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return std::nullopt;
    ChildEnd end;
    if (WIFEXITED(status))
        end.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

int runQuick(const QStringList& argv, int limitMs)
{
    if (argv.isEmpty())
        return -1;
    SpawnSpec spec;
    spec.executablePath = argv.first();
    spec.arguments = argv.mid(1);
    const auto launched = spawnChild(spec);
    if (!std::holds_alternative<Spawned>(launched))
        return -1;
    const Spawned child = std::get<Spawned>(launched);
    auto waitEnd = [&](int ms) -> std::optional<ChildEnd> {
        if (child.pidfd >= 0) {
            pollfd p{child.pidfd, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, ms);
            } while (r < 0 && errno == EINTR);
        }
        return reapChild(child.pid);
    };
    std::optional<ChildEnd> end = waitEnd(limitMs);
    int result = -1;
    if (end) {
        result = end->code ? *end->code : end->signal.value_or(-1);
    } else {
        ::kill(child.pid, SIGTERM);
        if (!waitEnd(1000)) {
            ::kill(child.pid, SIGKILL);
            int status = 0;
            ::waitpid(child.pid, &status, 0);
        }
    }
    if (child.pidfd >= 0)
        ::close(child.pidfd);
    return result;
}

void runQuickInTurn(QObject* context, QList<QStringList> commands, int limitMs, std::function<void(QList<int>)> done)
{
    struct Turn {
        QPointer<QObject> context;
        QList<QStringList> commands;
        int limitMs = 0;
        std::function<void(QList<int>)> done;
        QList<int> codes;
    };
    auto turn = std::make_shared<Turn>(Turn{context, std::move(commands), limitMs, std::move(done), {}});
    // One command at a time; each ends by itself, fails to start or is killed at the limit.
    auto next = std::make_shared<std::function<void()>>();
    *next = [turn, next] {
        if (!turn->context) {
            *next = nullptr;
            return;
        }
        if (turn->codes.size() == turn->commands.size()) {
            *next = nullptr;   // breaks the cycle of the shared step
            if (turn->done)
                turn->done(turn->codes);
            return;
        }
        const QStringList argv = turn->commands.at(turn->codes.size());
        if (argv.isEmpty()) {
            turn->codes << -1;
            QTimer::singleShot(0, turn->context, *next);
            return;
        }
        auto* process = new QProcess(turn->context);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->setStandardInputFile(QProcess::nullDevice());
        auto ended = std::make_shared<bool>(false);
        auto finish = [turn, next, process, ended](int code) {
            if (*ended)
                return;
            *ended = true;
            process->deleteLater();
            turn->codes << code;
            QTimer::singleShot(0, turn->context, *next);
        };
        auto* limit = new QTimer(process);
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, process, [process, finish] {
            process->kill();
            process->waitForFinished(1000);
            finish(-1);
        });
        QObject::connect(process, &QProcess::finished, process, [finish](int code, QProcess::ExitStatus status) {
            finish(status == QProcess::NormalExit ? code : -1);
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(-1);
        });
        limit->start(turn->limitMs);
        process->start(argv.first(), argv.mid(1));
    };
    QTimer::singleShot(0, context, *next);
}

}  // namespace helper
