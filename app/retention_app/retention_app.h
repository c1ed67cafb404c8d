// The uninstall-retention mini app, started with "--retention-offer": asks
// the backend for a discount to stay, shows it in one small window or ends
// at once, and reports each step of the uninstall funnel itself. It builds
// no controller, no tray and no connection.
#pragma once

#include "core/billing_api.h"
#include "core/http_result.h"
#include "core/retention_offer.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "retention_app/retention_funnel.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

inline constexpr Millis kRetentionLifetime{1'800'000};
inline constexpr Millis kRetentionAskLimit{3'000};

struct RetentionPorts {
    QString baseUrl;   // "https://" + the primary API host
    RetentionFunnel::Ports funnel;
    // Ends the process with the status.
    std::function<void(int status)> exit;
    std::function<QCoro::Task<bool>(QString url)> openUrl;
    // Sets up the window and makes `sheet` its only page; failures are silent.
    std::function<QCoro::Task<>(QWidget* sheet)> showWindow;
    std::function<std::optional<QString>()> installTrustedRoots;
    RetryDelay retryDelay = realRetryDelay;
};

// The binder the sheet calls with (token, e-mail): nothing when the e-mail
// is bound, else the key of the error text. Other failures pass through.
using RetentionEmailBinder = std::function<QCoro::Task<std::optional<QString>>(QString token, QString email)>;

// Never fails: a slow, unreachable or unreadable answer declines with
// "no_network", an HTTP error with "server_error".
QCoro::Task<RetentionOffer> fetchRetentionOffer(std::shared_ptr<RetentionFunnel> funnel);
RetentionEmailBinder serverEmailBinder(std::shared_ptr<RetentionFunnel> funnel, RetryDelay retryDelay);

// Completes once the sheet is shown; on every other road the exit call has
// already been made. The sheet stays owned by the window.
QCoro::Task<> runRetentionApp(RetentionPorts ports);
// The real services the program runs the mini app with, its window in the
// window program's host widget.
RetentionPorts retentionEntryPorts(QWidget* host);
// With the real services (retentionEntryPorts).
QCoro::Task<> runRetentionApp(QWidget* host);

// The keys of the open payment attempts, kept in the keychain the funnel
// reads, under the name the main app keeps its own under: an attempt whose
// answer was lost is found again after a restart of either. In memory only
// when the keychain cannot be opened.
std::shared_ptr<PayAttemptKeys> retentionPayAttempts(const RetentionFunnel::Ports& ports);
