// A private session bus for one test: runs tools/session_double (which
// starts its own dbus-daemon and the stand-in desktop services) in a folder
// of its own, gives its bus address, and sends it control commands.
#pragma once

#include "support/temp_folder.h"

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

class SessionDouble {
public:
    // `program` is the double's path; `arguments` are passed on ("--no-secrets").
    explicit SessionDouble(const QString& program, const QStringList& arguments = {});
    ~SessionDouble();
    SessionDouble(const SessionDouble&) = delete;
    SessionDouble& operator=(const SessionDouble&) = delete;

    bool started() const { return !address_.isEmpty(); }
    // Why it did not start.
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }

    // Sends one command line and gives its answer; {"ok": false, "error": ...}
    // when the double does not answer in time.
    QJsonObject command(const QString& line);
    // As `command`, failing the test unless the answer has "ok" true.
    QJsonObject expectOk(const QString& line);

private:
    QJsonObject readAnswer();

    TempFolder folder_;
    QProcess process_;
    QString address_;
    QString error_;
};
