// The kits' measures that need no window: the g3 text table, the balanced
// width search (on a layout double that counts its calls), the side inset's
// unbounded case, the edge fade's stops, the kits' enum texts and the tray
// hint's place.
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/tray_hint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A text of words of given widths, wrapped greedily (spaces take no room):
// what a text layout would report at each width, with a count of layouts.
struct WordLayout {
    std::vector<double> words;
    int calls = 0;

    TextLayoutStep operator()(double width)
    {
        ++calls;
        TextLayoutStep step;
        double line = 0;
        for (double w : words) {
            if (line > 0 && line + w > width) {
                ++step.lines;
                step.widest = std::max(step.widest, line);
                line = 0;
            }
            line += w;
        }
        if (line > 0) {
            ++step.lines;
            step.widest = std::max(step.widest, line);
        }
        return step;
    }
    LayoutAt fn()
    {
        return [this](double width) { return (*this)(width); };
    }
};

}  // namespace

// ---- the text table ----------------------------------------------------------------------------

TEST(G3Texts, LanguageRowsAndMissingKeys)
{
    const Strings ru(AppLanguage::ru), en(AppLanguage::en);
    EXPECT_EQ(g3s(en, "close"), "Close");
    EXPECT_EQ(g3s(ru, "close"), "Закрыть");
    EXPECT_EQ(g3s(en, "no_such_key"), "no_such_key");
    EXPECT_EQ(g3s(ru, "no_such_key"), "no_such_key");
    // The page range has an en dash; the leads em dashes.
    EXPECT_EQ(g3s(en, "wl_page_range"), QString::fromUtf8("{from}\u2013{to} of {n}"));
    EXPECT_TRUE(g3s(en, "support_empty_lead").contains(QChar(0x2014)));
    EXPECT_TRUE(g3s(ru, "viewer_hint").contains(QChar(0x2014)));
    EXPECT_EQ(g3TextTable().size(), 28u);

    // A row lacking its English text gives the key in English, never the Russian text.
    const G3TextRow table[] = {{"half", "Только по-русски", nullptr}, {"ru_less", nullptr, "English only"}};
    EXPECT_EQ(g3TextIn(table, AppLanguage::en, "half"), "half");
    EXPECT_EQ(g3TextIn(table, AppLanguage::ru, "half"), "Только по-русски");
    EXPECT_EQ(g3TextIn(table, AppLanguage::ru, "ru_less"), "ru_less");
}

TEST(G3Texts, FormatReplacesEveryPlaceholder)
{
    const Strings en(AppLanguage::en);
    EXPECT_EQ(g3f(en, "wl_page_range", {{"from", 1}, {"to", 20}, {"n", 45}}), QString::fromUtf8("1\u201320 of 45"));
    EXPECT_EQ(g3f(en, "update_mandatory_lead", {{"v", QStringLiteral("2.0.1")}}),
              "To keep working, install version 2.0.1. The app will download it, briefly turn VPN off and restart on "
              "its own.");
    // Every occurrence, not only the first; unknown names change nothing.
    const G3TextRow table[] = {{"twice", "{n} и {n}", "{n} and {n}"}};
    QString text = g3TextIn(table, AppLanguage::en, "twice");
    EXPECT_EQ(text, "{n} and {n}");
    EXPECT_EQ(g3f(en, "sys_free_gb", {{"x", 1}}), "{n} GB free");
    EXPECT_EQ(g3f(Strings(AppLanguage::ru), "sys_free_gb", {{"n", 12}}), "12 ГБ свободно");
}

// ---- balanced width ----------------------------------------------------------------------------

TEST(G3BalancedWidth, OneLineIsItsOwnWidthPlusOneRoundedUpNeverAboveTheMax)
{
    const struct {
        std::vector<double> words;
        double max;
        double expected;
    } cases[] = {
        {{100}, 300, 101},
        {{100.3}, 300, 102},   // 101.3 rounded up
        {{299.5}, 300, 300},   // 300.5 clamped to the max
        {{}, 300, 1},          // no line: nothing wide, + 1
    };
    for (const auto& c : cases) {
        WordLayout layout{c.words};
        EXPECT_EQ(g3BalancedWidthWith(layout.fn(), c.max), c.expected);
        EXPECT_EQ(layout.calls, 1);   // one line: no search
    }
}

TEST(G3BalancedWidth, TwoUnevenLinesNarrowToTheLastWidthThatKeepsTwoLines)
{
    // At 250: [100 100] [100]. Two lines hold down to 200; 14 halvings from
    // (125, 250) end 0.0046 px above it, + 1, rounded up.
    WordLayout layout{{100, 100, 100}};
    EXPECT_EQ(g3BalancedWidthWith(layout.fn(), 250), 202);
    EXPECT_EQ(layout.calls, 15);

    WordLayout three{{90, 90, 90, 90, 90}};
    const double w = g3BalancedWidthWith(three.fn(), 200);   // three lines at 200, still three at 180
    EXPECT_EQ(three.calls, 15);
    EXPECT_GE(w, 181);
    EXPECT_LE(w, 200);
}

// ---- fade, enum texts, hint --------------------------------------------------------------------

TEST(G3EdgeFadeStops, ClampAtTheMiddle)
{
    EXPECT_EQ(G3EdgeFade::stopsFor(100, 12, 12), std::make_pair(0.12, 0.88));
    EXPECT_EQ(G3EdgeFade::stopsFor(100, 80, 12), std::make_pair(0.5, 0.88));   // a large top fade stops at the middle
    EXPECT_EQ(G3EdgeFade::stopsFor(100, 8, 70), std::make_pair(0.08, 0.5));
    EXPECT_EQ(G3EdgeFade::stopsFor(0, 0.25, 0.25), std::make_pair(0.25, 0.75));   // no height counts as 1
}

TEST(KitEnums, TextForms)
{
    EXPECT_EQ(textOf(G3Tone::brand), "G3Tone.brand");
    EXPECT_EQ(textOf(G3Tone::neutral), "G3Tone.neutral");
    EXPECT_EQ(textOf(G2Tone::danger), "G2Tone.danger");
    EXPECT_EQ(textOf(G2Device::iphone), "G2Device.iphone");
}

TEST(TrayHintPlace, BesideTheSideNavigation)
{
    EXPECT_EQ(trayHintMargin(1000), QMarginsF(248 + 96, 0, 96, 112));
    EXPECT_EQ(trayHintMargin(720), QMarginsF(248 + 16, 0, 16, 112));   // (720 - 248 - 560) / 2 < 16
    EXPECT_EQ(trayHintMargin(700), QMarginsF(76 + 32, 0, 32, 112));
    EXPECT_EQ(trayHintMargin(599), QMarginsF(19.5, 0, 19.5, 112));
    EXPECT_EQ(trayHintMargin(500), QMarginsF(16, 0, 16, 112));   // no navigation, the toast overhangs
}
