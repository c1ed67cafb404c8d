// The window's snack bars as the shown window draws them: a bar with an
// action (the split tunnel's undo) and one without (the profile's "copied")
// are the one view, at one width and place, with their words (and action)
// drawn on the bar's middle line, in both themes.
#include "shown_app.h"

#include "support/shell_tabs.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractButton>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace snack_bars_window {

// The first and last rows of `area` whose pixels stand out from `ground`; -1 when none.
std::pair<int, int> inkRowsOn(const QImage& image, const QRect& area, const QColor& ground)
{
    int top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                    std::abs(c.blue() - ground.blue()) >
                120) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    return {top, bottom};
}

struct Trigger {
    const char* name;
    const char* key;
    const char* textKey;
    const char* actionKey;   // null: a bar without an action
    std::function<void(ShownApp&)> show;
};

const Trigger kTriggers[] = {
    {"split tunnel removal", "wl_snack", "wl_snack_text", "wl_undo",
     [](ShownApp& a) {
         SplitTunnelRules rules = a.f.h->splitTunnel();
         rules.sites << QStringLiteral("example.ru");
         a.f.h.run(a.f.h->setSplitTunnel(rules));
         a.shell().selectTab(3);
         a.settle();
         QWidget* row = a.shown(QStringLiteral("wl_entry-example.ru"));
         ASSERT_NE(row, nullptr);
         auto* remove = row->findChild<QAbstractButton*>(QStringLiteral("wl_remove"));
         ASSERT_NE(remove, nullptr);
         remove->click();
     }},
    {"profile copy", "profile_copied", "snack_bar_text", nullptr,
     [](ShownApp& a) {
         a.f.setAccount(AccountStatus::trial, 5);
         a.shell().selectTab(1);
         a.settle();
         auto* copy = a.shown<QAbstractButton>(QStringLiteral("g1_profile_copy_code"));
         ASSERT_NE(copy, nullptr);
         copy->click();
     }},
};

}  // namespace snack_bars_window

using namespace snack_bars_window;

TEST(SnackBarsWindow, EveryBarIsTheOneViewWithItsWordsAndActionOnTheMiddleLine)
{
    for (const ShownTheme& theme : kShownThemes) {
        std::optional<QRect> firstBox;
        for (const Trigger& t : kTriggers) {
            SCOPED_TRACE(std::string(theme.name) + " " + t.name);
            ShownApp a(theme.mode);
            a.f.h.ensureSettingsRestored();
            a.settle();
            t.show(a);
            a.settle();
            MessageHost* host = MessageHost::of(&a.routes());
            ASSERT_NE(host, nullptr);
            QWidget* bar = host->current();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->objectName(), t.key);
            EXPECT_TRUE(isSnackBar(bar)) << "the window's one bar view";
            const QRect box = a.inWindow(bar);
            EXPECT_EQ(box.width(), qRound(UiScaleBox::px(bar, kSnackBarWidth)));
            // One place for every bar: the same box in the same window.
            if (firstBox)
                EXPECT_EQ(box.left(), firstBox->left());
            else
                firstBox = box;

            const QImage shot = a.pixels();
            const QColor fill = shot.pixelColor(box.left() + 6, box.center().y());
            const QColor shared = snackBarFill(AppTheme::of(bar));
            EXPECT_LE(std::abs(fill.red() - shared.red()) + std::abs(fill.green() - shared.green()) +
                          std::abs(fill.blue() - shared.blue()),
                      6);
            QWidget* text = bar->findChild<QWidget*>(QString::fromLatin1(t.textKey));
            ASSERT_NE(text, nullptr);
            const auto [top, bottom] = inkRowsOn(shot, a.inWindow(text), fill);
            ASSERT_GE(top, 0) << "the words are drawn";
            // Light words on a dark bar in either theme: in the dark one the
            // bar does not light up the window.
            double lightest = 0;
            const QRect words = a.inWindow(text);
            for (int y = words.top(); y <= words.bottom(); ++y)
                for (int x = words.left(); x <= words.right(); ++x)
                    lightest = std::max(lightest, double(shot.pixelColor(x, y).lightnessF()));
            EXPECT_LT(fill.lightnessF(), 0.3) << fill.name().toStdString();
            EXPECT_GT(lightest, 0.8) << "the words' lightest ink";
            const double wordsMiddle = (top + bottom) / 2.0;
            EXPECT_NEAR(wordsMiddle, box.top() + box.height() / 2.0, 2.5) << "the words on the bar's middle line";
            if (t.actionKey) {
                QWidget* action = bar->findChild<QWidget*>(QString::fromLatin1(t.actionKey));
                ASSERT_NE(action, nullptr);
                const auto [atop, abottom] = inkRowsOn(shot, a.inWindow(action), fill);
                ASSERT_GE(atop, 0) << "the action is drawn on the bar's fill";
                EXPECT_NEAR((atop + abottom) / 2.0, wordsMiddle, 2.5) << "words and action on one line";
            }
        }
    }
}
