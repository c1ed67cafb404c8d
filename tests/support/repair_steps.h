// A repair of the installation run the way the product runs it, its
// preparation ending as the update channel's answers make it end: the
// screens that show a repair's problem or a running repair are reached
// through the repair itself.
#pragma once

#include "support/controller_harness.h"

#include "core/one_shot_signal.h"
#include "core/update_manager.h"

#include <memory>

namespace repair_steps {

inline const QString kManifestPath = QStringLiteral("/app/v1/update/manifest");

inline std::function<QCoro::Task<HttpResult>()> manifestOf(const QString& version, const QString& url)
{
    const QString body = QStringLiteral(R"({"version": "%1", "url": "%2", "sha256": "%3"})")
                             .arg(version, url, QStringLiteral("ab").repeated(32));
    return [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
}

inline QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return HttpResult{503, {}, {}};
}

inline QCoro::Task<std::optional<qint64>> noRoom()
{
    co_return 10;
}

// Runs a repair whose preparation ends in `outcome`. "ready" goes on to the
// install, which finds no room on the disk: no problem is left then.
inline void repairEndingIn(ControllerHarness& h, RepairPrepareOutcome outcome)
{
    const QString ours = QStringLiteral("https://api.tarnwick.test/dl/Tarnwick.dmg");
    auto hold = std::make_shared<OneShotSignal>();
    switch (outcome) {
    case RepairPrepareOutcome::checkFailed:
        h.api[kManifestPath] = [] { return AppControllerPorts::answer(HttpResult{503, {}, {}}); };
        break;
    case RepairPrepareOutcome::noRelease:
        h.api[kManifestPath] = [] { return AppControllerPorts::answer(HttpResult{204, {}, {}}); };
        break;
    case RepairPrepareOutcome::channelBehind: h.api[kManifestPath] = manifestOf(QStringLiteral("0.1.9"), ours); break;
    case RepairPrepareOutcome::rejected:
        h.api[kManifestPath] = manifestOf(QStringLiteral("0.2.0"), QStringLiteral("https://elsewhere.example/Tarnwick.dmg"));
        break;
    case RepairPrepareOutcome::busy:
        // A check of the manager's own is still on its way.
        h.api[kManifestPath] = [hold] { return heldAnswer(hold); };
        startDetached(h.updates().check(), [](const QString&) {}, QStringLiteral("check"));
        h.drain();
        break;
    case RepairPrepareOutcome::ready:
        h.api[kManifestPath] = manifestOf(QStringLiteral("0.2.0"), ours);
        h.updates().freeSpaceMb = [] { return noRoom(); };
        break;
    }
    h.run(h->repairInstallation(QStringLiteral("syscheck")));
    // The held check ends (and fails), so that the next repair prepares afresh.
    hold->fire();
    h.drain();
}

// Starts a repair that stays running: the channel holds its answer until the
// returned gate fires.
inline std::shared_ptr<OneShotSignal> repairLeftRunning(ControllerHarness& h)
{
    auto hold = std::make_shared<OneShotSignal>();
    h.api[kManifestPath] = [hold] { return heldAnswer(hold); };
    startDetached(h->repairInstallation(QStringLiteral("home")), [](const QString&) {}, QStringLiteral("repair"));
    h.drain();
    return hold;
}

}  // namespace repair_steps
