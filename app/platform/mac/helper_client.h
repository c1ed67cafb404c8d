// App's one link to the privileged helper: JSON request lines over a
// unix-domain stream socket, each reply matched to its request by a numeric
// id, and every event line the helper pushes (core output, core exit,
// refusal) handed to listeners as it arrives. The core process manager owns
// the one client of the program and is its only user.
#pragma once

#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/timers.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSocketNotifier;

class HelperUnavailable : public std::runtime_error {
public:
    explicit HelperUnavailable(QString message)
        : HelperUnavailable(QStringLiteral("HelperUnavailable: "), std::move(message))
    {
    }
    QString message;

protected:
    HelperUnavailable(const QString& typePrefix, QString text)
        : std::runtime_error((typePrefix + text).toStdString()), message(std::move(text))
    {
    }
};

// `linkLost`: the connection broke (true) or the helper only did not answer in time.
class HelperUnresponsive : public HelperUnavailable {
public:
    HelperUnresponsive(QString message, bool linkLost)
        : HelperUnavailable(QStringLiteral("HelperUnresponsive: "), std::move(message)), linkLost(linkLost)
    {
    }
    bool linkLost;
};

// The helper answered, and refused: its snake_case `code` and its free text.
class HelperCommandFailed : public std::runtime_error {
public:
    HelperCommandFailed(QString code, QString detail);
    QString code;
    QString detail;
};

// A socket call failed: with the OS error number when the OS gave one.
class HelperSocketError : public std::runtime_error {
public:
    explicit HelperSocketError(int osError);
    explicit HelperSocketError(QString message);
    std::optional<int> osError;
    // The OS's text for `osError`, or the error's own text.
    QString message;
};

// A connected unix-domain stream socket driven by the event loop. Writes are
// queued and never block; what the peer sends arrives through `received`.
// After close() nothing is signalled any more.
class HelperSocket : public QObject {
    Q_OBJECT
public:
    // Takes a connected, non-blocking socket descriptor.
    explicit HelperSocket(int fd);
    ~HelperSocket() override;

    // Queues bytes for the peer; false when the socket is already closed.
    bool write(const QByteArray& bytes);
    void close();

signals:
    void received(const QByteArray& bytes);
    void readEnded();
    void readFailed(int osError);
    void writeFailed(int osError);

private:
    void onReadable();
    void flushOutput();

    int fd_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QByteArray output_;
    bool writeBroken_ = false;
};

// Gives a connected socket, or throws HelperSocketError.
using HelperConnect = std::function<QCoro::Task<std::unique_ptr<HelperSocket>>()>;

inline constexpr const char* kHelperSocketPath = "/var/run/ru.tarnwick.mac.helper.sock";
inline constexpr Millis kHelperConnectTimeout{2000};
inline constexpr Millis kHelperReplyTimeout{10'000};
// A longer line can only come from a broken or hostile peer; it must not
// grow App's memory without bound.
inline constexpr qsizetype kMaxHelperLineBytes = 64 * 1024 * 1024;

class HelperClient : public QObject {
    Q_OBJECT
public:
    // Talks to the helper listening at `socketPath`.
    explicit HelperClient(QString socketPath = QString::fromLatin1(kHelperSocketPath),
                          TimerFactory timers = defaultTimerFactory());
    HelperClient(HelperConnect connect, TimerFactory timers, qsizetype maxLineBytes = kMaxHelperLineBytes);
    ~HelperClient() override;

    // Sends `cmd` with `params` (their own "id" and "cmd" are overwritten in
    // place) and yields the whole reply when its "ok" is true. Throws
    // HelperUnavailable / HelperUnresponsive or HelperCommandFailed.
    QCoro::Task<Json> request(QString cmd, Json params = Json::object(), Millis timeout = kHelperReplyTimeout);
    // Opens a link unless one is open; concurrent callers share one attempt.
    QCoro::Task<> ensureConnected();
    // Drops the link without a "disconnected" event; requests still waiting
    // end by their own time limits.
    QCoro::Task<> close();

signals:
    // Every received line that carries "ev", and the client's own
    // {"ev": "disconnected", "reason": ...} when a link ends. Delivered
    // synchronously, in the order of the lines.
    void events(const Json& event);

private:
    struct Pending;
    struct Link;

    QCoro::Task<> open();
    // Connects to the socket at `path` within 2 s (on `timers`).
    static HelperConnect socketAt(QString path, TimerFactory timers);
    static QCoro::Task<std::unique_ptr<HelperSocket>> defaultConnect(QString path, TimerFactory timers);
    void adopt(std::unique_ptr<HelperSocket> socket);
    void onReceived(HelperSocket* socket, const QByteArray& bytes);
    void dispatch(const QString& line, HelperSocket* socket);
    void closed(HelperSocket* socket, const QString& reason);
    // The OS error number as decimal text, "-" without one.
    static QString errorCode(std::optional<int> osError);

    HelperConnect connect_;
    TimerFactory timers_;
    qsizetype maxLineBytes_;
    std::unique_ptr<Link> link_;
    SharedTask<void> connecting_;
    qint64 nextId_ = 1;
    QHash<qint64, std::shared_ptr<Pending>> pending_;
    bool denied_ = false;
    // The helper's word for the denial: "not_authorized" when the user is
    // not allowed to use it, which no reinstall changes.
    QString deniedReason_;
};
