// Every page and dialog, built without a parent and then shown in a window of
// the dark (and of the light) theme, draws each visible text in a colour that
// stands out from what is drawn behind it: the contrast ratio between the
// text's ink and its background, both read from the rendered image, is at
// least 4.5. The app window registers itself as the theme of parentless
// widgets, as the root view does.
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/dialog_buttons.h"
#include "support/notice_tap.h"
#include "support/content_reply.h"
#include "support/session_seed.h"
#include "support/controller_harness.h"
#include "support/http_answers.h"
#include "support/offer_fixtures.h"
#include "support/shell_tabs.h"
#include "support/theme_fade.h"
#include "support/update_states.h"

#include "core/shared_task.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/billing_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/screens/install_screen.h"
#include "ui/screens/legal_screen.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/notices_screen.h"
#include "ui/screens/offer_screen.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/screens/payment_screen.h"
#include "ui/screens/payments_screen.h"
#include "ui/screens/profile_screen.h"
#include "ui/screens/quest_screen.h"
#include "ui/screens/server_doc_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/screens/system_check_screen.h"
#include "ui/screens/tg_proxy_screen.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/notice_banner.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/update_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGraphicsEffect>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/widgets/snack_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

inline namespace shell_theme_contrast_test {

double channel(int c)
{
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far a list's bottom edge fades into the page, logical px.
constexpr double kListBottomFade = 28;

// The part of `w` that is on screen, in `top`'s coordinates (ancestors clip it).
QRect visibleRect(const QWidget* w, const QWidget* top)
{
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != top->parentWidget(); p = p->parentWidget()) {
        QRect clear(p->mapTo(top, QPoint(0, 0)), p->size());
        // A list's faded edges fade its text on purpose: only the clear band between them counts.
        const double u = UiScaleBox::scaleOf(p);
        if (const auto* fade = qobject_cast<const ScrollFade*>(p))
            clear.adjust(0, int(std::ceil(fade->topFade() * u)), 0, -int(std::ceil(kListBottomFade * u)));
        else if (const QGraphicsEffect* effect = p->graphicsEffect(); effect && effect->property("bottomFade").isValid())
            clear.adjust(0, int(std::ceil(effect->property("topFade").toDouble() * u)), 0,
                         -int(std::ceil(effect->property("bottomFade").toDouble() * u)));
        r = r.intersected(clear);
        if (p == top)
            break;
    }
    return r;
}

// The colour a text widget draws its letters in: of its pixels, the one
// furthest from its commonest colour (the ground), where a stroke covers a
// pixel whole.
QColor inkOf(QWidget* w)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    const auto distance = [ground](QRgb c) {
        return std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
               std::abs(qBlue(c) - qBlue(ground));
    };
    QRgb ink = ground;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (distance(it.key()) > distance(ink))
            ink = it.key();
    return ink == ground ? QColor() : QColor::fromRgb(ink);
}

bool inkedIn(QWidget* w, const QColor& color)
{
    const QColor ink = inkOf(w);
    return ink.isValid() && std::abs(ink.red() - color.red()) <= 2 && std::abs(ink.green() - color.green()) <= 2 &&
           std::abs(ink.blue() - color.blue()) <= 2;
}

struct Measure {
    QString what;
    double ratio = 0;
    bool glyph = false;   // an icon, held to the non-text ratio
};

// The background is the commonest colour in the text's box; the ink is the
// pixel in the box that stands out most from it.
std::optional<Measure> measureText(const QImage& image, const QRect& box, const QString& what)
{
    const QRect r = box.intersected(image.rect());
    if (r.width() < 4 || r.height() < 4)
        return std::nullopt;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return Measure{what, best};
}

QString nameOf(const QWidget* w, const QString& text)
{
    return QString::fromLatin1(w->metaObject()->className()) + u'#' + w->objectName() + QStringLiteral(" \"") +
           text.left(40) + u'"';
}

// Each visible, enabled text under `top` with its measured contrast.
QList<Measure> measureAll(QWidget* top)
{
    const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double dpr = image.devicePixelRatio();
    QList<Measure> out;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != top->window())
            continue;
        QString text;
        if (auto* l = qobject_cast<TextLabel*>(w))
            text = l->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->pixmap().isNull())
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        // An icon-only control (a cross) and the chevron that alone says a
        // bar opens its details are read by their glyph: non-text ink, held
        // to 3:1. Decorative glyphs beside a text are not.
        const bool glyphOnly =
            text.trimmed().isEmpty() && (qobject_cast<KitButton*>(w) ||
                                         (dynamic_cast<KitGlyph*>(w) && w->objectName().endsWith(QStringLiteral("_more"))));
        if (glyphOnly)
            text = QStringLiteral("[glyph]");
        if (text.trimmed().isEmpty() || Qt::mightBeRichText(text))
            continue;
        QRect box = visibleRect(w, top);
        // Text mostly under a faded edge or scrolled away is not there to be read.
        if (box.height() * 2 < w->height())
            continue;
        box = QRect(qRound(box.x() * dpr), qRound(box.y() * dpr), qRound(box.width() * dpr), qRound(box.height() * dpr));
        if (std::optional<Measure> m = measureText(image, box, nameOf(w, text))) {
            m->glyph = glyphOnly;
            out << *m;
        }
    }
    return out;
}

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 5, "trafficGb": 50},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990, "deviceLimit": 5, "trafficGb": 50},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600, "deviceLimit": 10}
]})";

QString contentReply()
{
    Json reply = Json::object();
    reply["rev"] = 1;
    reply["docs"] = Json::object();
    for (const char* id : {"tg", "device2", "site", "home_promo"}) {
        Json blocks = Json::array({Json{{"kind", "text"}, {"text", "Lorem ipsum dolor sit amet."}},
                                   Json{{"kind", "button"}, {"label", "Open"}, {"action", "open_url"},
                                        {"url", "https://example.com/"}}});
        // The server's banners in each of their tones, on the pages that show them.
        for (const char* tone : {"info", "warn", "danger"})
            blocks.push_back(Json{{"kind", "callout"}, {"tone", tone}, {"text", std::string("Callout ") + tone}});
        reply["docs"][id] = Json{{"id", id}, {"ver", 1}, {"title", "Title"}, {"blocks", blocks}};
    }
    return QString::fromStdString(reply.dump());
}

// A window in one theme, registered as the app window as the root view is.
class ThemeWindow : public QWidget, public ThemeHost {
public:
    explicit ThemeWindow(const AppThemeData& theme) : theme_(&theme)
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.pageBackground);
        setPalette(palette);
        setThemeWindowHost(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        resize(1100, 720);
    }
    const AppThemeData& theme() const override { return *theme_; }
    // A switch as the app makes it: the new theme, then the event every widget gets.
    void switchTo(const AppThemeData& theme)
    {
        theme_ = &theme;
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.pageBackground);
        setPalette(palette);
        announceThemeChange();
    }

private:
    const AppThemeData* theme_;
};

struct Scene {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    std::unique_ptr<ThemeWindow> window;
    std::vector<QCoro::Task<>> flows;

    // Without an e-mail the account is one the payment screens ask an address of.
    explicit Scene(Brightness brightness, bool withEmail = true)
    {
        h.ensureSettingsRestored();
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        AccountInfo a;
        a.status = AccountStatus::active;
        a.daysLeft = 12;
        a.accountId = QStringLiteral("1001");
        a.planTitle = QStringLiteral("Личная");
        a.planCode = QStringLiteral("personal_1m");
        a.expiry = h.clock.wall()().addDays(12);
        a.trafficLimitGb = 50;
        a.trafficUsedBytes = 5'000'000'000;
        a.deviceLimit = 5;
        a.devicesUsed = 2;
        rereadAccount(h, a);
        if (withEmail)
            claimAccountEmail(h, QStringLiteral("user@example.com"));
        h.quests().restoreQuestTab(true);
        EXPECT_TRUE(adoptContentReply(h, contentReply()));
        h.restoreLocations(LocationsCatalog(
            {ServerLocation{"nl", "Нидерланды"}, ServerLocation{"de", "Германия"}, ServerLocation{"fi", "Финляндия"}},
            true));
        h.api[QStringLiteral("/app/v1/plans")] = [] { return answerNow(HttpResult{200, kPlans, {}}); };
        h.api[QStringLiteral("/app/v1/topups")] = [] {
            return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 199}]})", {}});
        };
        window = std::make_unique<ThemeWindow>(brightness == Brightness::dark ? AppTheme::dark() : AppTheme::light());
    }
    ~Scene()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->reject();
        settle();
        window.reset();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            h.drain();
            QApplication::processEvents();
        }
    }
    // A page made without a parent, put into the window.
    QWidget* page(QWidget* made)
    {
        EXPECT_EQ(made->parentWidget(), nullptr);
        window->layout()->addWidget(made);
        window->show();
        settle();
        return window.get();
    }
    // A dialog that a flow opened over the window.
    QWidget* dialogNamed(const QString& name)
    {
        window->show();
        settle();
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<QDialog*>(w) && w->isVisible() && (name.isEmpty() || w->objectName() == name))
                return w;
        return nullptr;
    }
};

// A destructive question: its filled button is the confirm, in the danger colours.
G1ConfirmDialog::Options signOutQuestion()
{
    G1ConfirmDialog::Options o;
    o.title = QStringLiteral("Выйти из аккаунта?");
    o.body = QStringLiteral("Подписка останется на сервере.");
    o.cancelLabel = QStringLiteral("Отмена");
    o.confirmLabel = QStringLiteral("Выйти");
    o.confirmKey = QStringLiteral("confirm");
    o.destructive = true;
    return o;
}

struct PageCase {
    const char* name;
    std::function<QWidget*(Scene&)> open;
    bool withEmail = true;
};

const PageCase kPages[] = {
    {"home", [](Scene& s) { return s.page(new HomeScreen(s.h.controller(), {}, nullptr, s.h.clock.timerFactory())); }},
    {"location_picker",
     [](Scene& s) -> QWidget* {
         auto* d = new LocationPickerDialog(s.h.controller());
         d->setAttribute(Qt::WA_DeleteOnClose);
         d->show();
         s.settle();
         return d;
     }},
    {"plans_my_plan", [](Scene& s) { return s.page(new PaymentScreen(s.h.controller(), [] {}, true)); }},
    {"plans_picker",
     [](Scene& s) {
         AccountInfo trial = *s.h.accountTopic().session().account;
         trial.status = AccountStatus::trial;
         rereadAccount(s.h, trial);
         return s.page(new PaymentScreen(s.h.controller(), [] {}, true));
     }},
    {"checkout_sheet",
     [](Scene& s) {
         QList<Plan> plans;
         Plan p;
         p.code = QStringLiteral("personal_1m");
         p.title = QStringLiteral("Личная");
         p.months = 1;
         p.fullRub = 300;
         plans << p;
         s.flows.push_back([](AppController* c, QList<Plan> list) -> QCoro::Task<> {
             co_await showRenewSheet(nullptr, *c, list, CheckoutReason::expired);
         }(&s.h.controller(), plans));
         return s.dialogNamed(QStringLiteral("checkout_sheet_dialog"));
     }},
    {"payment_email_dialog",
     [](Scene& s) {
         s.flows.push_back([](AppController* c) -> QCoro::Task<> {
             co_await showPaymentEmailDialog(nullptr, *c, QStringLiteral("300 ₽"), QStringLiteral("Личная"));
         }(&s.h.controller()));
         return s.dialogNamed({});
     },
     false},
    {"payment_email_page",
     [](Scene& s) {
         return s.page(new PaymentEmailScreen(s.h.controller(), false));
     },
     false},
    {"offer", [](Scene& s) {
         return s.page(new OfferScreen(s.h.controller(), testOffer(QStringLiteral("spring")), s.h.clock.timerFactory(),
                                       s.h.clock.wall()));
     }},
    {"profile", [](Scene& s) { return s.page(new ProfileScreen(s.h.controller())); }},
    {"sign_in", [](Scene& s) { return s.page(new AuthScreen(s.h.controller(), AuthEntry::login)); }},
    {"devices", [](Scene& s) { return s.page(new DevicesScreen(s.h.controller())); }},
    {"quest", [](Scene& s) { return s.page(new QuestScreen(s.h.controller(), s.h.clock.timerFactory())); }},
    {"split_tunnel", [](Scene& s) { return s.page(new WhitelistScreen(s.h.controller())); }},
    {"settings", [](Scene& s) { return s.page(new SettingsScreen(s.h.controller())); }},
    {"logs", [](Scene& s) { return s.page(new LogsScreen(s.h.controller())); }},
    {"legal", [](Scene& s) { return s.page(new LegalScreen(s.h.controller(), LegalKind::privacy)); }},
    {"system_check", [](Scene& s) { return s.page(new SystemCheckScreen(s.h.controller())); }},
    {"install", [](Scene& s) { return s.page(new InstallScreen(s.h.controller(), true)); }},
    {"server_doc", [](Scene& s) { return s.page(new ServerDocScreen(s.h.controller(), QStringLiteral("device2"), true)); }},
    {"telegram", [](Scene& s) { return s.page(new TgProxyScreen(s.h.controller(), true)); }},
    {"notices", [](Scene& s) { return s.page(new NoticesScreen(s.h.controller())); }},
    {"support", [](Scene& s) { return s.page(new SupportScreen(s.h.controller(), SupportFileSaver::platform())); }},
    {"billing", [](Scene& s) { return s.page(new BillingScreen(s.h.controller())); }},
    {"payments", [](Scene& s) { return s.page(new PaymentsScreen(s.h.controller())); }},
    // A destructive confirmation: its filled button in the error colour.
    {"split_tunnel_clear_dialog",
     [](Scene& s) -> QWidget* {
         SplitTunnelRules rules = s.h->splitTunnel();
         rules = rules.copyWith({.sites = QStringList{QStringLiteral("example.com")}});
         s.h.run(s.h->setSplitTunnel(rules));
         s.page(new WhitelistScreen(s.h.controller()));
         auto* clear = s.window->findChild<QAbstractButton*>(QStringLiteral("wl_clear_all"));
         EXPECT_TRUE(clear);
         if (clear)
             clear->click();
         return s.dialogNamed(QStringLiteral("wl_clear_dialog"));
     }},
    {"destructive_confirm",
     [](Scene& s) -> QWidget* {
         G1ConfirmDialog::Options o = signOutQuestion();
         s.window->show();
         auto* d = new G1ConfirmDialog(std::move(o), s.window.get());
         d->setAttribute(Qt::WA_DeleteOnClose);
         d->show();
         s.settle();
         return d;
     }},
    // Notice bars of every tone, narrow enough that the action moves into the
    // details: the chevron that says so and the cross must stay visible.
    {"notice_bars_narrow",
     [](Scene& s) -> QWidget* {
         auto* column = new QWidget;
         auto* lines = new QVBoxLayout(column);
         for (NoticeTone tone : {NoticeTone::neutral, NoticeTone::info, NoticeTone::warn, NoticeTone::danger}) {
             auto* scope = new NoticeBarScope(QStringLiteral("Закрыть"), QStringLiteral("Подробнее"), 420, [] {});
             auto* scopeLine = new QVBoxLayout(scope);
             scopeLine->setContentsMargins(0, 0, 0, 0);
             NoticeBanner::Options o;
             o.tone = tone;
             o.title = QStringLiteral("Подписка закончилась");
             o.text = QStringLiteral("Продлите её, чтобы VPN снова работал");
             o.actionLabel = QStringLiteral("Тарифы");
             o.onAction = [] {};
             o.onDismiss = [] {};
             scopeLine->addWidget(new NoticeBanner(o, scope));
             scope->setFixedWidth(420);
             lines->addWidget(scope);
         }
         lines->addStretch(1);
         return s.page(column);
     }},
    // The support tab's saved-file note: its words and its «Показать в папке» action on the bar.
    {"support_saved_snack",
     [](Scene& s) -> QWidget* {
         SnackBar snack;
         snack.key = QStringLiteral("support_file_snack_support_file_saved");
         snack.text = s.h.controller().strings().get(QStringLiteral("support_file_saved"));
         snack.actionLabel = s.h.controller().strings().get(QStringLiteral("support_file_open_folder"));
         snack.onAction = [] {};
         auto* column = new QWidget;
         auto* lines = new QVBoxLayout(column);
         QWidget* bar = snackBarView(std::move(snack));
         bar->setFixedWidth(460);
         lines->addWidget(bar, 0, Qt::AlignHCenter);
         lines->addStretch(1);
         return s.page(column);
     }},
    {"update_dialog",
     [](Scene& s) -> QWidget* {
         UpdateStates(s.h).available(QStringLiteral("0.2.0"));
         auto* d = new UpdateDialog(s.h->updateManager(), UpdateDialogSource::of(s.h->updateManager()),
                                    s.h.controller().language(), [] {}, [] {}, [] {}, nullptr);
         d->setAttribute(Qt::WA_DeleteOnClose);
         d->show();
         s.settle();
         return d;
     }},
};

struct ContrastCase {
    int page;
    Brightness brightness;
};

std::vector<ContrastCase> allCases()
{
    std::vector<ContrastCase> out;
    for (int i = 0; i < int(std::size(kPages)); ++i)
        for (Brightness b : {Brightness::dark, Brightness::light})
            out.push_back({i, b});
    return out;
}

class ThemeContrast : public ::testing::TestWithParam<ContrastCase> {};

}  // namespace shell_theme_contrast_test

TEST_P(ThemeContrast, EveryTextStandsOutFromWhatIsBehindIt)
{
    const ContrastCase& c = GetParam();
    Scene s(c.brightness, kPages[c.page].withEmail);
    QWidget* top = kPages[c.page].open(s);
    ASSERT_TRUE(top) << kPages[c.page].name;
    s.settle();
    if (const QByteArray dir = qgetenv("TARNWICK_RENDER_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        top->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/contrast_%1_%2.png")
                                                          .arg(QString::fromLatin1(kPages[c.page].name))
                                                          .arg(c.brightness == Brightness::dark ? "dark" : "light"));
    }
    const QList<Measure> texts = measureAll(top);
    EXPECT_GE(texts.size(), 1) << "no text measured";
    QStringList low;
    for (const Measure& m : texts)
        if (m.ratio < (m.glyph ? 3.0 : 4.5))
            low << QStringLiteral("%1: %2").arg(m.what).arg(m.ratio, 0, 'f', 2);
    EXPECT_TRUE(low.isEmpty()) << low.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pages, ThemeContrast, ::testing::ValuesIn(allCases()), [](const auto& info) {
    return std::string(kPages[info.param.page].name) + (info.param.brightness == Brightness::dark ? "_dark" : "_light");
});

// Every input field shows where it is: on its left edge, its border (or its
// fill) stands out from the card just outside it by at least 3:1, the least a
// control's boundary needs. Read from the rendered image, in both themes.
TEST_P(ThemeContrast, InputFieldsStandOutFromTheirCard)
{
    const ContrastCase& c = GetParam();
    Scene s(c.brightness, kPages[c.page].withEmail);
    QWidget* top = kPages[c.page].open(s);
    ASSERT_TRUE(top) << kPages[c.page].name;
    s.settle();
    const QImage image = top->grab().toImage();
    const double u = UiScaleBox::scaleOf(top);
    QStringList low;
    for (KitTextField* field : top->findChildren<KitTextField*>()) {
        if (!field->isVisibleTo(top) || field->width() < 20)
            continue;
        const QRect shown = visibleRect(field, top);
        const QPoint origin = field->mapTo(top, QPoint(0, 0));
        const int y = field->edit()->mapTo(top, field->edit()->rect().center()).y();
        const int outsideX = origin.x() - int(std::ceil(3 * u));
        if (!shown.contains(origin.x(), y) || outsideX < 0 || !image.rect().contains(outsideX, y))
            continue;
        // The image is grabbed at the device ratio: logical points map to its pixels.
        const double dpr = image.devicePixelRatio();
        auto at = [&](int x) { return image.pixel(int(x * dpr), int(y * dpr)); };
        const QRgb outside = at(outsideX);
        double best = 0;
        for (int dx = 0; dx <= int(std::ceil(2 * u)); ++dx)
            best = std::max(best, contrast(at(origin.x() + dx), outside));
        best = std::max(best, contrast(at(origin.x() + int(std::ceil(8 * u))), outside));   // the fill
        if (best < 3.0)
            low << QStringLiteral("%1 (%2): %3")
                       .arg(field->objectName(), field->edit()->placeholderText())
                       .arg(best, 0, 'f', 2);
    }
    EXPECT_TRUE(low.isEmpty()) << low.join(u'\n').toStdString();
}

// The measure itself: near-black text on a dark card is caught, light text on it is not.
TEST(ThemeContrastMeasure, SeesDarkInkOnADarkCard)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(AppTheme::dark().card);
    for (int x = 5; x < 30; ++x)
        image.setPixel(x, 10, AppTheme::light().scheme.onSurface.rgb());
    EXPECT_LT(measureText(image, image.rect(), QStringLiteral("dark"))->ratio, 1.5);
    for (int x = 5; x < 30; ++x)
        image.setPixel(x, 10, AppTheme::dark().scheme.onSurface.rgb());
    EXPECT_GT(measureText(image, image.rect(), QStringLiteral("light"))->ratio, 10);
}

// The switch itself, on a shown settings tab in the real root view: the page
// takes the change notification while the switch is still blending, and is
// made again half way through it (a language change); once the switch has
// ended every text of the page stands out from the new theme's cards.
TEST(ThemeSwitchContrast, TheSettingsTabShownThroughASwitchDrawsEveryTextInTheNewTheme)
{
    AnimationClock animations;
    for (ThemeMode to : {ThemeMode::dark, ThemeMode::light}) {
        ControllerHarness h;
        h.ensureSettingsRestored();
        h->setThemeMode(to == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
        TarnwickApp app(h.controller());
        // Tall enough that no row sits under the scroll edge's fade.
        app.resize(1400, 1400);
        app.show();
        shellIn(app).selectTab(5);
        h.drain();
        QApplication::processEvents();
        QWidget* page = shellTab(shellIn(app), 5);
        ASSERT_TRUE(page && page->isVisible());

        h->setThemeMode(to);
        // The page answers the notification while the blend has not moved yet.
        for (int i = 0; i < 3; ++i) {
            h.drain();
            QApplication::processEvents();
        }
        // A change that makes the page's rows again while the switch is half way.
        AnimationValue* fade = themeFade(app);
        ASSERT_NE(fade, nullptr);
        fade->setValue(0.4);
        h->setLanguage(AppLanguage::en);
        for (int i = 0; i < 3; ++i) {
            h.drain();
            QApplication::processEvents();
        }
        fade->setValue(1);
        QApplication::processEvents();

        if (const QByteArray dir = qgetenv("TARNWICK_RENDER_DIR"); !dir.isEmpty())
            page->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/switch_settings_%1.png").arg(int(to)));
        const QList<Measure> texts = measureAll(page);
        EXPECT_GE(texts.size(), 10);
        QStringList low;
        for (const Measure& m : texts)
            if (m.ratio < 4.5)
                low << QStringLiteral("%1: %2").arg(m.what).arg(m.ratio, 0, 'f', 2);
        EXPECT_TRUE(low.isEmpty()) << (to == ThemeMode::dark ? "dark\n" : "light\n") << low.join(u'\n').toStdString();
    }
}

// A notice bar outlives a theme switch (the home header keeps it): made in
// one theme and shown after a switch to the other, its badge, its chevron,
// its cross and its action take the new theme's colours and stand out as
// they do in a bar made in that theme.
TEST(ThemeContrastAfterASwitch, NoticeBarsTakeTheNewThemesColours)
{
    const PageCase* bars = nullptr;
    for (const PageCase& page : kPages)
        if (std::string_view(page.name) == "notice_bars_narrow")
            bars = &page;
    ASSERT_TRUE(bars);
    for (const Brightness made : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(made == Brightness::dark ? "made dark, shown light" : "made light, shown dark");
        Scene s(made);
        QWidget* top = bars->open(s);
        ASSERT_TRUE(top);
        s.window->switchTo(made == Brightness::dark ? AppTheme::light() : AppTheme::dark());
        s.settle();
        const QList<Measure> marks = measureAll(top);
        EXPECT_GE(std::count_if(marks.begin(), marks.end(), [](const Measure& m) { return m.glyph; }), 8)
            << "a chevron and a cross in each of the four bars";
        QStringList low;
        for (const Measure& m : marks)
            if (m.ratio < (m.glyph ? 3.0 : 4.5))
                low << QStringLiteral("%1: %2").arg(m.what).arg(m.ratio, 0, 'f', 2);
        EXPECT_TRUE(low.isEmpty()) << low.join(u'\n').toStdString();
    }
}

// A broadcast's styled text is coloured when its banner is made: after a
// switch to the dark theme the box's text and the details opened from the bar
// draw those colours as the same roles of the dark theme.
TEST(ThemeContrastAfterASwitch, AStyledNoticeTextTakesTheNewThemesColours)
{
    Scene s(Brightness::light);
    const QColor lightMuted = DesignVariants::muted(AppTheme::light());
    const StyledText rich{{StyledRun{QStringLiteral("Успейте продлить подписку"), lightMuted}}};
    auto* column = new QWidget;
    auto* lines = new QVBoxLayout(column);
    auto* scope = new NoticeBarScope(QStringLiteral("Закрыть"), QStringLiteral("Подробнее"), 420, [] {});
    auto* scopeLine = new QVBoxLayout(scope);
    NoticeBanner::Options o;
    o.tone = NoticeTone::warn;
    o.title = QStringLiteral("Скидка на годовой тариф");
    o.text = rich.plain();
    o.richText = rich;
    auto* bar = new NoticeBanner(o, scope);
    scopeLine->addWidget(bar);
    lines->addWidget(scope);
    o.title.reset();
    auto* box = new NoticeBanner(o, column);
    lines->addWidget(box);
    s.page(column);
    s.window->switchTo(AppTheme::dark());
    s.settle();
    const QColor darkMuted = DesignVariants::muted(AppTheme::dark());
    auto* boxText = box->findChild<StyledTextLabel*>(QStringLiteral("notice_banner_text"));
    ASSERT_TRUE(boxText);
    EXPECT_TRUE(inkedIn(boxText, darkMuted)) << inkOf(boxText).name().toStdString();
    NoticeDialog* details = tapForDetails(bar);
    ASSERT_TRUE(details);
    s.settle();
    auto* detailsText = details->findChild<StyledTextLabel*>(QStringLiteral("notice_bar_details_text"));
    ASSERT_TRUE(detailsText);
    EXPECT_TRUE(inkedIn(detailsText, darkMuted)) << inkOf(detailsText).name().toStdString();
    details->reject();
}

// Every kit's main button is one button: made before it joins its window
// (a tab's pay button is) and shown through a switch either way, it paints
// the main style of the theme it is shown in, the dark one's #5149E0 under
// white ink, not the dark scheme's lighter primary under dark ink. A
// destructive action's filled button likewise paints the shown theme's
// error colour under the ink that reads on it, inside a dialog's frame too.
TEST(ThemeContrastAfterASwitch, EveryKitsMainButtonPaintsTheShownThemesMainStyle)
{
    const auto sample = [](QWidget* button) {
        const QImage image = button->grab().toImage();
        const QColor fill = image.pixelColor(image.width() / 10, image.height() / 2);
        // The ink: the pixel of the label farthest from the fill.
        QColor ink = fill;
        double farthest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
                const QColor c = image.pixelColor(x, y);
                const double d = std::abs(c.lightnessF() - fill.lightnessF());
                if (d > farthest) {
                    farthest = d;
                    ink = c;
                }
            }
        return std::pair{fill, ink};
    };
    struct Made {
        const char* name;
        QWidget* button;
        bool danger = false;
    };
    for (const Brightness made : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(made == Brightness::dark ? "made dark" : "made light");
        Scene s(made);
        auto* column = new QWidget;
        auto* lines = new QVBoxLayout(column);
        PlanBlockModel gateModel;
        gateModel.kind = PlanBlockKind::e2;
        gateModel.action = PlanAction::checkout;
        auto* gate = new GateBlock(gateModel, s.h->strings(), {});
        auto* request = new RequestView(s.h.controller());
        std::vector<Made> buttons = {
            {"g1", new G1PrimaryButton(QStringLiteral("Войти"), [] {})},
            {"g2", new G2PrimaryButton(QStringLiteral("Добавить"), [] {})},
            {"g3", new G3PrimaryButton(QStringLiteral("Продлить"), [] {})},
            {"pay", new PvPayButton(QStringLiteral("plans_pay"), QStringLiteral("Оплатить 299 ₽"), false, {}, [] {}, 344)},
            {"home gate", gate->findChild<QWidget*>(QStringLiteral("home_gate_cta"))},
            {"location request", request->findChild<QWidget*>(QStringLiteral("loc_request_send"))},
            {"g2 danger", G2Dialog::dangerButton(QStringLiteral("Отвязать все"), [] {}), true},
        };
        for (const Made& b : buttons)
            if (b.button && !b.button->parentWidget())
                lines->addWidget(b.button);
        lines->addWidget(gate);
        lines->addWidget(request);
        s.page(column);
        auto* country = request->findChild<QLineEdit*>(QStringLiteral("loc_request_country"));
        ASSERT_TRUE(country);
        // The send button is live once a country is typed and a reason picked.
        country->insert(QStringLiteral("Атлантида"));
        auto* reason = request->findChild<QAbstractButton*>(QStringLiteral("loc_reason_games"));
        ASSERT_TRUE(reason);
        reason->click();
        auto* dialog = new G1ConfirmDialog(signOutQuestion(), s.window.get());
        dialog->show();
        buttons.push_back({"g1 destructive confirm", buttonOfKind(dialog, KitButtonKind::filled), true});
        for (const Brightness shown : {Brightness::dark, Brightness::light, Brightness::dark}) {
            s.window->switchTo(shown == Brightness::dark ? AppTheme::dark() : AppTheme::light());
            s.settle();
            const bool dark = shown == Brightness::dark;
            const QColor mainFill = dark ? QColor(0x51, 0x49, 0xE0) : AppTheme::light().scheme.primary;
            const QColor dangerFill = (dark ? StatusColors::dark() : StatusColors::light()).error;
            for (const Made& b : buttons) {
                SCOPED_TRACE(std::string(b.name) + (dark ? " shown dark" : " shown light"));
                ASSERT_TRUE(b.button);
                ASSERT_TRUE(b.button->isEnabled());
                const auto [drawnFill, ink] = sample(b.button);
                EXPECT_EQ(drawnFill.name().toStdString(), (b.danger ? dangerFill : mainFill).name().toStdString());
                // The danger ink is dark on the dark theme's light red.
                if (b.danger && dark)
                    EXPECT_LT(ink.lightnessF(), 0.2) << ink.name().toStdString();
                else
                    EXPECT_GT(ink.lightnessF(), 0.9) << ink.name().toStdString();
            }
        }
    }
}

// The plans tab's sign-in link is kept while its text stays, a theme switch
// among the refreshes: after one it draws the shown theme's error colour, the
// dark theme's light red that reads on its background, not the light one's.
TEST(ThemeContrastAfterASwitch, TheKeptSignInLinkDrawsTheShownThemesErrorColour)
{
    for (const Brightness made : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(made == Brightness::dark ? "made dark, shown light" : "made light, shown dark");
        Scene s(made, false);
        AccountInfo ended = *s.h.accountTopic().session().account;
        ended.status = AccountStatus::expired;
        ended.daysLeft = 0;
        ended.expiry = s.h.clock.wall()().addDays(-2);
        rereadAccount(s.h, ended);
        QWidget* top = s.page(new PaymentScreen(s.h.controller(), [] {}, true));
        auto* link = top->findChild<QWidget*>(QStringLiteral("plans_have_account"));
        ASSERT_TRUE(link && link->isVisible());
        const bool dark = made != Brightness::dark;
        s.window->switchTo(dark ? AppTheme::dark() : AppTheme::light());
        s.settle();
        ASSERT_EQ(top->findChild<QWidget*>(QStringLiteral("plans_have_account")), link) << "the link is kept";
        const QColor error = (dark ? StatusColors::dark() : StatusColors::light()).error;
        const QImage image = link->grab().toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixelColor(x, y).rgb() == error.rgb();
        EXPECT_GT(inked, 20) << "the label's strokes in " << error.name().toStdString();
    }
}

// The notice of a new account stands over whatever page is open: its words
// read on its bar in the theme it is shown in, also when the theme changes
// while it is up.
TEST(ThemeContrastOfANotice, TheAccountCreatedNoticeReadsInBothThemes)
{
    for (const Brightness made : {Brightness::light, Brightness::dark}) {
        for (const bool switched : {false, true}) {
            SCOPED_TRACE(std::string(made == Brightness::dark ? "dark" : "light") + (switched ? ", switched" : ""));
            Scene s(made);
            s.window->show();
            MessageHost* host = MessageHost::install(s.window.get(), s.h.clock.timerFactory());
            showPaymentEmailNotice(s.window.get(), Strings(AppLanguage::ru),
                                   PaymentEmailResult{QStringLiteral("a@b.ru"), true, true});
            if (switched)
                s.window->switchTo(made == Brightness::dark ? AppTheme::light() : AppTheme::dark());
            s.settle();
            ASSERT_TRUE(host->current());
            const QList<Measure> texts = measureAll(host->current());
            ASSERT_EQ(texts.size(), 1);
            EXPECT_GE(texts[0].ratio, 4.5) << texts[0].what.toStdString();
        }
    }
}
