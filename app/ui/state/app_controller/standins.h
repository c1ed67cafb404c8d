// The least of the neighbouring services that the controller needs before
// those services are in the tree: the same names and calls, inert or kept in
// memory. Each goes when its real counterpart lands; the names live in an
// inline namespace, so a file that sees both the stand-in and the real type
// fails to compile rather than mixing them.
//
// The settings memories keep the JSON they restored and write it back
// unchanged, so a settings document survives a run untouched even where
// this build does not yet understand a key.
#pragma once

#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/env_report.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/notification_auth.h"
#include "core/offer_api.h"
#include "core/pay_checks.h"
#include "core/push_link.h"
#include "core/sinks.h"
#include "core/system_toasts.h"
#include "core/time_limit.h"
#include "core/timers.h"
#include "core/wintun_lifetime_owner.h"
#include "platform/diagnostic_http_io.h"
#include "platform/mac/mac_install_token.h"
#include "platform/secure_storage.h"
#include "platform/system_toast_io.h"
#include "ui/content/content_store.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

inline namespace controller_standin {

// ---- diagnostics -----------------------------------------------------------

// A read with a time budget: the reader's result, or nothing when the
// budget runs out (the read itself is abandoned, not cancelled).
template <typename T>
class BoundedDiagnosticRead {
public:
    using Reader = std::function<QCoro::Task<T>()>;
    static constexpr Millis kDefaultBudget{750};

    BoundedDiagnosticRead(Reader reader, TimerFactory timers) : reader_(std::move(reader)), timers_(std::move(timers))
    {
    }

    QCoro::Task<std::optional<T>> read(Millis budget = kDefaultBudget)
    {
        if (disposed_ || !reader_)
            co_return std::nullopt;
        try {
            co_return co_await withTimeLimit(reader_(), budget, timers_);
        } catch (const TimeLimitExceeded&) {
            co_return std::nullopt;
        }
    }
    void dispose() { disposed_ = true; }

private:
    Reader reader_;
    TimerFactory timers_;
    bool disposed_ = false;
};

// ---- the records of the ports and signals -------------------------------------

// What the shell did with an automatic trial paywall.
struct TrialPaywallOutcome {
    bool shown = false;
    std::optional<QString> target;
    std::optional<QString> reason;
};

enum class InstallPart { choose, phone, tv, pc };

// ---- settings memories -------------------------------------------------------

// A memory this build keeps as the JSON it restored.
class KeptJsonMemory {
public:
    void restore(const Json& stored) { value_ = stored; }
    Json toJson() const { return value_.is_null() ? Json::object() : value_; }
    bool isEmpty() const { return value_.is_null() || value_.empty(); }

protected:
    Json value_;
};

}  // namespace controller_standin
