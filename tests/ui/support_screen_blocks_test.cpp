// The support tab's drawing rules: the layout's state table, feed grouping
// and day labels, photo boxes, bubble widths, file names and glyphs, action
// labels, the header line, the reopening time and the composer's text limit.
#include "ui/screens/support_screen_blocks.h"

#include <gtest/gtest.h>

namespace {

QDateTime at(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));   // local time
}

ChatMessage msg(qint64 id, const QDateTime& ts, const char* author = "support")
{
    ChatMessage m;
    m.id = id;
    m.author = author;
    m.text = "t";
    m.ts = ts.toUTC();
    return m;
}

// "D" for a separator, else "<id><s if starts><e if ends>".
QString shape(const QList<SupportFeedEntry>& entries)
{
    QStringList out;
    for (const SupportFeedEntry& e : entries) {
        if (e.day) {
            out << "D";
            continue;
        }
        out << QString::number(e.message->id) + (e.startsGroup ? "s" : "") + (e.endsGroup ? "e" : "");
    }
    return out.join(' ');
}

}  // namespace

TEST(SupportFeed, EntriesSplitByDayGapAndSide)
{
    struct Case {
        const char* name;
        QList<ChatMessage> messages;
        const char* shape;
    };
    const Case cases[] = {
        {"midnight", {msg(1, at(2026, 3, 1, 23, 58)), msg(2, at(2026, 3, 2, 0, 3))}, "D 1se D 2se"},
        {"five minutes",
         {msg(1, at(2026, 3, 1, 10, 0)), msg(2, at(2026, 3, 1, 10, 5)), msg(3, at(2026, 3, 1, 10, 10))},
         "D 1s 2 3e"},
        {"eleven minutes",
         {msg(1, at(2026, 3, 1, 10, 0)), msg(2, at(2026, 3, 1, 10, 5)), msg(3, at(2026, 3, 1, 10, 10)),
          msg(4, at(2026, 3, 1, 10, 21))},
         "D 1s 2 3e 4se"},
        {"user between",
         {msg(1, at(2026, 3, 1, 10, 0)), msg(2, at(2026, 3, 1, 10, 1), "user"), msg(3, at(2026, 3, 1, 10, 2))},
         "D 1se 2se 3se"},
        {"exactly ten minutes", {msg(1, at(2026, 3, 1, 10, 0)), msg(2, at(2026, 3, 1, 10, 10))}, "D 1s 2e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(supportFeedEntries(c.messages)), c.shape);
    }
    const auto entries = supportFeedEntries({msg(1, at(2026, 3, 1, 23, 58))});
    EXPECT_EQ(entries[0].day, QDate(2026, 3, 1));
}

TEST(SupportFeed, DayLabels)
{
    const Strings ru(AppLanguage::ru);
    const Strings en(AppLanguage::en);
    const QDate today(2026, 6, 15);
    EXPECT_EQ(supportDayLabel(ru, today, today), "Сегодня");
    EXPECT_EQ(supportDayLabel(en, QDate(2026, 6, 14), today), "Yesterday");
    EXPECT_EQ(supportDayLabel(ru, QDate(2026, 3, 2), today), "2 марта");
    EXPECT_EQ(supportDayLabel(en, QDate(2026, 3, 2), today), "March 2");
    EXPECT_EQ(supportDayLabel(ru, QDate(2025, 3, 2), today), "2 марта 2025");
    EXPECT_EQ(supportDayLabel(ru, QDate(2026, 6, 17), today), "17 июня");   // a later day
    // 31 December seen on 1 January is yesterday, not last year's date.
    EXPECT_EQ(supportDayLabel(ru, QDate(2025, 12, 31), QDate(2026, 1, 1)), "Вчера");
    EXPECT_EQ(supportDayLabel(ru, QDate(2025, 12, 30), QDate(2026, 1, 1)), "30 декабря 2025");
}

TEST(SupportFeed, PhotoBoxesBubbleWidthsAndTimes)
{
    EXPECT_EQ(supportPhotoBox(4000, 3000), QSize(260, 195));
    EXPECT_EQ(supportPhotoBox(1000, 4000), QSize(72, 260));
    EXPECT_EQ(supportPhotoBox(100, 1000), QSize(72, 260));
    EXPECT_EQ(supportPhotoBox(10, 1), QSize(260, 72));
    EXPECT_EQ(supportPhotoBox(std::nullopt, std::nullopt), QSize(260, 195));
    EXPECT_EQ(supportPhotoBox(0, 100), QSize(260, 195));

    ChatMessage m = msg(1, at(2026, 3, 1, 9, 5));
    EXPECT_EQ(supportBubbleMaxWidth(m), 460);
    m.attachments.append(ChatAttachment{"p1", 10, "image/png", 10, 10, std::nullopt, true});
    EXPECT_EQ(supportBubbleMaxWidth(m), 284);
    EXPECT_EQ(supportMessageTime(m.ts), "09:05");
    EXPECT_EQ(supportMessageTime(at(2026, 3, 1, 23, 40).toUTC()), "23:40");
}

TEST(SupportFeed, FileNamesGlyphsAndActionLabels)
{
    ChatAttachment pdf{"f1", 10, "application/pdf", std::nullopt, std::nullopt, std::nullopt, true};
    EXPECT_EQ(supportFileName(pdf), "file.pdf");
    ChatAttachment unknown{"f2", 10, "application/x-thing", std::nullopt, std::nullopt, std::nullopt, true};
    EXPECT_EQ(supportFileName(unknown), "file.bin");
    unknown.name = "report.txt";
    EXPECT_EQ(supportFileName(unknown), "report.txt");

    struct Glyph {
        const char* mime;
        bool available;
        char16_t glyph;
    };
    const Glyph glyphs[] = {
        {"video/mp4", true, SupportGlyphs::video},
        {" Video/MP4; codecs=avc1", true, SupportGlyphs::video},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true, SupportGlyphs::spreadsheet},
        {"application/pdf", true, SupportGlyphs::document},
        {"video/mp4", false, SupportGlyphs::missingFile},
    };
    for (const Glyph& g : glyphs) {
        SCOPED_TRACE(g.mime);
        EXPECT_EQ(supportFileIcon(g.mime, g.available), g.glyph);
    }

    const Strings en(AppLanguage::en);
    ChatAction a{"a1", "mode_full", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(supportActionLabel(en, a, false), "Turn on full mode");
    EXPECT_EQ(supportActionLabel(en, a, true), "Working…");
    a.kind = "something_new";
    EXPECT_EQ(supportActionLabel(en, a, false), "Send the log");
    a.label = "";
    EXPECT_EQ(supportActionLabel(en, a, false), "Send the log");
    a.label = "Press";
    EXPECT_EQ(supportActionLabel(en, a, false), "Press");
}

TEST(SupportLayout, StateTable)
{
    using P = SupportTabPlan;
    SupportGate open;
    open.enabled = true;
    SupportGate closed;
    closed.enabled = false;
    closed.allowRead = true;
    SupportGate sealed = closed;
    sealed.allowRead = false;
    struct Case {
        const char* name;
        SupportTabInputs in;
        P::Top top;
        P::Body body;
        P::Bottom bottom;
        bool showFeed;
    };
    const Case cases[] = {
        {"closed with messages", {closed, 1, {}, true, 3, 0, 2, true}, P::Top::none, P::Body::closedCard,
         P::Bottom::none, true},
        {"closed, empty", {closed, 1, {}, true, 0, 0, 0, true}, P::Top::none, P::Body::closedCard, P::Bottom::none,
         false},
        {"closed, feed opened", {closed, 1, {}, true, 3, 0, 2, true, false, true, 1}, P::Top::closedStrip,
         P::Body::feed, P::Bottom::none, false},
        {"closed, feed opened at an older revision", {closed, 2, {}, true, 3, 0, 2, true, false, true, 1},
         P::Top::none, P::Body::closedCard, P::Bottom::none, true},
        {"closed, reading not allowed", {sealed, 1, {}, true, 3, 0, 2, true, false, true, 1}, P::Top::none,
         P::Body::closedCard, P::Bottom::none, false},
        {"first load", {open, 0, {}, true, 0, 0, 0, false}, P::Top::none, P::Body::skeleton, P::Bottom::composer,
         false},
        {"signed out, empty, offline", {std::nullopt, 0, QString("sign in"), false, 0, 0, 0, false, true},
         P::Top::offlineStrip, P::Body::signInHello, P::Bottom::none, false},
        {"signed out, feed", {std::nullopt, 0, QString("sign in"), false, 3, 0, 2, true}, P::Top::none, P::Body::feed,
         P::Bottom::signInStrip, false},
        {"empty", {open, 0, {}, true, 0, 0, 0, true}, P::Top::none, P::Body::hello, P::Bottom::composer, false},
        {"first fetch failed", {open, 0, {}, true, 0, 0, 0, false, true}, P::Top::offlineStrip, P::Body::hello,
         P::Bottom::composer, false},
        {"failed messages only", {open, 0, {}, true, 0, 1, 0, true}, P::Top::none, P::Body::feed,
         P::Bottom::composer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const P plan = supportTabPlan(c.in);
        EXPECT_EQ(plan.top, c.top);
        EXPECT_EQ(plan.body, c.body);
        EXPECT_EQ(plan.bottom, c.bottom);
        EXPECT_EQ(plan.showFeedButton, c.showFeed);
    }
}

TEST(SupportComposer, HeaderLinesContactsAndReopenTimes)
{
    const Strings en(AppLanguage::en);
    SupportContacts c;
    EXPECT_EQ(supportHeaderLine(en, std::nullopt), "we will reply as soon as we can");
    c.hours = "10-22";
    EXPECT_EQ(supportHeaderLine(en, c), "10-22 · we will reply as soon as we can");
    c.responseTime = "15 min";
    EXPECT_EQ(supportHeaderLine(en, c), "10-22 · 15 min");
    c.hours.clear();
    EXPECT_EQ(supportHeaderLine(en, c), "15 min");

    EXPECT_EQ(supportContactText(en, SupportContactLink{"https://t.me/x", "", "Chat"}, true), QString("Telegram: Chat"));
    EXPECT_EQ(supportContactText(en, SupportContactLink{"https://t.me/x", "@x", "Chat"}, true), QString("Telegram: @x"));
    EXPECT_EQ(supportContactText(en, SupportContactLink{"https://t.me/x", "", ""}, true), std::nullopt);

    const QDate today(2026, 6, 15);
    EXPECT_EQ(supportReopenTime(en, at(2026, 6, 15, 9, 0).toUTC(), false, today), "9:00 AM");
    EXPECT_EQ(supportReopenTime(en, at(2026, 6, 15, 9, 0).toUTC(), true, today), "09:00");
    EXPECT_EQ(supportReopenTime(en, at(2026, 6, 17, 21, 30).toUTC(), false, today), "9:30 PM, June 17");
    EXPECT_EQ(supportReopenTime(Strings(AppLanguage::ru), at(2027, 1, 2, 9, 0).toUTC(), true, today),
              "09:00, 2 января 2027");
}

TEST(SupportComposer, SendRulesAndTheTextLimit)
{
    EXPECT_FALSE(supportSendAllowed(false, "   ", 0));
    EXPECT_TRUE(supportSendAllowed(false, "   ", 1));
    EXPECT_TRUE(supportSendAllowed(false, "hi", 0));
    EXPECT_FALSE(supportSendAllowed(true, "hi", 1));

    using V = ChatTextLimit::Value;
    const QString emoji = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        V oldValue;
        V newValue;
        V expected;
    };
    const QString base(1990, 'a');
    const Case cases[] = {
        {"50 into 1,990", {base, 1990}, {base + QString(50, 'b'), 2040}, {base + QString(10, 'b'), 2000}},
        {"into the middle", {base, 5}, {base.left(5) + QString(50, 'b') + base.mid(5), 55},
         {base.left(5) + QString(10, 'b') + base.mid(5), 15}},
        {"a full field", {QString(2000, 'a'), 2000}, {QString(2000, 'a') + "b", 2001}, {QString(2000, 'a'), 2000}},
        {"an emoji into 1,999", {QString(1999, 'a'), 1999}, {QString(1999, 'a') + emoji, 2001},
         {QString(1999, 'a'), 1999}},
        {"an emoji pair cut whole", {QString(1997, 'a'), 1997}, {QString(1997, 'a') + emoji + emoji, 2001},
         {QString(1997, 'a') + emoji, 1999}},
        {"deleting from 2,100", {QString(2100, 'a'), 2100}, {QString(2099, 'a'), 2099}, {QString(2099, 'a'), 2099}},
        {"within the limit", {"ab", 2}, {"abc", 3}, {"abc", 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V out = ChatTextLimit::formatEditUpdate(c.oldValue, c.newValue);
        EXPECT_EQ(out.text.size(), c.expected.text.size());
        EXPECT_EQ(out, c.expected);
    }
}
