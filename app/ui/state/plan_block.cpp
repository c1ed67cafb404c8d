#include "ui/state/plan_block.h"

#include "ui/state/app_controller.h"

#include "ui/state/my_plan.h"

namespace {

using Kind = PlanBlockKind;

struct Card {
    Kind kind;
    QString title;
    std::optional<QString> status;
    std::optional<QString> cta;
    PlanCtaWeight weight;
    PlanAction action;
    PlanAccent accent;
    bool titleTinted;
    std::optional<QString> dialHint;
};

PlanBlockModel modelOf(Card c)
{
    PlanBlockModel m;
    m.kind = c.kind;
    m.title = std::move(c.title);
    m.status = std::move(c.status);
    m.ctaText = std::move(c.cta);
    m.ctaWeight = c.weight;
    m.action = c.action;
    m.accent = c.accent;
    m.titleTinted = c.titleTinted;
    m.dialHint = std::move(c.dialHint);
    return m;
}

// The decision table with the shared rules it reads.
class CardRules {
public:
    CardRules(const PlanBlockInputs& in, const Strings& s) : in_(in), s_(s) {}

    std::optional<PlanBlockModel> base() const;
    void addRows(PlanBlockModel& m) const;

private:
    QString get(const char* key) const { return s_.get(QLatin1String(key)); }
    std::optional<SubscriptionBlockKind> block() const
    {
        return in_.subscriptionBlock ? std::optional(in_.subscriptionBlock->kind()) : std::nullopt;
    }
    QString family() const
    {
        return in_.account ? familyOfCode(in_.account->planCode).value_or(QString()) : QString();
    }

    QString planName() const;
    QString tariffWord() const;
    std::optional<QString> tariffWordIfAccount() const
    {
        return in_.account ? std::optional(tariffWord()) : std::nullopt;
    }
    QString daysStatus(int days) const;
    std::optional<QString> signInLink() const
    {
        return in_.accountEmail ? std::nullopt : std::optional(get("home_have_account"));
    }

    PlanBlockModel live(const AccountInfo& a) const;
    PlanBlockModel fixed(Kind kind) const;

    const PlanBlockInputs& in_;
    const Strings& s_;
};

QString CardRules::planName() const
{
    const auto& title = in_.account->planTitle;
    if (!title || title->isEmpty())
        return get("plan_block_subscription");
    return s_.familyTitle(family(), *title);
}

QString CardRules::tariffWord() const
{
    if (in_.account->status == AccountStatus::trial)
        return get("home_card_tariff_trial");
    const QString f = family();
    if (f == QStringLiteral("personal") || f == QStringLiteral("family"))
        return s_.get(QStringLiteral("home_card_tariff_") + f);
    return planName();
}

QString CardRules::daysStatus(int days) const
{
    return days > 0 ? s_.daysLeftStatus(days) : get("home_card_less_than_day");
}

std::optional<PlanBlockModel> CardRules::base() const
{
    const auto kind = block();
    if (in_.transportUnsupported)
        return fixed(Kind::u1);
    if (kind == SubscriptionBlockKind::deviceLimit)
        return fixed(Kind::d1);
    if (in_.sessionEnded)
        return fixed(Kind::r1);
    if (in_.signedOut)
        return fixed(Kind::r2);
    switch (kind.value_or(SubscriptionBlockKind::unknown)) {
    case SubscriptionBlockKind::trialEnded:
        return fixed(Kind::e2);
    case SubscriptionBlockKind::trialDisabled:
        return fixed(Kind::e4);
    case SubscriptionBlockKind::suspended:
        return fixed(Kind::s1);
    case SubscriptionBlockKind::unsupportedClient:
        return fixed(Kind::c1);
    case SubscriptionBlockKind::denied:
        return fixed(Kind::e3);
    default:
        break;
    }
    const bool expiredBlock = kind == SubscriptionBlockKind::expired;
    const auto& a = in_.account;
    if (a && (a->status == AccountStatus::trial || a->status == AccountStatus::active) && !expiredBlock)
        return live(*a);
    if (a && a->status == AccountStatus::disabled)
        return fixed(Kind::s1);
    if (!a && !expiredBlock)
        return in_.hasSession ? std::nullopt : std::optional(fixed(Kind::n0));
    return fixed(in_.wasTrialAccount ? Kind::e2 : Kind::e1);
}

PlanBlockModel CardRules::fixed(Kind kind) const
{
    using W = PlanCtaWeight;
    using A = PlanAction;
    using X = PlanAccent;
    switch (kind) {
    case Kind::u1:
        return modelOf({kind, in_.subscriptionNotice.value_or(get("sub_unsupported_transport")), std::nullopt,
                        get("sub_unsupported_update"), W::filled, A::update, X::none, false, std::nullopt});
    case Kind::d1: {
        PlanBlockModel m = modelOf({kind, get("plan_block_devices_title"),
                                    in_.subscriptionNotice.value_or(get("sub_block_devices")),
                                    get("sub_block_free_device"), W::filled,
                                    in_.accountEmail ? A::devices : A::support, X::critical, true, std::nullopt});
        if (in_.familyPlanOffered && family() != QStringLiteral("family")) {
            m.secondaryText = get("plan_block_family_hint");
            m.secondaryAction = A::upgradeFamily;
        }
        return m;
    }
    case Kind::r1:
        return modelOf({kind, in_.revokedTitle.value_or(get("auth_session_ended")),
                        in_.revokedTitle ? in_.revokedBody : std::nullopt, get("auth_sign_in"), W::filled, A::auth,
                        X::critical, false, get("hint_tap_to_sign_in")});
    case Kind::r2: {
        std::optional<QString> status;
        if (in_.revokedTitle)
            status = in_.revokedBody;
        else if (!in_.serverSignInNotice)
            status = get("signed_out_sub");
        return modelOf({kind, in_.revokedTitle.value_or(in_.serverSignInNotice.value_or(get("signed_out_title"))),
                        status, get("auth_sign_in"), W::tonal, A::auth, X::none, false, get("hint_tap_to_sign_in")});
    }
    case Kind::e2:
    case Kind::e4: {
        const bool trial = kind == Kind::e2;
        PlanBlockModel m = modelOf({kind, get(trial ? "plan_block_trial_ended" : "paywall_lead"),
                                    get(trial ? "plan_block_trial_ended_sub" : "paywall_text"), get("choose_plan"),
                                    W::filled, A::checkout, X::critical, true, get("hint_tap_to_choose_plan")});
        if (const auto link = signInLink()) {
            m.secondaryText = link;
            m.secondaryAction = A::auth;
        }
        return m;
    }
    case Kind::s1:
        return modelOf({kind, get("sub_row_suspended_title"), get("sub_row_suspended_sub"), get("plan_block_support"),
                        W::tonal, A::support, X::critical, true, std::nullopt});
    case Kind::c1:
        return modelOf({kind, get("plan_block_client_title"), get("plan_block_client_sub"), get("plan_block_support"),
                        W::tonal, A::support, X::critical, true, std::nullopt});
    case Kind::e3:
        return modelOf({kind, get("plan_block_denied"), get("plan_block_denied_sub"), get("renew"), W::filled,
                        A::renew, X::critical, true, get("hint_tap_to_renew")});
    case Kind::e1:
        return modelOf({kind, get("plan_block_expired"), get("plan_block_expired_sub"), get("renew"), W::filled,
                        A::renew, X::critical, true, get("hint_tap_to_renew")});
    default:
        break;
    }
    // n0: no account yet.
    PlanBlockModel m = modelOf({Kind::n0, QString(), std::nullopt, std::nullopt, W::none, A::none, X::none, false,
                                get("hint_tap_to_enable")});
    if (!in_.trialPromiseAllowed) {
        m.secondaryText = get("home_have_account");
        m.secondaryAction = A::auth;
    }
    return m;
}

PlanBlockModel CardRules::live(const AccountInfo& a) const
{
    using W = PlanCtaWeight;
    using A = PlanAction;
    using X = PlanAccent;
    const bool trial = a.status == AccountStatus::trial;
    const QString name = trial ? get("account_status_trial") : planName();
    const int days = a.daysLeft;
    const auto traffic = trafficLeftOf(a);
    const QString hint = get("hint_tap_to_connect");

    PlanBlockModel m;
    if (traffic && traffic->fraction <= 0) {
        const char* dated = trial ? "plan_block_trial_traffic_out" : "plan_block_traffic_out";
        const char* undated = trial ? "plan_block_trial_traffic_out_nodate" : "plan_block_traffic_out_nodate";
        const QString status = a.trafficResetAt
                                   ? s_.fill(QLatin1String(dated), QStringLiteral("date"), s_.date(*a.trafficResetAt))
                                   : get(undated);
        m = trial ? modelOf({Kind::x2, name, status, get("choose_plan"), W::tonal, A::plans, X::critical, false, hint})
                  : modelOf({Kind::x1, name, status, get("plan_block_add_traffic"), W::tonal, A::plansTopup,
                             X::critical, false, hint});
        m.statusTinted = true;
        m.trafficOut = true;
    } else if (trial) {
        if (days < 2)
            m = modelOf({Kind::t3, name, std::nullopt, get("choose_plan"), W::filled, A::plans, X::warning, true, hint});
        else
            m = modelOf({in_.accountEmail ? Kind::t2 : Kind::t1, name, std::nullopt, get("choose_plan"), W::tonal,
                         A::plans, X::none, false, hint});
    } else if (days > 3) {
        if (traffic && traffic->fraction > 0 && traffic->fraction < 0.1)
            m = modelOf({Kind::a1, name, std::nullopt, get("plan_block_add_traffic"), W::tonal, A::plansTopup,
                         X::warning, false, hint});
        else
            m = modelOf({Kind::a1, name, std::nullopt, get("renew"), W::tonal, A::renew, X::none, false, hint});
    } else if (a.autoRenew == true && a.expiry) {
        const QString title =
            s_.fillAll(QStringLiteral("plan_block_autorenew"), {{"plan", name}, {"date", s_.date(*a.expiry)}});
        m = modelOf({Kind::a2, title, std::nullopt, get("renew"), W::tonal, A::renew, X::none, false, hint});
    } else if (days < 2) {
        m = modelOf({Kind::a3, name, std::nullopt, get("renew"), W::filled, A::renew, X::warning, true, hint});
    } else {
        m = modelOf({Kind::a3, name, std::nullopt, get("renew"), W::tonal, A::renew, X::none, false, hint});
    }
    m.traffic = traffic;
    if (traffic)
        m.trafficLabel = traffic->label(s_);
    return m;
}

void CardRules::addRows(PlanBlockModel& m) const
{
    const auto& a = in_.account;
    switch (m.kind) {
    case Kind::u1:
    case Kind::r1:
    case Kind::r2:
    case Kind::c1:
        return;
    case Kind::n0:
        if (in_.storedSessionLocked) {
            // Not a guest: the account is there, its plan is out of reach.
            m.tariffWord = get("home_card_tariff_locked");
            m.statusWord = get("home_card_keyring_locked");
            break;
        }
        m.tariffWord = get(in_.trialPromiseAllowed ? "home_card_tariff_trial" : "home_card_tariff_none");
        m.statusWord = get(in_.trialPromiseAllowed ? "home_card_not_started" : "home_card_no_access");
        break;
    case Kind::e1:
        m.tariffWord = tariffWordIfAccount();
        m.statusWord = get("home_card_ended");
        m.statusAlert = true;
        break;
    case Kind::e2:
        m.tariffWord = get("home_card_tariff_trial");
        m.statusWord = get("home_card_ended");
        m.statusAlert = true;
        break;
    case Kind::e3:
        m.tariffWord = tariffWordIfAccount();
        m.statusWord = get("plan_block_denied");
        m.statusAlert = true;
        break;
    case Kind::e4:
        m.tariffWord = get("home_card_tariff_none");
        m.statusWord = get("home_card_no_access");
        break;
    case Kind::d1:
        m.tariffWord = tariffWordIfAccount();
        if (a && a->devicesUsed && a->deviceLimit) {
            m.statusWord = daysStatus(a->daysLeft);
            m.daysLeft = a->daysLeft;
        } else {
            m.statusWord = get("plan_block_devices_title");
            m.statusAlert = true;
        }
        if (const auto& note = in_.subscriptionBlock->announce(); note && !note->trimmed().isEmpty())
            m.serverNote = note->trimmed();
        break;
    case Kind::s1:
        m.tariffWord = tariffWordIfAccount();
        m.statusWord = get("home_card_suspended");
        m.statusAlert = true;
        break;
    default:   // the live kinds
        m.tariffWord = tariffWord();
        m.statusWord = daysStatus(a->daysLeft);
        m.statusAlert = m.titleTinted;
        m.daysLeft = a->daysLeft;
        break;
    }
    if (a && a->devicesUsed && a->deviceLimit) {
        const int n = *a->devicesUsed;
        const int limit = *a->deviceLimit;
        m.devicesLine = s_.fillAll(QLatin1String(n > limit ? "home_card_devices_over" : "devices_used_of"),
                                   {{"n", n}, {"m", limit}});
        if (m.kind == Kind::d1)
            m.devicesAccent = PlanAccent::critical;
        else if (n > limit)
            m.devicesAccent = PlanAccent::warning;
    }
}

}  // namespace

QString planBlockKindName(PlanBlockKind kind)
{
    static const char* const kNames[] = {"n0", "t1", "t2", "t3", "a1", "a2", "a3", "x1", "x2", "e1",
                                         "e2", "e3", "e4", "d1", "s1", "c1", "u1", "r1", "r2"};
    return QLatin1String(kNames[static_cast<int>(kind)]);
}

bool isLivePlanBlock(PlanBlockKind kind)
{
    switch (kind) {
    case Kind::t1:
    case Kind::t2:
    case Kind::t3:
    case Kind::a1:
    case Kind::a2:
    case Kind::a3:
    case Kind::x1:
    case Kind::x2:
        return true;
    default:
        return false;
    }
}

std::optional<PlanBlockModel> PlanBlockModel::of(const PlanBlockInputs& inputs, const Strings& strings)
{
    const CardRules rules(inputs, strings);
    auto model = rules.base();
    if (model)
        rules.addRows(*model);
    return model;
}

std::optional<PlanBlockModel> planBlockOf(const AppController& controller)
{
    PlanBlockInputs in;
    in.account = controller.account();
    in.hasSession = controller.hasSession();
    in.accountEmail = controller.accountEmail();
    in.sessionEnded = controller.sessionEnded();
    in.signedOut = controller.signedOut();
    in.serverSignInNotice = controller.serverSignInNotice();
    if (const auto& parts = controller.revokedSignInParts()) {
        in.revokedTitle = parts->first;
        in.revokedBody = parts->second;
    }
    in.subscriptionBlock = controller.subscriptionBlock();
    in.subscriptionNotice = controller.subscriptionNotice();
    in.transportUnsupported = controller.transportUnsupported();
    in.familyPlanOffered = controller.familyPlanListed();
    in.wasTrialAccount = controller.wasTrialAccount();
    in.trialPromiseAllowed = controller.trialPromiseAllowed();
    in.storedSessionLocked = controller.storedSessionLocked();
    in.now = QDateTime::currentDateTime();
    return PlanBlockModel::of(in, controller.strings());
}
