// The payment e-mail panel over the controller's account flows, with the
// backend answering "/app/v1/email/check" and "/app/v1/email/claim" as the
// test scripts it, and its dialog frames.
#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/glyph_ink.h"
#include "support/http_answers.h"

#include "ui/design_variants.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct EmailBackend {
    QString check = QStringLiteral(R"({"exists": false, "mine": false, "deliverable": true})");
    int checkStatus = 200;
    QString claim = QStringLiteral(R"({"mailSent": true})");
    QStringList checked;   // the e-mails the check was asked about
    int claims = 0;

    static ApiHttpFunction function(std::shared_ptr<EmailBackend> b)
    {
        return [b](QString, QUrl url, HttpHeaders, std::optional<QString> body) {
            const QString path = url.path();
            if (path == QStringLiteral("/app/v1/email/check")) {
                const Json sent = Json::parse(body.value_or("{}").toStdString());
                b->checked << QString::fromStdString(sent.value("email", std::string()));
                return answerNow(HttpResult{b->checkStatus, b->check, {}});
            }
            if (path == QStringLiteral("/app/v1/email/claim")) {
                ++b->claims;
                return answerNow(HttpResult{200, b->claim, {}});
            }
            return answerNow(HttpResult{503, {}, {}});
        };
    }
};

struct EmailPanel : ::testing::Test {
    std::shared_ptr<EmailBackend> backend = std::make_shared<EmailBackend>();
    std::unique_ptr<ControllerHarness> h;
    QList<PaymentEmailResult> results;
    std::unique_ptr<PaymentEmailPanel> panel;

    void start(PaymentEmailLayout layout = PaymentEmailLayout::dialog)
    {
        ControllerHarness::Options options;
        options.apiHttp = EmailBackend::function(backend);
        h = std::make_unique<ControllerHarness>(options);
        h->seedSession(QStringLiteral("tok-1"), std::nullopt);
        open(layout);
    }
    void open(PaymentEmailLayout layout)
    {
        PaymentEmailPanel::Options options;
        options.layout = layout;
        options.onDone = [this](PaymentEmailResult r) { results << r; };
        panel = std::make_unique<PaymentEmailPanel>(h->controller(), std::move(options));
        h->drain();
    }
    void submit(const QString& typed)
    {
        emailField()->setText(typed);
        // Return in the field sends, as the submit button does.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(emailField(), &enter);
        h->drain();
    }
    QAbstractButton* button(const char* key) const { return panel->findChild<QAbstractButton*>(key); }
    QLineEdit* emailField() const { return panel->findChild<QLineEdit*>(QStringLiteral("pay_email_field")); }
    QLineEdit* passwordField() const { return panel->findChild<QLineEdit*>(QStringLiteral("pay_email_password")); }
    QString text(const char* key) const { return Strings((*h)->language()).get(key); }
    // The error line under the field, as the panel shows it.
    std::optional<QString> error() const
    {
        for (const TextLabel* label : panel->findChildren<TextLabel*>(QStringLiteral("pay_email_error")))
            if (label->isVisibleTo(panel.get()))
                return label->text();
        return std::nullopt;
    }
    int funnel(const QString& line) const { return int(h->logTexts().count(line)); }
};

TEST_F(EmailPanel, LocalProblemsStopBeforeAnyRequest)
{
    start();
    const struct {
        const char* typed;
        const char* key;
    } cases[] = {{"", "pay_email_required"}, {"a b@c.ru", "auth_err_email_space"}, {"no-at-sign", "auth_err_email_shape"}};
    for (const auto& c : cases) {
        submit(QString::fromUtf8(c.typed));
        EXPECT_EQ(error(), text(c.key)) << c.typed;
    }
    EXPECT_TRUE(backend->checked.isEmpty());
    EXPECT_TRUE(results.isEmpty());
}

TEST_F(EmailPanel, TheAddressIsSentTrimmedInLowerCaseAndAnOwnOneFinishes)
{
    backend->check = QStringLiteral(R"({"exists": true, "mine": true, "deliverable": true})");
    start();
    submit(QStringLiteral(" A@B.RU "));
    ASSERT_EQ(backend->checked, QStringList{QStringLiteral("a@b.ru")});
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].email, QStringLiteral("a@b.ru"));
    EXPECT_FALSE(results[0].created);
    EXPECT_TRUE(results[0].mailSent);
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=own")), 1);
}

TEST_F(EmailPanel, ASuggestionReplacesOnlyWhatFollowsTheAt)
{
    backend->check = QStringLiteral(R"({"exists": false, "deliverable": false, "suggestion": "gmail.com"})");
    start();
    submit(QStringLiteral("user@gmial.con"));
    EXPECT_EQ(error(), text("pay_email_undeliverable"));
    auto* fix = qobject_cast<KitButton*>(button("pay_email_suggestion"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->text(),
              Strings((*h)->language()).fill("pay_email_did_you_mean", "domain", QStringLiteral("gmail.com")));
    // Without "@", or with "@" first, the field stays as it is.
    for (const char* typed : {"usergmial", "@gmial.con"}) {
        emailField()->setText(QString::fromUtf8(typed));
        ASSERT_TRUE(button("pay_email_suggestion"));
        button("pay_email_suggestion")->click();
        EXPECT_EQ(emailField()->text(), QString::fromUtf8(typed));
        h->drain();
        EXPECT_TRUE(button("pay_email_suggestion")) << typed;
    }
    emailField()->setText(QStringLiteral(" User@gmial.con"));
    button("pay_email_suggestion")->click();
    EXPECT_EQ(emailField()->text(), QStringLiteral("user@gmail.com"));
    EXPECT_FALSE(error());
    h->drain();
    EXPECT_FALSE(button("pay_email_suggestion"));
    EXPECT_TRUE(h->logged(QStringLiteral("pay email: suggestion applied")));
}

TEST_F(EmailPanel, AnExistingAddressAsksThePasswordOrIsTakenAfterPayment)
{
    backend->check = QStringLiteral(R"({"exists": true, "mine": false, "deliverable": true})");
    start();
    // The password step shows under its own title.
    const auto passwordStep = [&] {
        const auto* title = panel->findChild<TextLabel*>(QStringLiteral("pay_email_title"));
        return title && title->text() == text("pay_email_password_title");
    };
    // A taken address shows the way to support.
    const auto takenShown = [&] {
        const auto* support = button("pay_after_email_support");
        return support && support->isVisibleTo(panel.get());
    };
    submit(QStringLiteral("other@example.com"));
    EXPECT_TRUE(passwordStep());
    EXPECT_FALSE(takenShown());
    EXPECT_FALSE(error());
    // Back to the address: the step ends and the password goes.
    passwordField()->setText(QStringLiteral("secret"));
    button("pay_email_other")->click();
    EXPECT_FALSE(passwordStep());
    EXPECT_TRUE(passwordField()->text().isEmpty());

    open(PaymentEmailLayout::afterPay);
    submit(QStringLiteral("other@example.com"));
    EXPECT_FALSE(passwordStep());
    EXPECT_TRUE(takenShown());
    EXPECT_EQ(error(), text("pay_after_email_taken"));
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_after_pay result=taken")), 1);
    EXPECT_EQ(backend->claims, 0);
}

TEST_F(EmailPanel, ANewAddressIsClaimedWithTheServersMailFlag)
{
    for (const bool mailSent : {true, false}) {
        backend = std::make_shared<EmailBackend>();
        backend->claim = mailSent ? QStringLiteral(R"({"mailSent": true})") : QStringLiteral(R"({"mailSent": false})");
        start();
        submit(QStringLiteral("new@example.com"));
        EXPECT_EQ(backend->claims, 1);
        ASSERT_EQ(results.size(), 1) << mailSent;
        EXPECT_TRUE(results[0].created);
        EXPECT_EQ(results[0].mailSent, mailSent);
        EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=new")), 1);
        EXPECT_EQ((*h)->accountEmail(), QStringLiteral("new@example.com"));
        results.clear();
        panel.reset();
        h.reset();
    }
}

TEST_F(EmailPanel, BackIsNotedOnceForAnUnfinishedDialogNeverAfterPayment)
{
    start();
    panel.reset();
    h->drain();
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=back")), 1);

    backend->check = QStringLiteral(R"({"exists": true, "mine": true, "deliverable": true})");
    open(PaymentEmailLayout::dialog);
    submit(QStringLiteral("a@b.ru"));
    panel.reset();
    h->drain();
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=back")), 1);   // finished: no second one

    open(PaymentEmailLayout::afterPay);
    panel.reset();
    h->drain();
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=back")), 1);
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_after_pay result=back")), 0);
}

TEST_F(EmailPanel, AnUnreachableBackendLetsTheAfterPaymentFormGoWithoutAnAnswer)
{
    const auto laterShown = [this] {
        QAbstractButton* later = button("pay_after_email_later");
        return later && later->isVisibleTo(panel.get());
    };
    backend->checkStatus = 503;
    start(PaymentEmailLayout::afterPay);
    EXPECT_FALSE(laterShown());
    submit(QStringLiteral("me@example.com"));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_TRUE((*h)->authError());
    EXPECT_TRUE(laterShown());

    // The pay road's dialog never offers it.
    open(PaymentEmailLayout::dialog);
    submit(QStringLiteral("me@example.com"));
    EXPECT_FALSE(laterShown());
}

TEST_F(EmailPanel, ASessionFromTheSignInPageFinishesAsForeign)
{
    start();
    auto* home = new QWidget;
    RouteStack stack(home);
    PaymentEmailPanel* shown = panel.release();   // the stack's home owns it now
    shown->setParent(home);
    panel.reset();
    auto button = [shown](const char* key) { return shown->findChild<QAbstractButton*>(key); };
    ASSERT_TRUE(button("pay_email_sign_in_link"));
    button("pay_email_sign_in_link")->click();
    h->drain();
    ASSERT_EQ(stack.depth(), 2);
    h->seedSession(QStringLiteral("tok-2"), std::nullopt);
    claimAccountEmail(*h, QStringLiteral("me@example.com"));
    stack.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    h->drain();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].email, QStringLiteral("me@example.com"));
    EXPECT_FALSE(results[0].created);
    EXPECT_EQ(funnel(QStringLiteral("funnel step=email_step result=foreign")), 1);
}

TEST(PaymentEmailNotice, ANewAddressShowsItsNoticeForFiveOrTenSeconds)
{
    ControllerHarness h;
    QWidget window;
    window.resize(600, 400);
    window.show();
    MessageHost* host = MessageHost::install(&window, h.clock.timerFactory());
    const Strings s(AppLanguage::ru);
    for (const bool mailSent : {true, false}) {
        showPaymentEmailNotice(&window, s, PaymentEmailResult{QStringLiteral("a@b.ru"), true, mailSent});
        ASSERT_TRUE(host->current()) << mailSent;
        const auto* label = host->current()->findChild<TextLabel*>(QStringLiteral("pay_email_notice_text"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), s.fill(mailSent ? "pay_email_created" : "pay_email_created_no_mail", "email",
                                        QStringLiteral("a@b.ru")));
        const Millis shown = mailSent ? 5000ms : 10000ms;
        h.advance(shown - 1ms);
        EXPECT_TRUE(host->current()) << mailSent;
        h.advance(1ms);
        EXPECT_FALSE(host->current()) << mailSent;
    }
    // An address that was not new shows nothing.
    showPaymentEmailNotice(&window, s, PaymentEmailResult{QStringLiteral("a@b.ru"), false, true});
    EXPECT_FALSE(host->current());
}

TEST(PaymentEmailDialogs, ThePayDialogClosesWithNothingTheAfterPaymentOneOnlyWithAnAnswer)
{
    ControllerHarness h;
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    QWidget window;
    window.show();
    auto findDialog = [](const char* name) -> QDialog* {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == QLatin1String(name))
                return d;
        return nullptr;
    };

    auto asked = std::make_shared<std::optional<std::optional<PaymentEmailResult>>>();
    QCoro::connect(showPaymentEmailDialog(&window, h.controller(), QStringLiteral("300 ₽"), QStringLiteral("Личная")),
                   &window, [asked](std::optional<PaymentEmailResult> r) { *asked = r; });
    h.drain();
    QDialog* dialog = findDialog("pay_email_dialog");
    ASSERT_TRUE(dialog);
    dialog->reject();   // Escape
    h.drain();
    ASSERT_TRUE(asked->has_value());
    EXPECT_FALSE(asked->value());

    auto done = std::make_shared<bool>(false);
    QCoro::connect(showEmailAfterPayDialog(&window, h.controller()), &window, [done] { *done = true; });
    h.drain();
    QDialog* afterPay = findDialog("pay_after_email_dialog");
    ASSERT_TRUE(afterPay);
    afterPay->reject();
    h.drain();
    EXPECT_FALSE(*done);
    EXPECT_TRUE(afterPay->isVisible());
    EXPECT_FALSE(afterPay->findChild<QAbstractButton*>("pay_email_close"));
    afterPay->done(QDialog::Accepted);
    h.drain();
    EXPECT_TRUE(*done);
}

// The dialog's × stands centred on its title's first line, as drawn, with the
// title on one line and wrapped in a narrow window.
TEST(PaymentEmailDialogs, TheCloseCrossStandsOnTheTitlesFirstLine)
{
    ControllerHarness h;
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    for (const int width : {1100, 360}) {
        QWidget window;
        window.resize(width, 720);
        window.show();
        QCoro::connect(showPaymentEmailDialog(&window, h.controller(), QStringLiteral("300 ₽"), QStringLiteral("Личная")),
                       &window, [](std::optional<PaymentEmailResult>) {});
        h.drain();
        QDialog* dialog = window.findChild<QDialog*>("pay_email_dialog");
        ASSERT_TRUE(dialog);
        auto* title = dialog->findChild<TextLabel*>("pay_email_title");
        auto* cross = dialog->findChild<QWidget*>("pay_email_close");
        ASSERT_TRUE(title && cross);
        ASSERT_EQ(title->text(), Strings(h->language()).get("pay_email_title"));
        const QImage image = dialog->grab().toImage();
        const QRect firstLine(title->mapTo(dialog, QPoint()), QSize(title->width(), int(title->lineHeight())));
        const double titleMiddle = drawnMiddleRow(image, firstLine);
        const double crossMiddle = drawnMiddleRow(image, QRect(cross->mapTo(dialog, QPoint()), cross->size()));
        ASSERT_GE(titleMiddle, 0);
        ASSERT_GE(crossMiddle, 0);
        EXPECT_NEAR(crossMiddle, titleMiddle, 2.0) << "window width " << width;
        dialog->reject();
        h.drain();
    }
}

}  // namespace
