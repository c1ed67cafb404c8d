// A real child process the test owns: started with posix_spawn, so this test
// alone reaps it (kill() ends it and collects it at once).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class SpawnedProcess {
public:
    SpawnedProcess(const QString& program, const QStringList& args)
    {
        std::vector<std::string> storage{program.toStdString()};
        for (const QString& a : args)
            storage.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~SpawnedProcess() { kill(); }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    qint64 pid() const { return pid_; }
    bool running()
    {
        if (pid_ <= 0 || reaped_)
            return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == 0)
            return true;
        reaped_ = true;
        return false;
    }
    // Sends SIGKILL and collects the child, so its id is gone when this returns.
    void kill()
    {
        if (pid_ <= 0 || reaped_)
            return;
        ::kill(pid_, SIGKILL);
        reap();
    }
    void reap()
    {
        if (pid_ > 0 && !reaped_)
            ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};
