// Puts the harness's update manager into a state the way the program gets
// there: the manifest endpoint answers, the manager's own check() reads the
// answer, and for the states past an offer its download() runs against the
// harness's disk-image platform. Screens' tests use it to show what each
// state looks like without reaching into the manager.
#pragma once

#include "controller_harness.h"
#include "core/dmg_update.h"
#include "core/one_shot_signal.h"
#include "core/update_manager.h"
#include "core/hasher.h"
#include "run_task.h"

#include <QString>

#include <memory>
#include <optional>

class UpdateStates {
public:
    static inline const QString kManifestPath = QStringLiteral("/app/v1/update/manifest");
    static inline const QString kOffered = QStringLiteral("0.2.0");

    explicit UpdateStates(ControllerHarness& h) : h_(h) {}
    ~UpdateStates()
    {
        // A check still held is let go, so that nothing waits past the test.
        if (held_)
            held_->gate.fire();
    }
    UpdateStates(const UpdateStates&) = delete;
    UpdateStates& operator=(const UpdateStates&) = delete;

    UpdateManager& manager() { return h_->updateManager(); }

    // No newer release: the endpoint names the running version.
    void idle() { answer(manifestBody(manager().currentVersion(), false, sha())); }

    // A check is on its way and its answer is held; the next state given
    // lets it go with that state's answer.
    void checking()
    {
        if (held_)
            return;
        held_ = std::make_shared<Held>();
        auto held = held_;
        withEndpoint([held] { return heldAnswer(held); }, [this] { started_ = startTask(manager().check()); });
        h_.drain();
    }

    // A newer release offered (mandatory: one that must be installed).
    void available(const QString& version = kOffered, bool mandatory = false, const QString& notes = {})
    {
        answer(manifestBody(version, mandatory, sha(), notes));
    }

    // The offered release downloaded and its image verified.
    void readyToInstall(const QString& version = kOffered, bool mandatory = false)
    {
        manager().freeSpaceMb = [] { return AppControllerPorts::answer(std::optional<qint64>()); };
        manager().writeRecord = [](std::optional<DownloadedUpdate>) { return AppControllerPorts::answer(true); };
        available(version, mandatory);
        h_.run(manager().download());
    }

    // The offered release's download failed; the release stays known.
    void failed(const QString& version = kOffered, bool mandatory = false)
    {
        manager().freeSpaceMb = [] { return AppControllerPorts::answer(std::optional<qint64>()); };
        available(version, mandatory);
        h_.dmg->downloadError = std::make_exception_ptr(DmgDownloadHttpError(503));
        h_.run(manager().download());
        h_.dmg->downloadError = nullptr;
    }

private:
    struct Held {
        OneShotSignal gate;
        HttpResult reply{503, {}, {}};
    };

    static QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<Held> held)
    {
        co_await held->gate.wait();
        co_return held->reply;
    }

    // The image the harness's platform serves is the one the release names.
    QString sha() const { return Sha256Hasher::shared().sha256Hex(h_.dmg->served); }

    static HttpResult manifestBody(const QString& version, bool mandatory, const QString& sha,
                                   const QString& notes = {})
    {
        Json body = {{"version", version.toStdString()},
                     {"url", ("https://api.tarnwick.test/dl/Tarnwick-" + version + ".dmg").toStdString()},
                     {"sha256", sha.toStdString()},
                     {"mandatory", mandatory}};
        if (!notes.isEmpty())
            body["notes"] = notes.toStdString();
        return HttpResult{200, QString::fromStdString(body.dump()), {}};
    }

    // A held check ends with this answer; otherwise a check of its own gets it.
    void answer(HttpResult reply)
    {
        if (held_) {
            std::shared_ptr<Held> held = std::move(held_);
            held->reply = std::move(reply);
            held->gate.fire();
            const auto started = std::move(started_);
            processEventsUntil([&started] { return started->done; });
            return;
        }
        withEndpoint([reply] { return AppControllerPorts::answer(reply); }, [this] { h_.run(manager().check()); });
    }

    // Runs `step` with the endpoint answering `endpoint`, then puts back what
    // the test had bound there (its own counts stay its own).
    template <class Endpoint, class Step>
    void withEndpoint(Endpoint endpoint, Step step)
    {
        const auto before = h_.api.constFind(kManifestPath);
        const std::optional<std::function<QCoro::Task<HttpResult>()>> kept =
            before == h_.api.constEnd() ? std::nullopt : std::optional(*before);
        h_.api[kManifestPath] = std::move(endpoint);
        step();
        if (kept)
            h_.api[kManifestPath] = *kept;
        else
            h_.api.remove(kManifestPath);
    }

    ControllerHarness& h_;
    std::shared_ptr<Held> held_;
    std::shared_ptr<run_task_detail::Outcome<void>> started_;
};
