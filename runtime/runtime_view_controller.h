// The runtime's view: the widget App draws into, and the plugin registry of
// the process. `run` loads libApp.so and calls its entry with the project's
// arguments and this widget as host; without the entry the view stays empty.
#pragma once

#include "runtime/plugin_registry.h"
#include "runtime/runtime_project.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class ChannelBus;

class RuntimeViewController : public QWidget, public PluginRegistry {
    Q_OBJECT
public:
    explicit RuntimeViewController(RuntimeProject project, ChannelBus* bus = nullptr, QWidget* parent = nullptr);
    ~RuntimeViewController() override;

    PluginRegistrar& registrarForPlugin(const QString& pluginClassName) override;

    enum class RunOutcome { started, noLibrary, noEntry, entryFailed };
    // Loads App and calls its entry once; later calls do nothing and repeat
    // the first outcome. Failures are written to standard error.
    RunOutcome run();

private:
    ChannelBus* bus() const;

    class Registrar;
    RuntimeProject project_;
    QPointer<ChannelBus> bus_;
    std::map<QString, std::unique_ptr<Registrar>> registrars_;
    std::optional<RunOutcome> outcome_;
};
