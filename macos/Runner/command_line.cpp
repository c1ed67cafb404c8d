#include "Runner/command_line.h"

namespace tarnwick_macos {

namespace {

// The switches the program and App act on: the login item's start, the
// removal offer, the start after an update, and the answers below.
const QStringList kSwitches{QStringLiteral("--minimized"), QStringLiteral("--retention-offer"),
                            QStringLiteral("--installer-relaunch"), QStringLiteral("--version"), QStringLiteral("--help")};
const QStringList kValueSwitches{QStringLiteral("--wait-pid=")};

// The toolkit's own options, which it also takes with two dashes; it removes
// them from the arguments before the program reads them.
const QStringList kToolkitOptions{
    QStringLiteral("platform"),  QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),    QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),         QStringLiteral("session"),
    QStringLiteral("style"),     QStringLiteral("stylesheet"),         QStringLiteral("widgetcount"),
    QStringLiteral("display"),   QStringLiteral("geometry"),           QStringLiteral("name"),
    QStringLiteral("title"),     QStringLiteral("visual"),             QStringLiteral("ncols"),
    QStringLiteral("cmap"),      QStringLiteral("nograb"),             QStringLiteral("dograb"),
    QStringLiteral("sync"),      QStringLiteral("qmljsdebugger")};

bool known(const QString& argument)
{
    if (kSwitches.contains(argument))
        return true;
    for (const QString& prefix : kValueSwitches)
        if (argument.startsWith(prefix) && argument.size() > prefix.size())
            return true;
    const QString option = argument.mid(2).section(QLatin1Char('='), 0, 0);
    return kToolkitOptions.contains(option);
}

}  // namespace

QString CommandLine::help()
{
    return QStringLiteral(
        "Usage: Tarnwick [switch...] [tarnwick:link]\n"
        "The window program of the Tarnwick VPN client.\n"
        "\n"
        "  --minimized        start in the system tray with the window hidden\n"
        "                     (how the login entry starts it)\n"
        "  --retention-offer  show the offer made to a user who removes Tarnwick,\n"
        "                     in place of the client\n"
        "  --wait-pid=PID     first wait until process PID has ended (the start\n"
        "                     after an update)\n"
        "  --version          print the version and exit\n"
        "  -h, --help         print this help and exit\n"
        "\n"
        "A tarnwick: link (tarnwick://open, tarnwick://paid) goes to the running\n"
        "program, or starts it. The toolkit's own options (-platform, -style, ...)\n"
        "are taken as well.\n");
}

std::optional<CommandLineAnswer> CommandLine::answer(const QStringList& arguments, const QString& version)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;   // what follows is no switch
        if (argument == QLatin1String("--version"))
            return CommandLineAnswer{0, QStringLiteral("Tarnwick ") + version + QLatin1Char('\n'), QString()};
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return CommandLineAnswer{0, help(), QString()};
        if (argument.startsWith(QLatin1String("--")) && !known(argument))
            return CommandLineAnswer{
                2, QString(),
                QStringLiteral("Tarnwick: unknown switch %1 (Tarnwick --help lists the switches)\n").arg(argument)};
    }
    return std::nullopt;
}

}  // namespace tarnwick_macos
