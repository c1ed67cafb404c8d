// A session bus of our own: a dbus-daemon child with a configuration that
// knows no service files, so nothing of the machine is ever activated on it.
// The daemon ends with this program (and with its parent's death).
#pragma once

#include <QProcess>
#include <QString>

namespace session_double {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon with its socket in `folder`; false with `error` set
    // when it cannot be found or does not come up.
    bool start(const QString& folder);
    QString address() const { return address_; }
    QString error() const { return error_; }

private:
    QProcess daemon_;
    QString address_;
    QString error_;
};

}  // namespace session_double
