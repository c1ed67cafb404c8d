#include "ui/strings.h"

#include <gtest/gtest.h>

namespace {

const Strings kRu(AppLanguage::ru);
const Strings kEn(AppLanguage::en);

struct PluralCase {
    AppLanguage lang;
    qint64 n;
    const char* suffix;
};

class PluralKey : public ::testing::TestWithParam<PluralCase> {};

TEST_P(PluralKey, PicksTheFormOfTheLanguage)
{
    const auto& c = GetParam();
    EXPECT_EQ(Strings(c.lang).pluralKey(c.n, "days"), QString("days") + c.suffix);
}

INSTANTIATE_TEST_SUITE_P(Russian, PluralKey,
                         ::testing::Values(PluralCase{AppLanguage::ru, 1, "_one"}, PluralCase{AppLanguage::ru, 21, "_one"},
                                           PluralCase{AppLanguage::ru, 101, "_one"}, PluralCase{AppLanguage::ru, 2, "_few"},
                                           PluralCase{AppLanguage::ru, 4, "_few"}, PluralCase{AppLanguage::ru, 22, "_few"},
                                           PluralCase{AppLanguage::ru, 0, "_many"}, PluralCase{AppLanguage::ru, 5, "_many"},
                                           PluralCase{AppLanguage::ru, 11, "_many"}, PluralCase{AppLanguage::ru, 12, "_many"},
                                           PluralCase{AppLanguage::ru, 14, "_many"}, PluralCase{AppLanguage::ru, 111, "_many"},
                                           PluralCase{AppLanguage::ru, 112, "_many"}, PluralCase{AppLanguage::ru, -1, "_many"},
                                           PluralCase{AppLanguage::ru, -3, "_many"}));
INSTANTIATE_TEST_SUITE_P(English, PluralKey,
                         ::testing::Values(PluralCase{AppLanguage::en, 1, "_one"}, PluralCase{AppLanguage::en, 0, "_many"},
                                           PluralCase{AppLanguage::en, 2, "_many"}, PluralCase{AppLanguage::en, 21, "_many"},
                                           PluralCase{AppLanguage::en, 101, "_many"}));

TEST(Strings, GetFallsBackToTheKeyAndDefaultsToRussian)
{
    EXPECT_EQ(kRu.get("no_such_key_here"), "no_such_key_here");
    EXPECT_EQ(kEn.get("no_such_key_here"), "no_such_key_here");
    EXPECT_EQ(Strings().get("state_connected"), "Подключено");
    EXPECT_EQ(kEn.get("state_connected"), "Connected");
}

TEST(Strings, FillReplacesTheFirstPlaceholderOnly)
{
    // "wl_cat_more" holds one {n}; a key holding two shows the difference.
    EXPECT_EQ(kEn.fill("wl_cat_more", "n", 4), "and 4 more");
    EXPECT_EQ(kEn.fill("wl_cat_more", "missing", 4), "and {n} more");
    EXPECT_EQ(kRu.fill("plan_change_upgrade", "to", QStringLiteral("B")),
              "Сейчас тариф «{from}» до {date}. {left} пересчитаем по цене в {m} тарифа «B» и добавим к сроку.");
    EXPECT_EQ(kRu.fillAll("plan_change_downgrade_no_devices", {{"to", QStringLiteral("B")}}),
              "Сейчас тариф «{from}» до {date}. Если оплатить тариф «B», {left} пересчитаем по цене в {m} тарифа «B».");
}

TEST(Strings, FillAllNeverFillsPlaceholdersInsideInsertedValues)
{
    EXPECT_EQ(kEn.fillAll("pay_repeat_body", {{"plan", QStringLiteral("{m}")},
                                              {"m", QStringLiteral("5 minutes")},
                                              {"date", QStringLiteral("1 May 2026")}}),
              "You already paid for “{m}” 5 minutes ago — your subscription runs until 1 May 2026. Pay again?");
    EXPECT_EQ(kEn.fill("session_dev_named", "name", QStringLiteral("{name}")), "“{name}”");
}

TEST(Strings, RateLimitedRoundsMinutesUp)
{
    EXPECT_EQ(kRu.rateLimited(61), "Слишком много попыток. Повторите через 2 мин.");
    EXPECT_EQ(kEn.rateLimited(60), "Too many attempts. Try again in 1 min");
    EXPECT_EQ(kEn.rateLimited(0), "Too many attempts. Try again later");
    EXPECT_EQ(kEn.rateLimited(std::nullopt), "Too many attempts. Try again later");
}

TEST(Strings, LabelsFollowTheLanguagesOwnRule)
{
    EXPECT_EQ(kEn.daysLabel(1), "1 day");
    EXPECT_EQ(kEn.daysLabel(2), "2 days");
    EXPECT_EQ(kEn.daysLabel(21), "21 days");
    EXPECT_EQ(kEn.daysLabelIn(21), "21 days");
    EXPECT_EQ(kRu.daysLabel(21), "21 день");
    EXPECT_EQ(kRu.daysLabel(3), "3 дня");
    EXPECT_EQ(kRu.monthsLabel(12), "12 месяцев");
    EXPECT_EQ(kEn.monthsLabel(1), "1 month");
    EXPECT_EQ(kRu.devicesLabel(2), "2 устройства");
    EXPECT_EQ(kEn.devicesLabel(5), "5 devices");
    EXPECT_EQ(kRu.daysUnit(5), "дней");
    EXPECT_EQ(kEn.daysUnit(5), "days");
    EXPECT_EQ(kRu.daysLeftStatus(3), "Осталось 3 дня");
    EXPECT_EQ(kEn.daysLeftStatus(1), "1 day left");
}

TEST(Strings, TrialLinesAndPlanNames)
{
    EXPECT_EQ(kRu.trialLeftLine(0), "Пробный доступ — меньше дня");
    EXPECT_EQ(kRu.trialLeftLine(2), "Пробный доступ — осталось 2 дня");
    EXPECT_EQ(kEn.pvTrialLeft(1), "1 day left");
    EXPECT_EQ(kEn.pvTrialLeft(0), "ends today");
    EXPECT_EQ(kEn.familyTitle("family", "Семья"), "Family");
    EXPECT_EQ(kRu.familyTitle("family", "Семья"), "Семья");
    EXPECT_EQ(kEn.familyTitle("team", "Team+"), "Team+");
    EXPECT_EQ(kRu.planName("personal", "  "), "Личная");
    EXPECT_EQ(kRu.planName("team", ""), "team");
    EXPECT_EQ(kEn.planName("personal", "Мой"), "Personal");
}

// Records that keep their members as plain fields, read by field names.
struct PaidAgo {
    qint64 minutesAgo = 0;
};
struct RevocationFields {
    QString reason;
    std::optional<SessionDeviceText> by;
    std::optional<int> deviceLimit;
};
struct EndedFields {
    QString reason;
    QList<SessionDeviceText> devices;
    std::optional<int> deviceLimit;
};

// A record shaped like the plan screens' preview: the template reads it by field names.
enum class PlanChangeKind { downgrade, upgrade, same };
struct PreviewRecord {
    PlanChangeKind kind = PlanChangeKind::same;
    QString fromPlan, toPlan;
    bool fromServer = false;
    std::optional<QDateTime> expireAt;
    std::optional<int> remainingDays, convertedDays, fromDeviceLimit, toDeviceLimit;
};

TEST(Strings, PlanChangeSentences)
{
    PreviewRecord p;
    p.fromServer = true;
    p.expireAt = QDateTime(QDate(2026, 9, 15), QTime(12, 0));
    p.remainingDays = 21;
    p.convertedDays = 5;
    p.kind = PlanChangeKind::same;
    EXPECT_EQ(kRu.planChangeLine(p, "A", "B"),
              "Сейчас тариф «B» до 15 сентября 2026. Оплаченный срок добавится к оставшемуся 21 дню.");
    p.kind = PlanChangeKind::upgrade;
    EXPECT_EQ(kEn.planChangeLine(p, "A", "B"),
              "You have “A” until 15 September 2026. We'll convert the 21 days left into 5 days of “B” by price and "
              "add them to the paid period.");
    p.fromDeviceLimit = 5;
    p.toDeviceLimit = 3;
    EXPECT_EQ(kRu.planChangeDowngradeBody(p, "A", "B"),
              "Сейчас тариф «A» до 15 сентября 2026. Если оплатить тариф «B», оставшийся 21 день пересчитаем по цене в "
              "5 дней тарифа «B», а устройств станет 3 вместо 5.");
    p.toDeviceLimit = 5;
    EXPECT_TRUE(kRu.planChangeDowngradeBody(p, "A", "B").endsWith("в 5 дней тарифа «B»."));
    p.remainingDays = 0;   // figures no longer usable
    EXPECT_EQ(kEn.planChangeLine(p, "A", "B"),
              "We'll convert the days left on “A” into days of “B” by price and add them to the paid period.");
    EXPECT_EQ(kEn.planChangeDowngradeBody(p, "A", "B"), kEn.planChangeLine(p, "A", "B"));
    p.kind = PlanChangeKind::same;
    EXPECT_EQ(kEn.planChangeLine(p, "A", "B"), "The paid period will be added to the days left.");
}

TEST(Strings, PaymentTexts)
{
    EXPECT_EQ(kEn.planChangeLine(PreviewRecord{}, "A", "B"), "The paid period will be added to the days left.");
    EXPECT_EQ(kRu.payRepeatBody(PaidAgo{3}, "Личный", std::nullopt), "Вы уже оплатили тариф «Личный» 3 минуты назад. Оплатить ещё раз?");
    EXPECT_EQ(kEn.payRepeatBody(PaidAgo{1}, "Personal", QDateTime(QDate(2026, 5, 1), QTime(12, 0))),
              "You already paid for “Personal” 1 minute ago — your subscription runs until 1 May 2026. Pay again?");
    EXPECT_EQ(kEn.payDiscountApplied(1500, 2000),
              QString::fromUtf8("Discount applied: 1\u00A0500\u00A0₽ instead of 2\u00A0000\u00A0₽"));
    EXPECT_EQ(kEn.payOfferGone("pay_prices_changed", std::nullopt), kEn.get("pay_prices_changed"));
    EXPECT_EQ(kEn.payOfferGone("pay_prices_changed", "99 ₽"), kEn.get("pay_prices_changed") + " The new price is 99 ₽.");
    EXPECT_EQ(kEn.authRequiredConnect("a@b.c"), "Sign in to a@b.c to connect");
    EXPECT_EQ(kRu.authVerifyBonus(3), "+3 дн. начислено");
    EXPECT_TRUE(kEn.authCodeHint("a@b.c").startsWith("We sent a code to a@b.c."));
}

TEST(Strings, RevocationTexts)
{
    RevocationFields r{"password_reset", std::nullopt, std::nullopt};
    EXPECT_EQ(kEn.revokedSignInParts(r), std::pair(QString("The account password was changed."),
                                                  QString("Sign in with the new password.")));
    r.reason = "rotated";
    EXPECT_EQ(kEn.revokedSignInParts(r), std::nullopt);
    r.reason = "session_cap";
    EXPECT_EQ(kEn.revokedSignInParts(r)->first, kEn.get("revoked_over_limit"));
    r.reason = "session_limit";
    r.by = SessionDeviceText{"Pixel", "android", std::nullopt};
    r.deviceLimit = 3;
    const auto parts = kRu.revokedSignInParts(r);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, "Вход на этом компьютере завершён: на аккаунт вошли с «Pixel» (Android).");
    EXPECT_EQ(parts->second, "На вашем тарифе — 3 устройства, и этот компьютер был неактивен дольше других. "
                             "Войдите снова, чтобы продолжить здесь.");
    r.by = SessionDeviceText{std::nullopt, "windows", std::nullopt};
    r.reason = "session_cap";
    EXPECT_EQ(*kEn.revokedSignInParts(r),
              std::pair(QString("Sign-in on this computer has ended: your account was signed in from a Windows computer."),
                        QString("Sign in again to continue here.")));
}

TEST(Strings, EndedSessionsAndLastSeen)
{
    const QDateTime now(QDate(2026, 9, 10), QTime(0, 1));
    EndedFields one{"session_limit", {SessionDeviceText{"Mac", "mac", now.addSecs(-1800)}}, 2};
    EXPECT_EQ(kEn.endedSessionsBody(one, now),
              "Your plan includes 2 devices. To keep Tarnwick working here, we signed you out on “Mac” (last seen just now).");
    one.devices[0].lastSeenAt = QDateTime(QDate(2026, 9, 9), QTime(23, 59));
    one.devices[0].lastSeenAt = one.devices[0].lastSeenAt->addSecs(-3600);
    EXPECT_TRUE(kEn.endedSessionsBody(one, now).endsWith("(last seen yesterday)."));
    one.devices[0].lastSeenAt = now.addDays(-5);
    EXPECT_TRUE(kRu.endedSessionsBody(one, now).endsWith("(был в сети 5 дней назад)."));

    EndedFields three{"session_cap",
                            {SessionDeviceText{std::nullopt, "android", now}, SessionDeviceText{std::nullopt, "windows", now},
                             SessionDeviceText{std::nullopt, std::nullopt, now}},
                            std::nullopt};
    EXPECT_EQ(kEn.endedSessionsBody(three, now),
              "Your account is signed in on too many devices. To keep Tarnwick working here, we signed you out on an "
              "Android phone, a Windows computer and another device — they were used the least recently.");
    three.reason = "session_limit";
    EXPECT_TRUE(kRu.endedSessionsBody(three, now).startsWith("В вашем тарифе ограничено число устройств. "));
}

TEST(Strings, AgesOfNoticesAndLists)
{
    const QDateTime now(QDate(2026, 9, 10), QTime(0, 1));
    EXPECT_EQ(kEn.noticeAge(QDateTime(QDate(2026, 9, 9), QTime(23, 59)), now), "Yesterday");
    EXPECT_EQ(kEn.noticeAge(now.addSecs(-60), now), "Today");
    EXPECT_EQ(kEn.noticeAge(now, now), "Today");
    EXPECT_EQ(kEn.noticeAge(now.addDays(-4), now), "4d ago");
    EXPECT_EQ(kRu.bypassListUpdated(now, now), "Список обновлён сегодня");
    EXPECT_EQ(kRu.bypassListUpdated(now.addDays(-1), now), "Список обновлён вчера");
    EXPECT_EQ(kRu.bypassListUpdated(now.addDays(-2), now), "Список обновлён 2 дня назад");
    EXPECT_EQ(kEn.bypassListUpdated(now.addDays(-30), now), "List updated 30 days ago");
    EXPECT_EQ(kEn.bypassListUpdated(now.addDays(-31), now), "List updated on 10 August 2026");
}

TEST(Strings, BypassListTexts)
{
    EXPECT_EQ(kRu.bypassGroupCount(2, 5), "5 сайтов и 2 программы");
    EXPECT_EQ(kEn.bypassGroupCount(1, 0), "1 app");
    EXPECT_EQ(kEn.bypassGroupCount(0, 0), "");
    EXPECT_EQ(kEn.bypassCategory("gov"), "Government services");
    EXPECT_EQ(kEn.bypassExamples({}), "");
    EXPECT_EQ(kEn.bypassExamples({"a"}), "a");
    EXPECT_EQ(kEn.bypassExamples({"a", "b", "c", "d", "e"}), "a, b, c and 2 more");
    EXPECT_EQ(kRu.serverListSummary(0, 0), "0 сайтов");
    EXPECT_EQ(kRu.serverListSummary(21, 1), "1 сайт · 21 программа");
    EXPECT_EQ(kEn.presetComposition(3, 1), "3 apps · 1 site");
    EXPECT_EQ(kEn.presetComposition(0, 0), "");
}

}  // namespace

namespace {

TEST(Strings, SiteStepsNameTheBuildsSite)
{
    for (const char* key : {"install_pc_step_site", "mobile_wiz_android_site", "mobile_wiz_iphone_step_open"}) {
        EXPECT_FALSE(kRu.get(key).contains("{domain}")) << key;
        EXPECT_FALSE(kEn.get(key).contains("{domain}")) << key;
    }
    EXPECT_TRUE(kEn.get("pay_email_did_you_mean").contains("{domain}"));
}

}  // namespace

namespace {

// Records that keep their members behind accessors, as the session records do.
class DeviceRecord {
public:
    DeviceRecord(std::optional<QString> n, std::optional<QString> p) : n_(std::move(n)), p_(std::move(p)) {}
    const std::optional<QString>& deviceName() const { return n_; }
    const std::optional<QString>& platform() const { return p_; }
    const std::optional<QDateTime>& lastSeenAt() const { return seen_; }

private:
    std::optional<QString> n_, p_;
    std::optional<QDateTime> seen_;
};

class RevocationRecord {
public:
    const QString& reason() const { return reason_; }
    const std::optional<DeviceRecord>& by() const { return by_; }
    const std::optional<int>& deviceLimit() const { return limit_; }
    QString reason_ = "session_limit";
    std::optional<DeviceRecord> by_ = DeviceRecord(std::nullopt, QString("android"));
    std::optional<int> limit_ = 1;
};

class EndedRecord {
public:
    const QString& reason() const { return reason_; }
    const QList<DeviceRecord>& devices() const { return devices_; }
    const std::optional<int>& deviceLimit() const { return limit_; }
    QString reason_ = "session_cap";
    QList<DeviceRecord> devices_{DeviceRecord(QString("Mac"), std::nullopt), DeviceRecord(std::nullopt, QString("windows"))};
    std::optional<int> limit_;
};

TEST(Strings, ReadsRecordsThroughAccessorsToo)
{
    const auto parts = kEn.revokedSignInParts(RevocationRecord{});
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, "Sign-in on this computer has ended: your account was signed in from an Android phone.");
    EXPECT_TRUE(parts->second.startsWith("Your plan includes 1 device,"));
    EXPECT_TRUE(kEn.endedSessionsBody(EndedRecord{}, QDateTime::currentDateTime())
                    .contains("we signed you out on “Mac” and a Windows computer — they were used"));
}

}  // namespace
