// A stand-in for libApp.so in the window program's process tests. It plays
// App's side of "tarnwick/uri" and writes what happens, one line per event,
// to the file named by TARNWICK_TEST_APP_LOG:
//   "args <json list>"     the entry's arguments
//   "host <class>"         the widget it was given
//   "ready-answered"       the native side answered "ready"
//   "<event>"              an event the native side sent (paid, show, relaunch, shutdown)
//   "complete-sent"        it answered the shutdown with "shutdownComplete"
// TARNWICK_TEST_APP_READY=0 keeps it from saying "ready". With
// TARNWICK_TEST_APP_HOLD set to a path, it answers "shutdown" only once that
// file exists. With TARNWICK_TEST_APP_MINIMIZE set to a path, it minimises
// the window (as its title bar's button does) once that file exists, and
// writes "minimized".
#include "runtime/method_channel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWidget>

namespace {

void record(const QByteArray& line)
{
    QFile log(qEnvironmentVariable("TARNWICK_TEST_APP_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

MethodChannel& uriChannel()
{
    static MethodChannel channel(QStringLiteral("tarnwick/uri"), ChannelSide::app);
    return channel;
}

void completeShutdown()
{
    uriChannel().invokeMethod(QStringLiteral("shutdownComplete"), QVariant(), [](ChannelReply) {});
    record("complete-sent");
}

void completeWhenReleased(const QString& path)
{
    if (QFile::exists(path)) {
        completeShutdown();
        return;
    }
    QTimer::singleShot(10, [path] { completeWhenReleased(path); });
}

void minimizeWhenAsked(const QString& path, QWidget* window)
{
    if (QFile::exists(path)) {
        window->showMinimized();
        record("minimized");
        return;
    }
    QTimer::singleShot(10, window, [path, window] { minimizeWhenAsked(path, window); });
}

}  // namespace

extern "C" int tarnwick_app_main(int argc, const char* const* argv, QWidget* host)
{
    QJsonArray arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    record("args " + QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    record("host " + QByteArray(host ? host->metaObject()->className() : "none"));

    uriChannel().setMethodCallHandler([](const MethodCall& call, ChannelResult result) {
        result.success();
        record(call.method.toUtf8());
        if (call.method != QLatin1String("shutdown"))
            return;
        const QString hold = qEnvironmentVariable("TARNWICK_TEST_APP_HOLD");
        if (hold.isEmpty())
            completeShutdown();
        else
            completeWhenReleased(hold);
    });
    if (const QString minimize = qEnvironmentVariable("TARNWICK_TEST_APP_MINIMIZE"); !minimize.isEmpty() && host)
        minimizeWhenAsked(minimize, host->window());
    if (qEnvironmentVariable("TARNWICK_TEST_APP_READY") != QLatin1String("0")) {
        uriChannel().invokeMethod(QStringLiteral("ready"), QVariant(), [](ChannelReply) { record("ready-answered"); });
    }
    return 0;
}
