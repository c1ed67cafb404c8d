// The backend double as a program, for the demo: HTTPS on 127.0.0.1 with a
// fresh test CA written where the client can be told to trust it.
#include "backend_double/backend_double.h"
#include "backend_double/subscription_routes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tarnwick backend double"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption caOption(QStringLiteral("ca-out"), QStringLiteral("Folder to write ca.pem and the server keys into."),
                                QStringLiteral("folder"));
    parser.addOption(portOption);
    parser.addOption(caOption);
    parser.process(app);

    backend_double::TestCertificateAuthority ca;
    if (parser.isSet(caOption)) {
        QDir().mkpath(parser.value(caOption));
        if (!ca.writePem(parser.value(caOption))) {
            QTextStream(stderr) << "cannot write the certificates to " << parser.value(caOption) << "\n";
            return 1;
        }
    }
    backend_double::BackendDouble server(ca);
    server.answer(QStringLiteral("GET"), QStringLiteral("/app/v1/generate_204"), backend_double::Answer::empty(204));
    backend_double::serveDefaultSubscription(server);
    backend_double::servePanel(server, QStringLiteral("/sub/demo"),
                               {.body = "vless://11111111-2222-3333-4444-555555555555@de1.example.net:443?security=tls#Demo",
                                .updateInterval = "3",
                                .location = "de"});
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(portOption).toUInt()))) {
        QTextStream(stderr) << "cannot listen\n";
        return 1;
    }
    QTextStream(stdout) << "listening " << server.port() << Qt::endl;
    return app.exec();
}
