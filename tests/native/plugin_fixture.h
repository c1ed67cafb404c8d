// A registrar for the plugin under test: its own channel bus, a view that
// owns the plugin (so each test's plugin goes with it), and the application
// delegates it was given.
#pragma once

#include "native_fakes.h"
#include "runtime/plugin_registry.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace native_test {

class TestRegistrar final : public PluginRegistrar {
public:
    explicit TestRegistrar(ChannelBus* bus) : bus_(bus), view_(std::make_unique<QWidget>()) {}
    ChannelBus* messenger() override { return bus_; }
    QWidget* view() override { return view_.get(); }
    void addApplicationDelegate(ApplicationLifecycleDelegate* delegate) override { delegates.push_back(delegate); }
    // Destroys the view and with it the plugin.
    void dropView() { view_.reset(); }

    std::vector<ApplicationLifecycleDelegate*> delegates;

private:
    ChannelBus* bus_;
    std::unique_ptr<QWidget> view_;
};

struct PluginFixture {
    ChannelBus bus;
    FakeClock clock;
    TestRegistrar registrar{&bus};
    int terminations = 0;
    int quitRequests = 0;
    QStringList logLines;

    tarnwick_macos::PluginEnvironment environment()
    {
        tarnwick_macos::PluginEnvironment env;
        env.delay = delayOn(clock);
        env.terminate = [this] { ++terminations; };
        env.requestQuit = [this] { ++quitRequests; };
        env.log = [this](const QString& line) { logLines.append(line); };
        return env;
    }
};

}  // namespace native_test
