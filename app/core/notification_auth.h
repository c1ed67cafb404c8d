// The notification permission as the native side reports it: one reading
// (`NotificationAuth`) and the answer to a permission prompt
// (`NotificationAuthAnswer`). The app compares only the words "authorized",
// "provisional" and "denied"; the rest is stored and logged as it came.
#pragma once

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// An integer carried over a channel (any integer type); nothing for
// anything else, a double or a text included.
std::optional<qint64> channelInteger(const QVariant& value);

struct NotificationAuth {
    QString status;
    std::optional<qint64> raw;
    std::optional<qint64> alert;
    std::optional<qint64> nc;
    std::optional<qint64> style;
    std::optional<bool> asked;

    // Nothing unless `reply` is a map with a non-empty text "status".
    static std::optional<NotificationAuth> fromReply(const QVariant& reply);

    bool allowed() const;
    bool blocked() const;
    // "status=… raw=… alert=… nc=… style=…", a missing value as "-".
    QString wire() const;

    friend bool operator==(const NotificationAuth&, const NotificationAuth&) = default;
};

// The "notifyAuth" event.
struct NotificationAuthAnswer {
    QString source;
    QString before;
    bool granted = false;
    QString error;
    NotificationAuth auth;

    // Nothing when the event map carries no valid status.
    static std::optional<NotificationAuthAnswer> fromEvent(const QVariant& event);

    QString wire() const;

    friend bool operator==(const NotificationAuthAnswer&, const NotificationAuthAnswer&) = default;

private:
    static constexpr qsizetype kErrorLimit = 160;
};

// The four permission functions of the notification channel, in this order.
struct NotificationAuthHooks {
    std::function<QCoro::Task<std::optional<NotificationAuth>>()> read;
    std::function<QCoro::Task<std::optional<NotificationAuth>>()> request;
    std::function<QCoro::Task<bool>()> openSettings;
    std::function<void(std::function<void(const NotificationAuthAnswer&)>)> setListener;
};
