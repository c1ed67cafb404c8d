// The Plans tab's pages as they are drawn, at two window sizes and in both
// languages: no text is cut short or clipped by its box, no two buttons of one
// row overlap, nothing that can be tapped falls outside the window, and the
// main buttons take the width they may.
// With TARNWICK_RENDER_DIR set, every page is also saved there as a PNG.
#include "support/busy_shown.h"
#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "support/http_answers.h"
#include "support/paint_recorder.h"
#include "home_fixture.h"
#include "support/purchase_steps.h"

#include "core/one_shot_signal.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/g1/g1_money_views.h"
#include "ui/screens/payment_screen.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QString kPlansPath = QStringLiteral("/app/v1/plans");

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_6m", "title": "Семейная", "months": 6, "priceRub": 3000},
    {"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 5400}
]})";

// One page set up on a fresh harness.
struct Scene {
    ControllerHarness& h;
    std::unique_ptr<PaymentScreen> screen;
    QSize size;
    QWidget* host = nullptr;   // a themed window around the screen, or none
    std::shared_ptr<OneShotSignal> gate = std::make_shared<OneShotSignal>();
    std::shared_ptr<PurchaseAnswers> purchase;

    void serve(bool held = false, int status = 200)
    {
        purchase = PurchaseAnswers::serve(h);
        h.api[QStringLiteral("/app/v1/topups")] = [] {
            return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "title": "10 ГБ", "gb": 10, "priceRub": 100}]})", {}});
        };
        if (held)
            h.api[kPlansPath] = [g = gate, status] { return heldWith(g, HttpResult{status, kPlans, {}}); };
        else
            h.api[kPlansPath] = [status] { return answerNow(HttpResult{status, kPlans, {}}); };
    }
    void account(AccountStatus status, int daysLeft)
    {
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        claimAccountEmail(h, QStringLiteral("a@b.c"));
        AccountInfo a;
        a.status = status;
        a.daysLeft = daysLeft;
        a.accountId = "1001";
        a.planCode = QStringLiteral("personal_1m");
        a.planTitle = "Личная";
        a.expiry = h.clock.wall()().addDays(daysLeft);
        rereadAccount(h, a);
    }
    void mount()
    {
        screen = std::make_unique<PaymentScreen>(h.controller(), [] {}, true, host);
        screen->resize(size);
        if (host) {
            host->resize(size);
            host->show();
        }
        screen->show();
        h.drain();
    }
    void offer(bool personal)
    {
        Json body = {{"campaignId", "c-1"}, {"title", "Offer"}, {"text", "Offer text"},
                     {"target", {{"planCode", "personal"}, {"planTitle", "Личная"}}},
                     {"targets", Json::array({{{"periodCode", "3m"}, {"code", "personal_3m"},
                                               {"regularPriceRub", 840}, {"priceRub", 700}},
                                              {{"periodCode", "12m"}, {"code", "personal_12m"},
                                               {"regularPriceRub", 2990}, {"priceRub", 2480}}})}};
        if (personal) {
            body["offerToken"] = "ot-1";
            body["discountPercent"] = 17;
            body["validUntil"] = "2031-05-20T12:00:00Z";
        } else {
            body["claimToken"] = "claim-1";
        }
        h.loadShowcaseOffer(body);
    }
    // An order of the plan from elsewhere in the app (an offer, a notice): the tab pays for it at once.
    void order(const char* code)
    {
        h->requestPlansTab(QString::fromLatin1(code), false, QStringLiteral("offer"));
        h.drain();
    }
    // A press on the visible widget named `key`; false when none is shown.
    bool press(const char* key)
    {
        for (QWidget* w : screen->findChildren<QWidget*>(QLatin1String(key)))
            if (w->isVisibleTo(screen.get())) {
                clickWidget(w);
                h.drain();
                return true;
            }
        return false;
    }
    // The status read that finds the payment made.
    void paid()
    {
        purchase->status = HttpResult{200, R"({"status": "succeeded"})", {}};
        h.advance(std::chrono::seconds(3));
        h.drain();
    }
};

// A window in the given theme.
class ThemedWindow : public QWidget, public ThemeHost {
public:
    explicit ThemedWindow(const AppThemeData& theme) : theme_(&theme)
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.scheme.surface);
        setPalette(palette);
    }
    const AppThemeData& theme() const override { return *theme_; }

private:
    const AppThemeData* theme_;
};

struct Page {
    const char* name;
    std::function<void(Scene&)> setUp;
    // A widget the page reached must show, for a page a user's steps lead to.
    const char* shows = nullptr;
};

const Page kPages[] = {
    {"showcase", [](Scene& s) { s.serve(); s.mount(); }},
    {"showcase_urgent_trial", [](Scene& s) { s.serve(); s.account(AccountStatus::trial, 2); s.mount(); }},
    {"renew",
     [](Scene& s) {
         s.serve();
         s.account(AccountStatus::active, 20);
         s.mount();
         s.h->requestPlansTab(std::nullopt, true);
         s.h.drain();
     },
     "plans_picker"},
    {"upgrade",
     [](Scene& s) {
         s.serve();
         s.account(AccountStatus::active, 20);
         s.mount();
         s.press("myplan_upgrade");
     },
     "plans_picker"},
    {"paywall",
     [](Scene& s) {
         s.serve();
         s.account(AccountStatus::expired, 0);
         blockSubscription(s.h, SubscriptionBlockKind::trialDisabled);
         s.mount();
     }},
    {"public_offer", [](Scene& s) { s.serve(); s.offer(false); s.mount(); }},
    {"personal_offer", [](Scene& s) { s.serve(); s.offer(true); s.mount(); }},
    {"picker_error_banner",
     [](Scene& s) {
         s.serve();
         s.purchase->created = PurchaseAnswers::refusal(422, "need_email", R"({"hasEmail": false})");
         s.account(AccountStatus::trial, 5);
         s.mount();
         s.press("plans_pay");
     },
     "plans_flash_action"},
    {"opening",
     [](Scene& s) {
         s.serve(true);
         s.account(AccountStatus::expired, 0);
         s.mount();
         s.h->requestPlansTab(QStringLiteral("personal_3m"), false, QStringLiteral("offer"));
         s.h.drain();
     }},
    {"unavailable_loading", [](Scene& s) { s.serve(true, 503); s.mount(); }},
    {"unavailable_offline",
     [](Scene& s) {
         s.serve(true, 503);
         s.mount();
         s.gate->fire();
         s.h.drain();
     }},
    {"unavailable_retrying",
     [](Scene& s) {
         s.serve(true, 503);
         s.mount();
         s.gate->fire();
         s.h.drain();
         s.gate = std::make_shared<OneShotSignal>();
         s.serve(true);
         auto* block = s.screen->findChild<PlansUnavailable*>();
         if (auto* retry = block ? findShown<KitButton>(block, QStringLiteral("plans_retry")) : nullptr)
             retry->click();
         s.h.drain();
     }},
    {"waiting",
     [](Scene& s) {
         s.serve();
         // The page opens in the browser, with a link to open it on another
         // device, and the server asks less than the price shown: a note says so.
         s.purchase->created = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
             "confirmationUrl": "https://pay.example/confirm", "confirmationOpenUrl": "https://app.example/open/abc"})", {}};
         s.purchase->status = HttpResult{200, R"({"status": "pending", "amountRub": 4900})", {}};
         s.account(AccountStatus::trial, 5);
         s.mount();
         s.order("family_12m");
     },
     "pay_waiting_page"},
    {"waiting_browser_took_over",
     [](Scene& s) {
         s.serve();
         // The browser took the page over, and the order carries two notes:
         // the server asks less than the price shown, and the days left move
         // over to the bigger plan.
         s.purchase->created = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
             "confirmationUrl": "https://pay.example/confirm",
             "planChange": {"kind": "upgrade", "fromPlan": "personal", "toPlan": "family",
                            "remainingDays": 20, "convertedDays": 10}})", {}};
         s.purchase->status = HttpResult{200, R"({"status": "pending", "amountRub": 4900})", {}};
         s.account(AccountStatus::active, 20);
         s.mount();
         s.order("family_12m");
     },
     "pay_waiting_page"},
    {"success_plan",
     [](Scene& s) {
         s.serve();
         s.account(AccountStatus::trial, 5);
         s.mount();
         s.order("family_12m");
         s.paid();
     },
     "pay_success_page"},
    {"success_topup",
     [](Scene& s) {
         s.serve();
         s.account(AccountStatus::active, 20);
         s.mount();
         s.h->requestPlansTab(std::nullopt, false, std::nullopt, true);
         s.h.drain();
         s.press("plans_pay");
         s.paid();
     },
     "pay_success_page"},
};

bool insideScroller(const QWidget* w, const QWidget* top)
{
    for (const QWidget* at = w->parentWidget(); at && at != top; at = at->parentWidget())
        if (qobject_cast<const QScrollArea*>(at))
            return true;
    return false;
}

// What is wrong with the page as drawn, one line a fault.
QStringList faultsOf(QWidget* top)
{
    QStringList faults;
    const QRect window = top->rect();
    for (TextLabel* label : top->findChildren<TextLabel*>()) {
        if (!label->isVisibleTo(top) || label->text().isEmpty())
            continue;
        const QStringList lines = label->shownLines(label->width());
        const QString name = label->objectName() + QStringLiteral(" '") + label->text() + QStringLiteral("'");
        if (!label->text().contains(QChar(0x2026)) && !lines.isEmpty() && lines.last().endsWith(QChar(0x2026)))
            faults << QStringLiteral("cut short (%1 of %2 px): ").arg(label->width()).arg(label->sizeHint().width()) + name;
        if (QWidget* parent = label->parentWidget()) {
            for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (other != label && other->isVisibleTo(top) && other->geometry().intersects(label->geometry()))
                    faults << QStringLiteral("covers %1: ").arg(QLatin1String(other->metaObject()->className())) + name;
        }
        if (!label->parentWidget()->rect().contains(label->geometry()))
            faults << QStringLiteral("sticks out of its box: ") + name;
        if (lines.size() * label->lineHeight() > label->height() + 1.5)
            faults << QStringLiteral("clipped (%1 lines in %2 px): ").arg(lines.size()).arg(label->height()) + name;
    }
    for (QLabel* label : top->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(top) || label->wordWrap() || label->text().isEmpty() ||
            label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            continue;
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width() + 1)
            faults << QStringLiteral("too wide: ") + label->objectName() + QStringLiteral(" '") + label->text() + "'";
    }
    // A capped heading is as tall as its content below the cap: no empty band under it.
    for (QScrollArea* box : top->findChildren<QScrollArea*>(QStringLiteral("plans_heading_scroll"))) {
        QWidget* content = box->widget();
        if (!box->isVisibleTo(top) || !content || !content->hasHeightForWidth())
            continue;
        if (box->height() > content->heightForWidth(box->width()) + 1)
            faults << QStringLiteral("heading box %1 px tall for %2 px of heading")
                          .arg(box->height())
                          .arg(content->heightForWidth(box->width()));
    }
    // The paywall's plain text stands centred under the centred title.
    for (QWidget* paywall : top->findChildren<QWidget*>(QStringLiteral("plans_paywall_header"))) {
        if (!paywall->isVisibleTo(top))
            continue;
        for (TextLabel* label : paywall->findChildren<TextLabel*>()) {
            const QRect at(label->mapTo(paywall, QPoint()), label->size());
            if (std::abs(at.left() - (paywall->width() - at.right() - 1)) > 2)
                faults << QStringLiteral("paywall text off centre: ") + label->text();
        }
    }
    // The banner's action lines up with its text.
    for (QWidget* banner : top->findChildren<QWidget*>(QStringLiteral("plans_flash"))) {
        auto* text = banner->findChild<TextLabel*>(QStringLiteral("plans_flash_text"));
        auto* action = banner->findChild<KitButton*>(QStringLiteral("plans_flash_action"));
        if (banner->isVisibleTo(top) && text && action &&
            text->mapTo(banner, QPoint()).x() != action->mapTo(banner, QPoint()).x())
            faults << QStringLiteral("banner action out of line with its text");
    }
    for (PvSavingPill* pill : top->findChildren<PvSavingPill*>())
        if (pill->isVisibleTo(top) && !pill->parentWidget()->rect().contains(pill->geometry()))
            faults << QStringLiteral("saving pill cut off: ") + paintedTextOf(pill);
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(top) && b->width() > 0 && b->height() > 0)
            buttons << b;
    for (QAbstractButton* b : buttons) {
        auto* kit = qobject_cast<KitButton*>(b);
        const QString name = b->objectName() + QStringLiteral(" '") + (kit ? kit->text() : b->text()) + "'";
        // A kit button draws its label on one line, cut with an ellipsis when the button is too narrow.
        if (kit && !showsBusyRing(kit) && !kit->text().isEmpty() && kit->width() < kit->sizeHint().width())
            faults << QStringLiteral("label cut (%1 of %2 px): ").arg(kit->width()).arg(kit->sizeHint().width()) + name;
        if (!insideScroller(b, top) && !window.contains(QRect(b->mapTo(top, QPoint()), b->size())))
            faults << QStringLiteral("off the window: ") + name;
        for (QAbstractButton* other : buttons)
            if (other < b && other->parentWidget() == b->parentWidget() && other->geometry().intersects(b->geometry()))
                faults << QStringLiteral("overlaps %1: ").arg(other->objectName()) + name;
    }
    return faults;
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Texts and text buttons too faint to read on the page's background.
QStringList faintTexts(QWidget* top, const QColor& background)
{
    QStringList faults;
    for (TextLabel* label : top->findChildren<TextLabel*>())
        if (label->isVisibleTo(top) && label->style().color.isValid() && contrast(label->style().color, background) < 3)
            faults << QStringLiteral("faint text: ") + label->text();
    for (KitButton* button : top->findChildren<KitButton*>())
        if (button->isVisibleTo(top) && button->isEnabled() && button->kind() == KitButtonKind::text &&
            contrast(button->foreground(), background) < 3)
            faults << QStringLiteral("faint button: ") + button->text();
    return faults;
}

// Sets up every page in `language` at `size`, checks it and, when asked, saves it.
void checkPages(AppLanguage language, QSize size, const AppThemeData* theme, const QString& suffix)
{
    const QString dir = qEnvironmentVariable("TARNWICK_RENDER_DIR");
    if (!dir.isEmpty())
        QDir().mkpath(dir);
    for (const Page& page : kPages) {
        ControllerHarness::Options options;
        // The browser opens the payment page.
        options.ports = [](AppControllerPorts& ports) {
            ports.openUrlPort = [](QString) { return AppControllerPorts::answer(true); };
        };
        ControllerHarness h(options);
        h->setLanguage(language);
        std::unique_ptr<ThemedWindow> window(theme ? new ThemedWindow(*theme) : nullptr);
        Scene scene{h, nullptr, size, window.get()};
        page.setUp(scene);
        ASSERT_TRUE(scene.screen && plansPageShown(*scene.screen)) << page.name;
        if (page.shows) {
            const QList<QWidget*> found = scene.screen->findChildren<QWidget*>(QLatin1String(page.shows));
            EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                    [&](QWidget* w) { return w->isVisibleTo(scene.screen.get()); }))
                << page.name << " shows no " << page.shows;
        }
        const QString tag = QStringLiteral("%1_%2_%3x%4%5")
                                .arg(QLatin1String(page.name),
                                     language == AppLanguage::ru ? QStringLiteral("ru") : QStringLiteral("en"))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(suffix);
        QStringList faults = faultsOf(scene.screen.get());
        if (theme)
            faults << faintTexts(scene.screen.get(), theme->scheme.surface);
        EXPECT_TRUE(faults.isEmpty()) << tag.toStdString() << ":\n" << faults.join('\n').toStdString();
        // The main buttons take the width they may, up to 344 px.
        for (const char* key : {"plans_pay", "pay_open_again", "pay_success_connect"}) {
            auto* button = scene.screen->findChild<KitButton*>(QLatin1String(key));
            if (button && button->isVisibleTo(scene.screen.get())) {
                EXPECT_GE(button->width(), 344) << tag.toStdString() << " " << key;
            }
        }
        if (!dir.isEmpty()) {
            QWidget* shown = window ? static_cast<QWidget*>(window.get()) : scene.screen.get();
            QImage image(shown->size(), QImage::Format_ARGB32);
            image.fill(theme ? theme->scheme.surface : QColor(Qt::white));
            shown->render(&image);
            image.save(dir + QStringLiteral("/") + tag + QStringLiteral(".png"));
        }
        scene.screen.reset();
    }
}

TEST(PlansRender, EveryPageFitsItsWindowInBothLanguages)
{
    // The tab alone in a window of each size, and the tab beside the open sidebar (248 px) of the smaller one.
    const QSize sizes[] = {{900, 640}, {1280, 800}, {652, 640}};
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en})
        for (const QSize size : sizes)
            checkPages(language, size, nullptr, QString());
}

// In the dark theme every page's texts also read clearly on the page.
TEST(PlansRender, TheDarkThemeToo)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en})
        checkPages(language, {900, 640}, &AppTheme::dark(), QStringLiteral("_dark"));
}

// The page headings' titles sit in a line box shorter than the font's own
// height (ascent plus descent) here: the whole glyph must still be drawn, the
// descender of a "g" included.
TEST(PlansRender, ATitleInALineShorterThanItsFontKeepsWholeGlyphs)
{
    TextStyle style;
    style.size = 48;
    style.height = 1.0;   // a line box of the font size alone, shorter than ascent plus descent
    style.weight = 400;
    style.family = QStringLiteral("Inter");
    style.color = Qt::black;
    const QFontMetricsF fm(style.font(1));
    TextLabel label(QStringLiteral("g"), style);
    label.resize(label.sizeHint());
    if (fm.height() <= label.lineHeight())
        GTEST_SKIP() << "the font fits its line here";

    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    label.render(&image);
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() < 230) {   // any ink, anti-aliased edges included
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0);
    EXPECT_GE(bottom - top + 1, int(fm.tightBoundingRect(QStringLiteral("g")).height()) - 1);
    EXPECT_LT(bottom, image.height() - 1);   // ends above the box's edge, not cut by it
}

}  // namespace
