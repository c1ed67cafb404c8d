// The menu-bar icon's codes and state reports as log lines.
#include "ui/tray_status.h"

#include <gtest/gtest.h>

TEST(TrayErrorCode, DecimalBelowTheLimitHexAbove)
{
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {QVariant(65535), "65535"},       {QVariant(qint64(65536)), "0x00010000"},
        {QVariant(70000), "0x00011170"},  {QVariant(-5), "-5"},
        {QVariant(QStringLiteral("7")), "0"}, {QVariant(), "0"},
        {QVariant(qint64(0xDEADBEEF)), "0xDEADBEEF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trayErrorCode(c.value), QString::fromUtf8(c.text)) << c.value.toString().toStdString();
}

TEST(TrayStatusLine, OneLinePerKnownEvent)
{
    const struct {
        QVariantMap status;
        bool shown;
        const char* key;   // nullptr: no line
        const char* line;
    } cases[] = {
        {{{"event", "added"}, {"attempt", 2}, {"seconds", 5}, {"reason", "startup"}}, false, "icon_added",
         "tray: icon added (attempt 2, after 5 s)"},
        {{{"event", "added"}, {"attempt", 1}, {"seconds", 0}, {"reason", "wake"}}, false, "icon_added",
         "tray: icon added (attempt 1, after 0 s, reason wake)"},
        {{{"event", "not_added"}, {"code", 70000}, {"attempt", 3}, {"retry", 0}}, false, "icon_not_added",
         "tray: icon NOT added (code 0x00011170, attempt 3)"},
        {{{"event", "not_added"}, {"code", 4}, {"attempt", 1}, {"retry", 10}}, false, "icon_not_added",
         "tray: icon NOT added (code 4, attempt 1) — retry in 10 s"},
        {{{"event", "restored"}}, false, "icon_restored", "tray: icon restored after 0 s (reason unknown, attempt 0)"},
        {{{"event", "gave_up"}, {"seconds", 60}, {"code", 9}, {"attempt", 5}}, true, "icon_gave_up",
         "tray: gave up after 60 s (code 9, attempt 5) — window shown on taskbar"},
        {{{"event", "gave_up"}, {"attempt", QStringLiteral("x")}}, false, "icon_gave_up",
         "tray: gave up after 0 s (code 0, attempt 0)"},
        {{{"event", "other"}}, false, nullptr, nullptr},
        {{}, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto line = trayStatusLine(c.status, c.shown);
        ASSERT_EQ(line.has_value(), c.key != nullptr) << c.status.value("event").toString().toStdString();
        if (line) {
            EXPECT_EQ(line->first, QString::fromUtf8(c.key));
            EXPECT_EQ(line->second, QString::fromUtf8(c.line));
        }
    }
}
