// tarnwick-session-double [--folder <dir>] [--no-secrets] [--no-notifications] [--file-chooser]
//
// Starts a private session bus in <dir> (a temporary folder by default),
// serves the stand-in services on it, prints {"address": "<bus address>"} as
// its first line and then answers control commands on standard input until
// that closes (see control_channel.h and each service's header).
#include "control_channel.h"
#include "file_chooser_double.h"
#include "notification_server_double.h"
#include "private_bus.h"
#include "secret_service_double.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

using namespace session_double;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A private session bus with stand-in desktop services"));
    parser.addHelpOption();
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Folder for the bus socket."),
                                          QStringLiteral("dir"));
    const QCommandLineOption noSecretsOption(QStringLiteral("no-secrets"),
                                             QStringLiteral("Start without the Secret Service name (\"secrets on\" adds it)."));
    const QCommandLineOption noNotificationsOption(
        QStringLiteral("no-notifications"), QStringLiteral("Start without the notification server's name (\"notify on\" adds it)."));
    const QCommandLineOption fileChooserOption(
        QStringLiteral("file-chooser"), QStringLiteral("Start with the file chooser portal's name (\"portal on\" adds it)."));
    parser.addOption(folderOption);
    parser.addOption(fileChooserOption);
    parser.addOption(noSecretsOption);
    parser.addOption(noNotificationsOption);
    parser.process(app);

    QTemporaryDir temporary;
    const QString folder = parser.isSet(folderOption) ? parser.value(folderOption) : temporary.path();

    PrivateBus bus;
    if (!bus.start(folder)) {
        writeLine(failAnswer(bus.error()));
        return 1;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("session-double"));
    if (!connection.isConnected()) {
        writeLine(failAnswer(QStringLiteral("cannot connect to the private bus: ") + connection.lastError().message()));
        return 1;
    }

    ControlChannel control;
    SecretServiceDouble secrets(connection);
    secrets.addCommands(control);
    if (!parser.isSet(noSecretsOption) && !secrets.setOnBus(true)) {
        writeLine(failAnswer(QStringLiteral("cannot own the Secret Service name")));
        return 1;
    }

    NotificationServerDouble notifications(connection);
    notifications.addCommands(control);
    if (!parser.isSet(noNotificationsOption) && !notifications.setOnBus(true)) {
        writeLine(failAnswer(QStringLiteral("cannot own the notification server name")));
        return 1;
    }

    FileChooserDouble fileChooser(connection);
    fileChooser.addCommands(control);
    if (parser.isSet(fileChooserOption) && !fileChooser.setOnBus(true)) {
        writeLine(failAnswer(QStringLiteral("cannot own the file chooser portal name")));
        return 1;
    }

    writeLine(okAnswer({{QStringLiteral("address"), bus.address()}}));
    control.start();
    const int status = app.exec();
    QDBusConnection::disconnectFromBus(QStringLiteral("session-double"));
    return status;
}
