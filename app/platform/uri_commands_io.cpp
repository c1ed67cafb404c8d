#include "platform/uri_commands_io.h"

#include "core/shared_task.h"

namespace {

const QString kChannel = QStringLiteral("tarnwick/uri");
const QString kScheme = QStringLiteral("tarnwick://");

void raiseWindow()
{
    try {
        if (uriCommandRaiseWindow)
            uriCommandRaiseWindow();
    } catch (...) {
        // A window that does not come up must not keep the command from the controller.
    }
}

void deliver(const std::function<void(UriCommand)>& onCommand, UriCommand command, const LogSink& log)
{
    raiseWindow();
    if (!onCommand)
        return;
    try {
        onCommand(command);
    } catch (const std::exception& e) {
        emitLog(log, QStringLiteral("uri command %1 failed: %2").arg(uriCommandName(command), QString::fromUtf8(e.what())));
    } catch (...) {
        emitLog(log, QStringLiteral("uri command %1 failed").arg(uriCommandName(command)));
    }
}

QCoro::Task<> announceReady(MethodChannel channel)
{
    try {
        co_await channel.invokeMethod(QStringLiteral("ready"));
    } catch (const ChannelNotImplemented&) {
        // No native side (tests, the retention app): nothing is held back.
    } catch (const ChannelCallError&) {
    }
}

}  // namespace

std::function<void()> uriCommandRaiseWindow;

QString uriCommandName(UriCommand command)
{
    return command == UriCommand::paid ? QStringLiteral("paid") : QStringLiteral("show");
}

std::optional<UriCommand> uriCommandFromArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!argument.startsWith(kScheme, Qt::CaseSensitive))
            continue;
        QString rest = argument.mid(kScheme.size());
        while (!rest.isEmpty() && (rest.back() == QLatin1Char('/') || rest.back().isSpace()))
            rest.chop(1);
        return rest.toLower() == QLatin1String("paid") ? UriCommand::paid : UriCommand::show;
    }
    return std::nullopt;
}

void listenUriCommands(std::function<void(UriCommand)> onCommand, std::function<void()> onRelaunch,
                       std::function<void()> onShutdown, UriListenOptions options)
{
    (void)onRelaunch;
    MethodChannel channel(kChannel, ChannelSide::app, options.bus);
    channel.setMethodCallHandler([onCommand, onShutdown, shellAsksToQuit = options.shellAsksToQuit,
                                  log = options.log](const MethodCall& call, ChannelResult result) {
        result.success(QVariant());
        if (call.method == QLatin1String("paid")) {
            deliver(onCommand, UriCommand::paid, log);
        } else if (call.method == QLatin1String("show") || call.method == QLatin1String("relaunch")) {
            deliver(onCommand, UriCommand::show, log);
        } else if (call.method == QLatin1String("shutdown")) {
            bool runShutdown = true;
            try {
                runShutdown = !shellAsksToQuit || shellAsksToQuit();
            } catch (...) {
                runShutdown = true;   // when in doubt, let the app shut down properly
            }
            if (runShutdown && onShutdown) {
                try {
                    onShutdown();
                } catch (const std::exception& e) {
                    emitLog(log, QStringLiteral("shutdown failed: ") + QString::fromUtf8(e.what()));
                } catch (...) {
                    emitLog(log, QStringLiteral("shutdown failed"));
                }
            }
        }
    });
    startDetached(announceReady(channel), options.log, QStringLiteral("uri ready"));
}
