#include "ui/state/account_info.h"

AccountStatus accountStatusOf(const QString& serverStatus)
{
    if (serverStatus == QLatin1String("trial"))
        return AccountStatus::trial;
    if (serverStatus == QLatin1String("active"))
        return AccountStatus::active;
    if (serverStatus == QLatin1String("expired"))
        return AccountStatus::expired;
    return AccountStatus::disabled;
}

QString accountStatusName(AccountStatus status)
{
    switch (status) {
    case AccountStatus::trial:
        return QStringLiteral("trial");
    case AccountStatus::active:
        return QStringLiteral("active");
    case AccountStatus::expired:
        return QStringLiteral("expired");
    case AccountStatus::disabled:
        break;
    }
    return QStringLiteral("disabled");
}

QString AccountInfo::supportCode() const
{
    if (serverSupportCode && !serverSupportCode->isEmpty())
        return *serverSupportCode;
    QString digits;
    for (QChar c : accountId) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits.size() > 4)
        digits = digits.right(4);
    if (digits.isEmpty())
        digits = QStringLiteral("0");
    const QString device = hwid.isEmpty() ? QStringLiteral("0000") : hwid.left(4).toUpper();
    return QStringLiteral("P-") + digits + QLatin1Char('-') + device;
}
