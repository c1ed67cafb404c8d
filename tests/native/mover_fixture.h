// Temporary program bundles and install folders for the location, move and
// relaunch tests: a bundle is a folder with bundle-info.json and its program.
#pragma once

#include "plugin_fixture.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/app_mover.h"
#include "tarnwick_macos/app_mover_rows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace native_test {

struct BundleSpec {
    QString identifier = QStringLiteral("ru.tarnwick.mac");
    QString executable = QStringLiteral("Tarnwick");
    bool withProgram = true;
    // The program's content; empty: a small shell script.
    QByteArray program;
};

// Writes a bundle at `folder` (absolute) and returns the folder.
inline QString makeBundle(const QString& folder, const BundleSpec& spec = {})
{
    QDir().mkpath(folder);
    QFile info(folder + QStringLiteral("/bundle-info.json"));
    info.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray json = "{";
    if (!spec.identifier.isEmpty())
        json += "\"CFBundleIdentifier\": \"" + spec.identifier.toUtf8() + "\", ";
    json += "\"CFBundleExecutable\": \"" + spec.executable.toUtf8() + "\"}";
    info.write(json);
    info.close();
    if (spec.withProgram) {
        const QString program = folder + QLatin1Char('/') + spec.executable;
        QFile file(program);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(spec.program.isEmpty() ? QByteArray("#!/bin/sh\nexit 0\n") : spec.program);
        file.close();
        ::chmod(QFile::encodeName(program).constData(), 0755);
    }
    return folder;
}

// Runs the event loop until `done` holds or five seconds pass (work on real
// worker threads and real child processes answers within milliseconds).
template <typename Predicate>
bool pumpUntil(Predicate done)
{
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Clicks the button with `text` on the first modal box that shows up; its
// icon goes to `icon` when one is given.
inline void clickWhenShown(const QString& text, QMessageBox::Icon* icon = nullptr)
{
    auto* poll = new QTimer;
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text, icon] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (icon)
            *icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text)
                button->click();
        poll->deleteLater();
    });
    poll->start();
}

// The id of a process that has already ended: a relaunch waiting for it goes on at once.
inline pid_t finishedPid()
{
    QProcess done;
    done.start(QStringLiteral("/bin/true"));
    done.waitForStarted();
    const pid_t pid = pid_t(done.processId());
    done.waitForFinished();
    return pid;
}

// Makes a folder unwritable for this process while it lives: permission bits
// for a user, the immutable flag for root (whom permission bits do not stop).
class Unwritable {
public:
    explicit Unwritable(const QString& folder) : path_(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.constData(), 0555) == 0;
            return;
        }
        setImmutable(true);
    }
    ~Unwritable()
    {
        if (::geteuid() != 0)
            ::chmod(path_.constData(), 0755);
        else if (ok_)
            setImmutable(false);
    }
    bool ok() const { return ok_; }

private:
    void setImmutable(bool on)
    {
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
        }
        ::close(fd);
    }
    QByteArray path_;
    bool ok_ = false;
};

// Settings that keep every path inside `temp`: the running bundle in
// "src/tarnwick", the install folder "opt/tarnwick", a mount table that
// holds only the root file system, removable media under "media/".
inline tarnwick_macos::AppMoverSettings moverSettings(const TempFolder& temp)
{
    tarnwick_macos::AppMoverSettings s;
    s.bundle = temp.file(QStringLiteral("src/tarnwick"));
    s.destination = temp.file(QStringLiteral("opt/tarnwick"));
    s.volumePrefixes = {temp.file(QStringLiteral("media")) + QLatin1Char('/'),
                        temp.file(QStringLiteral("run/media")) + QLatin1Char('/')};
    s.mountInfo = temp.write(QStringLiteral("mountinfo"), "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
    s.privileged = true;
    s.pid = ::getpid();
    QDir().mkpath(temp.file(QStringLiteral("opt")));
    return s;
}

}  // namespace native_test
