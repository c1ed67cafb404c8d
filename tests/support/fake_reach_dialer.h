// A dialer without sockets for the probes' tests: each dial goes as the test
// planned it (connected or failed with an OS error number, at once or when
// the test settles it), each handshake ends as the test says or never, and
// the dialer counts the dials and streams still open, so a test sees that
// an abandoned connect or a finished probe closed what it opened.
#pragma once

#include "core/one_shot_signal.h"
#include "core/reach_dialer.h"

#include <QStringList>
#include <QMetaObject>

#include <deque>
#include <memory>
#include <vector>

class FakeReachDialer final : public ReachDialer {
public:
    struct Plan {
        std::optional<DialFailure> failure;   // nothing: connected
        bool later = false;                   // settles only when the test calls settleWaiting
    };

    // The next dials, in order; once they are used up every dial connects at once.
    std::deque<Plan> plans;
    // How every handshake ends; nothing: it never does.
    std::optional<TlsHandshakeEnd> handshakeEnd = TlsHandshakeEnd{TlsHandshakeEnd::Kind::encrypted, {}, {}};

    // "192.0.2.7:443 from 192.0.2.200" ("from -" without a source).
    QStringList dials;
    QStringList serverNames;
    int open = 0;

    std::unique_ptr<PendingDial> dial(QHostAddress target, quint16 port, std::optional<QHostAddress> source) override
    {
        dials << QStringLiteral("%1:%2 from %3")
                     .arg(target.toString())
                     .arg(port)
                     .arg(source ? source->toString() : QStringLiteral("-"));
        Plan plan;
        if (!plans.empty()) {
            plan = plans.front();
            plans.pop_front();
        }
        auto state = std::make_shared<DialState>();
        state->failure = plan.failure;
        state->settled = !plan.later;
        if (plan.later)
            waiting_.push_back(state);
        return std::make_unique<Dial>(this, state);
    }

    // Settles every dial that waits for the test and is still open.
    void settleWaiting()
    {
        for (const std::weak_ptr<DialState>& weak : waiting_)
            if (const std::shared_ptr<DialState> state = weak.lock()) {
                state->settled = true;
                state->wake.fire();
            }
        waiting_.clear();
    }

private:
    struct DialState {
        OneShotSignal wake;
        bool settled = false;
        std::optional<DialFailure> failure;
    };

    class Stream final : public ReachStream {
    public:
        explicit Stream(FakeReachDialer* owner) : owner_(owner) { ++owner_->open; }
        ~Stream() override { --owner_->open; }
        void startTls(QString serverName, QObject* context, std::function<void(TlsHandshakeEnd)> onEnd) override
        {
            owner_->serverNames << serverName;
            if (const std::optional<TlsHandshakeEnd> end = owner_->handshakeEnd)
                QMetaObject::invokeMethod(
                    context, [onEnd = std::move(onEnd), end = *end] { onEnd(end); }, Qt::QueuedConnection);
        }

    private:
        FakeReachDialer* owner_;
    };

    class Dial final : public PendingDial {
    public:
        Dial(FakeReachDialer* owner, std::shared_ptr<DialState> state) : owner_(owner), state_(std::move(state))
        {
            ++owner_->open;
        }
        ~Dial() override { --owner_->open; }
        bool settled() const override { return state_->settled; }
        void whenSettled(QObject* context, std::function<void()> onSettled) override
        {
            QObject::connect(&state_->wake, &OneShotSignal::fired, context,
                             [onSettled = std::move(onSettled)] { onSettled(); });
        }
        std::optional<DialFailure> failure() const override { return state_->failure; }
        std::unique_ptr<ReachStream> takeStream() override { return std::make_unique<Stream>(owner_); }

    private:
        FakeReachDialer* owner_;
        std::shared_ptr<DialState> state_;
    };

    std::vector<std::weak_ptr<DialState>> waiting_;
};
