// The sign-in page drawn offscreen over the controller harness with its
// account flows answered by a scripted backend: the checks on what was
// typed, the invite field, the code form and its resend countdown on the
// fake clock, the flows' outcomes and error texts, the invite bar, and the
// leave-paid-account guard; then the flows over real HTTPS against the
// backend double.
#include "ui/app.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/screens/auth_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/text_label.h"

#include "core/one_shot_signal.h"

#include "support/animation_clock.h"
#include "support/busy_shown.h"
#include "support/raise_count.h"
#include "support/account_email.h"
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/dialog_buttons.h"
#include "support/http_answers.h"
#include "support/run_task.h"

#include "backend_double/engagement_endpoints.h"

#include "over_https.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

using namespace std::chrono_literals;

inline namespace shell_auth_screen_test {

// The screen's fields as a user meets them: by their names in the screen.
QLineEdit* emailInput(const AuthScreen* screen)
{
    return screen->findChild<QLineEdit*>(QStringLiteral("auth_email"));
}
QLineEdit* passwordInput(const AuthScreen* screen)
{
    return screen->findChild<QLineEdit*>(QStringLiteral("auth_password"));
}
QLineEdit* codeInput(const AuthScreen* screen)
{
    return screen->findChild<QLineEdit*>(QStringLiteral("auth_code_field"));
}
QLineEdit* inviteInput(const AuthScreen* screen)
{
    return screen->findChild<QLineEdit*>(QStringLiteral("auth_invite_code"));
}
// The form the page shows, by the name its content carries ("login",
// "verifyCode", ...): the newest content, the one before it leaves a turn later.
QString shownMode(const AuthScreen* screen)
{
    QString mode;
    for (const QWidget* w : screen->findChildren<QWidget*>()) {
        if (w->objectName().startsWith(QLatin1String("auth_mode_")))
            mode = w->objectName().mid(int(qstrlen("auth_mode_")));
    }
    return mode;
}
QAction* passwordToggle(const AuthScreen* screen)
{
    return screen->findChild<QAction*>(QStringLiteral("auth_password_toggle"));
}

const char* const kSession = R"({"clientToken": "tok-2", "accountId": 2002, "status": "trial",
    "expireAt": "2026-01-08T12:00:00Z", "daysLeft": 7, "subUrl": "https://sub.example/s/abc"})";
const char* const kMe = R"({"accountId": 1001, "status": "trial", "daysLeft": 10})";

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body = {})
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

AccountInfo accountOf(AccountStatus status, std::optional<QDateTime> expiry)
{
    AccountInfo account;
    account.accountId = QStringLiteral("1001");
    account.status = status;
    account.expiry = std::move(expiry);
    return account;
}

const QDateTime kFuture(QDate(2100, 3, 15), QTime(12, 0), Qt::UTC);

// Whether a widget is drawn whole inside `top`: shown, as tall as its text
// needs, and not cut by any box it sits in.
::testing::AssertionResult authDrawnWhole(QWidget* w, QWidget* top)
{
    if (!w || !w->isVisibleTo(top))
        return ::testing::AssertionFailure() << "not shown";
    const std::string name = w->objectName().toStdString();
    if (w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width()))
        return ::testing::AssertionFailure() << name << " is " << w->height() << " px high, needs "
                                             << w->heightForWidth(w->width());
    if (w->width() < w->sizeHint().width() && !w->hasHeightForWidth())
        return ::testing::AssertionFailure() << name << " is narrower than its label";
    for (QWidget* box = w->parentWidget(); box; box = box->parentWidget()) {
        if (!box->rect().contains(QRect(w->mapTo(box, QPoint()), w->size())))
            return ::testing::AssertionFailure() << name << " is cut by " << box->metaObject()->className();
        if (box == top)
            break;
    }
    return ::testing::AssertionSuccess();
}

struct AuthFixture : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    std::unique_ptr<ControllerHarness> h = std::make_unique<ControllerHarness>();
    QWidget window;
    RouteStack* routes = nullptr;
    MessageHost* host = nullptr;
    QPointer<AuthScreen> screen;

    void SetUp() override
    {
        window.resize(900, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        routes = new RouteStack(new QWidget);
        layout->addWidget(routes);
        host = MessageHost::install(routes, h->clock.timerFactory());
        window.show();
    }
    void TearDown() override { delete screen.data(); }

    AuthScreen& open(AuthEntry entry, std::optional<QString> email = std::nullopt)
    {
        screen = new AuthScreen(h->controller(), entry, std::move(email), {h->clock.timerFactory()});
        routes->push(screen);
        settle();
        return *screen;
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            h->drain();
    }
    // Lets the flows started by a press run to their end on the fake clock.
    void finish()
    {
        settle();
        h->run([]() -> QCoro::Task<> { co_return; }());
        settle();
    }

    // The same, moving the fake clock while a flow still waits on a timer (a
    // sign-in waits for the session's follow-up work).
    void flowDone()
    {
        finish();
        for (int i = 0; i < 200 && h->controller().authBusy(); ++i) {
            const std::optional<Millis> due = h->clock.nextDue();
            if (!due)
                break;
            h->advance(*due);
            settle();
        }
        settle();
    }

    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        if (!screen)
            return nullptr;
        for (T* w : screen->findChildren<T*>(key)) {
            if (w->isVisibleTo(screen))
                return w;
        }
        return nullptr;
    }
    KitButton* button(const QString& key) const { return find<KitButton>(key); }
    void press(const QString& key)
    {
        KitButton* b = button(key);
        ASSERT_NE(b, nullptr) << key.toStdString();
        ASSERT_TRUE(b->isEnabled()) << key.toStdString();
        b->click();
        settle();
    }
    void enter(QWidget* w)
    {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(w, &down);
        settle();
    }
    QString error() const
    {
        auto* label = find<TextLabel>("auth_error");
        return label ? label->text() : QString();
    }
    QString subtitle() const
    {
        auto* label = find<TextLabel>("auth_subtitle");
        return label ? label->text() : QString();
    }
    std::optional<QString> inviteError() const
    {
        auto* field = inviteInput(screen)->parentWidget();
        auto* kit = qobject_cast<KitTextField*>(field);
        return kit ? kit->decoration().error : std::nullopt;
    }
    int calls(const QString& path) const
    {
        int n = 0;
        for (const auto& call : h->apiCalls)
            n += call.url.path() == path;
        return n;
    }
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        settle();
    }
    Strings s() const { return h->controller().strings(); }
    G1ConfirmDialog* dialog() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // Signed in as a trial account with a session token.
    void signedIn()
    {
        h->seedSession("tok-1", std::nullopt);
        h->setAccount(accountOf(AccountStatus::trial, QDateTime(QDate(2026, 1, 8), QTime(12, 0), Qt::UTC)));
    }
    // Registers from the page so that the code form can resend.
    void registerOnPage(const QString& invite = {})
    {
        signedIn();
        h->api["/app/v1/register"] = answering(204);
        open(AuthEntry::register_);
        type(emailInput(screen), " new@example.com ");
        type(passwordInput(screen), "password1");
        if (!invite.isEmpty()) {
            press("g1_invite_toggle");
            type(inviteInput(screen), invite);
        }
        press("auth_submit");
        finish();
        ASSERT_EQ(shownMode(screen), "verifyCode");
    }
};

}  // namespace shell_auth_screen_test

// ---- drawn in the app's window ------------------------------------------------------------------

inline namespace shell_auth_screen_test {

// The page pushed on the root view of a shown main window, as the window
// program hosts it, at the app's own scale and in a given theme.
struct AuthInTheWindow : ::testing::TestWithParam<ThemeMode> {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    QMainWindow window;
    TarnwickApp* app = nullptr;
    QPointer<AuthScreen> screen;

    void SetUp() override
    {
        h->setThemeMode(GetParam());
        app = new TarnwickApp(h.controller());
        window.setCentralWidget(app);
        window.resize(1100, 720);
        window.show();
        settle();
    }
    void TearDown() override
    {
        window.close();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            h.drain();
            QApplication::sendPostedEvents();
        }
    }
    AuthScreen& open(AuthEntry entry, std::optional<QString> email = std::nullopt)
    {
        screen = new AuthScreen(h.controller(), entry, std::move(email), {h.clock.timerFactory()});
        app->findChild<RouteStack*>()->push(screen);
        settle();
        return *screen;
    }
    // The pixels the window system holds for the window.
    QImage shown() { return window.screen()->grabWindow(window.winId()).toImage(); }
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window, QPoint()), w->size()); }
    AppThemeData theme() const { return AppTheme::forMode(GetParam()); }
};

// How far a colour lies from every blend of `a` and `b` (RGB distance).
double offBlend(const QColor& c, const QColor& a, const QColor& b)
{
    const double d[3] = {double(b.red() - a.red()), double(b.green() - a.green()), double(b.blue() - a.blue())};
    const double v[3] = {double(c.red() - a.red()), double(c.green() - a.green()), double(c.blue() - a.blue())};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = dd > 0 ? std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
    double sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += (v[i] - t * d[i]) * (v[i] - t * d[i]);
    return std::sqrt(sum);
}

int lightnessGap(const QColor& a, const QColor& b)
{
    return std::abs(a.lightness() - b.lightness());
}

}  // namespace shell_auth_screen_test

// What is typed into a field is drawn in the theme's ink on the field's
// fill: light on the dark theme's dark field, not the light theme's black.
TEST_P(AuthInTheWindow, TypedTextIsDrawnInTheThemesInk)
{
    open(AuthEntry::login);
    QLineEdit* edit = emailInput(screen);
    edit->setText(QStringLiteral("user@example.com"));
    settle();
    const QImage image = shown();
    const QRect box = inWindow(edit);
    const QColor fill = image.pixelColor(box.right() - 2, box.center().y());
    const QColor ink = theme().scheme.onSurface;
    ASSERT_GT(lightnessGap(ink, fill), 100) << "the theme's ink stands out from the field";
    int inked = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            inked += lightnessGap(c, ink) < 40 && lightnessGap(c, fill) > 60;
        }
    EXPECT_GT(inked, 30) << "the typed letters are drawn in the theme's ink";
}

// The six code boxes stand centred under the page's column at the app's
// scale, and the hidden field under them draws no text cursor in a box.
TEST_P(AuthInTheWindow, TheCodeBoxesStandCentredAndDrawNoCursor)
{
    open(AuthEntry::verifyCode, QStringLiteral("user@example.com"));
    auto* boxes = screen->findChild<G1CodeBoxes*>();
    ASSERT_NE(boxes, nullptr);
    // The filled verify button spans the column.
    QWidget* submit = nullptr;
    for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("auth_verify")))
        if (w->isVisible())
            submit = w;
    ASSERT_NE(submit, nullptr);
    ASSERT_TRUE(boxes->findChild<QLineEdit*>(QStringLiteral("auth_code_field"))->hasFocus());
    const QImage image = shown();
    const QColor page = theme().pageBackground;
    // The drawn extent of the boxes on their middle line.
    const QRect area = inWindow(boxes);
    const QRect column = inWindow(submit);
    const int y = area.center().y();
    int left = -1, right = -1;
    for (int x = column.left() - 4; x <= column.right() + 4; ++x) {
        if (lightnessGap(image.pixelColor(x, y), page) > 6 || image.pixelColor(x, y).hue() != page.hue()) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    ASSERT_GE(left, 0);
    EXPECT_NEAR(left - column.left(), column.right() - right, 2) << "centred under the column";
    EXPECT_NEAR(right - left + 1, UiScaleBox::px(boxes, 6 * 52 + 5 * 8), 3) << "six 52 px boxes, 8 px apart";
    // In the first box, on its straight sides' band, only the box's fill,
    // its border and their blends with the page: no cursor line.
    const QRect first = QRectF(area.left(), area.top(), UiScaleBox::px(boxes, 52), area.height()).toRect();
    const QColor fill = image.pixelColor(first.center());
    const QColor border = theme().scheme.primary;   // the active box's, under focus
    const int radius = int(std::ceil(UiScaleBox::px(boxes, 12)));
    int marks = 0;
    for (int yy = first.top() + radius; yy <= first.bottom() - radius; ++yy)
        for (int xx = first.left(); xx <= first.right(); ++xx) {
            const QColor c = image.pixelColor(xx, yy);
            marks += std::min({offBlend(c, fill, border), offBlend(c, page, border), offBlend(c, page, fill)}) > 40;
        }
    EXPECT_EQ(marks, 0) << "no cursor in the active box";
}

INSTANTIATE_TEST_SUITE_P(Themes, AuthInTheWindow, ::testing::Values(ThemeMode::light, ThemeMode::dark),
                         [](const ::testing::TestParamInfo<ThemeMode>& info) {
                             return info.param == ThemeMode::dark ? std::string("dark") : std::string("light");
                         });

// ---- checks -----------------------------------------------------------------------------------

TEST_F(AuthFixture, TheSignInFormShowsBothLinksWhole)
{
    for (const int width : {900, 560, 1600}) {
        SCOPED_TRACE(width);
        window.resize(width, 760);
        delete screen.data();
        open(AuthEntry::login);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        KitButton* toRegister = button("auth_to_register");
        KitButton* forgot = button("auth_forgot");
        ASSERT_NE(toRegister, nullptr);
        ASSERT_NE(forgot, nullptr);
        EXPECT_TRUE(authDrawnWhole(toRegister, &window));
        EXPECT_TRUE(authDrawnWhole(forgot, &window));
        // Drawn: the forgotten-password link has ink where it stands.
        const QImage image = window.grab().toImage();
        const QRect at(forgot->mapTo(&window, QPoint()), forgot->size());
        const QColor backdrop = image.pixelColor(at.topLeft());
        int ink = 0;
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                ink += std::abs(image.pixelColor(x, y).lightness() - backdrop.lightness()) > 40;
        EXPECT_GT(ink, 20);
        forgot->click();
        settle();
        EXPECT_EQ(shownMode(screen), "recover");
    }
}

TEST_F(AuthFixture, AWrappedLinksRowNeverEndsItsFirstLineWithTheDot)
{
    open(AuthEntry::login);
    KitButton* toRegister = button("auth_to_register");
    KitButton* forgot = button("auth_forgot");
    ASSERT_NE(toRegister, nullptr);
    ASSERT_NE(forgot, nullptr);
    TextLabel* dot = nullptr;
    for (TextLabel* label : screen->findChildren<TextLabel*>())
        if (label->text() == QStringLiteral("·"))
            dot = label;
    ASSERT_NE(dot, nullptr);
    QWidget* row = dot->parentWidget();
    int wrapped = 0;
    for (int width = 900; width >= 320; width -= 4) {
        SCOPED_TRACE(width);
        window.resize(width, 760);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        const bool oneLine = forgot->y() == toRegister->y();
        if (oneLine) {
            // On one line the dot stands between the two links.
            ASSERT_TRUE(dot->isVisibleTo(&window));
            EXPECT_GT(dot->x(), toRegister->geometry().right());
            EXPECT_LT(dot->geometry().right(), forgot->x());
            continue;
        }
        ++wrapped;
        // Drawn: nothing after the first link on its line, up to the row's end.
        const QImage image = row->grab().toImage();
        const QRect first = toRegister->geometry();
        const QColor backdrop = image.pixelColor(std::min(image.width() - 1, first.right() + 2), first.top());
        int ink = 0;
        for (int y = first.top(); y <= first.bottom(); ++y)
            for (int x = first.right() + 2; x < image.width(); ++x)
                ink += std::abs(image.pixelColor(x, y).lightness() - backdrop.lightness()) > 40;
        EXPECT_EQ(ink, 0);
        EXPECT_FALSE(dot->isVisibleTo(&window) && dot->y() < forgot->y());
    }
    EXPECT_GT(wrapped, 0) << "the row never wrapped: the test saw no narrow width";
}

TEST_F(AuthFixture, ThePasswordRuleStandsUnderItsFieldNotInIt)
{
    for (const AuthEntry entry : {AuthEntry::register_, AuthEntry::recover}) {
        delete screen.data();
        open(entry);
        if (entry == AuthEntry::recover) {
            h->api["/app/v1/recover"] = answering(204);
            type(emailInput(screen), "user@example.com");
            press("auth_submit");
            finish();
            ASSERT_EQ(shownMode(screen), "resetPassword");
        }
        SCOPED_TRACE(shownMode(screen).toStdString());
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        auto* field = qobject_cast<KitTextField*>(passwordInput(screen)->parentWidget());
        ASSERT_NE(field, nullptr);
        auto* note = field->findChild<TextLabel*>();
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(note->isVisibleTo(field));
        EXPECT_EQ(note->text(), s().get("auth_password_rule"));
        // Under the box that holds the typed text, inside the field's own height.
        const QRect edit(passwordInput(screen)->mapTo(field, QPoint()), passwordInput(screen)->size());
        EXPECT_GT(note->geometry().top(), edit.bottom());
        EXPECT_LE(note->geometry().bottom(), field->height() - 1);
        EXPECT_TRUE(authDrawnWhole(note, &window));
        EXPECT_TRUE(authDrawnWhole(field, &window));
    }
}

TEST_F(AuthFixture, TheResetHintBreaksItsTwoSentencesOntoTheirOwnLines)
{
    h->api["/app/v1/recover"] = answering(204);
    open(AuthEntry::recover);
    type(emailInput(screen), "user@example.com");
    press("auth_submit");
    finish();
    ASSERT_EQ(shownMode(screen), "resetPassword");
    auto* hint = find<TextLabel>("auth_hint");
    ASSERT_NE(hint, nullptr);
    const QStringList lines = hint->shownLines(hint->width());
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), s().get("auth_recover_sent"));
    EXPECT_TRUE(lines[1].startsWith(s().authCodeHint("user@example.com").section(u' ', 0, 2)));
    EXPECT_TRUE(authDrawnWhole(hint, &window));
}

TEST_F(AuthFixture, EmailChecksRunOnTheTrimmedText)
{
    const struct {
        const char* email;
        const char* key;
    } cases[] = {
        {"  user@example.com  ", "auth_err_empty_password"},   // passes; the empty password stops it
        {"us er@example.com", "auth_err_email_space"},
        {"юзер@example.com", "auth_err_email_not_ascii"},
        {"user@localhost", "auth_err_email_shape"},
        {"@example.com", "auth_err_email_shape"},
        {"user@", "auth_err_email_shape"},
        {"user@@example.com", "auth_err_email_shape"},
        {"a@b@example.com", "auth_err_email_shape"},
        {"   ", "auth_err_email_empty"},
        {"", "auth_err_email_empty"},
    };
    open(AuthEntry::login);
    for (const auto& c : cases) {
        type(emailInput(screen), QString::fromUtf8(c.email));
        type(passwordInput(screen), QString());
        press("auth_submit");
        EXPECT_EQ(error(), s().get(c.key)) << c.email;
    }
    EXPECT_EQ(calls("/app/v1/login"), 0);
}

TEST_F(AuthFixture, PasswordRuleHoldsForRegistrationAndResetOnly)
{
    h->api["/app/v1/login"] = answering(401, R"({"code": "invalid_credentials"})");
    open(AuthEntry::login);
    type(emailInput(screen), "user@example.com");
    type(passwordInput(screen), "1234567");
    press("auth_submit");
    finish();
    EXPECT_EQ(calls("/app/v1/login"), 1);
    EXPECT_EQ(error(), s().get("auth_err_invalid_credentials"));   // the controller's text, not a local one

    press("auth_to_register");
    EXPECT_EQ(shownMode(screen), "register");
    type(passwordInput(screen), "1234567");
    press("auth_submit");
    EXPECT_EQ(error(), s().get("auth_err_weak_password"));
    EXPECT_EQ(calls("/app/v1/register"), 0);

    // Reset: a code, then the 7-character password.
    h->api["/app/v1/recover"] = answering(204);
    press("auth_have_account");
    press("auth_forgot");
    press("auth_submit");
    finish();
    ASSERT_EQ(shownMode(screen), "resetPassword");
    type(codeInput(screen), "123456");
    type(passwordInput(screen), "1234567");
    press("auth_submit");
    EXPECT_EQ(error(), s().get("auth_err_weak_password"));
    type(passwordInput(screen), "12345678");
    type(codeInput(screen), "");
    press("auth_submit");
    EXPECT_EQ(error(), s().get("auth_err_bad_code"));
    EXPECT_EQ(calls("/app/v1/reset-password"), 0);
}

TEST_F(AuthFixture, PastedInviteLinkBecomesItsCodeAndABadInviteBlocksUnderItsField)
{
    signedIn();
    h->api["/app/v1/register"] = answering(204);
    open(AuthEntry::register_);
    EXPECT_EQ(find("auth_invite_code"), nullptr);
    press("g1_invite_toggle");
    ASSERT_NE(find("auth_invite_code"), nullptr);

    // A bad e-mail and a bad invite: the e-mail text in the error line, the invite's under its field.
    type(emailInput(screen), "bad");
    type(passwordInput(screen), "short");
    type(inviteInput(screen), "no way!");
    press("auth_submit");
    EXPECT_EQ(error(), s().get("auth_err_email_shape"));
    EXPECT_EQ(inviteError(), s().get("auth_invite_invalid"));
    type(emailInput(screen), "new@example.com");
    press("auth_submit");
    EXPECT_EQ(error(), s().get("auth_err_weak_password"));
    type(passwordInput(screen), "password1");
    press("auth_submit");
    EXPECT_EQ(inviteError(), s().get("auth_invite_invalid"));
    EXPECT_EQ(calls("/app/v1/register"), 0);
    // Typing clears the invite's error.
    type(inviteInput(screen), "https://tarnwick.example/r/abc123?utm=x");
    EXPECT_FALSE(inviteError().has_value());

    press("auth_submit");
    EXPECT_EQ(inviteInput(screen)->text(), "ABC123");
    finish();
    EXPECT_EQ(calls("/app/v1/register"), 1);
    EXPECT_EQ(shownMode(screen), "verifyCode");
    EXPECT_EQ(h->accountTopic().flows().pendingInvite->code, "ABC123");
}

// ---- the code form ----------------------------------------------------------------------------

TEST_F(AuthFixture, OpenedOnTheCodeFormWithAnEmailOffersToChangeIt)
{
    open(AuthEntry::verifyCode, QStringLiteral("user@example.com"));
    EXPECT_EQ(subtitle(), g1HeadingLine(s().authCodeHint("user@example.com")));
    EXPECT_EQ(find("auth_resend"), nullptr);
    ASSERT_NE(button("auth_change_email"), nullptr);
    EXPECT_EQ(button("auth_change_email")->text(), s().get("auth_change_email"));
    type(passwordInput(screen), "typed");
    press("auth_change_email");
    EXPECT_EQ(shownMode(screen), "register");
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_TRUE(passwordInput(screen)->text().isEmpty());
}

TEST_F(AuthFixture, SixthDigitAndEnterSubmitTheCodeFormButNotTheResetForm)
{
    signedIn();
    h->api["/app/v1/verify-email"] = answering(400, R"({"code": "bad_email_token", "context": {"attempts_left": 2}})");
    open(AuthEntry::verifyCode, QStringLiteral("user@example.com"));
    type(codeInput(screen), "12345");
    EXPECT_EQ(calls("/app/v1/verify-email"), 0);
    type(codeInput(screen), "123456");
    finish();
    EXPECT_EQ(calls("/app/v1/verify-email"), 1);
    EXPECT_EQ(error(), s().get("auth_err_bad_code") + ". " + s().fill("auth_attempts_left", "n", 2));
    // The refused code is not sent again, from the keyboard or the button:
    // each try costs an attempt.
    enter(codeInput(screen));
    finish();
    EXPECT_EQ(calls("/app/v1/verify-email"), 1);
    EXPECT_FALSE(button("auth_verify")->isEnabled());
    button("auth_verify")->click();
    finish();
    EXPECT_EQ(calls("/app/v1/verify-email"), 1);
    // Another code goes out once, by its sixth digit.
    type(codeInput(screen), "65432");
    EXPECT_TRUE(button("auth_verify")->isEnabled());
    type(codeInput(screen), "654321");
    button("auth_verify")->click();
    finish();
    EXPECT_EQ(calls("/app/v1/verify-email"), 2);

    h->api["/app/v1/recover"] = answering(204);
    delete screen.data();
    open(AuthEntry::recover, QStringLiteral("user@example.com"));
    press("auth_submit");
    finish();
    ASSERT_EQ(shownMode(screen), "resetPassword");
    type(codeInput(screen), "123456");
    enter(codeInput(screen));
    finish();
    EXPECT_EQ(calls("/app/v1/reset-password"), 0);
    EXPECT_EQ(calls("/app/v1/verify-email"), 2);
}

TEST_F(AuthFixture, ResendIsReadyAtOnceThenCountsDown45Seconds)
{
    registerOnPage();
    KitButton* resend = button("auth_resend");
    ASSERT_NE(resend, nullptr);
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_EQ(resend->text(), s().get("auth_resend"));

    // A failed resend keeps the count (none) and shows the controller's text.
    h->api["/app/v1/register"] = answering(401, R"({"code": "invalid_credentials"})");
    press("auth_resend");
    finish();
    EXPECT_EQ(button("auth_resend")->text(), s().get("auth_resend")) << "no count after a failed resend";
    EXPECT_EQ(error(), s().get("auth_err_invalid_credentials"));
    EXPECT_TRUE(button("auth_resend")->isEnabled());

    h->api["/app/v1/register"] = answering(204);
    type(codeInput(screen), "12");
    press("auth_resend");
    finish();
    EXPECT_EQ(calls("/app/v1/register"), 3);
    EXPECT_TRUE(codeInput(screen)->text().isEmpty());
    EXPECT_FALSE(find<TextLabel>("auth_error"));
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "auth_code_resent");
    EXPECT_EQ(button("auth_resend")->text(), s().get("auth_resend") + " (45)");
    EXPECT_FALSE(button("auth_resend")->isEnabled());

    h->advance(1s);
    settle();
    EXPECT_EQ(button("auth_resend")->text(), s().get("auth_resend") + " (44)");
    h->advance(43'999ms);
    settle();
    EXPECT_EQ(button("auth_resend")->text(), s().get("auth_resend") + " (1)");
    EXPECT_FALSE(button("auth_resend")->isEnabled());
    h->advance(1ms);
    settle();
    EXPECT_EQ(button("auth_resend")->text(), s().get("auth_resend"));
    EXPECT_TRUE(button("auth_resend")->isEnabled());
}

// The message after a resend is the window's one message bar: centred at
// the kit's width, not stretched over the whole window.
TEST_F(AuthFixture, TheResentCodeMessageStandsCentredAtTheKitsWidth)
{
    registerOnPage();
    h->api["/app/v1/register"] = answering(204);
    press("auth_resend");
    finish();
    QWidget* bar = host->current();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    const QRect shown(bar->mapTo(&window, QPoint()), bar->size());
    EXPECT_LE(shown.width(), qRound(UiScaleBox::px(bar, kSnackBarWidth)) + 1);
    EXPECT_NEAR(shown.left(), window.width() - shown.right() - 1, 2);
}

TEST_F(AuthFixture, BurnedCodeSwapsTheButtons)
{
    registerOnPage();
    EXPECT_EQ(button("auth_verify")->kind(), KitButtonKind::filled);
    EXPECT_EQ(button("auth_resend")->kind(), KitButtonKind::text);
    h->api["/app/v1/verify-email"] = answering(429, R"({"code": "too_many_code_attempts"})");
    type(codeInput(screen), "123456");
    finish();
    ASSERT_TRUE(h->controller().authCodeBurned());
    EXPECT_EQ(error(), s().get("auth_err_code_burned"));
    EXPECT_EQ(button("auth_resend")->kind(), KitButtonKind::filled);
    EXPECT_EQ(button("auth_verify")->kind(), KitButtonKind::text);
    EXPECT_TRUE(button("auth_resend")->isEnabled());
}

// ---- flows ------------------------------------------------------------------------------------

TEST_F(AuthFixture, SignInClosesThePage)
{
    h->api["/app/v1/login"] = answering(200, kSession);
    open(AuthEntry::login, QStringLiteral("user@example.com"));
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_EQ(subtitle(), g1HeadingLine(s().get("auth_purpose")));
    type(passwordInput(screen), "secret");
    press("auth_submit");
    flowDone();
    EXPECT_EQ(calls("/app/v1/login"), 1);
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(h->controller().accountEmail(), "user@example.com");
}

TEST_F(AuthFixture, BusyFlowDisablesTheFormAndShowsTheSpinner)
{
    auto gate = std::make_shared<OneShotSignal>();
    h->api["/app/v1/login"] = [gate] { return heldWith(gate, HttpResult{401, R"({"code": "invalid_credentials"})", {}}); };
    open(AuthEntry::login, QStringLiteral("user@example.com"));
    type(passwordInput(screen), "secret");
    press("auth_submit");
    ASSERT_TRUE(h->controller().authBusy());
    EXPECT_TRUE(showsBusyRing(button("auth_submit")));
    EXPECT_FALSE(button("auth_submit")->isEnabled());
    EXPECT_FALSE(emailInput(screen)->isEnabled());
    EXPECT_FALSE(passwordInput(screen)->isEnabled());
    gate->fire();
    finish();
    EXPECT_TRUE(emailInput(screen)->isEnabled());
    EXPECT_EQ(error(), s().get("auth_err_invalid_credentials"));
}

TEST_F(AuthFixture, OwnEmailRefusalOffersSignInAndRecovery)
{
    restoreBarrier(*h, {.departedEmailHash = departedHashOf("user@example.com")});
    open(AuthEntry::register_);
    type(emailInput(screen), "User@Example.com");
    type(passwordInput(screen), "password1");
    press("auth_submit");
    finish();
    EXPECT_EQ(error(), s().get("new_account_err_own_email"));
    ASSERT_NE(button("auth_own_email_sign_in"), nullptr);
    ASSERT_NE(button("auth_own_email_recover"), nullptr);
    EXPECT_EQ(button("auth_new_account_write_us"), nullptr);
    press("auth_own_email_recover");
    EXPECT_EQ(shownMode(screen), "recover");
    EXPECT_EQ(emailInput(screen)->text(), "User@Example.com");
}

TEST_F(AuthFixture, NotRecoverableLeadsToTheSupportTab)
{
    restoreBarrier(*h);
    h->api["/app/v1/trial"] = answering(409, R"({"code": "account_not_recoverable"})");
    open(AuthEntry::register_);
    type(emailInput(screen), "new@example.com");
    type(passwordInput(screen), "password1");
    press("auth_submit");
    finish();
    ASSERT_TRUE(h->controller().newAccountErrorWantsSupport());
    ASSERT_NE(button("auth_new_account_write_us"), nullptr);
    const RaiseCount support(h->controller().supportTabSignal());
    routes->push(new QWidget);   // something else under the page
    routes->setCurrentWidget(screen);
    press("auth_new_account_write_us");
    settle();
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(support.count(), 1);
}

TEST_F(AuthFixture, SwitchingModesKeepsTheEmailAndEmptiesPasswordAndCode)
{
    open(AuthEntry::login);
    type(emailInput(screen), "user@example.com");
    type(passwordInput(screen), "secret");
    press("auth_submit");   // no local error: goes to the controller (503 here)
    finish();
    ASSERT_FALSE(error().isEmpty());
    press("auth_to_register");
    EXPECT_EQ(shownMode(screen), "register");
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_TRUE(passwordInput(screen)->text().isEmpty());
    type(passwordInput(screen), "another1");
    press("auth_have_account");
    EXPECT_EQ(shownMode(screen), "login");
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_TRUE(passwordInput(screen)->text().isEmpty());
    EXPECT_TRUE(codeInput(screen)->text().isEmpty());
}

// An error belongs to the form whose flow failed: a switch to another form,
// a switch back, and a page opened afresh each start with no error drawn.
TEST_F(AuthFixture, AFailedFlowsErrorStaysWithItsForm)
{
    struct Case {
        AuthEntry entry;
        const char* password;   // empty: the form has none
        const char* leave;      // the link that switches away
        const char* back;       // the link that switches back
    };
    const Case cases[] = {
        {AuthEntry::login, "secret", "auth_to_register", "auth_have_account"},
        {AuthEntry::login, "secret", "auth_forgot", "auth_back_to_signin"},
        {AuthEntry::register_, "password1", "auth_have_account", "auth_to_register"},
        {AuthEntry::recover, "", "auth_back_to_signin", "auth_forgot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leave);
        h->api["/app/v1/login"] = answering(401, R"({"code": "invalid_credentials"})");
        h->api["/app/v1/register"] = answering(400, R"({"code": "bad_email_token", "attempts_left": 2})");
        open(c.entry);
        type(emailInput(screen), "user@example.com");
        if (*c.password)
            type(passwordInput(screen), c.password);
        press("auth_submit");   // the controller refuses (or the network fails)
        finish();
        ASSERT_FALSE(error().isEmpty());
        ASSERT_TRUE(h->controller().authError());
        press(c.leave);
        EXPECT_EQ(find<TextLabel>("auth_error"), nullptr) << error().toStdString();
        press(c.back);
        EXPECT_EQ(find<TextLabel>("auth_error"), nullptr) << error().toStdString();
        routes->pop();
        delete screen.data();
        // A page opened afresh, in any form, has nothing to report yet.
        for (AuthEntry fresh : {AuthEntry::login, AuthEntry::register_, AuthEntry::recover}) {
            open(fresh);
            EXPECT_EQ(find<TextLabel>("auth_error"), nullptr) << error().toStdString();
            routes->pop();
            delete screen.data();
        }
    }
}

TEST_F(AuthFixture, PasswordShowsBulletsUntilTheEyeIsPressed)
{
    open(AuthEntry::login);
    QLineEdit* password = passwordInput(screen);
    EXPECT_EQ(password->maxLength(), 128);
    EXPECT_EQ(emailInput(screen)->maxLength(), 254);
    EXPECT_EQ(inviteInput(screen)->maxLength(), 200);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), 0x2022);
    EXPECT_EQ(passwordToggle(screen)->toolTip(), QString::fromUtf8("Показать пароль"));
    passwordToggle(screen)->trigger();
    settle();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(passwordToggle(screen)->toolTip(), QString::fromUtf8("Скрыть пароль"));
}

// ---- verification and the invite bar ----------------------------------------------------------

TEST_F(AuthFixture, VerifiedInviteShowsItsBarFiveOrEightSeconds)
{
    const struct {
        const char* name;
        int status;
        const char* body;
        Millis shown;
        QString (*text)(const Strings&);
    } cases[] = {
        {"bound", 200, "{}", 5s, [](const Strings& s) { return s.get("referral_bind_ok"); }},
        {"refused", 409, R"({"code": "self_invite"})", 8s, [](const Strings& s) { return s.get("referral_err_self"); }},
        {"unreachable", 503, "", 8s,
         [](const Strings& s) { return s.get("referral_err_network_short"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delete screen.data();
        // A fresh controller, and a bar host on its clock.
        h = std::make_unique<ControllerHarness>();
        delete host;
        host = MessageHost::install(routes, h->clock.timerFactory());

        registerOnPage(QStringLiteral("ABC123"));
        h->api["/app/v1/verify-email"] = answering(200, kMe);
        h->api["/app/v1/referral/claim"] = answering(c.status, c.body);
        type(codeInput(screen), "123456");
        finish();
        EXPECT_EQ(shownMode(screen), "verified");
        EXPECT_GE(calls("/app/v1/referral/claim"), 1);
        ASSERT_NE(host->current(), nullptr);
        EXPECT_EQ(host->current()->objectName(), "auth_invite_result");
        // The window's one bar, its semi-bold line above the claim's text.
        EXPECT_TRUE(isSnackBar(host->current()));
        auto* title = host->current()->findChild<TextLabel*>("auth_invite_result_title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), s().get("auth_invite_result"));
        auto* text = host->current()->findChild<TextLabel*>("auth_invite_result_text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), c.text(s()));
        h->advance(c.shown - 1ms);
        EXPECT_NE(host->current(), nullptr);
        h->advance(1ms);
        EXPECT_EQ(host->current(), nullptr);
        press("auth_done");
        EXPECT_EQ(routes->depth(), 1);
    }
}

TEST_F(AuthFixture, InviteBarShowsAfterThePageClosed)
{
    registerOnPage(QStringLiteral("ABC123"));
    auto gate = std::make_shared<OneShotSignal>();
    h->api["/app/v1/verify-email"] = [gate] { return heldWith(gate, HttpResult{200, kMe, {}}); };
    h->api["/app/v1/referral/claim"] = answering(200, "{}");
    type(codeInput(screen), "123456");
    ASSERT_TRUE(h->controller().authBusy());
    routes->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_TRUE(screen.isNull());
    gate->fire();
    finish();
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "auth_invite_result");
    h->advance(5s);
    EXPECT_EQ(host->current(), nullptr);
}

// ---- the leave-paid-account guard -------------------------------------------------------------

TEST_F(AuthFixture, GuardAnswersAtOnceWhenNothingPaidIsLeft)
{
    const struct {
        const char* name;
        bool session;
        std::optional<AccountInfo> account;
        const char* email;
        const char* target;
    } cases[] = {
        {"trial", true, accountOf(AccountStatus::trial, kFuture), nullptr, "other@example.com"},
        {"expired", true, accountOf(AccountStatus::expired, kFuture), nullptr, "other@example.com"},
        {"past expiry", true, accountOf(AccountStatus::active, QDateTime(QDate(2025, 12, 1), QTime(0, 0), Qt::UTC)),
         nullptr, "other@example.com"},
        {"no session", false, accountOf(AccountStatus::active, kFuture), nullptr, "other@example.com"},
        {"same e-mail", true, accountOf(AccountStatus::active, kFuture), "user@example.com", "  USER@Example.com "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h = std::make_unique<ControllerHarness>();
        // An account is only ever held with its session.
        if (c.session) {
            h->seedSession("tok-1", std::nullopt);
            h->setAccount(*c.account);
        }
        if (c.email)
            claimAccountEmail(*h, QString::fromLatin1(c.email));
        const int lines = h->logTexts().size();
        auto asking = confirmLeavePaidAccount(&window, h->controller(), QString::fromLatin1(c.target), "login");
        settle();
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_TRUE(runTask(std::move(asking)));
        EXPECT_EQ(h->logTexts().size(), lines);
    }
}

TEST_F(AuthFixture, GuardOverAPaidAccountAsksAndLogsTheAnswer)
{
    h->seedSession("tok-1", std::nullopt);
    h->setAccount(accountOf(AccountStatus::active, kFuture));
    claimAccountEmail(*h, QStringLiteral("user@example.com"));
    const struct {
        const char* how;
        bool answer;
        const char* word;
    } cases[] = {{"leave_paid_stay", false, "stay"}, {"leave_paid_switch", true, "switch"}, {"escape", false, "stay"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto asking = confirmLeavePaidAccount(&window, h->controller(), "other@example.com", "login");
        settle();
        G1ConfirmDialog* d = dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->objectName(), "leave_paid_account_dialog");
        EXPECT_EQ(buttonOfKind(d, KitButtonKind::filled)->objectName(), "leave_paid_stay");
        EXPECT_EQ(buttonOfKind(d, KitButtonKind::text)->objectName(), "leave_paid_switch");
        const QString date = QStringLiteral("15") + QChar(0x00A0) + QStringLiteral("марта");
        bool named = false;
        for (TextLabel* label : d->findChildren<TextLabel*>())
            named = named || label->text() == g1s(s(), "g1_leave_body", {{"date", date}});
        EXPECT_TRUE(named);
        if (QString(c.how) == "escape") {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(d, &esc);
        } else {
            d->findChild<QAbstractButton*>(c.how)->click();
        }
        EXPECT_EQ(runTask(std::move(asking)), c.answer);
        EXPECT_TRUE(h->logged(QStringLiteral("account switch guard: paid account on this PC — ") + c.word +
                              " src=login"));
        settle();
    }
}

TEST_F(AuthFixture, StayingWithThePaidAccountSendsNoSignIn)
{
    h->seedSession("tok-1", std::nullopt);
    h->setAccount(accountOf(AccountStatus::active, kFuture));
    h->api["/app/v1/login"] = answering(200, kSession);
    open(AuthEntry::login, QStringLiteral("other@example.com"));
    type(passwordInput(screen), "secret");
    press("auth_submit");
    G1ConfirmDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    d->findChild<QAbstractButton*>("leave_paid_stay")->click();
    finish();
    EXPECT_EQ(calls("/app/v1/login"), 0);
    EXPECT_EQ(shownMode(screen), "login");
    EXPECT_FALSE(find<TextLabel>("auth_error"));
    EXPECT_TRUE(h->logged("account switch guard: paid account on this PC — stay src=login"));

    press("auth_submit");
    dialog()->findChild<QAbstractButton*>("leave_paid_switch")->click();
    flowDone();
    EXPECT_EQ(calls("/app/v1/login"), 1);
    EXPECT_EQ(routes->depth(), 1);
}

// ---- over HTTPS against the backend double ----------------------------------------------------

inline namespace shell_auth_screen_test {

// The page over a controller whose account calls, referral claim included,
// go over real HTTPS to the backend double with its scripted account.
struct AuthOverHttps : AuthFixture {
    OverHttps wire;
    AccountBackend& backend = wire.backend;
    std::unique_ptr<backend_double::EngagementEndpoints> engagement;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        engagement = std::make_unique<backend_double::EngagementEndpoints>(backend.server);
        // The code form takes six digits.
        backend.account.verificationToken = QStringLiteral("123456");
        h = wire.harness();
        AuthFixture::SetUp();
    }
    void TearDown() override
    {
        delete screen.data();
        delete host;
        host = nullptr;
        // The controller's calls end before the pipeline they run on.
        h.reset();
        AuthFixture::TearDown();
    }

    // A fresh controller (restored from `stored`) with a bar host on its clock.
    void restart(QMap<QString, QString> stored = {})
    {
        delete screen.data();
        delete host;
        const bool restore = !stored.isEmpty();
        h = wire.harness(std::move(stored));
        host = MessageHost::install(routes, h->clock.timerFactory());
        if (restore)
            h->run(h->restoreSession());
    }
    static QMap<QString, QString> signedOut()
    {
        return {{"accountSignedOut", "1"}, {"barrierReason", "signout"}};
    }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    bool flowEnded()
    {
        return until([this] { return !h->controller().authBusy(); });
    }
    int sent(const char* method, const char* path) const { return wire.sent(method, path); }
    // Registers from the page with the session of the double's account.
    void registerOverHttps(const QString& invite = {})
    {
        h->seedSession(backend.account.sessionToken, std::nullopt);
        open(AuthEntry::register_);
        type(emailInput(screen), "new@example.com");
        type(passwordInput(screen), "password1");
        if (!invite.isEmpty()) {
            press("g1_invite_toggle");
            type(inviteInput(screen), invite);
        }
        press("auth_submit");
        ASSERT_TRUE(flowEnded());
        ASSERT_EQ(shownMode(screen), "verifyCode");
    }
};

}  // namespace shell_auth_screen_test

TEST_F(AuthOverHttps, SignInClosesThePageAndWrongCredentialsShowTheControllersText)
{
    open(AuthEntry::login);
    type(emailInput(screen), "user@example.com");
    type(passwordInput(screen), "wrong horse");
    press("auth_submit");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(sent("POST", "/app/v1/login"), 1);
    EXPECT_EQ(error(), s().get("auth_err_invalid_credentials"));

    // Switching modes keeps the e-mail and empties the password.
    press("auth_to_register");
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_TRUE(passwordInput(screen)->text().isEmpty());
    press("auth_have_account");
    EXPECT_EQ(shownMode(screen), "login");
    EXPECT_EQ(emailInput(screen)->text(), "user@example.com");
    EXPECT_TRUE(passwordInput(screen)->text().isEmpty());

    type(passwordInput(screen), backend.account.password);
    press("auth_submit");
    ASSERT_TRUE(until([this] { return routes->depth() == 1 && !h->controller().authBusy(); }));
    EXPECT_EQ(sent("POST", "/app/v1/login"), 2);
    EXPECT_EQ(h->controller().clientToken(), backend.account.sessionToken);
    EXPECT_EQ(h->controller().accountEmail(), "user@example.com");
}

TEST_F(AuthOverHttps, WrongCodesCountDownThenBurnTheCodeAndANewOneIsTaken)
{
    registerOverHttps();
    EXPECT_EQ(sent("POST", "/app/v1/register"), 1);
    for (const int left : {2, 1}) {
        type(codeInput(screen), "");
        type(codeInput(screen), "111111");
        ASSERT_TRUE(flowEnded());
        EXPECT_EQ(error(), s().get("auth_err_bad_code") + ". " + s().fill("auth_attempts_left", "n", left));
        EXPECT_FALSE(h->controller().authCodeBurned());
    }
    type(codeInput(screen), "");
    type(codeInput(screen), "111111");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(error(), s().get("auth_err_code_burned"));
    ASSERT_TRUE(h->controller().authCodeBurned());
    EXPECT_EQ(button("auth_resend")->kind(), KitButtonKind::filled);
    EXPECT_EQ(button("auth_verify")->kind(), KitButtonKind::text);

    // A new code: the registration goes out again and the right code verifies.
    press("auth_resend");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(sent("POST", "/app/v1/register"), 2);
    EXPECT_FALSE(h->controller().authCodeBurned());
    EXPECT_EQ(button("auth_verify")->kind(), KitButtonKind::filled);
    type(codeInput(screen), "123456");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(shownMode(screen), "verified");
    EXPECT_EQ(sent("POST", "/app/v1/verify-email"), 4);
}

TEST_F(AuthOverHttps, AnEmailOfAnotherAccountOffersSignInAndRecovery)
{
    restart(signedOut());
    backend.account.takenEmails = {QStringLiteral("taken@example.com")};
    open(AuthEntry::register_);
    type(emailInput(screen), "Taken@Example.com");
    type(passwordInput(screen), "password1");
    press("auth_submit");
    ASSERT_TRUE(flowEnded());
    // The new account was made for this call, then the registration was refused.
    EXPECT_EQ(sent("POST", "/app/v1/trial"), 1);
    EXPECT_EQ(sent("POST", "/app/v1/register"), 1);
    EXPECT_EQ(error(), s().get("new_account_err_own_email"));
    ASSERT_NE(button("auth_own_email_recover"), nullptr);
    EXPECT_EQ(button("auth_new_account_write_us"), nullptr);
    press("auth_own_email_sign_in");
    EXPECT_EQ(shownMode(screen), "login");
    EXPECT_EQ(emailInput(screen)->text(), "Taken@Example.com");
}

TEST_F(AuthOverHttps, NotRecoverablePopsToTheShellAndAsksForTheSupportTab)
{
    restart(signedOut());
    backend.account.accountRecoverable = false;
    open(AuthEntry::register_);
    type(emailInput(screen), "new@example.com");
    type(passwordInput(screen), "password1");
    press("auth_submit");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(sent("POST", "/app/v1/register"), 0);
    ASSERT_TRUE(h->controller().newAccountErrorWantsSupport());
    EXPECT_EQ(error(), s().get("new_account_err_not_recoverable"));
    ASSERT_NE(button("auth_new_account_write_us"), nullptr);
    const RaiseCount support(h->controller().supportTabSignal());
    press("auth_new_account_write_us");
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(support.count(), 1);
}

TEST_F(AuthOverHttps, AKeptInviteShowsItsBarFiveOrEightSeconds)
{
    const struct {
        const char* name;
        const char* code;
        bool unreachable;
        Millis shown;
        const char* key;
    } cases[] = {
        {"bound", "FRIEND42", false, 5s, "referral_bind_ok"},
        {"refused: own code", "OWNCODE1", false, 8s, "referral_err_self"},
        {"unreachable", "FRIEND42", true, 8s, "referral_err_network_short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        engagement = std::make_unique<backend_double::EngagementEndpoints>(backend.server);
        const int claimsBefore = sent("POST", "/app/v1/referral/claim");
        if (c.unreachable)
            backend.server.answerOnce("POST", "/app/v1/referral/claim", backend_double::Answer::empty(503));
        registerOverHttps(QString::fromLatin1(c.code));
        type(codeInput(screen), "123456");
        ASSERT_TRUE(until([this] { return host->current() != nullptr; }));
        EXPECT_EQ(shownMode(screen), "verified");
        EXPECT_EQ(sent("POST", "/app/v1/referral/claim"), claimsBefore + 1);
        EXPECT_EQ(host->current()->objectName(), "auth_invite_result");
        auto* text = host->current()->findChild<TextLabel*>("auth_invite_result_text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), s().get(QString::fromLatin1(c.key)));
        h->advance(c.shown - 1ms);
        EXPECT_NE(host->current(), nullptr);
        h->advance(1ms);
        EXPECT_EQ(host->current(), nullptr);
        EXPECT_EQ(engagement->boundCode.has_value(), QString(c.name) == "bound");
    }
}

TEST_F(AuthOverHttps, TheInviteBarShowsAfterThePageClosed)
{
    registerOverHttps(QStringLiteral("FRIEND42"));
    // The verification's answer is held on the double's clock while the page closes.
    Json verified = backend.account.account;
    verified["hasEmail"] = true;
    backend.server.answerOnce("POST", "/app/v1/verify-email",
                              backend_double::Answer::json(200, QByteArray::fromStdString(verified.dump())).after(1s));
    type(codeInput(screen), "123456");
    ASSERT_TRUE(until([this] { return sent("POST", "/app/v1/verify-email") == 1; }));
    ASSERT_TRUE(h->controller().authBusy());
    routes->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_TRUE(screen.isNull());
    backend.clock.advance(1s);
    ASSERT_TRUE(until([this] { return host->current() != nullptr; }));
    EXPECT_EQ(host->current()->objectName(), "auth_invite_result");
    EXPECT_EQ(engagement->boundCode, QStringLiteral("FRIEND42"));
    h->advance(5s);
    EXPECT_EQ(host->current(), nullptr);
}

// The reset form under its own subtitle; a code the server no longer takes
// says so in its own words, not as an unknown failure, and the form itself
// asks for the new code its error tells the user to ask for.
TEST_F(AuthOverHttps, AnExpiredResetCodeSaysSoUnderTheResetFormsOwnSubtitle)
{
    backend.account.resetToken = QStringLiteral("654321");
    open(AuthEntry::recover, QStringLiteral("user@example.com"));
    press("auth_submit");
    ASSERT_TRUE(flowEnded());
    ASSERT_EQ(shownMode(screen), "resetPassword");
    EXPECT_EQ(subtitle(), g1HeadingLine(s().get("auth_reset_hint")));
    EXPECT_NE(subtitle(), g1HeadingLine(s().get("auth_purpose")));

    type(codeInput(screen), "123456");
    type(passwordInput(screen), "password1");
    press("auth_submit");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(sent("POST", "/app/v1/reset-password"), 1);
    EXPECT_EQ(shownMode(screen), "resetPassword");
    EXPECT_EQ(error(), s().get("auth_err_reset_expired"));
    EXPECT_FALSE(h->controller().authCodeBurned());

    ASSERT_NE(button("auth_reset_resend"), nullptr) << "the form offers a new code";
    EXPECT_EQ(button("auth_reset_resend")->text(), s().get("auth_resend"));
    press("auth_reset_resend");
    ASSERT_TRUE(flowEnded());
    EXPECT_EQ(sent("POST", "/app/v1/recover"), 2);
    EXPECT_EQ(shownMode(screen), "resetPassword");
    EXPECT_EQ(codeInput(screen)->text(), QString());
    EXPECT_EQ(error(), QString());
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "auth_code_resent");
    EXPECT_EQ(button("auth_reset_resend")->text(), s().get("auth_resend") + " (45)");
    EXPECT_FALSE(button("auth_reset_resend")->isEnabled());
}
