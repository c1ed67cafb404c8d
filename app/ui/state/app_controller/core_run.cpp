#include "ui/state/app_controller/core_run.h"

#include "core/adapter_inventory.h"
#include "ui/state/app_controller/settings_values.h"

#include <utility>

bool CoreRun::isCurrentRun(const CoreRunId& run) const
{
    return start_.coreRunId && *start_.coreRunId == run;
}

std::optional<QDateTime> CoreRun::nodeWindowStart() const
{
    return start_.nodeSince ? start_.nodeSince : start_.coreStartedAt;
}

// ---- the start road ------------------------------------------------------------------

QCoro::Task<> CoreRun::runStart(SharedTask<void>::Starter starter)
{
    return start_.coreStartFlight.run(std::move(starter));
}

QCoro::Task<> CoreRun::joinStart()
{
    return start_.coreStartFlight.run([]() -> QCoro::Task<> { co_return; });
}

void CoreRun::setStartStep(const QString& step)
{
    start_.startStep = step;
}

void CoreRun::noteElevated(bool elevated)
{
    start_.elevated = elevated;
}

void CoreRun::pinDialAddresses(QMap<QString, QString> dial)
{
    start_.dialAddresses = std::move(dial);
}

void CoreRun::clearDialAddresses()
{
    start_.dialAddresses.clear();
}

void CoreRun::setBypassDnsServer(std::optional<QString> server)
{
    start_.bypassDnsServer = std::move(server);
}

void CoreRun::noteListVersions(std::optional<QString> bypassList, const QString& ruRanges)
{
    start_.bypassListVersionAtStart = std::move(bypassList);
    start_.ruRangesVersionAtStart = ruRanges;
}

CoreRunId CoreRun::spawnRun(const QList<VlessLink>& links, int mtu, const QDateTime& startedAt)
{
    start_.coreStartedAt = startedAt;
    ++start_.coreStarts;
    start_.coreLinks = links;
    start_.coreMtu = mtu;
    start_.nodeSince = startedAt;
    start_.tunSlots = TunSlotMemory{};
    const CoreRunId run(++start_.lastRunNumber);
    start_.coreRunId = run;
    return run;
}

void CoreRun::forgetRun()
{
    start_.coreRunId.reset();
}

void CoreRun::noteNodeSince(const QDateTime& since)
{
    start_.nodeSince = since;
}

// ---- the TUN interface -----------------------------------------------------------------

void CoreRun::selectTun(const QString& name, int slot)
{
    start_.tunName = name;
    start_.tunSlot = slot;
}

bool CoreRun::trustSelectedTun()
{
    const QString& name = start_.tunName;
    if (!isSelectableTarnwickInterfaceName(name) || start_.tunInterface == name)
        return false;
    start_.tunInterface = name;
    return true;
}

void CoreRun::forgetTunInterface()
{
    start_.tunInterface.reset();
}

bool CoreRun::noteSlotDeath(int slot)
{
    if (!start_.tunSlots || start_.tunSlots->slot != slot)
        return false;
    start_.tunSlots = start_.tunSlots->withDeath();
    return true;
}

void CoreRun::setTunMtuSafe(bool safe)
{
    start_.tunMtuSafe = safe;
}

void CoreRun::restoreTunMemory(const Json& doc)
{
    using json_read::member;
    if (const auto name = settings_values::textOf(member(doc, "tunInterface"));
        name && isSelectableTarnwickInterfaceName(*name))
        start_.tunInterface = *name;
    if (const Json* slotsJson = member(doc, "tunSlots"); slotsJson && !start_.tunSlots) {
        if (auto memory = TunSlotMemory::fromJson(*slotsJson))
            start_.tunSlots = *memory;
    }
}

void CoreRun::writeTunMemory(Json& doc) const
{
    if (start_.tunInterface)
        doc["tunInterface"] = start_.tunInterface->toStdString();
    if (start_.tunSlots)
        doc["tunSlots"] = start_.tunSlots->toJson();
    if (start_.tunMtuSafe)
        doc["tunMtuSafe"] = true;
}

// ---- the adapter-creation window -----------------------------------------------------------

void CoreRun::openCreationWindow(const CoreRunId& run)
{
    if (start_.creationWindow)
        start_.creationWindow->close(QStringLiteral("superseded"));
    start_.creationWindow.emplace(AdapterCreationWindow{run, std::make_shared<OneShotSignal>(), {}});
}

void CoreRun::closeCreationWindow(const CoreRunId& run, const QString& reason)
{
    if (start_.creationWindow && start_.creationWindow->run == run)
        start_.creationWindow->close(reason);
}

bool CoreRun::creationWindowOpen() const
{
    return start_.creationWindow && start_.creationWindow->isOpen();
}

bool CoreRun::creationWindowOpen(const CoreRunId& run) const
{
    return creationWindowOpen() && start_.creationWindow->run == run;
}

std::shared_ptr<OneShotSignal> CoreRun::openWindowClosed() const
{
    return creationWindowOpen() ? start_.creationWindow->closed : nullptr;
}

std::optional<QString> CoreRun::closedReason(const std::shared_ptr<OneShotSignal>& closed) const
{
    if (!closed->isDone() || !start_.creationWindow || start_.creationWindow->closed != closed)
        return std::nullopt;
    return start_.creationWindow->reason;
}

// ---- the helper approval pause -----------------------------------------------------------

void CoreRun::holdHelperApproval(std::shared_ptr<OneShotSignal> pause)
{
    start_.helperApprovalPause = std::move(pause);
}

std::shared_ptr<OneShotSignal> CoreRun::takeHelperApproval()
{
    return std::exchange(start_.helperApprovalPause, nullptr);
}

// ---- the core log -----------------------------------------------------------------------

void CoreRun::prepareLogForRun(Millis clock, const QStringList& secrets, CoreDestinationMasker masker)
{
    coreLog_.coreStats.reset(clock);
    coreLog_.fatalSeen = false;
    coreLog_.coreLogForwarder.setSecrets(secrets);
    coreLog_.coreLogForwarder.setMasker(std::move(masker));
}

void CoreRun::resetStats(Millis clock)
{
    coreLog_.coreStats.reset(clock);
}

bool CoreRun::noteFatalLine()
{
    return !std::exchange(coreLog_.fatalSeen, true);
}

void CoreRun::armFatalTimer(std::unique_ptr<OneShotTimer> timer)
{
    coreLog_.fatalTimer = std::move(timer);
}

std::optional<CoreStatWindow> CoreRun::countLine(const CoreLine& line, Millis clock)
{
    return coreLog_.coreStats.onLine(line, clock);
}

QStringList CoreRun::forwardLine(const CoreLine& line, Millis clock, bool muted)
{
    return coreLog_.coreLogForwarder.onLine(line, clock, muted);
}

std::optional<CoreStatWindow> CoreRun::flushStats(Millis clock)
{
    return coreLog_.coreStats.flush(clock);
}

std::optional<QString> CoreRun::flushForwarder(Millis clock, bool muted)
{
    return coreLog_.coreLogForwarder.flush(clock, muted);
}

bool CoreRun::allowDnsFail(Millis clock)
{
    return coreLog_.dnsFailGate.allow(clock);
}

bool CoreRun::noteTailHash(const QByteArray& hash)
{
    if (coreLog_.lastTailHash == hash)
        return false;
    coreLog_.lastTailHash = hash;
    return true;
}

void CoreRun::forgetTailHash()
{
    coreLog_.lastTailHash.reset();
}

bool CoreRun::setCoreLogLevers(CoreLogMode mode, int ratePerMinute)
{
    CoreLogForwarder& forwarder = coreLog_.coreLogForwarder;
    const bool changed = forwarder.mode() != mode || forwarder.ratePerMinute() != ratePerMinute;
    forwarder.setMode(mode);
    forwarder.setRatePerMinute(ratePerMinute);
    return changed;
}

bool CoreRun::setDnsRemote(RemoteDnsMode mode)
{
    if (coreLog_.dnsRemote == mode)
        return false;
    coreLog_.dnsRemote = mode;
    return true;
}
