// One running window program per user. A launch while the program runs
// hands its links (or a reopen) to the running one over a local socket and
// exits; the running one treats them as the system's "open these links" and
// "reopen" events. The socket lives in a private 0700 folder and admits only
// connections of the same user.
#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwick_macos {

class InstanceLink : public QObject {
    Q_OBJECT
public:
    struct Handover {
        QStringList urls;      // links among the arguments
        bool reopen = false;   // no link: the running program is opened again
        // The launch's window-system activation token (XDG_ACTIVATION_TOKEN):
        // with it the running program may bring its window to the front.
        QString activationToken;
        bool operator==(const Handover&) const = default;
    };

    // What a launch with `arguments` (without the program path) hands to a
    // running program: its links; nothing with "--minimized" alone; a reopen
    // otherwise. No handover at all (the launch runs on its own) for
    // "--retention-offer" and "--wait-pid=" launches.
    static std::optional<Handover> handoverFor(const QStringList& arguments);
    // Whether a launch with `arguments` serves later launches ("--retention-offer" does not).
    static bool servesLaunches(const QStringList& arguments);

    // "instance.sock" in the private runtime folder; nothing without one.
    static std::optional<QString> defaultSocketPath();

    // Hands `handover` to the program listening at `socketPath`; true when
    // one of this user took it. Blocks up to about a second.
    static bool handToRunning(const QString& socketPath, const Handover& handover);

    explicit InstanceLink(QObject* parent = nullptr);
    ~InstanceLink() override;

    // Serves `socketPath`, taking over a socket no one serves any more.
    bool listen(const QString& socketPath);

    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

signals:
    // Comes before the open or reopen of the same launch.
    void activationTokenReceived(const QString& token);
    void openRequested(const QList<QUrl>& urls);
    void reopenRequested();

private:
    // Whether `token` is one a window system hands out (printable, short).
    static bool plausibleToken(const QString& token);
    void accept();
    QLocalServer server_;
};

}  // namespace tarnwick_macos
