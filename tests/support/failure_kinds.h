// A connect that failed with a given kind of failure, as the helper or the
// core make it: the machine's error names the kind, or, for the kinds only
// the core's own words tell, the core log the failure report reads does.
#pragma once

#include "support/controller_harness.h"

#include "core/core_failure.h"

#include <QString>

#include <utility>

namespace failure_kinds {

// The machine's error text and the core log's tail that give `kind`.
inline std::pair<QString, std::optional<QString>> causeOf(CoreFailureKind kind)
{
    using K = CoreFailureKind;
    const QString exited = QStringLiteral("core exited while connecting");
    switch (kind) {
    case K::notElevated: return {QStringLiteral("not elevated"), std::nullopt};
    case K::coreMissing: return {QStringLiteral("core start failed: CoreMissingException: /usr/lib/tarnwick"), std::nullopt};
    case K::driverUnsupported: return {QStringLiteral("core start failed: HelperUnavailable"), std::nullopt};
    case K::adapterBusy:
        return {QStringLiteral("core start failed: TunInterfaceSelectionError: adapter_inventory_unavailable"), std::nullopt};
    case K::adapterStateLost:
        return {QStringLiteral("core start failed: TunInterfaceSelectionError: adapter_rescue_state_invalid cause=mismatch"),
                std::nullopt};
    case K::settingsUnreadable:
        return {QStringLiteral("core start failed: TunInterfaceSelectionError: adapter_rescue_state_invalid cause=read_failed"),
                std::nullopt};
    case K::adapterNotReady:
        return {exited, QStringLiteral("FATAL[0000] start service: configure tun interface: open interface take too "
                                       "much time to finish!")};
    case K::wfpUnavailable: return {QStringLiteral("core start failed: wfp_unavailable"), std::nullopt};
    case K::dialBindRejected: return {QStringLiteral("core start failed: dial_bind_rejected"), std::nullopt};
    case K::portBusy: return {QStringLiteral("ClashEndpointSelectionError: clash_endpoint_unavailable"), std::nullopt};
    case K::configRejected: return {exited, QStringLiteral("FATAL[0000] decode config at outbounds[0]: unknown field")};
    case K::serverUnreachable: return {exited, QStringLiteral("ERROR dial tcp: lookup a.example.com: no such host")};
    case K::noProfiles: return {QStringLiteral("no profiles to connect"), std::nullopt};
    case K::foreignVpn: return {QStringLiteral("core start failed: foreign_vpn_active"), std::nullopt};
    case K::appNotInApplications: return {QStringLiteral("core start failed: app_not_in_applications"), std::nullopt};
    case K::helperUnresponsive: return {QStringLiteral("core start failed: HelperUnresponsive"), std::nullopt};
    case K::timeout: return {QStringLiteral("connect timeout after 20s"), std::nullopt};
    case K::crashed: return {exited, std::nullopt};
    case K::unknown: return {QStringLiteral("something nobody expected"), std::nullopt};
    }
    return {QString(), std::nullopt};
}

// The machine fails before a start with the cause of `kind`, and the failure report that follows runs.
inline void failConnectWith(ControllerHarness& h, CoreFailureKind kind)
{
    auto [error, tail] = causeOf(kind);
    h.coreLogTail = std::move(tail);
    h->machine().failBeforeStart(error);
    h.drain();
    h.advance(Millis(1'000));
}

}  // namespace failure_kinds
