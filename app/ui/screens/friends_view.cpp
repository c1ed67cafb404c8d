#include "ui/screens/friends_view.h"

QString referralClaimText(const Strings& strings, const ReferralClaimResult& result, bool afterRegister,
                          const std::optional<QString>& tabTitle)
{
    if (!result.error && !result.unavailable)
        return strings.get(QStringLiteral("referral_bind_ok"));
    if (result.unavailable) {
        if (!afterRegister)
            return strings.get(QStringLiteral("referral_err_network"));
        if (!tabTitle)
            return strings.get(QStringLiteral("referral_err_network_short"));
        return strings.fill(QStringLiteral("referral_err_network_later"), QStringLiteral("tab"), *tabTitle);
    }
    const QString code = result.error->code();
    if (code == QLatin1String("bad_code") || code == QLatin1String("validation"))
        return strings.get(QStringLiteral("referral_err_bad_code"));
    if (code == QLatin1String("code_not_found"))
        return strings.get(QStringLiteral("referral_err_not_found"));
    if (code == QLatin1String("self_invite"))
        return strings.get(QStringLiteral("referral_err_self"));
    if (code == QLatin1String("already_bound"))
        return strings.get(QStringLiteral("referral_err_already_bound"));
    if (code == QLatin1String("bind_window_closed"))
        return strings.get(QStringLiteral("referral_err_window"));
    if (code == QLatin1String("rate_limited") || result.error->http() == 429)
        return strings.get(QStringLiteral("referral_err_rate"));
    return strings.get(QStringLiteral("referral_err_generic"));
}
