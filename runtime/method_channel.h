// Named method channels between App and the window program.
//
// Both ends live in one process: App calls the native side ("tarnwick/mac",
// "tarnwick/notify", "tarnwick/uri", "tarnwick/autostart") and the native side
// calls App back on the same names. Every call is delivered through the main
// event loop, never synchronously, and every value crossing a channel is
// copied into the channel's own value model (null, bool, integer, double,
// string, bytes, list, string-keyed map).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

enum class ChannelSide { app, native };

struct ChannelError {
    QString code;      // snake_case, e.g. "bad_args"
    QString message;
    QVariant details;  // optional, a channel value
};

// What a handler answers: a value, an error, or "not implemented".
class ChannelReply {
public:
    static ChannelReply success(QVariant value = {});
    static ChannelReply error(QString code, QString message, QVariant details = {});
    static ChannelReply notImplemented();

    bool isSuccess() const { return kind_ == Kind::success; }
    bool isError() const { return kind_ == Kind::error; }
    const QVariant& value() const { return value_; }
    const ChannelError& errorValue() const { return error_; }

private:
    enum class Kind { success, error, notImplemented };
    Kind kind_ = Kind::notImplemented;
    QVariant value_;
    ChannelError error_;
};

// The handle a handler answers through, exactly once; answering later than
// the call (after a wait of its own) is allowed. A result dropped without an
// answer answers "not implemented" so no caller waits forever.
class ChannelResult {
public:
    explicit ChannelResult(std::function<void(ChannelReply)> deliver);
    ChannelResult(const ChannelResult&) = default;
    ChannelResult& operator=(const ChannelResult&) = default;

    void success(QVariant value = {}) const;
    void error(QString code, QString message, QVariant details = {}) const;
    void notImplemented() const;
    void reply(ChannelReply reply) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct MethodCall {
    QString method;
    QVariant arguments;
};

using MethodCallHandler = std::function<void(const MethodCall& call, ChannelResult result)>;

// Base of what a failed call throws on the calling side.
class ChannelException : public std::runtime_error {
public:
    explicit ChannelException(const QString& text);
};

// The other side answered with an error.
class ChannelCallError : public ChannelException {
public:
    ChannelCallError(QString channel, QString method, ChannelError error);
    ChannelError error;
};

// The other side has no handler for the channel, or it answered "not implemented".
class ChannelNotImplemented : public ChannelException {
public:
    ChannelNotImplemented(QString channel, QString method);
};

// Copies a value into the channel value model: integers become qint64,
// QStringList a list of strings, and so on. Returns nothing for a value the
// model cannot carry (objects, dates, pointers, maps with non-string keys).
std::optional<QVariant> toChannelValue(const QVariant& value);

// The switchboard of the process: one handler per (side, channel name).
class ChannelBus : public QObject {
    Q_OBJECT
public:
    explicit ChannelBus(QObject* parent = nullptr);
    ~ChannelBus() override;

    // The process-wide bus, created on first use in the main thread.
    static ChannelBus* instance();

    void setHandler(ChannelSide side, const QString& channel, MethodCallHandler handler);
    void clearHandler(ChannelSide side, const QString& channel);

    // Sends a call from `from` to the handler on the other side. `done`
    // receives the reply on the bus's thread, never before this returns.
    void send(ChannelSide from, const QString& channel, const QString& method, const QVariant& arguments,
              std::function<void(ChannelReply)> done);

private:
    struct Key {
        ChannelSide side;
        QString channel;
        bool operator==(const Key& o) const { return side == o.side && channel == o.channel; }
    };
    std::vector<std::pair<Key, MethodCallHandler>> handlers_;
    const MethodCallHandler* find(ChannelSide side, const QString& channel) const;
};

// One named channel as seen from one side.
class MethodChannel {
public:
    MethodChannel(QString name, ChannelSide side, ChannelBus* bus = ChannelBus::instance());

    // Handles calls arriving from the other side; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls the other side. Throws ChannelCallError for an error answer,
    // ChannelNotImplemented when nothing handles it, std::invalid_argument for
    // arguments the channel cannot carry.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

    // Callback form for code that does not run coroutines (the native side).
    void invokeMethod(const QString& method, const QVariant& arguments, std::function<void(ChannelReply)> done);

private:
    QString name_;
    ChannelSide side_;
    QPointer<ChannelBus> bus_;
};
