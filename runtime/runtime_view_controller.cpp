#include "runtime/runtime_view_controller.h"

#include "runtime/app_entry.h"
#include "runtime/app_lifecycle.h"
#include "runtime/method_channel.h"

#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace {

void writeError(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

}  // namespace

class RuntimeViewController::Registrar final : public PluginRegistrar {
public:
    explicit Registrar(RuntimeViewController* owner) : owner_(owner) {}
    ChannelBus* messenger() override { return owner_->bus(); }
    QWidget* view() override { return owner_; }
    void addApplicationDelegate(ApplicationLifecycleDelegate* delegate) override
    {
        if (auto* app = RuntimeAppDelegate::current())
            app->addApplicationLifecycleDelegate(delegate);
    }

private:
    RuntimeViewController* owner_;
};

RuntimeViewController::RuntimeViewController(RuntimeProject project, ChannelBus* bus, QWidget* parent)
    : QWidget(parent), project_(std::move(project)), bus_(bus)
{
}

RuntimeViewController::~RuntimeViewController() = default;

ChannelBus* RuntimeViewController::bus() const
{
    return bus_ ? bus_.data() : ChannelBus::instance();
}

PluginRegistrar& RuntimeViewController::registrarForPlugin(const QString& pluginClassName)
{
    auto& slot = registrars_[pluginClassName];
    if (!slot)
        slot = std::make_unique<Registrar>(this);
    return *slot;
}

RuntimeViewController::RunOutcome RuntimeViewController::run()
{
    if (outcome_)
        return *outcome_;
    const QString path = project_.appLibraryPath();
    // Loaded already by the start-up check in a normal start; dlopen then
    // hands back the same library.
    void* handle = path.isEmpty() ? nullptr : ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        const char* error = path.isEmpty() ? nullptr : ::dlerror();
        writeError(QStringLiteral("runtime: App not loaded: ") + (error ? QString::fromLocal8Bit(error) : QStringLiteral("no library")));
        outcome_ = RunOutcome::noLibrary;
        return *outcome_;
    }
    // Through the handle: another library of the process may carry the same name.
    auto entry = reinterpret_cast<TarnwickAppMain>(::dlsym(handle, kAppEntrySymbol));
    if (!entry) {
        writeError(QStringLiteral("runtime: App has no entry ") + QLatin1String(kAppEntrySymbol));
        outcome_ = RunOutcome::noEntry;
        return *outcome_;
    }
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(project_.entrypointArguments().size()));
    std::vector<const char*> argv;
    for (const QString& argument : project_.entrypointArguments()) {
        storage.push_back(argument.toLocal8Bit());   // the bytes the process was given
        argv.push_back(storage.back().constData());
    }
    argv.push_back(nullptr);
    const int status = entry(static_cast<int>(storage.size()), argv.data(), this);
    if (status != 0)
        writeError(QStringLiteral("runtime: App entry answered %1").arg(status));
    outcome_ = status == 0 ? RunOutcome::started : RunOutcome::entryFailed;
    return *outcome_;
}
