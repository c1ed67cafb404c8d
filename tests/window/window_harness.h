// Runs the real window program for a test: a private bundle (a copy of the
// program, the test library as libApp.so, bundle-info.json), a private home
// folder, and the event file the test library writes.
#pragma once

#include "support/temp_folder.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

namespace window_test {

class WindowBundle {
public:
    explicit WindowBundle(bool withApp = true);

    QString bundle() const { return temp_.file(QStringLiteral("bundle")); }
    QString program() const { return bundle() + QStringLiteral("/Tarnwick"); }
    QString home() const { return temp_.file(QStringLiteral("home")); }
    QString file(const QString& relative) const { return temp_.file(relative); }
    QByteArray read(const QString& relative) const { return temp_.read(relative); }
    QString write(const QString& relative, const QByteArray& content) const { return temp_.write(relative, content); }

    // The test library's event lines so far.
    QStringList events() const;
    // Spins the event loop until `event` is among the events.
    bool waitForEvent(const QString& event, int timeoutMs = 10'000) const;

    // The environment of a run: offscreen, the private home, the event file
    // and `extra` ("NAME=value").
    QProcessEnvironment environment(const QStringList& extra = {}) const;

private:
    TempFolder temp_;
};

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QByteArray err;
};

class WindowProcess {
public:
    enum class Stderr { pipe, nullDevice, closed, file };
    WindowProcess(const WindowBundle& bundle, QStringList arguments, QStringList extraEnv = {}, Stderr err = Stderr::pipe,
                  QString errFile = QString());
    ~WindowProcess();

    qint64 pid() const { return pid_; }
    bool running() const { return process_.state() == QProcess::Running; }
    // SIGTERM, once the program catches it: sent earlier, while the window is
    // still starting, it would end the program the default way.
    void terminate();
    Outcome waitForExit(int timeoutMs = 10'000);
    QByteArray standardError() { return process_.readAllStandardError(); }

private:
    QProcess process_;
    qint64 pid_ = 0;
};

// A launch that is expected to hand over to a running program and end.
Outcome runToEnd(const WindowBundle& bundle, const QStringList& arguments, int timeoutMs = 10'000);

}  // namespace window_test
