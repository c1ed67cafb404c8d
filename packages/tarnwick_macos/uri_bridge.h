// The native end of "tarnwick/uri": links of the "tarnwick" scheme, a reopen
// of the running program and quit requests, carried to App.
//
// Events that arrive before App has said "ready" wait, in order, and go out
// when it does. A quit request while App is ready becomes a handshake: App is
// sent "shutdown" and the quit waits until App answers "shutdownComplete" or
// 15 s have passed. Links prove nothing about who sent them: only the command
// word ("paid" or "show") reaches App, and App treats "paid" as a reason to ask
// the backend again, never as a payment.
#pragma once

#include "runtime/method_channel.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick_macos {

// The answer to a quit request, in the system's numbering.
enum class TerminateReply { cancel = 0, now = 1, later = 2 };

inline constexpr char kUriChannelName[] = "tarnwick/uri";
inline constexpr std::chrono::milliseconds kTerminateDeadline{15'000};

class UriBridge : public QObject {
    Q_OBJECT
public:
    // `terminate` lets the pending quit proceed; `delay` schedules the deadline.
    UriBridge(MethodChannel channel, DelayFunction delay, std::function<void()> terminate, QObject* parent = nullptr);
    ~UriBridge() override;

    // Reduces each "tarnwick" link to its command and posts it; other schemes are skipped.
    void open(const QList<QUrl>& urls);
    // Sends the event now when App is ready, else queues it.
    void post(const QString& event);
    TerminateReply terminateRequested();

    // "ready": App listens from now on; the queued events go out in order.
    void flush();

private:
    // "shutdownComplete": the pending quit proceeds.
    void finishTermination();
    // The command a link stands for: "paid", "show", or nothing for another scheme.
    static std::optional<QString> commandOf(const QUrl& url);
    void send(const QString& event);
    void deadlineReached();
    void proceedWithQuit();

    MethodChannel channel_;
    DelayFunction delay_;
    std::function<void()> terminate_;
    bool ready_ = false;
    QStringList queued_;
    bool terminating_ = false;
    bool quitProceeded_ = false;
    std::unique_ptr<PendingDelay> terminateDeadline_;
};

}  // namespace tarnwick_macos
