// The other ways to reach support (a Telegram account, an e-mail address,
// the hours and the usual response time), as the server publishes them at
// an unauthenticated endpoint: the client, the checks of every field, and
// the reader of the cached copy.
#pragma once

#include "core/client_caps.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

struct SupportContactLink {
    QString url;
    QString label;   // the Telegram user name or the e-mail address
    QString title;

    bool hasLabel() const { return !label.isEmpty() || !title.isEmpty(); }
    friend bool operator==(const SupportContactLink&, const SupportContactLink&) = default;
};

struct SupportContacts {
    std::optional<SupportContactLink> telegram;
    std::optional<SupportContactLink> email;
    QString hours;
    QString responseTime;

    friend bool operator==(const SupportContacts&, const SupportContacts&) = default;
};

enum class SupportContactsFetchKind { ok, failed };

struct SupportContactsFetchResult {
    SupportContactsFetchKind kind = SupportContactsFetchKind::failed;
    QString body;     // the reply text, for ok
    QString detail;   // why it failed; empty for ok
};

struct SupportContactsCacheEntry {
    SupportContacts contacts;
    QString body;
    QDateTime fetchedAt;
};

inline constexpr qsizetype kSupportContactsBodyLimit = 16'384;
inline constexpr qsizetype kSupportContactsCacheLimit = 32'768;

// Nothing when the body is empty, too long, not a JSON object, or has no
// usable field at all.
std::optional<SupportContacts> parseSupportContactsBody(const QString& body);
// An https URL with a host and no user information, or a mailto URL with
// an address.
bool isOpenableSupportUrl(const QString& url);
// The keychain's {"schema": 1, "fetchedAtMs", "body"}; nothing when unusable.
std::optional<SupportContactsCacheEntry> decodeSupportContactsCache(const QString& text);

class SupportContactsApi {
public:
    SupportContactsApi(ApiHttpFunction http, QString baseUrl, ClientIdentity identity,
                       TimerFactory timers = defaultTimerFactory());

    // Never fails: every error is a failed result with its text.
    QCoro::Task<SupportContactsFetchResult> fetch();

private:
    static constexpr Millis kLimit{10'000};
    ApiHttpFunction http_;
    QString baseUrl_;
    ClientIdentity identity_;
    TimerFactory timers_;
};
