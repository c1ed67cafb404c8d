// Service notices: the stored form, the ledger with its caps, the time rules,
// which notices still matter and which is current, and the card texts.
#include "core/sub_notices.h"
#include "ui/strings.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

ServiceNotice make(const QString& id, ServiceNoticeKind kind, std::optional<QDateTime> until,
                   bool trial = false, bool autorenew = false, std::optional<QDateTime> created = std::nullopt)
{
    ServiceNotice n;
    n.id = id;
    n.kind = kind;
    n.accessUntil = std::move(until);
    n.trial = trial;
    n.autorenew = autorenew;
    n.createdAt = std::move(created);
    return n;
}

ServiceNotice expiring(const QString& id, std::optional<QDateTime> until, bool trial = false, bool autorenew = false)
{
    return make(id, ServiceNoticeKind::subscriptionExpiring, std::move(until), trial, autorenew);
}

ServiceNotice ended(const QString& id, std::optional<QDateTime> until, bool trial = false)
{
    return make(id, ServiceNoticeKind::subscriptionEnded, std::move(until), trial);
}

TEST(ServiceNoticeParse, KindsDataAndDuplicates)
{
    const Json answer = Json::parse(R"({"notices":[
        {"kind":"subscription_ended","id":"s1"},
        {"kind":"broadcast","id":"b1","data":{"title":"t","spans":[{"text":"x"}]}},
        {"kind":"subscription_expiring","id":"s2","data":"odd","createdAt":"2026-03-01T13:00:00+03:00"},
        {"kind":"subscription_expiring","id":"s2","data":{"accessUntil":"2026-03-02T00:00:00Z","autorenew":true}}
    ]})");
    const auto list = ServiceNotice::parseList(answer);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], ended("s1", std::nullopt));
    EXPECT_EQ(list[1].createdAt, kNow);
    EXPECT_FALSE(list[1].accessUntil);
    EXPECT_TRUE(list[2].autorenew);

    SubNoticeLedger ledger;
    EXPECT_TRUE(ledger.remember(list[1]));
    EXPECT_FALSE(ledger.remember(list[2]));
    const Json stored = ledger.toJson()["entries"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["autorenew"], true);   // replaced in place
}

TEST(ServiceNoticeParse, TheStoredFormRoundTrips)
{
    ServiceNotice n = make("s1", ServiceNoticeKind::subscriptionEnded, kNow, true, false, kNow.addSecs(-30));
    n.category = " paid ";
    EXPECT_EQ(jsonCompact(n.toJson()).toStdString(),
              R"({"id":"s1","kind":"subscription_ended","category":" paid ","createdAt":"2026-03-01T09:59:30.000Z",)"
              R"("accessUntil":"2026-03-01T10:00:00.000Z","trial":true,"autorenew":false})");
    EXPECT_EQ(ServiceNotice::fromJson(n.toJson()), n);
    EXPECT_FALSE(ServiceNotice::fromJson(Json{{"id", "x"}, {"kind", "broadcast"}}));
}

TEST(SubNoticeLedgerTest, TheFirstGoesAfterFiftyWithItsToastMark)
{
    SubNoticeLedger ledger;
    ledger.remember(expiring("n0", kNow));
    EXPECT_TRUE(ledger.markToastDone("n0"));
    EXPECT_FALSE(ledger.markToastDone("n0"));
    for (int i = 1; i <= 50; ++i)
        ledger.remember(expiring(QString("n%1").arg(i), kNow));
    EXPECT_EQ(ledger.toJson()["entries"].size(), 50u);
    EXPECT_FALSE(ledger.knows("n0"));
    EXPECT_TRUE(ledger.toastDone().isEmpty());
    EXPECT_TRUE(ledger.clear());
    EXPECT_FALSE(ledger.clear());
}

TEST(SubNoticeLedgerTest, RestoreDropsForeignMarksAndKeepsFiftyLocalKeys)
{
    Json local = Json::array();
    for (int i = 0; i < 60; ++i)
        local.push_back("l:sub_expiring:" + std::to_string(i));
    const Json stored{{"entries", Json::array({expiring("a", kNow).toJson(), {{"id", "bad"}},
                                               ended("a", kNow).toJson(), ended("b", std::nullopt).toJson()})},
                      {"toastDone", Json::array({"a", "ghost", 3})},
                      {"localReported", local}};
    SubNoticeLedger ledger;
    ledger.restore(stored);
    const Json kept = ledger.toJson()["entries"];
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["kind"], "subscription_expiring");
    EXPECT_EQ(ledger.toastDone(), QStringList({"a"}));
    ASSERT_EQ(ledger.localReported().size(), 50);
    EXPECT_EQ(ledger.localReported().last(), "l:sub_expiring:49");
    EXPECT_FALSE(ledger.rememberLocal("l:sub_expiring:3"));
    EXPECT_TRUE(ledger.rememberLocal("l:new"));
    EXPECT_EQ(ledger.localReported().first(), "l:sub_expiring:1");

    SubNoticeLedger again;
    again.restore(ledger.toJson());
    EXPECT_EQ(again.toJson(), ledger.toJson());
    again.restore(Json::array());
    EXPECT_TRUE(again.isEmpty());
}

TEST(SubNoticeTime, HoursDaysEndedAndPayStubs)
{
    struct Case {
        qint64 secsLeft;
        int hours;
        int days;
    };
    const Case cases[] = {{30 * 60, 1, 1},       {-10 * 60, 0, 0},        {-61 * 60, -1, 0}, {1, 1, 1},
                          {0, 0, 0},             {3600, 1, 1},            {3601, 2, 1},      {86401, 25, 2},
                          {-86400 - 1, -24, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(subNoticeHoursLeft(kNow.addSecs(c.secsLeft), kNow), c.hours) << c.secsLeft;
        EXPECT_EQ(subNoticeDaysLeft(kNow.addSecs(c.secsLeft), kNow), c.days) << c.secsLeft;
    }
    EXPECT_FALSE(subNoticeHoursLeft(std::nullopt, kNow));
    EXPECT_EQ(subNoticeDaysLeft(std::nullopt, kNow), 0);
    EXPECT_FALSE(subNoticeEnded(expiring("e", kNow.addSecs(1)), kNow));
    EXPECT_TRUE(subNoticeEnded(expiring("e", kNow), kNow));
    EXPECT_FALSE(subNoticeEnded(expiring("e", std::nullopt), kNow));
    EXPECT_TRUE(subNoticeEnded(ended("x", std::nullopt), kNow));

    const auto stub = [](qint64 createdBeforeEndMs) {
        return subNoticeIsPayStub(make("p", ServiceNoticeKind::subscriptionEnded, kNow, false, false,
                                       kNow.addMSecs(-createdBeforeEndMs)));
    };
    EXPECT_TRUE(stub(30'000));
    EXPECT_FALSE(stub(120'000));
    EXPECT_FALSE(stub(60'000));
    EXPECT_TRUE(stub(59'999));
    EXPECT_TRUE(stub(-999));
    EXPECT_FALSE(stub(-1'000));
}

TEST(SubNoticeLedgerTest, RelevantDropsRenewedStubsAndNearDuplicates)
{
    SubNoticeLedger ledger;
    ledger.remember(ended("A", kNow));
    ledger.remember(expiring("near", kNow.addSecs(60)));
    ledger.remember(expiring("far", kNow.addSecs(-61)));
    ledger.remember(expiring("undated", std::nullopt));
    ledger.remember(make("stub", ServiceNoticeKind::subscriptionEnded, kNow.addDays(-3), false, false,
                         kNow.addDays(-3).addSecs(-30)));
    const auto ids = [](const QList<ServiceNotice>& list) {
        QStringList out;
        for (const ServiceNotice& n : list)
            out << n.id;
        return out;
    };
    EXPECT_EQ(ids(ledger.relevant(std::nullopt)), QStringList({"A", "far"}));
    // The account's end 61 s after A's: A (and the older one) count as renewed,
    // so nothing hides the other two; 60 s after: A stays and hides them.
    EXPECT_EQ(ids(ledger.relevant(kNow.addSecs(61))), QStringList({"near", "undated"}));
    EXPECT_EQ(ids(ledger.relevant(kNow.addSecs(60))), QStringList({"A"}));
}

TEST(SubNoticeLedgerTest, CurrentPrefersTheLastUrgentNotice)
{
    SubNoticeLedger endedFirst;
    endedFirst.remember(ended("A", kNow.addDays(-1)));
    endedFirst.remember(expiring("B", kNow.addDays(5)));
    EXPECT_EQ(endedFirst.current(std::nullopt, kNow)->id, "A");

    SubNoticeLedger twoExpiring;
    twoExpiring.remember(expiring("B", kNow.addDays(5)));
    twoExpiring.remember(expiring("C", kNow.addDays(6)));
    EXPECT_EQ(twoExpiring.current(std::nullopt, kNow)->id, "C");

    SubNoticeLedger urgentExpiring;
    urgentExpiring.remember(expiring("soon", kNow.addSecs(-5)));   // hours left 0: urgent
    urgentExpiring.remember(expiring("later", kNow.addDays(6)));
    EXPECT_EQ(urgentExpiring.current(std::nullopt, kNow)->id, "soon");
    EXPECT_FALSE(SubNoticeLedger().current(std::nullopt, kNow));
}

TEST(SubNoticeTextTest, EveryRowOfTheTable)
{
    const Strings s(AppLanguage::en);
    const QString hours = s.fill("sub_notice_when_hours", "n", 2);
    const QString soon = s.get("sub_notice_when_soon");
    struct Case {
        const char* name;
        ServiceNotice notice;
        const char* title;
        const char* body;
        QString when;
        SubNoticeText flags;
    };
    const QDateTime in90min = kNow.addSecs(90 * 60);
    const QDateTime in40min = kNow.addSecs(40 * 60);
    const Case cases[] = {
        {"ended paid", ended("a", kNow), "sub_notice_ended_t", "sub_notice_ended_b", "", {{}, {}, true, true, true}},
        {"ended trial", ended("a", kNow, true), "toast_trial_ended_t", "toast_trial_ended_b", "",
         {{}, {}, true, false, true}},
        {"expiring paid 1.5 h", expiring("a", in90min), "sub_notice_expiring_t", "sub_notice_expiring_b", hours,
         {{}, {}, false, true, true}},
        {"expiring paid 40 min", expiring("a", in40min), "sub_notice_expiring_t", "sub_notice_expiring_b", soon,
         {{}, {}, false, true, true}},
        {"autorenew", expiring("a", in90min, false, true), "sub_notice_autorenew_t", "sub_notice_autorenew_b",
         hours, {{}, {}, false, false, false}},
        {"trial expiring", expiring("a", in40min, true), "sub_notice_trial_expiring_t",
         "sub_notice_trial_expiring_b", soon, {{}, {}, false, false, true}},
        {"unknown end", expiring("a", std::nullopt), "sub_notice_expiring_t", "sub_notice_expiring_b",
         s.get("sub_notice_when_unknown"), {{}, {}, false, true, true}},
    };
    for (const Case& c : cases) {
        SubNoticeText expected = c.flags;
        expected.title = s.fill(c.title, "when", c.when);
        expected.body = s.fill(c.body, "when", c.when);
        EXPECT_EQ(subNoticeText(s, c.notice, kNow), expected) << c.name;
    }
    EXPECT_TRUE(subNoticeText(s, expiring("a", in90min), kNow).body.contains("in 2 h"));
}

TEST(SubNoticeWords, ReportWords)
{
    EXPECT_EQ(wire(SubNoticeWireKind::trialLastDay), "trial_last_day");
    EXPECT_EQ(wire(SubNoticeWireKind::paidEnded), "paid_ended");
}

}  // namespace
