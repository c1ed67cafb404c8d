// The probes of a connect's verifications, scripted through the controller's
// ports: the tunnel probe waits until the test plays the outcome of the
// verification under way, then every try of that verification fails with the
// play's word; the direct probe, which the verifier asks beside its last try,
// answers the play's outcome. The connect's own verification and failover
// take the verdict from there, the way a real failed verification does.
#pragma once

#include "support/controller_harness.h"

#include "core/connect_verify.h"
#include "core/one_shot_signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What the probes answer in one verification: the tunnel's failure word and
// the direct probe's outcome (none when it found no target).
struct VerificationPlay {
    QString word = QStringLiteral("connect_timeout");
    std::optional<ProbeOutcome> direct;
    // The tunnel answers instead: the verification passes on its next try.
    bool passes = false;

    static VerificationPlay verified()
    {
        VerificationPlay play;
        play.passes = true;
        return play;
    }

    // The probes that make the verifier come to `result`'s verdict with its
    // word: no direct outcome blames the node, a working direct probe the
    // exit, a failed one (with no word that proves the network) the machine.
    static VerificationPlay of(const VerifyResult& result)
    {
        VerificationPlay play{result.err.value_or(QStringLiteral("connect_timeout")), std::nullopt};
        if (result.verdict == VerifyVerdict::noInternet)
            play.direct = ProbeOutcome::failure(QStringLiteral("connect_timeout"), 10);
        else if (result.verdict == VerifyVerdict::exitDead || result.directOk == QLatin1String("1"))
            play.direct = ProbeOutcome::success(10);
        return play;
    }
    // The exit is dead behind a node that answers: the direct probe works.
    static VerificationPlay exitDead(const QString& word = QStringLiteral("tls"))
    {
        return VerificationPlay{word, ProbeOutcome::success(10)};
    }
};

class ScriptedVerification {
public:
    // `decide` runs when a verification asks its direct probe, just before its verdict.
    void onDecide(std::function<void(const VerificationPlay&)> decide) { state_->onDecide = std::move(decide); }

    // Binds the tunnel and the direct probe ports to the script.
    void bind(AppControllerPorts& ports) const
    {
        ports.tunnelProbePort = [state = state_](int) { return tunnel(state); };
        ports.directProbePort = [state = state_](QString, ApiHttpFunction) { return direct(state); };
    }
    // Every verification from now on fails at once with `play`.
    void failEvery(VerificationPlay play)
    {
        state_->always = std::move(play);
        release();
    }
    // A tunnel probe waits for a play.
    bool waiting() const { return state_->waiting > 0; }
    // Verifications that reached their direct probe.
    int decided() const { return state_->decided; }
    // The verification under way ends with `play`: returns once the connect
    // has decided what follows (it ended, or the next verification waits),
    // moving `h`'s fake clock meanwhile.
    void play(ControllerHarness& h, VerificationPlay play)
    {
        begin(std::move(play));
        // A play ends with the verification's last try, after its verdict.
        const auto settled = [&] {
            return !state_->play && (waiting() || h.controller().connectionState() != VpnConnectionState::connecting);
        };
        for (int i = 0; i < 2'400 && !settled(); ++i)
            h.clock.advanceStepwise(Millis(50));
        h.drain();
    }
    // The verification under way ends with `play` as the fake clock moves on.
    void begin(VerificationPlay play)
    {
        state_->play = std::move(play);
        release();
    }
    // Moves `h`'s fake clock until a verification waits for its play.
    bool waitForVerification(ControllerHarness& h) const
    {
        for (int i = 0; i < 1'200 && !verifying(h); ++i)
            h.clock.advanceStepwise(Millis(50));
        return verifying(h);
    }
    bool verifying(ControllerHarness& h) const
    {
        return waiting() && h.controller().connectionState() == VpnConnectionState::connecting;
    }

private:
    struct State {
        std::optional<VerificationPlay> play;
        std::optional<VerificationPlay> always;
        bool directAsked = false;
        int waiting = 0;
        int decided = 0;
        std::shared_ptr<OneShotSignal> hold = std::make_shared<OneShotSignal>();
        std::function<void(const VerificationPlay&)> onDecide;
    };

    void release() { std::exchange(state_->hold, std::make_shared<OneShotSignal>())->fire(); }

    static QCoro::Task<ProbeOutcome> tunnel(std::shared_ptr<State> state)
    {
        while (!state->play && !state->always) {
            std::shared_ptr<OneShotSignal> hold = state->hold;
            ++state->waiting;
            co_await hold->wait();
            --state->waiting;
        }
        const VerificationPlay play = state->play ? *state->play : *state->always;
        if (play.passes) {
            state->play.reset();
            co_return ProbeOutcome::success(40);
        }
        // The last try of a verification comes right after its direct probe.
        if (state->directAsked) {
            state->directAsked = false;
            state->play.reset();
        }
        co_return ProbeOutcome::failure(play.word, 10);
    }
    static QCoro::Task<std::optional<ProbeOutcome>> direct(std::shared_ptr<State> state)
    {
        const VerificationPlay play = state->play ? *state->play : state->always.value_or(VerificationPlay{});
        if (state->play)
            state->directAsked = true;
        ++state->decided;
        if (state->onDecide)
            state->onDecide(play);
        co_return play.direct;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
