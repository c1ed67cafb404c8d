// Fixture trees of system files for the native fact readers, and a plugin
// registered on the process's shared channel bus, where App's readers call.
#pragma once

#include "plugin_fixture.h"
#include "support/temp_folder.h"
#include "tarnwick_macos/system_fact_rows.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace native_test {

using FileTree = std::map<QString, QByteArray>;

// A folder holding `tree` (relative path -> content); "" content makes a file
// that is empty, a path ending in "/" an empty folder.
class FixtureRoot {
public:
    explicit FixtureRoot(const FileTree& tree)
    {
        for (const auto& [path, content] : tree) {
            if (path.endsWith(QLatin1Char('/')))
                QDir().mkpath(folder_.file(path));
            else
                folder_.write(path, content);
        }
    }
    QString path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

// A registered plugin whose system rows read `sources`, on ChannelBus::instance().
struct SharedBusPlugin : PluginFixture {
    TestRegistrar sharedRegistrar{ChannelBus::instance()};

    tarnwick_macos::TarnwickMacosPlugin* start(tarnwick_macos::SystemFactSources sources)
    {
        auto* plugin = tarnwick_macos::TarnwickMacosPlugin::registerWithRegistrar(sharedRegistrar, environment());
        tarnwick_macos::bindSystemFactRows(*plugin, std::move(sources));
        return plugin;
    }
};

}  // namespace native_test
