#include "tarnwick_macos/tarnwick_macos_plugin.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

QPointer<TarnwickMacosPlugin> sharedPlugin;

// SIGTERM is turned into a byte on a pipe that the main thread watches: the
// handler itself may do nothing but write.
int termPipe[2] = {-1, -1};

void onTermSignal(int)
{
    const int saved = errno;
    const char byte = 't';
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &byte, 1);
    errno = saved;
}

bool openTermPipe()
{
    if (termPipe[0] >= 0)
        return true;
    return ::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

}  // namespace

TarnwickMacosPlugin* TarnwickMacosPlugin::registerWithRegistrar(PluginRegistrar& registrar, PluginEnvironment environment)
{
    auto* plugin = new TarnwickMacosPlugin(std::move(environment), registrar.view());
    ChannelBus* messenger = registrar.messenger();

    MethodChannel mac(QString::fromLatin1(kMacMethodChannelName), ChannelSide::native, messenger);
    QPointer<TarnwickMacosPlugin> weak(plugin);
    mac.setMethodCallHandler([weak](const MethodCall& call, ChannelResult result) {
        if (weak)
            weak->handle(call, result);
        else
            result.notImplemented();
    });

    plugin->notify_ = new NotifyBridge(MethodChannel(QString::fromLatin1(kNotifyChannelName), ChannelSide::native, messenger), plugin);
    plugin->uri_ = new UriBridge(MethodChannel(QString::fromLatin1(kUriChannelName), ChannelSide::native, messenger),
                                 plugin->environment_.delay, plugin->environment_.terminate, plugin);
    plugin->autostart_ =
        new AutostartBridge(MethodChannel(QString::fromLatin1(kAutostartChannelName), ChannelSide::native, messenger), plugin);

    registrar.addApplicationDelegate(plugin);
    sharedPlugin = plugin;
    plugin->installTermHandler();
    bindMacRows(*plugin);
    return plugin;
}

TarnwickMacosPlugin* TarnwickMacosPlugin::shared()
{
    return sharedPlugin.data();
}

TarnwickMacosPlugin::TarnwickMacosPlugin(PluginEnvironment environment, QWidget* view)
    : QObject(view), environment_(std::move(environment)), view_(view), methods_(environment_.background)
{
}

TarnwickMacosPlugin::~TarnwickMacosPlugin() = default;

void TarnwickMacosPlugin::installTermHandler()
{
    if (termSource_)
        return;
    if (!openTermPipe()) {
        environment_.log(QStringLiteral("term handler: pipe failed: errno %1").arg(errno));
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTermSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);

    termSource_ = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, this);
    connect(termSource_, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        while (::read(termPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (environment_.requestQuit)
            environment_.requestQuit();
    });
}

void TarnwickMacosPlugin::handle(const MethodCall& call, ChannelResult result)
{
    methods_.dispatch(call, std::move(result));
}

bool TarnwickMacosPlugin::handleOpen(const QList<QUrl>& urls)
{
    if (uri_)
        uri_->open(urls);
    return true;
}

void TarnwickMacosPlugin::applicationReopened()
{
    if (uri_)
        uri_->post(QStringLiteral("relaunch"));
}

TerminateReply TarnwickMacosPlugin::applicationShouldTerminate()
{
    return uri_ ? uri_->terminateRequested() : TerminateReply::now;
}

ChannelReply TarnwickMacosPlugin::badArgs(const MethodCall& call)
{
    return MacMethodTable::badArgs(call.method);
}

}  // namespace tarnwick_macos
