// What the backend says when it ends a session on its own (the context of a
// 401 answer), the sessions a new sign-in pushed out, and the cleaning of
// display texts that come from the server. Nothing here throws: malformed
// input gives nothing or a default.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A device as the server names it; every field may be missing.
class SessionDevice {
public:
    SessionDevice(std::optional<QString> deviceName, std::optional<QString> platform,
                  std::optional<QDateTime> lastSeenAt);

    // Any object gives a device; anything else nothing.
    static std::optional<SessionDevice> tryParse(const Json& value);

    const std::optional<QString>& deviceName() const { return deviceName_; }
    const std::optional<QString>& platform() const { return platform_; }
    const std::optional<QDateTime>& lastSeenAt() const { return lastSeenAt_; }
    bool isWindows() const { return platform_ == QStringLiteral("windows"); }
    bool isAndroid() const { return platform_ == QStringLiteral("android"); }

private:
    std::optional<QString> deviceName_;
    std::optional<QString> platform_;
    std::optional<QDateTime> lastSeenAt_;
};

class SessionRevocation {
public:
    SessionRevocation(QString reason, std::optional<SessionDevice> by, std::optional<int> deviceLimit);

    // The body of a 401 answer, as raw text or as decoded JSON.
    static std::optional<SessionRevocation> fromErrorBody(const QString& body);
    static std::optional<SessionRevocation> fromErrorBody(const Json& body);

    // The stored form; `lastSeenAt` is not kept.
    QString encode() const;
    static std::optional<SessionRevocation> decode(const QString& text);

    QString logLine() const;

    const QString& reason() const { return reason_; }
    const std::optional<SessionDevice>& by() const { return by_; }
    const std::optional<int>& deviceLimit() const { return deviceLimit_; }

private:
    static std::optional<SessionRevocation> tryParse(const Json& value);

    QString reason_;
    std::optional<SessionDevice> by_;
    std::optional<int> deviceLimit_;
};

// The sessions a new sign-in ended, shown once.
class EndedSessions {
public:
    EndedSessions(QString reason, QList<SessionDevice> devices, std::optional<int> deviceLimit);

    static std::optional<EndedSessions> tryParse(const Json& value);
    QString logLine() const;

    const QString& reason() const { return reason_; }
    const QList<SessionDevice>& devices() const { return devices_; }
    const std::optional<int>& deviceLimit() const { return deviceLimit_; }
    bool byPlanLimit() const { return reason_ == QStringLiteral("session_limit"); }

private:
    QString reason_;
    QList<SessionDevice> devices_;
    std::optional<int> deviceLimit_;
};

enum class RevokeAction { freshTrial, signIn };

// A display text from the server: quotes, control and invisible format
// characters removed, whitespace collapsed, at most 64 code points plus "…".
std::optional<QString> cleanServerText(const Json& value);
std::optional<QString> cleanServerText(const QString& value);

RevokeAction revokeActionFor(std::optional<QString> email, std::optional<QString> planStatus);
QString revokeDecisionLine(RevokeAction action, std::optional<QString> email, std::optional<QString> planStatus);

namespace session_end_rules {
// Exposed for the clients that read the same kinds of fields.
std::optional<QString> tag(const Json& value);
std::optional<QString> platform(const Json& value);
std::optional<int> positiveInteger(const Json& value);
std::optional<QDateTime> date(const Json& value);
}  // namespace session_end_rules
