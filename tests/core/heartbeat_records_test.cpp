// The records a heartbeat answer hands on: service notices, broadcasts and
// the support gate, as far as the heartbeat picks them out.
#include "core/broadcast_notice.h"
#include "core/sub_notices.h"
#include "core/support_gate.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

TEST(NoticeLists, EachParserKeepsItsOwnKind)
{
    const Json answer = Json::parse(R"({"notices":[
        {"kind":"subscription_ended","id":" s1 ","category":" paid ",
         "data":{"accessUntil":"2026-03-01T00:00:00Z","trial":true}},
        {"kind":"subscription_expiring","id":""},
        {"kind":"broadcast","id":"b1","data":{"title":"  Big   news ","spans":[{"text":"x","bold":true},{"text":5}]}},
        {"kind":"broadcast","id":"b1","data":{"title":"again","spans":[{"text":"y"}]}},
        {"kind":"broadcast","id":"b2","data":{"title":"no spans","spans":[{"text":"   "}]}},
        {"kind":"broadcast","id":"b3","data":{"spans":[{"text":"no title"}]}},
        {"kind":"other","id":"o1"},
        "text"
    ]})");
    const QList<ServiceNotice> services = ServiceNotice::parseList(answer);
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].toString(),
              "subscription_ended id=s1 accessUntil=2026-03-01T00:00:00.000Z trial=true autorenew=false createdAt=—");
    EXPECT_EQ(services[0].category, "paid");

    const QList<BroadcastNotice> broadcasts = BroadcastNotice::parseList(answer);
    ASSERT_EQ(broadcasts.size(), 1);
    EXPECT_EQ(broadcasts[0].title, "Big news");
    ASSERT_EQ(broadcasts[0].spans.size(), 1);
    EXPECT_TRUE(broadcasts[0].spans[0].bold);

    EXPECT_TRUE(ServiceNotice::parseList(Json{{"notices", "x"}}).isEmpty());
    EXPECT_TRUE(BroadcastNotice::parseList(Json::object()).isEmpty());
}

TEST(NoticeLists, LongBroadcastTextsAreCut)
{
    Json element{{"kind", "broadcast"}, {"id", "b"}, {"data", {{"title", std::string(100, 't')}}}};
    element["data"]["spans"] = Json::array({{{"text", std::string(300, 'a')}}, {{"text", std::string(300, 'b')}},
                                            {{"text", "late"}}});
    const auto notice = BroadcastNotice::parseElement(element);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, QString(79, 't') + QChar(0x2026));
    ASSERT_EQ(notice->spans.size(), 2);
    EXPECT_EQ(notice->spans[1].text, QString(99, 'b') + QChar(0x2026));
}

TEST(SupportGate, FieldsDefaultOpenAndTextsAreBounded)
{
    const auto at = [](const char* text) { return Json{{"support", Json::parse(text)}}; };
    const WallClock clock = [] { return kNow; };
    EXPECT_FALSE(SupportGate::parse(Json{{"support", 1}}, clock));

    const auto open = SupportGate::parse(at("{}"), clock);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->enabled);
    EXPECT_TRUE(open->allowRead);
    EXPECT_EQ(open->rev, 0);

    const auto closed = SupportGate::parse(
        at(R"({"enabled":false,"allowRead":"no","rev":3.9,"title":"a\n\n b","until":"2026-03-01T11:00:00+01:00"})"),
        clock);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->enabled);
    EXPECT_TRUE(closed->allowRead);
    EXPECT_EQ(closed->rev, 3);
    EXPECT_EQ(closed->title, QString("a b"));
    EXPECT_FALSE(closed->until);   // 10:00 UTC is not after now

    const auto later = SupportGate::parse(at(R"({"rev":-1,"until":"2026-03-01T12:00:00+01:00"})"), clock);
    EXPECT_EQ(later->rev, 0);
    EXPECT_EQ(later->until, kNow.addSecs(3600));

    QString title(70, 'x');
    title[50] = ' ';
    EXPECT_EQ(SupportGate::tidy(jsonText(title), 60), QString(50, 'x') + QChar(0x2026));
    EXPECT_EQ(SupportGate::tidy(jsonText(QString(70, 'x')), 60), QString(60, 'x') + QChar(0x2026));
    title = QString(70, 'x');
    title[20] = ' ';
    EXPECT_EQ(SupportGate::tidy(jsonText(title), 60), title.left(60) + QChar(0x2026));
    EXPECT_FALSE(SupportGate::tidy(jsonText("   "), 60));
}

}  // namespace
