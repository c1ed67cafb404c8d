// The Plans tab's money pages as the window shows them: the whole app in a
// shown main window at the app's UI scale, the page opened from its tab, and
// what it puts on screen read back from the window's pixels.
#include "home_fixture.h"
#include "shown_app.h"
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/http_answers.h"
#include "support/purchase_steps.h"

#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/main_shell.h"
#include "ui/screens/payment_screen.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/benefit_pulse.h"
#include "ui/widgets/motion.h"
#include "support/fake_clock.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const char* const kMoneyPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 299, "deviceLimit": 3},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990, "deviceLimit": 3},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 499, "deviceLimit": 6}]})";
const char* const kMoneyTopups = R"({"topups": [{"code": "traffic_50", "title": "50 ГБ", "gb": 50, "priceRub": 149}]})";

struct MoneyWindow : ShownApp {
    MoneyWindow(ThemeMode theme, QSize size, bool paid, AnimationClock::Runs runs = AnimationClock::Runs::ended)
        : ShownApp(theme, size, [paid](HomeFixture& f) { prepare(f, paid); }, runs)
    {
        shellIn(*app).selectTab(6);
        settle();
    }
    // A trial user buying a plan: the payment's answers are served from the start.
    MoneyWindow(ThemeMode theme, std::shared_ptr<PurchaseAnswers>& purchase)
        : ShownApp(theme, {1100, 720}, [&purchase](HomeFixture& f) {
              prepare(f, false);
              f.setAccount(AccountStatus::trial, 5);
              claimAccountEmail(f.h, QStringLiteral("user@example.com"));
              purchase = PurchaseAnswers::serve(f.h);
          })
    {
        shellIn(*app).selectTab(6);
        settle();
    }
    // The press on the picker's pay button; false when none is shown.
    bool pay()
    {
        QWidget* button = shown(QStringLiteral("plans_pay"));
        if (!button)
            return false;
        clickWidget(button);
        settle();
        return true;
    }

    static void prepare(HomeFixture& f, bool paid)
    {
        f.h.ensureSettingsRestored();
        f.h.api[QStringLiteral("/app/v1/plans")] = [] { return answerNow(HttpResult{200, kMoneyPlans, {}}); };
        f.h.api[QStringLiteral("/app/v1/topups")] = [] { return answerNow(HttpResult{200, kMoneyTopups, {}}); };
        if (paid) {
            f.setAccount(AccountStatus::active, 31, [](AccountInfo& a) {
                a.planTitle = QStringLiteral("Личная");
                a.deviceLimit = 3;
                a.devicesUsed = 1;
                a.trafficLimitGb = 50;   // a limit a pack can raise
            });
            claimAccountEmail(f.h, QStringLiteral("user@example.com"));
        }
    }
};

bool near(const QColor& a, const QColor& b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

// The plan's status chip on the my-plan page is as wide as its text needs at
// the app's scale: the whole status is drawn (nothing cut with an ellipsis),
// inside a 32 px stadium.
TEST(MoneyPagesWindow, TheMyPlanStatusChipDrawsItsWholeTextAtTheAppsScale)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        MoneyWindow w(theme.mode, {1100, 720}, true);
        QWidget* chip = w.shown(QStringLiteral("myplan_status"));
        ASSERT_NE(chip, nullptr);
        auto* text = chip->findChild<TextLabel*>();
        ASSERT_NE(text, nullptr);
        const QStringList lines = text->shownLines(text->width());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(), text->text()) << "the status is drawn whole";
        EXPECT_GE(text->width(), text->sizeHint().width());
        EXPECT_NEAR(chip->height(), 32 * w.scale(), 1);
        // The stadium's tint spans the chip's height at its middle column.
        const QImage image = w.pixels();
        const QRect at = w.inWindow(chip);
        const QColor card = image.pixelColor(at.left() - 2, at.center().y());
        int tinted = 0;
        for (int y = at.top(); y <= at.bottom(); ++y)
            tinted += !near(image.pixelColor(at.left() + at.width() - int(14 * w.scale()), y), card, 3);
        EXPECT_GE(tinted, at.height() - 4);
    }
}

// The saving pill of a term card is a stadium on the card: the corners of its
// box show the card under it, at rest and while the pill hops and shines.
TEST(MoneyPagesWindow, TheSavingPillsCornersShowTheCardUnderItAlsoWhileItPulses)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        MoneyWindow w(theme.mode, {1100, 720}, false, AnimationClock::Runs::held);
        BenefitPulse* pulse = nullptr;
        for (BenefitPulse* p : w.window.findChildren<BenefitPulse*>())
            if (p->isVisible())
                pulse = p;
        ASSERT_NE(pulse, nullptr);
        const QRect at = w.inWindow(pulse);
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            w.settle();
            const QImage image = w.pixels();
            const QColor card = image.pixelColor(at.left() - 3, at.center().y());
            for (const QPoint corner : {at.topLeft(), at.topRight(), at.bottomLeft(), at.bottomRight()})
                EXPECT_TRUE(near(image.pixelColor(corner), card, 6))
                    << "corner " << corner.x() << "," << corner.y() << " "
                    << image.pixelColor(corner).name().toStdString() << " on the card's "
                    << card.name().toStdString();
            // The pill itself is drawn: its middle is the success tint, not the card.
            EXPECT_FALSE(near(image.pixelColor(at.left() + 4, at.center().y()), card, 3));
        };
        check("at rest");
        AnimationValue* run = pulse->findChild<AnimationValue*>();
        ASSERT_NE(run, nullptr);
        // Its first run comes after the page's first delay and its place in the stagger.
        for (int step = 0; step < 400 && !run->isRunning(); ++step)
            w.f.h.clock.advance(20ms);   // the app window runs its decorations on the controller's clock
        ASSERT_TRUE(run->isRunning()) << "the pulse's first run has started";
        run->setValue(0.6);   // past the hop, the light sweep crossing it
        check("shining");
        run->setValue(1);
    }
}

namespace {

// The columns of `area` that hold ink (pixels clearly off the ground at its top left).
std::pair<int, int> inkedColumns(const QImage& image, const QRect& area)
{
    const QColor ground = image.pixelColor(area.topLeft());
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (!near(image.pixelColor(x, y), ground, 40)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

}  // namespace

// The top-up page, opened from the my-plan page's traffic row: its pay button
// is as wide as the column lets it be up to its 344 px cap, and the offer and
// privacy line under it is the small text of every other pay page, at the
// app's scale.
TEST(MoneyPagesWindow, TheTopupPayButtonTakesItsCapAndTheLegalLineTheAppsSmallText)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        MoneyWindow w(theme.mode, {1100, 720}, true);
        QWidget* row = w.shown(QStringLiteral("myplan_topup"));
        ASSERT_NE(row, nullptr);
        clickWidget(row);
        w.settle();
        ASSERT_NE(w.shown(QStringLiteral("plans_topup")), nullptr);
        auto* pay = w.shown<KitButton>(QStringLiteral("plans_pay"));
        ASSERT_NE(pay, nullptr);
        EXPECT_NEAR(pay->width(), 344 * w.scale(), 1);
        auto* legal = w.shown<QLabel>(QStringLiteral("payment_legal"));
        ASSERT_NE(legal, nullptr);
        TextStyle small = AppTheme::of(legal).text.bodySmall;
        const QString sentence = w.f.h->strings().get(QStringLiteral("payment_legal"));
        const double expected = QFontMetricsF(small.font(w.scale())).horizontalAdvance(sentence);
        const auto [first, last] = inkedColumns(w.pixels(), w.inWindow(legal));
        ASSERT_GE(first, 0) << "the line is drawn";
        EXPECT_NEAR(last - first + 1, expected, 8) << "drawn " << last - first + 1 << " px for " << expected;
    }
}

// The waiting page after the browser would not open: the open-again button is
// as wide as the page lets it be up to its 344 px cap at the app's scale, like
// the main button of the success page that follows.
TEST(MoneyPagesWindow, TheWaitingAndSuccessButtonsTakeTheirCapAtTheAppsScale)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        std::shared_ptr<PurchaseAnswers> purchase;
        MoneyWindow w(theme.mode, purchase);
        // The browser will not open the payment page: the waiting page offers to open it again.
        ASSERT_TRUE(w.pay());
        auto* open = w.shown<KitButton>(QStringLiteral("pay_open_again"));
        ASSERT_NE(open, nullptr);
        EXPECT_NEAR(open->width(), 344 * w.scale(), 1);

        // The status read finds the payment made.
        purchase->status = HttpResult{200, R"({"status": "succeeded"})", {}};
        w.f.h.advance(std::chrono::seconds(3));
        w.settle();
        auto* done = w.shown<KitButton>(QStringLiteral("pay_success_connect"));
        ASSERT_NE(done, nullptr);
        EXPECT_NEAR(done->width(), 344 * w.scale(), 1);
    }
}

namespace {

// Pixels of `area` within `tolerance` of `colour`.
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(image.pixelColor(x, y), colour, tolerance);
    return n;
}

}  // namespace

// The success page's mark is a 64 px circle in the success tint of the
// window's theme, at the app's scale, with the check drawn in the success
// colour; the page's column keeps to 464 px.
TEST(MoneyPagesWindow, TheSuccessMarkIsTheSuccessTintWithTheCheckInTheSuccessColour)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        std::shared_ptr<PurchaseAnswers> purchase;
        MoneyWindow w(theme.mode, purchase);
        purchase->status = HttpResult{200, R"({"status": "succeeded"})", {}};
        ASSERT_TRUE(w.pay());
        w.f.h.advance(std::chrono::seconds(3));
        w.settle();
        QWidget* mark = w.shown(QStringLiteral("pay_success_mark"));
        ASSERT_NE(mark, nullptr);
        EXPECT_NEAR(mark->width(), 64 * w.scale(), 1);
        EXPECT_NEAR(mark->height(), 64 * w.scale(), 1);
        QWidget* page = w.shown(QStringLiteral("g1_pay_success"));
        ASSERT_NE(page, nullptr);
        EXPECT_LE(page->width(), std::round(464 * w.scale()));
        const QImage image = w.pixels();
        const QRect at = w.inWindow(mark);
        const StatusColors& status = StatusColors::of(mark);
        // The tint just inside the circle's edge, the check's ink at the middle.
        EXPECT_TRUE(near(image.pixelColor(at.center().x(), at.top() + int(6 * w.scale())), status.successBg, 6))
            << image.pixelColor(at.center().x(), at.top() + 6).name().toStdString();
        EXPECT_GT(pixelsNear(image, at.adjusted(at.width() / 4, at.height() / 4, -at.width() / 4, -at.height() / 4),
                             status.success, 24),
                  8)
            << "the check is drawn in the success colour";
        // Outside the circle, the page.
        EXPECT_FALSE(near(image.pixelColor(at.topLeft() + QPoint(1, 1)), status.successBg, 3));
    }
}

// The pay flow's banner on the plan picker: a box in the theme's error
// container with its text in the ink that goes on it.
TEST(MoneyPagesWindow, TheFlashBannerIsTheErrorContainerWithItsInk)
{
    struct Pair {
        ThemeMode mode;
        QColor box, ink;
    };
    for (const Pair& c : {Pair{ThemeMode::light, QColor(0xFFFFDAD6u), QColor(0xFF410002u)},
                          Pair{ThemeMode::dark, QColor(0xFF93000Au), QColor(0xFFFFDAD6u)}}) {
        SCOPED_TRACE(c.mode == ThemeMode::dark ? "dark" : "light");
        std::shared_ptr<PurchaseAnswers> purchase;
        MoneyWindow w(c.mode, purchase);
        // The payment service wants an e-mail for the receipt: the banner asks for one.
        purchase->created = PurchaseAnswers::refusal(422, "need_email", R"({"hasEmail": false})");
        ASSERT_TRUE(w.pay());
        QWidget* banner = w.shown(QStringLiteral("plans_flash"));
        QWidget* text = w.shown(QStringLiteral("plans_flash_text"));
        ASSERT_NE(banner, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(w.shown(QStringLiteral("plans_flash_action")), nullptr) << "the banner offers to add the e-mail";
        const QImage image = w.pixels();
        const QRect box = w.inWindow(banner);
        EXPECT_TRUE(near(image.pixelColor(box.left() + int(4 * w.scale()), box.top() + int(4 * w.scale())), c.box, 4))
            << image.pixelColor(box.left() + 4, box.top() + 4).name().toStdString();
        EXPECT_GT(pixelsNear(image, w.inWindow(text), c.ink, 40), 20) << "the text in the container's ink";
    }
}
