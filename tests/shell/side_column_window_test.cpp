// The side column of the shown window while the server's pages are not known
// yet: the rows of the Telegram, quest and site pages hold their places, so
// that a page offered late fills its place and no row under the pointer moves;
// a page that is not offered closes its place.
#include "shown_app.h"
#include "support/content_reply.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

// A content reply with one text document under each slot name.
QString docsReply(const QStringList& names)
{
    Json reply = Json::object();
    reply["rev"] = 1;
    reply["docs"] = Json::object();
    for (const QString& slot : names)
        reply["docs"][slot.toStdString()] = Json{{"id", slot.toStdString()},
                                                 {"ver", 1},
                                                 {"title", "Page"},
                                                 {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Page"}}})}};
    return QString::fromStdString(reply.dump());
}

// Where each row of the shown column stands (top edge in the window), by its name.
QMap<QString, int> columnRows(const ShownApp& a)
{
    QMap<QString, int> rows;
    for (QWidget* w : a.window.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (!w->isVisible() ||
            !(name.startsWith(QLatin1String("nav_item_")) || name.startsWith(QLatin1String("nav_held_")) ||
              name == QLatin1String("nav_account_row") || name == QLatin1String("nav_footer_divider")))
            continue;
        if (name == QLatin1String("nav_item_dot"))
            continue;
        rows.insert(name, a.inWindow(w).top());
    }
    return rows;
}

}  // namespace

TEST(SideColumnWindow, RowsShownBeforeTheServerPagesCameStayWhereTheyStood)
{
    for (const QSize size : {QSize(1100, 720), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        ShownApp a(ThemeMode::light, size, [](HomeFixture& f) { f.h.ensureSettingsRestored(); });
        a.settle();
        const QMap<QString, int> before = columnRows(a);
        // Nothing is known of the Telegram, quest and site pages yet: their places are held.
        for (const char* held : {"nav_held_8", "nav_held_7", "nav_held_10"})
            EXPECT_TRUE(before.contains(QLatin1String(held))) << held;
        ASSERT_TRUE(before.contains("nav_item_6"));

        // The documents and the quest tab come: each page fills its place.
        ASSERT_TRUE(adoptContentReply(a.f.h, docsReply({"tg", "site"})));
        a.f.h.quests().restoreQuestTab(true);
        a.f.h->notifyListeners();
        a.settle();
        const QMap<QString, int> after = columnRows(a);
        for (auto it = before.begin(); it != before.end(); ++it) {
            QString name = it.key();
            name.replace(QLatin1String("nav_held_"), QLatin1String("nav_item_"));
            ASSERT_TRUE(after.contains(name)) << name.toStdString();
            EXPECT_EQ(after.value(name), it.value()) << name.toStdString() << " moved";
        }
        EXPECT_FALSE(after.contains("nav_held_8"));
    }
}

TEST(SideColumnWindow, APageTheServerDoesNotOfferClosesItsPlace)
{
    ShownApp a(ThemeMode::light, {1100, 720}, [](HomeFixture& f) { f.h.ensureSettingsRestored(); });
    a.settle();
    ASSERT_TRUE(columnRows(a).contains("nav_held_8"));
    ASSERT_TRUE(adoptContentReply(a.f.h, docsReply({"site"})));
    a.f.h.quests().restoreQuestTab(false);
    a.f.h->notifyListeners();
    a.settle();
    const QMap<QString, int> rows = columnRows(a);
    EXPECT_FALSE(rows.contains("nav_held_8"));
    EXPECT_FALSE(rows.contains("nav_item_8"));
    EXPECT_FALSE(rows.contains("nav_item_7"));
    EXPECT_TRUE(rows.contains("nav_item_10"));
    // The rows close up: plans follows home directly.
    EXPECT_EQ(rows.value("nav_item_6") - rows.value("nav_item_0"),
              rows.value("nav_item_2") - rows.value("nav_item_6"));
}
