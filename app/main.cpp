// The entry the window program calls once App is loaded.
#include "core/shared_task.h"
#include "platform/app_window_io.h"
#include "runtime/app_entry.h"
#include "ui/app_main.h"

#include <QStringList>

extern "C" __attribute__((visibility("default"))) int tarnwick_app_main(int argc, const char* const* argv,
                                                                        QWidget* host)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // The window port and the root view both live in the host's widget.
    if (!tarnwick_app::isRetentionLaunch(arguments))
        installAppWindow(host);
    startDetached(tarnwick_app::main(std::move(arguments), tarnwick_app::defaultEntryPorts(host)),
                  [](const QString& line) { tarnwick_app::reportUncaught(line); }, QStringLiteral("start-up"));
    return 0;
}
