// tarnwick-core-double: "run -c <config> -D <workdir> [--disable-color]", the
// command line the helper starts the real core with.
#include "core_double.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tarnwick-core-double run -c <config> [-D <workdir>] [--disable-color]\n"
                         "       tarnwick-core-double version\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("version")) {
        std::printf("sing-box version 1.11.0-tarnwick-double\n");
        return 0;
    }
    if (args.value(0) != QLatin1String("run"))
        return usage();

    RunOptions options;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("-c") || a == QLatin1String("--config")) && i + 1 < args.size())
            options.configPath = args[++i];
        else if ((a == QLatin1String("-D") || a == QLatin1String("--directory")) && i + 1 < args.size())
            options.workDir = args[++i];
        else if (a == QLatin1String("--disable-color"))
            continue;
        else
            return usage();
    }
    if (options.configPath.isEmpty())
        return usage();
    if (options.workDir.isEmpty()) {
        options.workDir = QDir::currentPath();
    } else {
        QDir().mkpath(options.workDir);
        QDir::setCurrent(options.workDir);
    }
    // As in the real core, a relative configuration path is read from the work folder.
    CoreDouble core(options);
    if (const auto code = core.start())
        return *code;
    return app.exec();
}
