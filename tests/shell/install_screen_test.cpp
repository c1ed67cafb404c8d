// The add-device tab with its phone wizard and TV page, offscreen over the
// controller harness (and inside the real shell where going back matters):
// the wizard hint, the views and their back roads, the QR card read back
// with zbarimg, the TV document and the poll against scripted endpoints.
#include "device_pages_fixture.h"
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/raise_count.h"
#include "support/session_seed.h"
#include "over_https.h"

#include "backend_double/engagement_endpoints.h"
#include "core/json_read.h"
#include "platform/qr_code.h"

#include "shell_nav.h"
#include "support/shell_tabs.h"
#include "ui/main_shell.h"
#include "ui/screens/install_screen.h"
#include "ui/screens/phone_screen.h"
#include "ui/screens/tv_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include "tarnwick/build_settings.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace device_pages;

inline namespace shell_install_screen_test {

// Presses a control the way a screen reader does: through its accessible
// press action, which reaches a card the shown view hides.
void pressAccessibly(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Runs the visible back control of a page.
void pressBack(QWidget* page)
{
    for (SubPageBack* back : page->findChildren<SubPageBack*>()) {
        if (back->isVisible()) {
            back->onBack()();
            return;
        }
    }
    ADD_FAILURE() << "no visible back control";
}

// The wizard's step as it shows: the platform choice or one platform's card.
QString shownStep(QWidget* phone)
{
    for (const char* key : {"wiz_platform_step", "wiz_iphone_card", "wiz_android_card"})
        for (QWidget* w : phone->findChildren<QWidget*>(QLatin1String(key)))
            if (w->isVisibleTo(phone))
                return QLatin1String(key);
    return {};
}

QStringList labelTexts(QWidget* root)
{
    QStringList out;
    for (TextLabel* l : root->findChildren<TextLabel*>())
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

// ---- the phone wizard ------------------------------------------------------------------

class PhoneWizardTest : public DevicePagesTest {
protected:
    PhoneScreen* open(bool visible)
    {
        return show(new PhoneScreen(
            h.controller(),
            [this](std::function<void(const QString&)> answer) {
                answer_ = std::move(answer);
                auto* grid = new QWidget;
                grid->setObjectName("test_picker");
                return grid;
            },
            visible, QStringLiteral("Install"), [this] { ++backs_; }));
    }
    std::function<void(const QString&)> answer_;
    int backs_ = 0;
};

}  // namespace shell_install_screen_test

TEST_F(PhoneWizardTest, TheHintIsTakenOnceWhenVisibleAndKeptWhileHidden)
{
    h->setInstallPlatform(QStringLiteral("iphone"));
    auto* phone = open(false);
    EXPECT_EQ(shownStep(phone), "wiz_platform_step");
    EXPECT_EQ(h->installPlatform(), "iphone") << "kept while hidden";
    phone->setVisibleFlag(true);
    settle();
    EXPECT_EQ(shownStep(phone), "wiz_iphone_card");
    EXPECT_FALSE(h->installPlatform());
    EXPECT_NE(find("wiz_iphone_card"), nullptr);

    // Back from a handed-over platform leaves through onBack.
    pressBack(phone);
    settle();
    EXPECT_EQ(backs_, 1);
    EXPECT_EQ(shownStep(phone), "wiz_platform_step");

    // "tv" is cleared and ignored.
    phone->setVisibleFlag(false);
    h->setInstallPlatform(QStringLiteral("tv"));
    phone->setVisibleFlag(true);
    EXPECT_FALSE(h->installPlatform());
    settle();
    EXPECT_EQ(shownStep(phone), "wiz_platform_step");

    // Created visible: taken at once.
    h->setInstallPlatform(QStringLiteral("android"));
    auto* again = open(true);
    EXPECT_EQ(shownStep(again), "wiz_android_card");
    EXPECT_FALSE(h->installPlatform());
}

TEST_F(PhoneWizardTest, APlatformPickedHereReturnsToThePlatformStep)
{
    auto* phone = open(true);
    ASSERT_NE(find("test_picker"), nullptr);
    ASSERT_TRUE(answer_);
    answer_("watch");
    EXPECT_EQ(shownStep(phone), "wiz_platform_step");
    answer_("android");
    settle();
    EXPECT_EQ(shownStep(phone), "wiz_android_card");
    EXPECT_EQ(clicks(), QStringList{"wizard_platform_android@phone"});
    pressBack(phone);
    settle();
    EXPECT_EQ(shownStep(phone), "wiz_platform_step");
    EXPECT_EQ(backs_, 0);
    EXPECT_NE(find("test_picker"), nullptr);
}

TEST_F(PhoneWizardTest, TheIphoneCardAsksForAnEmailUntilOneArrivesAndAndroidNeverDoes)
{
    const Strings s(h->language());
    // The account has no e-mail yet: Android asks for none.
    h->setInstallPlatform(QStringLiteral("android"));
    open(true);
    EXPECT_NE(find("wiz_android_card"), nullptr);
    EXPECT_EQ(find("wiz_android_need_email_action"), nullptr);
    EXPECT_EQ(find("wiz_iphone_need_email_action"), nullptr);

    h->setInstallPlatform(QStringLiteral("iphone"));
    open(true);
    auto* action = find<KitButton>("wiz_iphone_need_email_action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), s.get("mobile_wiz_iphone_need_email_action"));
    EXPECT_TRUE(labelTexts(find("wiz_iphone_steps")).contains(s.get("mobile_wiz_iphone_step_need_email")));
    const RaiseCount profile(h->profileTabSignal());
    action->click();
    settle();
    EXPECT_EQ(clicks(), QStringList{"wizard_iphone_email@phone"});
    EXPECT_EQ(profile.count(), 1);

    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    claimAccountEmail(h, QStringLiteral("me@example.com"));
    h->notifyListeners();
    settle();
    EXPECT_EQ(find("wiz_iphone_need_email_action"), nullptr);
    EXPECT_TRUE(labelTexts(find("wiz_iphone_steps")).contains(s.get("mobile_wiz_iphone_step_signin")));
}

// The card follows the account's e-mail and the language it shows by their own
// signals: a change of anything else leaves the page as it was made.
TEST_F(PhoneWizardTest, TheCardFollowsTheEmailAndTheLanguageAlone)
{
    h->setInstallPlatform(QStringLiteral("iphone"));
    auto* phone = open(true);
    QWidget* card = find("wiz_iphone_card");
    ASSERT_NE(card, nullptr);
    h->notifyListeners();
    settle();
    EXPECT_EQ(find("wiz_iphone_card"), card) << "made again for a change it does not show";

    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    claimAccountEmail(h, QStringLiteral("me@example.com"));
    settle();
    EXPECT_EQ(find("wiz_iphone_need_email_action"), nullptr);
    EXPECT_TRUE(labelTexts(find("wiz_iphone_steps")).contains(Strings(h->language()).get("mobile_wiz_iphone_step_signin")));

    const AppLanguage other = h->language() == AppLanguage::ru ? AppLanguage::en : AppLanguage::ru;
    h->setLanguage(other);
    settle();
    EXPECT_TRUE(labelTexts(find("wiz_iphone_steps")).contains(Strings(other).get("mobile_wiz_iphone_step_signin")));
    EXPECT_EQ(shownStep(phone), "wiz_iphone_card");
}

// Each platform's card carries the site's QR code: its modules fill their
// floored and ceiled boxes, and a scanner reads the platform's address back.
TEST_F(PhoneWizardTest, TheQrCardShowsThePlatformsAddressAndReadsBack)
{
    const QString zbar = QStandardPaths::findExecutable("zbarimg");
    for (const auto& [platform, path] : {std::pair{"iphone", "/lk"}, std::pair{"android", "/"}}) {
        SCOPED_TRACE(platform);
        h->setInstallPlatform(QString::fromLatin1(platform));
        open(true);
        QWidget* card = find(QStringLiteral("wiz_%1_qr").arg(QLatin1String(platform)));
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->size(), QSize(248, 248));
        QImage image = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Module (0, 1) of the finder pattern is dark over 8..17 × 0..9 inside the 20 px margin.
        const QRgb dark = 0xFF161616;
        for (QPoint p : {QPoint(8, 0), QPoint(16, 8), QPoint(12, 4)})
            EXPECT_EQ(image.pixel(p + QPoint(20, 20)), dark) << p.x() << "," << p.y();
        // Module (1, 1) is light in the finder pattern: the white shows.
        EXPECT_EQ(image.pixel(QPoint(12, 12) + QPoint(20, 20)), 0xFFFFFFFF);

        if (zbar.isEmpty())
            continue;
        QTemporaryDir dir;
        const QString file = dir.filePath("qr.png");
        // On a wider white margin, as a scanner wants it.
        QImage framed(image.width() + 80, image.height() + 80, QImage::Format_ARGB32);
        framed.fill(Qt::white);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    framed.setPixel(x + 40, y + 40, image.pixel(x, y));
        ASSERT_TRUE(framed.save(file));
        QProcess run;
        run.start(zbar, {"--raw", "-q", file});
        ASSERT_TRUE(run.waitForFinished(20'000));
        EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).trimmed(),
                  QStringLiteral("https://") + QString::fromUtf8(build_settings::kMainSite) + QLatin1String(path));
    }
    if (zbar.isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed: the codes were not read back";
}

TEST(QrCode, AnOverlongTextHasNoSymbol)
{
    const QrEncoding encoded = encodeQr(QString(8000, u'a'));
    EXPECT_FALSE(encoded.symbol);
    EXPECT_TRUE(encoded.tooLong);
    EXPECT_TRUE(encoded.error.isEmpty());
}

// ---- the TV page -----------------------------------------------------------------------

inline namespace shell_install_screen_test {

class TvPageTest : public DevicePagesTest {
protected:
    void SetUp() override
    {
        h.seedSession(QStringLiteral("tok"), std::nullopt);
        h.api["/app/v1/poll"] = [this] {
            ++reads_;
            return AppControllerPorts::answer(answer_);
        };
    }
    TvScreen* open() { return show(new TvScreen(h.controller(), true, [this] { ++backs_; })); }
    void answer(const char* body, int status = 200) { answer_ = HttpResult{status, QString::fromUtf8(body), {}}; }
    int posts() const
    {
        int n = 0;
        for (const auto& call : h.apiCalls)
            n += call.method == "POST" && call.url.path() == "/app/v1/poll";
        return n;
    }
    HttpResult answer_{200, QStringLiteral(R"({"open":true,"answered":false})"), {}};
    int reads_ = 0;
    int backs_ = 0;
};

}  // namespace shell_install_screen_test

TEST_F(TvPageTest, TheDocumentShowsOnlyInRussian)
{
    setDoc("tv", Json::array({text("TV steps"), button("Phone", "open_phone")}));
    open();
    EXPECT_NE(find("tv_doc"), nullptr);
    EXPECT_EQ(find("tv_wait"), nullptr);
    EXPECT_EQ(find("tv_wip"), nullptr);
    find<ContentBlocksView>("tv_doc")->findChild<QAbstractButton*>()->click();
    EXPECT_EQ(h->installPart(), InstallPart::phone);

    h->setLanguage(AppLanguage::en);
    settle();
    EXPECT_EQ(find("tv_doc"), nullptr);
    EXPECT_NE(find("tv_wait"), nullptr);
    EXPECT_NE(find("tv_wip"), nullptr);
    pressBack(page_.get());
    EXPECT_EQ(backs_, 1);
}

// The document's buttons one under another stand as one column: each as wide
// as the widest, from the same start edge, whatever their labels.
TEST_F(TvPageTest, TheDocumentsButtonsStandAsOneColumnOfOneWidth)
{
    setDoc("tv", Json::array({text("TV steps"), button("Написать в поддержку", "open_support", true),
                              button("Тарифы", "open_plans"),
                              button("Инструкция на сайте", "open_url", false, QStringLiteral("https://www.tarnwick.net/help/tv"))}));
    open();
    auto* doc = find<ContentBlocksView>("tv_doc");
    ASSERT_NE(doc, nullptr);
    QList<QWidget*> buttons;
    for (auto* b : doc->findChildren<KitButton*>(QStringLiteral("content_button")))
        buttons << b;
    ASSERT_EQ(buttons.size(), 3);
    for (QWidget* b : buttons) {
        SCOPED_TRACE(buttons.indexOf(b));
        EXPECT_EQ(b->width(), buttons.first()->width());
        EXPECT_EQ(b->mapTo(doc, QPoint()).x(), buttons.first()->mapTo(doc, QPoint()).x());
    }
}

TEST_F(TvPageTest, TheCardFollowsTheServerAndTheOwnVote)
{
    const struct {
        const char* body;
        const char* shows;   // nullptr: no card
    } cases[] = {{R"({"open":false,"answered":false})", nullptr},
                 {R"({"open":true,"answered":false})", "tv_poll_pitch"},
                 {R"({"open":false,"answered":true,"answer":"no"})", "tv_poll_saved_no"},
                 {R"({"open":true,"answered":true,"answer":"yes"})", "tv_poll_saved_yes"}};
    for (const auto& c : cases) {
        answer(c.body);
        auto* tv = open();
        settle();
        auto* card = tv->findChild<TvPollCard*>("tv_poll_card");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->isVisibleTo(tv), c.shows != nullptr) << c.body;
        if (c.shows) {
            EXPECT_NE(find(c.shows), nullptr) << c.body;
        }
    }
}

TEST_F(TvPageTest, AYesVoteShowsAtOnceOverAServerNoAndAFailedReReadKeepsTheStatus)
{
    answer(R"({"open":false,"answered":true,"answer":"no"})");
    auto* tv = open();
    settle();
    auto* yes = find<KitButton>("tv_poll_cta_yes");
    ASSERT_NE(yes, nullptr);
    EXPECT_NE(find("tv_poll_saved_no"), nullptr);
    yes->click();
    auto* card = tv->findChild<TvPollCard*>("tv_poll_card");
    ASSERT_NE(card, nullptr);
    EXPECT_NE(find("tv_poll_saved_yes"), nullptr) << "the vote shows before the server answers";
    settle();
    EXPECT_NE(find("tv_poll_saved_yes"), nullptr);
    EXPECT_NE(find("tv_poll_change_no"), nullptr);
    EXPECT_EQ(clicks(), QStringList{"tv_poll_yes@tv"});
    h.drain();
    EXPECT_EQ(posts(), 1);

    // Leave and come back: the poll is read again; a failed read keeps what the card had.
    answer("{}", 503);
    const int before = reads_;
    tv->setActive(false);
    tv->setActive(true);
    settle();
    h.drain();
    EXPECT_EQ(reads_, before + 1);
    // Without the status it had the card would hide.
    EXPECT_TRUE(card->isVisibleTo(tv));
    EXPECT_NE(find("tv_poll_saved_yes"), nullptr) << "the vote of this card's life still decides";
    EXPECT_EQ(find("tv_poll_saved_no"), nullptr);
}

TEST(TvPollOverHttps, TheCardReadsAndAnswersThePollOnTheDouble)
{
    OverHttps net;
    if (!net.start())
        GTEST_SKIP() << "the backend double cannot listen";
    backend_double::EngagementEndpoints poll(net.backend.server);
    poll.pollAnswer = QStringLiteral("no");
    auto h = net.harness();
    h->seedSession(poll.sessionToken, std::nullopt);
    TvScreen tv(h->controller(), true, [] {});
    tv.resize(900, 800);
    tv.show();
    // The server's "no" is shown as the saved answer.
    ASSERT_TRUE(net.until(*h, [&] { return tv.findChild<QWidget*>(QStringLiteral("tv_poll_saved_no")) != nullptr; }));
    auto* card = tv.findChild<TvPollCard*>(QStringLiteral("tv_poll_card"));
    ASSERT_NE(card, nullptr);

    auto* yes = tv.findChild<KitButton*>(QStringLiteral("tv_poll_cta_yes"));
    ASSERT_NE(yes, nullptr);
    yes->click();
    ASSERT_TRUE(net.until(*h, [&] { return poll.pollSubmissions.size() == 1; }));
    EXPECT_EQ(json_read::text(poll.pollSubmissions.first(), "answer"), "yes");
    EXPECT_EQ(poll.pollAnswer, "yes");
    EXPECT_NE(card->findChild<QWidget*>(QStringLiteral("tv_poll_saved_yes")), nullptr);
}

// ---- the tab ---------------------------------------------------------------------------

inline namespace shell_install_screen_test {

class InstallTabTest : public DevicePagesTest {
protected:
    AnimationClock animations;

    void SetUp() override
    {
        shell = new MainShell(h.controller());
        routes = std::make_unique<RouteStack>(shell);
        auto* refresh = new RefreshCoalescer([s = shell] { s->applyModel(); }, shell);
        QObject::connect(&h.controller(), &AppController::changed, refresh, &RefreshCoalescer::request);
        routes->resize(1000, 700);
        routes->show();
        settle();
    }
    void TearDown() override
    {
        routes.reset();
        settle();
    }
    InstallScreen& tab() const { return *static_cast<InstallScreen*>(shellTab(*shell, 2)); }
    // The page the tab's stack shows: 0 choose, 1 phone, 2 TV, 3 computer.
    int shownPart() const
    {
        auto* stack = tab().findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        return stack ? stack->currentIndex() : -1;
    }
    // The shell's back pill, as the user presses it.
    void pressShellBack()
    {
        auto* pill = qobject_cast<QAbstractButton*>(shell->findChild<QWidget*>(QStringLiteral("shell_back")));
        ASSERT_NE(pill, nullptr);
        ASSERT_TRUE(pill->isVisible());
        pill->click();
        settle();
    }

    MainShell* shell = nullptr;
    std::unique_ptr<RouteStack> routes;
};

}  // namespace shell_install_screen_test

TEST_F(InstallTabTest, ChoosingADeviceRecordsTheTapAndTheScreenAndOpeningTheShownPartRecordsNoScreen)
{
    pressShellNav(*shell, 2);
    settle();
    auto* tv = tab().findChild<QWidget*>("install_pick_tv");
    ASSERT_NE(tv, nullptr);
    click(tv);
    settle();
    EXPECT_EQ(h->installPart(), InstallPart::tv);
    EXPECT_EQ(shownPart(), 2);
    EXPECT_EQ(clicks().last(), "add_device_tv@add_device");
    EXPECT_EQ(screens().last(), "tv");
    const int screensBefore = int(screens().size());
    pressAccessibly(tab().findChild<QWidget*>("install_pick_tv_card"));
    EXPECT_EQ(clicks().last(), "add_device_tv@add_device");
    EXPECT_EQ(screens().size(), screensBefore) << "the shown part opens nothing";

    pressShellBack();
    EXPECT_EQ(h->installPart(), InstallPart::choose);
    EXPECT_EQ(screens().last(), "add_device");
    EXPECT_EQ(shownTab(*shell), 2);

    // The iPhone card hands its platform to the wizard, which opens on its card.
    click(tab().findChild<QWidget*>("install_pick_iphone"));
    settle();
    EXPECT_EQ(clicks().last(), "wizard_platform_iphone@add_device");
    auto* phone = tab().findChild<PhoneScreen*>();
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(shownStep(phone), "wiz_iphone_card");
    EXPECT_FALSE(h->installPlatform());
}

// Back home keeps the wizard's part; the tab's side row later opens the
// device chooser, as a navigation entry leads to its page's start.
TEST_F(InstallTabTest, AMobileRequestFromHomeGoesBackHomeAndTheSideRowOpensTheChooser)
{
    ASSERT_EQ(shownTab(*shell), 0);
    h->requestMobileTab();
    settle();
    EXPECT_EQ(shownTab(*shell), 2);
    EXPECT_EQ(shownPart(), 1);
    pressShellBack();
    EXPECT_EQ(shownTab(*shell), 0);
    EXPECT_EQ(h->installPart(), InstallPart::phone);
    pressShellNav(*shell, 2);
    settle();
    EXPECT_EQ(shownPart(), 0);
}

TEST_F(InstallTabTest, AMobileRequestWhileTheTabShowsGoesBackToChoose)
{
    pressShellNav(*shell, 2);
    settle();
    ASSERT_EQ(shownPart(), 0);
    h->requestMobileTab();
    settle();
    EXPECT_EQ(shownPart(), 1);
    pressShellBack();
    EXPECT_EQ(shownTab(*shell), 2);
    EXPECT_EQ(h->installPart(), InstallPart::choose);
    EXPECT_EQ(shownPart(), 0);
}

TEST_F(InstallTabTest, TheTvHintNeedsARussianInterfaceAndATvDocument)
{
    // A tab behind another catches up when shown; this one is in front.
    pressShellNav(*shell, 2);
    settle();
    const auto hint = [this] {
        auto* grid = tab().findChild<QWidget*>("install_pick");
        return grid ? grid->property("tvHint").toString() : QString();
    };
    EXPECT_EQ(hint(), "install_pick_tv_hint_wip");
    setDoc("tv", Json::array({text("TV")}));
    EXPECT_TRUE(InstallScreen::tvDocShown(h.controller()));
    EXPECT_EQ(hint(), "install_pick_tv_hint");
    h->setLanguage(AppLanguage::en);
    settle();
    EXPECT_FALSE(InstallScreen::tvDocShown(h.controller()));
    EXPECT_EQ(hint(), "install_pick_tv_hint_wip");
}

TEST_F(InstallTabTest, TheSecondComputerViewAsksForAnEmailOnlyOfAnAccountWithoutOne)
{
    pressShellNav(*shell, 2);
    h->setInstallPart(InstallPart::pc);
    settle();
    EXPECT_EQ(shownPart(), 3);
    EXPECT_EQ(tab().findChild<QWidget*>("install_pc_need_email"), nullptr) << "no account";
    EXPECT_EQ(tab().findChild<QWidget*>("install_second_pc_more"), nullptr) << "no device2 document";

    rereadAccount(h, AccountInfo{});
    h->notifyListeners();
    settle();
    auto* action = tab().findChild<KitButton*>("install_pc_need_email_action");
    ASSERT_NE(action, nullptr);
    const RaiseCount profile(h->profileTabSignal());
    action->click();
    EXPECT_EQ(profile.count(), 1);
    // The action took the user to the profile tab; back on this one.
    settle();
    pressShellNav(*shell, 2);
    settle();

    claimAccountEmail(h, QStringLiteral("me@example.com"));
    setDoc("device2", Json::array({text("More")}));
    EXPECT_EQ(tab().findChild<QWidget*>("install_pc_need_email"), nullptr);
    auto* more = tab().findChild<KitButton*>("install_second_pc_more");
    ASSERT_NE(more, nullptr);
    const RaiseCount device2(h->device2TabSignal());
    more->click();
    EXPECT_EQ(clicks().last(), "second_pc@pc");
    EXPECT_EQ(device2.count(), 1);
}

TEST_F(InstallTabTest, TheLeadNeverStartsALineWithItsDash)
{
    pressShellNav(*shell, 2);
    settle();
    const QString lead = Strings(h->language()).get(QStringLiteral("g2_install_lead"));
    for (const int width : {665, 800, 1000, 1100, 1600}) {
        SCOPED_TRACE(width);
        routes->resize(width, 700);
        settle();
        TextLabel* shown = nullptr;
        for (TextLabel* l : tab().findChildren<TextLabel*>())
            if (l->isVisibleTo(routes.get()) && l->text() == lead)
                shown = l;
        ASSERT_NE(shown, nullptr);
        // Narrow widths too, as the label's own column may be narrower than the window.
        for (const double at : {double(shown->width()), 260.0, 300.0, 340.0, 380.0})
            for (const QString& line : shown->shownLines(at))
                EXPECT_FALSE(line.trimmed().startsWith(u'—')) << line.toStdString() << " at " << at;
    }
}
