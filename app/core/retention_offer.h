// The last discount offered while the app is being uninstalled: the request
// body, the reply reader, the declined offer and the order in which the
// offered periods are shown.
#pragma once

#include "core/json_read.h"

#include <QList>
#include <QString>

#include <optional>

struct RetentionPeriod {
    QString code;   // plan code to pay, never empty
    QString periodCode;
    QString planTitle;
    qint64 fullRub = 0;
    qint64 offerRub = 0;   // above 0

    // The digits of periodCode read as a number; 0 when there are none.
    int months() const;
    // The offer price per month, the remainder dropped.
    qint64 perMonth() const;
    bool operator==(const RetentionPeriod&) const = default;
};

struct RetentionOffer {
    bool available = false;
    std::optional<QString> reason;
    QString campaignId;
    QString title;
    QString body;
    QString acceptLabel;
    QString declineLabel;
    int discountPercent = 0;
    QString offerToken;
    bool autoRenew = false;
    QList<RetentionPeriod> periods;

    // {"trigger": "uninstall", "build": "modern", "version": <app version>}.
    static Json buildBody(const QString& appVersion);
    // Never throws: anything missing or malformed declines with "server_error".
    static RetentionOffer parse(const Json& reply);
    // "server_error" when the reason is none or empty.
    static RetentionOffer declined(const std::optional<QString>& reason);

    // Cheapest per month first, more months first among equals; at most four.
    QList<RetentionPeriod> bestPeriods() const;

private:
    static inline const QString kDefaultDeclineLabel = QStringLiteral("Всё равно удалить");
    static inline const QString kDefaultAcceptLabel = QStringLiteral("Забрать скидку");
};
