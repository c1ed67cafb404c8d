#include "ui/screens/auth_screen.h"

#include "core/email_gate.h"
#include "core/referral_api.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/main_shell.h"
#include "ui/screens/friends_view.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr IconGlyph kZapGlyph = Lucide::zap;
constexpr IconGlyph kEyeGlyph = Lucide::eye;
constexpr IconGlyph kEyeOffGlyph = Lucide::eyeOff;
constexpr IconGlyph kTicketGlyph = Lucide::ticket;
constexpr IconGlyph kVerifiedGlyph = Lucide::circleCheck;
constexpr IconGlyph kKeyGlyph = Lucide::keyRound;
constexpr IconGlyph kLeaveGlyph = Lucide::logOut;
constexpr int kResendSeconds = 45;
constexpr Millis kFade{200};
constexpr Millis kErrorResize{150};
constexpr Millis kClaimShownOk{5000};
constexpr Millis kClaimShownOther{8000};
constexpr QChar kNoBreak(0x00A0);

// Hidden passwords show a bullet (U+2022) per character whatever the platform style draws.
class BulletPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* bulletPasswordStyle()
{
    static QPointer<BulletPasswordStyle> style;
    if (!style) {
        style = new BulletPasswordStyle;
        style->setParent(qApp);
    }
    return style;
}

// A glyph drawn into an icon for a line edit's trailing action.
QIcon glyphIcon(IconGlyph glyph, const QColor& color)
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintIcon(painter, QRectF(0, 0, 40, 40), glyph, color);
    return QIcon(pixmap);
}

// The 48 px rounded square in the brand gradient with the lightning glyph.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(ipx(this, 48), ipx(this, 48)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, theme.scheme.primary);
        fill.setColorAt(1, theme.scheme.primary.darker(130));
        QPainterPath path;
        path.addRoundedRect(box, px(this, 14), px(this, 14));
        p.fillPath(path, fill);
        const double inset = box.width() * 0.25;
        paintIcon(p, box.adjusted(inset, inset, -inset, -inset), kZapGlyph, theme.scheme.onPrimary);
    }
};

// The line under a form: its height follows the text and moves over 150 ms.
class ErrorLine : public QWidget {
public:
    ErrorLine(AnimationValue* height, double from, double to, QWidget* parent = nullptr)
        : QWidget(parent), from_(from), to_(to), animation_(height)
    {
        connect(animation_, &AnimationValue::valueChanged, this, [this] { apply(); });
        apply();
    }
    double shownHeight() const
    {
        const double t = animation_->isRunning() ? animation_->value() : 1.0;
        return from_ + (to_ - from_) * t;
    }

private:
    void apply() { setFixedHeight(int(std::round(px(this, shownHeight())))); }
    double from_, to_;
    AnimationValue* animation_;
};

// The floating bar of a claimed invite: a semi-bold line and the result under it.
RouteStack* routeStackOf(QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(p))
            return stack;
    }
    return nullptr;
}

KitTextField* makeField(QWidget* owner, const QString& key, int maxLength)
{
    auto* field = new KitTextField(g3Field(owner), owner);
    field->edit()->setObjectName(key);
    field->edit()->setMaxLength(maxLength);
    field->hide();
    return field;
}

}  // namespace

QString authEntryName(AuthEntry entry)
{
    switch (entry) {
    case AuthEntry::login:
        return QStringLiteral("login");
    case AuthEntry::register_:
        return QStringLiteral("register");
    case AuthEntry::recover:
        return QStringLiteral("recover");
    case AuthEntry::verifyCode:
        return QStringLiteral("verifyCode");
    }
    return QStringLiteral("login");
}

// ---- the leave-paid-account guard -----------------------------------------------------------

QCoro::Task<bool> confirmLeavePaidAccount(QWidget* context, AppController& controller, QString email,
                                          QString source)
{
    AccountFacade* account = &facadeOf<AccountFacade>(controller);
    const std::optional<QDateTime> paidUntil = account->paidUntilLostBySwitchTo(email);
    if (!paidUntil)
        co_return true;
    const AppLanguage language = facadeOf<SettingsFacade>(controller).language();
    const Strings strings(language);
    QString date = formatDayMonth(*paidUntil, language == AppLanguage::en);
    date.replace(QLatin1Char(' '), kNoBreak);

    G1ConfirmDialog::Options options;
    options.title = g1s(strings, QStringLiteral("g1_leave_title"));
    options.body = g1s(strings, QStringLiteral("g1_leave_body"), {{QStringLiteral("date"), date}});
    options.cancelLabel = strings.get(QStringLiteral("leave_paid_stay"));
    options.cancelKey = QStringLiteral("leave_paid_stay");
    options.confirmLabel = strings.get(QStringLiteral("leave_paid_switch"));
    options.confirmKey = QStringLiteral("leave_paid_switch");
    options.cancelIsPrimary = true;
    options.destructive = false;
    options.icon = kLeaveGlyph;
    auto* dialog = new G1ConfirmDialog(std::move(options), context);
    dialog->setObjectName(QStringLiteral("leave_paid_account_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> guard(dialog);
    QCoro::Task<int> waiting = openDialog(guard);
    const int result = co_await std::move(waiting);
    const bool switching = result == QDialog::Accepted;
    account->noteLeavePaidAccount(switching, source);
    co_return switching;
}

// ---- the page -------------------------------------------------------------------------------

AuthScreen::AuthScreen(AppController& controller, AuthEntry entry, std::optional<QString> email, AuthScreenEnv env,
                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      quests_(facadeOf<QuestsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      entry_(entry),
      email_(std::move(email)),
      env_(std::move(env))
{
    setObjectName(QStringLiteral("AuthScreen_") + authEntryName(entry));
    switch (entry) {
    case AuthEntry::login:
        mode_ = AuthMode::login;
        break;
    case AuthEntry::register_:
        mode_ = AuthMode::register_;
        break;
    case AuthEntry::recover:
        mode_ = AuthMode::recover;
        break;
    case AuthEntry::verifyCode:
        mode_ = AuthMode::verifyCode;
        break;
    }

    fade_ = new AnimationValue(kFade, QEasingCurve::Linear, false, this);
    errorHeight_ = new AnimationValue(kErrorResize, QEasingCurve::InOutCubic, false, this);
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);

    emailInput_ = makeField(this, QStringLiteral("auth_email"), 254);
    emailInput_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                             Qt::ImhNoPredictiveText);

    passwordInput_ = makeField(this, QStringLiteral("auth_password"), 128);
    QLineEdit* password = passwordInput_->edit();
    password->setStyle(bulletPasswordStyle());
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                  Qt::ImhSensitiveData);
    eye_ = new QAction(password);
    eye_->setObjectName(QStringLiteral("auth_password_toggle"));
    password->addAction(eye_, QLineEdit::TrailingPosition);
    // The eye is a Tab stop of its own, named by what it does now.
    if (auto* eyeButton = password->findChildren<QToolButton*>().value(0))
        makeKitControl(eyeButton, {.name = [this] { return eye_->toolTip(); }, .ringRadius = FocusRing::kCircle});
    connect(eye_, &QAction::triggered, this, [this] {
        showPassword_ = !showPassword_;
        requestModel();
    });
    connect(password, &QLineEdit::returnPressed, this, [this] {
        if (passwordAction_)
            passwordAction_();
    });

    codeInput_ = new QLineEdit(this);
    codeInput_->setObjectName(QStringLiteral("auth_code_field"));
    codeInput_->hide();
    connect(codeInput_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (sentCode_ && *sentCode_ != text)
            sentCode_.reset();
        updateVerifyButton();
    });

    inviteInput_ = makeField(this, QStringLiteral("auth_invite_code"), 200);
    inviteInput_->edit()->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    connect(inviteInput_->edit(), &QLineEdit::textChanged, this, [this] {
        if (inviteError_) {
            inviteError_.reset();
            requestModel();
        }
    });
    connect(inviteInput_->edit(), &QLineEdit::returnPressed, this,
            [this] { start(submitRegister(), "auth register"); });

    if (email_ && !email_->isEmpty()) {
        emailInput_->edit()->setText(*email_);
        if (entry == AuthEntry::verifyCode)
            pendingEmail_ = *email_;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ShellChrome::wrap(this, g1Scaffold()));

    connectChanged(controller_, this, [this] { requestModel(); });
    applyModel();
}

AuthScreen::~AuthScreen()
{
    resendTimer_.reset();
}

QString AuthScreen::modeName() const
{
    switch (mode_) {
    case AuthMode::login:
        return QStringLiteral("login");
    case AuthMode::register_:
        return QStringLiteral("register");
    case AuthMode::verifyCode:
        return QStringLiteral("verifyCode");
    case AuthMode::verified:
        return QStringLiteral("verified");
    case AuthMode::recover:
        return QStringLiteral("recover");
    case AuthMode::resetPassword:
        return QStringLiteral("resetPassword");
    case AuthMode::resetDone:
        return QStringLiteral("resetDone");
    }
    return {};
}

void AuthScreen::requestModel()
{
    refresh_->request();
}

QString AuthScreen::signature(const Strings& s) const
{
    QStringList parts{modeName(),
                      QString::number(int(s.language)),
                      QString::number(account_.authBusy()),
                      flowError().value_or(QStringLiteral("-")),
                      QString::number(account_.authCodeBurned()),
                      QString::number(flowError() && account_.newAccountErrorOffersSignIn()),
                      QString::number(flowError() && account_.newAccountErrorWantsSupport()),
                      QString::number(account_.verifyBonusPromiseAllowed()),
                      account_.signInNotice().value_or(QStringLiteral("-")),
                      account_.revokedSignInNotice().value_or(QStringLiteral("-")),
                      account_.verifyBonusDays() ? QString::number(*account_.verifyBonusDays())
                                                    : QStringLiteral("-"),
                      localError_.value_or(QStringLiteral("-")),
                      inviteError_.value_or(QStringLiteral("-")),
                      QString::number(showPassword_),
                      QString::number(inviteOpen_ || !inviteInput_->edit()->text().isEmpty()),
                      QString::number(resendLeft_),
                      pendingEmail_,
                      QString::number(rememberedPassword_.isEmpty())};
    if (mode_ == AuthMode::resetPassword)
        parts << emailInput_->edit()->text().trimmed();
    return parts.join(QLatin1Char('\x1f'));
}

void AuthScreen::applyModel()
{
    const Strings s(settings_.language());
    const bool busy = account_.authBusy();
    for (KitTextField* field : {emailInput_, passwordInput_, inviteInput_})
        field->edit()->setEnabled(!busy);
    codeInput_->setEnabled(!busy);
    passwordInput_->edit()->setEchoMode(showPassword_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(glyphIcon(showPassword_ ? kEyeOffGlyph : kEyeGlyph, DesignVariants::muted(AppTheme::of(this))));
    eye_->setToolTip(s.get(showPassword_ ? QStringLiteral("auth_password_hide") : QStringLiteral("auth_password_show")));

    const QString now = signature(s);
    if (now == shown_)
        return;
    const bool modeChanged = shown_.section(QLatin1Char('\x1f'), 0, 0) != modeName();
    shown_ = now;

    QWidget* focused = QApplication::focusWidget();
    buildMode(s);
    if (modeChanged && content_) {
        auto* effect = new QGraphicsOpacityEffect(content_);
        effect->setOpacity(0);
        content_->setGraphicsEffect(effect);
        QPointer<QGraphicsOpacityEffect> guard(effect);
        connect(fade_, &AnimationValue::valueChanged, effect, [guard](double v) {
            if (guard)
                guard->setOpacity(v);
        });
        // Once whole, the form draws itself again without the effect: an
        // effect left on would keep drawing the picture it last took of the
        // form, at the place it took it, after a resize moves the form.
        QWidget* faded = content_;
        connect(fade_, &AnimationValue::finished, faded, [faded, guard] {
            if (guard && faded->graphicsEffect() == guard)
                faded->setGraphicsEffect(nullptr);
        });
        fade_->start();
        if (!fade_->isRunning())
            faded->setGraphicsEffect(nullptr);
    }
    for (QWidget* edit : {static_cast<QWidget*>(emailInput_->edit()), static_cast<QWidget*>(passwordInput_->edit()),
                          static_cast<QWidget*>(codeInput_), static_cast<QWidget*>(inviteInput_->edit())}) {
        if (edit == focused && edit->isVisibleTo(this) && edit->isEnabled())
            edit->setFocus(Qt::OtherFocusReason);
    }
    updateVerifyButton();
}

void AuthScreen::updateVerifyButton()
{
    const bool sent = sentCode_ && *sentCode_ == codeInput_->text();
    for (KitButton* button : findChildren<KitButton*>(QStringLiteral("auth_verify")))
        button->setEnabled(!sent || account_.authBusy());
}

void AuthScreen::keepFields()
{
    for (QWidget* w : {static_cast<QWidget*>(emailInput_), static_cast<QWidget*>(passwordInput_),
                       static_cast<QWidget*>(codeInput_), static_cast<QWidget*>(inviteInput_)}) {
        w->hide();
        w->setParent(this);
    }
}

QWidget* AuthScreen::g1Scaffold()
{
    const Strings s(settings_.language());
    column_ = new QWidget;
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    G1Page::Options options;
    options.maxWidth = 400;
    options.onBack = [this] { closePage(); };
    options.backLabel = s.get(QStringLiteral("back"));
    options.backKey = QStringLiteral("auth_back");
    return new G1Page(column_, options);
}

QString AuthScreen::modeTitle(const Strings& s) const
{
    switch (mode_) {
    case AuthMode::login:
        return s.get(QStringLiteral("auth_login_title"));
    case AuthMode::register_:
        return s.get(QStringLiteral("auth_register_title"));
    case AuthMode::verifyCode:
        return s.get(QStringLiteral("auth_code_title"));
    case AuthMode::verified:
        return s.get(QStringLiteral("auth_verified_title"));
    case AuthMode::recover:
        return s.get(QStringLiteral("auth_recover_title"));
    case AuthMode::resetPassword:
        return s.get(QStringLiteral("auth_reset_title"));
    case AuthMode::resetDone:
        return s.get(QStringLiteral("auth_reset_done_title"));
    }
    return {};
}

void AuthScreen::buildMode(const Strings& s)
{
    keepFields();
    if (content_) {
        columnLayout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    passwordAction_ = nullptr;
    content_ = new QWidget(column_);
    content_->setObjectName(QStringLiteral("auth_mode_") + modeName());
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 16));

    const AppThemeData& theme = AppTheme::of(this);
    if (mode_ == AuthMode::verified || mode_ == AuthMode::resetDone) {
        auto* title = new TextLabel(modeTitle(s), theme.text.headlineSmall);
        title->setObjectName(QStringLiteral("auth_title"));
        title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        layout->addWidget(title);
    } else {
        QString subtitle;
        switch (mode_) {
        case AuthMode::login:
            subtitle = account_.signInNotice().value_or(
                account_.revokedSignInNotice().value_or(s.get(QStringLiteral("auth_purpose"))));
            break;
        case AuthMode::register_:
            subtitle = s.get(account_.verifyBonusPromiseAllowed() ? QStringLiteral("auth_register_hint")
                                                                     : QStringLiteral("auth_register_hint_paid"));
            break;
        case AuthMode::verifyCode:
            subtitle = s.authCodeHint(pendingEmail_);
            break;
        case AuthMode::recover:
            subtitle = s.get(QStringLiteral("auth_recover_hint"));
            break;
        case AuthMode::resetPassword:
            subtitle = s.get(QStringLiteral("auth_reset_hint"));
            break;
        default:
            subtitle = s.get(QStringLiteral("auth_purpose"));
            break;
        }
        G1Heading::Options heading;
        heading.titleKey = QStringLiteral("auth_title");
        heading.top = new BrandMark;
        heading.lines = {subtitle};
        auto* head = new G1Heading(modeTitle(s), heading, content_);
        if (!head->lines().isEmpty())
            head->lines().first()->setObjectName(QStringLiteral("auth_subtitle"));
        layout->addWidget(head);
    }

    QWidget* body = nullptr;
    switch (mode_) {
    case AuthMode::login:
        body = loginForm(s);
        break;
    case AuthMode::register_:
        body = registerForm(s);
        break;
    case AuthMode::verifyCode:
        body = verifyForm(s);
        break;
    case AuthMode::verified: {
        const std::optional<int>& bonus = account_.verifyBonusDays();
        body = successView(s, bonus ? std::optional(s.authVerifyBonus(*bonus)) : std::nullopt, kVerifiedGlyph,
                           s.get(QStringLiteral("auth_verified_sub")));
        break;
    }
    case AuthMode::recover:
        body = recoverForm(s);
        break;
    case AuthMode::resetPassword:
        body = resetForm(s);
        break;
    case AuthMode::resetDone:
        body = successView(s, std::nullopt, kKeyGlyph, s.get(QStringLiteral("auth_reset_done_sub")));
        break;
    }
    layout->addWidget(body);
    columnLayout_->addWidget(content_);
    content_->show();
}

// ---- parts ------------------------------------------------------------------------------------

QWidget* AuthScreen::labeled(QString label, QWidget* field)
{
    field->show();
    return new LabeledField(std::move(label), field);
}

QWidget* AuthScreen::emailField(const Strings& s)
{
    emailInput_->setDecoration(g3Field(this));
    return labeled(s.get(QStringLiteral("auth_email")), emailInput_);
}

QWidget* AuthScreen::passwordField(const Strings& s, QString label, std::function<void()> action,
                                   std::optional<QString> note)
{
    Q_UNUSED(s);
    G3FieldOptions options;
    options.helper = std::move(note);
    passwordInput_->setDecoration(g3Field(this, options));
    passwordAction_ = std::move(action);
    return labeled(std::move(label), passwordInput_);
}

QWidget* AuthScreen::codeField(const Strings& s, std::function<void()> submit)
{
    G1CodeBoxes::Options options;
    options.strings = s;
    options.enabled = !account_.authBusy();
    if (submit) {
        options.onChanged = [submit](const QString& text) {
            if (text.size() == 6)
                submit();
        };
        options.onSubmitted = [submit](const QString&) { submit(); };
    }
    codeInput_->show();
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(new G1CodeBoxes(codeInput_, std::move(options)));
    row->addStretch();
    return holder;
}

QWidget* AuthScreen::inviteField(const Strings& s)
{
    G3FieldOptions options;
    options.helper = s.get(QStringLiteral("auth_invite_hint"));
    options.error = inviteError_;
    FieldDecoration decoration = g3Field(this, options);
    decoration.helperMaxLines = 4;
    decoration.errorMaxLines = 3;
    inviteInput_->setDecoration(decoration);
    return labeled(s.get(QStringLiteral("auth_invite_label")), inviteInput_);
}

QWidget* AuthScreen::hint(QString text)
{
    const AppThemeData& theme = AppTheme::of(this);
    auto* label = new TextLabel(std::move(text), theme.text.bodySmall);
    label->setObjectName(QStringLiteral("auth_hint"));
    return label;
}

QWidget* AuthScreen::errorLine()
{
    const std::optional<QString> text = localError_ ? localError_ : flowError();
    auto* line = new QWidget;
    auto* layout = new QVBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    double target = 8;
    if (text) {
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle style = theme.text.bodySmall;
        style.color = theme.scheme.error;
        auto* label = new TextLabel(*text, style);
        label->setObjectName(QStringLiteral("auth_error"));
        layout->addWidget(label);
        target = label->heightForWidth(ipx(this, 400)) / std::max(px(this, 1), 0.01);
    }
    if (target != errorTo_) {
        errorFrom_ = errorTo_;
        errorTo_ = target;
        errorHeight_->start();
    }
    auto* animated = new ErrorLine(errorHeight_, errorFrom_, errorTo_);
    auto* frame = new QVBoxLayout(animated);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(line);
    return animated;
}

QWidget* AuthScreen::submitButton(QString label, std::function<void()> action, QString key)
{
    auto* button = new G1PrimaryButton(std::move(label), std::move(action), 400);
    if (!key.isEmpty())
        button->setObjectName(key);
    if (account_.authBusy())
        button->setBusy(true);
    return button;
}

QWidget* AuthScreen::resendControl(const Strings& s, bool filled)
{
    const bool busy = account_.authBusy();
    const bool canResend = !rememberedPassword_.isEmpty();
    QString label;
    std::function<void()> action;
    if (canResend) {
        label = s.get(QStringLiteral("auth_resend"));
        if (resendLeft_ >= 1)
            label += QStringLiteral(" (%1)").arg(resendLeft_);
        if (!busy && resendLeft_ == 0)
            action = [this] { start(resendCode(), "auth resend"); };
    } else {
        label = s.get(QStringLiteral("auth_change_email"));
        if (!busy)
            action = [this] { switchMode(AuthMode::register_); };
    }
    KitButton* button = filled ? static_cast<KitButton*>(new G1PrimaryButton(label, std::move(action), 400))
                               : static_cast<KitButton*>(new G1QuietButton(label, std::move(action)));
    button->setObjectName(canResend ? QStringLiteral("auth_resend") : QStringLiteral("auth_change_email"));
    return button;
}

QWidget* AuthScreen::loginForm(const Strings& s)
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(emailField(s));
    layout->addWidget(passwordField(s, s.get(QStringLiteral("auth_password")),
                                    [this] { start(submitLogin(), "auth login"); }));
    layout->addWidget(errorLine());
    layout->addWidget(submitButton(s.get(QStringLiteral("auth_sign_in")),
                                   [this] { start(submitLogin(), "auth login"); }, QStringLiteral("auth_submit")));
    auto* toRegister = new G1QuietButton(s.get(QStringLiteral("auth_no_account")),
                                         [this] { switchMode(AuthMode::register_); });
    toRegister->setObjectName(QStringLiteral("auth_to_register"));
    auto* forgot = new G1QuietButton(s.get(QStringLiteral("auth_forgot")), [this] { switchMode(AuthMode::recover); });
    forgot->setObjectName(QStringLiteral("auth_forgot"));
    layout->addWidget(new G1LinksRow({toRegister, forgot}));
    return form;
}

QWidget* AuthScreen::registerForm(const Strings& s)
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(emailField(s));
    layout->addWidget(passwordField(s, s.get(QStringLiteral("auth_password")),
                                    [this] { start(submitRegister(), "auth register"); },
                                    s.get(QStringLiteral("auth_password_rule"))));
    if (inviteOpen_ || !inviteInput_->edit()->text().isEmpty()) {
        layout->addWidget(inviteField(s));
    } else {
        auto* toggle = new G1QuietButton(g1s(s, QStringLiteral("g1_invite_toggle")), [this] {
            inviteOpen_ = true;
            requestModel();
        });
        toggle->setGlyph(kTicketGlyph, 16);
        toggle->setObjectName(QStringLiteral("g1_invite_toggle"));
        layout->addWidget(toggle, 0, Qt::AlignLeft);
    }
    layout->addWidget(errorLine());
    if (flowError() && account_.newAccountErrorWantsSupport()) {
        auto* writeUsButton = new G1QuietButton(s.get(QStringLiteral("plan_block_support")), [this] { writeUs(); });
        writeUsButton->setObjectName(QStringLiteral("auth_new_account_write_us"));
        layout->addWidget(writeUsButton, 0, Qt::AlignLeft);
    }
    if (flowError() && account_.newAccountErrorOffersSignIn()) {
        auto* row = new QWidget;
        auto* buttons = new QHBoxLayout(row);
        buttons->setContentsMargins(0, 0, 0, 0);
        auto* signIn = new G1QuietButton(s.get(QStringLiteral("auth_sign_in")), [this] { switchMode(AuthMode::login); });
        signIn->setObjectName(QStringLiteral("auth_own_email_sign_in"));
        auto* recover =
            new G1QuietButton(s.get(QStringLiteral("auth_forgot")), [this] { switchMode(AuthMode::recover); });
        recover->setObjectName(QStringLiteral("auth_own_email_recover"));
        buttons->addWidget(signIn);
        buttons->addWidget(recover);
        buttons->addStretch();
        layout->addWidget(row);
    }
    layout->addWidget(submitButton(s.get(QStringLiteral("auth_create")),
                                   [this] { start(submitRegister(), "auth register"); },
                                   QStringLiteral("auth_submit")));
    auto* haveAccount =
        new G1QuietButton(s.get(QStringLiteral("auth_have_account")), [this] { switchMode(AuthMode::login); });
    haveAccount->setObjectName(QStringLiteral("auth_have_account"));
    layout->addWidget(haveAccount, 0, Qt::AlignHCenter);
    return form;
}

QWidget* AuthScreen::verifyForm(const Strings& s)
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(codeField(s, [this] { start(submitVerify(), "auth verify"); }));
    layout->addWidget(errorLine());
    if (!account_.authCodeBurned()) {
        layout->addWidget(submitButton(s.get(QStringLiteral("auth_verify")),
                                       [this] { start(submitVerify(), "auth verify"); },
                                       QStringLiteral("auth_verify")));
        layout->addWidget(resendControl(s, false), 0, Qt::AlignHCenter);
    } else {
        layout->addWidget(resendControl(s, true));
        std::function<void()> verify;
        if (!account_.authBusy())
            verify = [this] { start(submitVerify(), "auth verify"); };
        auto* button = new G1QuietButton(s.get(QStringLiteral("auth_verify")), std::move(verify));
        button->setObjectName(QStringLiteral("auth_verify"));
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    return form;
}

QWidget* AuthScreen::recoverForm(const Strings& s)
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(emailField(s));
    layout->addWidget(errorLine());
    layout->addWidget(submitButton(s.get(QStringLiteral("auth_recover_send")),
                                   [this] { start(submitRecover(), "auth recover"); }, QStringLiteral("auth_submit")));
    auto* back =
        new G1QuietButton(s.get(QStringLiteral("auth_back_to_signin")), [this] { switchMode(AuthMode::login); });
    back->setObjectName(QStringLiteral("auth_back_to_signin"));
    layout->addWidget(back, 0, Qt::AlignHCenter);
    return form;
}

QWidget* AuthScreen::resetForm(const Strings& s)
{
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(hint(s.get(QStringLiteral("auth_recover_sent")) + QLatin1Char('\n') +
                           s.authCodeHint(emailInput_->edit()->text().trimmed())));
    layout->addWidget(codeField(s, nullptr));
    layout->addWidget(passwordField(s, s.get(QStringLiteral("auth_new_password")),
                                    [this] { start(submitReset(), "auth reset"); },
                                    s.get(QStringLiteral("auth_password_rule"))));
    layout->addWidget(errorLine());
    layout->addWidget(submitButton(s.get(QStringLiteral("auth_reset_apply")),
                                   [this] { start(submitReset(), "auth reset"); }, QStringLiteral("auth_submit")));
    // A code that has expired is replaced from here, as its error asks.
    QString label = s.get(QStringLiteral("auth_resend"));
    if (resendLeft_ >= 1)
        label += QStringLiteral(" (%1)").arg(resendLeft_);
    std::function<void()> resend;
    if (!account_.authBusy() && resendLeft_ == 0)
        resend = [this] { start(resendResetCode(), "auth reset resend"); };
    auto* again = new G1QuietButton(label, std::move(resend));
    again->setObjectName(QStringLiteral("auth_reset_resend"));
    layout->addWidget(again, 0, Qt::AlignHCenter);
    return form;
}

QWidget* AuthScreen::successView(const Strings& s, std::optional<QString> bonus, char16_t glyph, QString sub)
{
    const AppThemeData& theme = AppTheme::of(this);
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(this, 12));
    layout->addWidget(new KitGlyph(glyph, 56, theme.scheme.primary), 0, Qt::AlignHCenter);
    if (bonus) {
        TextStyle style = theme.text.titleMedium;
        style.weight = 700;
        style.color = theme.scheme.primary;
        auto* label = new TextLabel(*bonus, style);
        label->setObjectName(QStringLiteral("auth_bonus"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        layout->addWidget(label);
    }
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);
    auto* subLabel = new TextLabel(std::move(sub), small);
    subLabel->setObjectName(QStringLiteral("auth_success_sub"));
    subLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(subLabel);
    auto* done = new G1PrimaryButton(s.get(QStringLiteral("auth_done")), [this] { closePage(); }, 400);
    done->setObjectName(QStringLiteral("auth_done"));
    layout->addWidget(done);
    return view;
}

// ---- checks ---------------------------------------------------------------------------------

bool AuthScreen::validEmail()
{
    const Strings s(settings_.language());
    switch (checkEmail(emailInput_->edit()->text())) {
    case EmailProblem::none:
        return true;
    case EmailProblem::empty:
        localError_ = s.get(QStringLiteral("auth_err_email_empty"));
        break;
    case EmailProblem::space:
        localError_ = s.get(QStringLiteral("auth_err_email_space"));
        break;
    case EmailProblem::notAscii:
        localError_ = s.get(QStringLiteral("auth_err_email_not_ascii"));
        break;
    case EmailProblem::shape:
        localError_ = s.get(QStringLiteral("auth_err_email_shape"));
        break;
    }
    requestModel();
    return false;
}

bool AuthScreen::validPassword()
{
    if (passwordInput_->edit()->text().size() >= 8)
        return true;
    localError_ = Strings(settings_.language()).get(QStringLiteral("auth_err_weak_password"));
    requestModel();
    return false;
}

bool AuthScreen::validCode()
{
    if (!codeInput_->text().trimmed().isEmpty())
        return true;
    localError_ = Strings(settings_.language()).get(QStringLiteral("auth_err_bad_code"));
    requestModel();
    return false;
}

// ---- flows ----------------------------------------------------------------------------------

void AuthScreen::start(QCoro::Task<> task, const char* what)
{
    startDetached(std::move(task), screen_.logSink(), QString::fromLatin1(what));
}

QCoro::Task<> AuthScreen::submitLogin()
{
    if (!validEmail())
        co_return;
    if (passwordInput_->edit()->text().isEmpty()) {
        localError_ = Strings(settings_.language()).get(QStringLiteral("auth_err_empty_password"));
        requestModel();
        co_return;
    }
    localError_.reset();
    requestModel();
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    const QString email = emailInput_->edit()->text();
    QCoro::Task<bool> asking = confirmLeavePaidAccount(this, controller_, email, QStringLiteral("login"));
    const bool go = co_await std::move(asking);
    if (!go || !self)
        co_return;
    const QString typedEmail = emailInput_->edit()->text();
    const QString password = passwordInput_->edit()->text();
    flowMode_ = mode_;
    QCoro::Task<bool> signingIn = account->loginWithEmail(typedEmail, password);
    const bool ok = co_await std::move(signingIn);
    if (ok && self)
        self->closePage();
}

QCoro::Task<> AuthScreen::submitRegister()
{
    const InviteCodeInput invite = InviteCodeInput::parse(inviteInput_->edit()->text());
    const bool inviteInvalid = !invite.empty && !invite.isValid();
    if (inviteInvalid)
        inviteError_ = Strings(settings_.language()).get(QStringLiteral("auth_invite_invalid"));
    else
        inviteError_.reset();
    requestModel();
    if (!validEmail() || !validPassword() || inviteInvalid)
        co_return;
    localError_.reset();
    if (invite.code && inviteInput_->edit()->text() != *invite.code)
        inviteInput_->edit()->setText(*invite.code);
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    const QString email = emailInput_->edit()->text().trimmed();
    const QString password = passwordInput_->edit()->text();
    const std::optional<QString> code = invite.code;
    flowMode_ = mode_;
    QCoro::Task<bool> registering = account->registerEmail(email, password, code);
    const bool ok = co_await std::move(registering);
    if (!ok || !self)
        co_return;
    pendingEmail_ = email;
    rememberedPassword_ = password;
    rememberedInvite_ = code;
    switchMode(AuthMode::verifyCode);
}

QCoro::Task<> AuthScreen::submitVerify()
{
    if (!validCode() || sentCode_ == codeInput_->text())
        co_return;
    localError_.reset();
    requestModel();
    QPointer<MessageHost> messenger(MessageHost::of(this));
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    QuestsFacade* quests = &quests_;
    SettingsFacade* settings = &settings_;
    const QString code = codeInput_->text();
    sentCode_ = code;
    updateVerifyButton();
    flowMode_ = mode_;
    QCoro::Task<bool> verifying = account->verifyEmailCode(code);
    const bool ok = co_await std::move(verifying);
    if (!ok)
        co_return;
    if (self)
        self->switchMode(AuthMode::verified);
    QCoro::Task<> claiming = claimInvite(quests, settings, messenger);
    co_await std::move(claiming);
}

QCoro::Task<> AuthScreen::claimInvite(QuestsFacade* quests, SettingsFacade* settings, QPointer<MessageHost> messenger)
{
    QCoro::Task<std::optional<ReferralClaimResult>> claiming = quests->claimPendingInvite();
    const std::optional<ReferralClaimResult> result = co_await std::move(claiming);
    if (!result || !messenger)
        co_return;
    const Strings s(settings->language());
    const bool succeeded = !result->error && !result->unavailable;
    const QString title = s.get(QStringLiteral("auth_invite_result"));
    const QString text = referralClaimText(s, *result, true, quests->friendsTabTitle());
    SnackBar bar;
    bar.key = QStringLiteral("auth_invite_result");
    bar.title = title;
    bar.titleKey = QStringLiteral("auth_invite_result_title");
    bar.text = text;
    bar.textKey = QStringLiteral("auth_invite_result_text");
    bar.duration = succeeded ? kClaimShownOk : kClaimShownOther;
    showSnackBar(qobject_cast<QWidget*>(messenger->parent()), std::move(bar));
}

QCoro::Task<> AuthScreen::submitRecover()
{
    if (!validEmail())
        co_return;
    localError_.reset();
    requestModel();
    // Held in a std::function: a lambda's type has no linkage, and the frame keeps it across the wait.
    std::function<void(AuthScreen&)> sent = [](AuthScreen& screen) { screen.switchMode(AuthMode::resetPassword); };
    co_await sendRecoveryMail(std::move(sent));
}

QCoro::Task<> AuthScreen::submitReset()
{
    if (!validCode() || !validPassword())
        co_return;
    localError_.reset();
    requestModel();
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    const QString email = emailInput_->edit()->text();
    QCoro::Task<bool> asking = confirmLeavePaidAccount(this, controller_, email, QStringLiteral("reset"));
    const bool go = co_await std::move(asking);
    if (!go || !self)
        co_return;
    const QString code = codeInput_->text();
    const QString password = passwordInput_->edit()->text();
    flowMode_ = mode_;
    QCoro::Task<bool> resetting = account->resetPassword(code, password);
    const bool ok = co_await std::move(resetting);
    if (ok && self)
        self->switchMode(AuthMode::resetDone);
}

QCoro::Task<> AuthScreen::resendCode()
{
    if (resendLeft_ >= 1)
        co_return;
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    const QString email = pendingEmail_;
    const QString password = rememberedPassword_;
    const std::optional<QString> invite = rememberedInvite_;
    flowMode_ = mode_;
    QCoro::Task<bool> registering = account->registerEmail(email, password, invite);
    const bool ok = co_await std::move(registering);
    if (ok && self)
        self->codeResent();
}

QCoro::Task<> AuthScreen::resendResetCode()
{
    if (resendLeft_ >= 1)
        co_return;
    std::function<void(AuthScreen&)> sent = [](AuthScreen& screen) { screen.codeResent(); };
    co_await sendRecoveryMail(std::move(sent));
}

QCoro::Task<> AuthScreen::sendRecoveryMail(std::function<void(AuthScreen&)> sent)
{
    QPointer<AuthScreen> self(this);
    AccountFacade* account = &account_;
    const QString email = emailInput_->edit()->text();
    flowMode_ = mode_;
    QCoro::Task<bool> recovering = account->recoverPassword(email);
    const bool ok = co_await std::move(recovering);
    if (ok && self)
        sent(*self);
}

void AuthScreen::codeResent()
{
    codeInput_->clear();
    localError_.reset();
    resendLeft_ = kResendSeconds;
    SnackBar bar;
    bar.key = QStringLiteral("auth_code_resent");
    bar.textKey = QStringLiteral("auth_code_resent_text");
    bar.text = Strings(settings_.language()).get(QStringLiteral("auth_code_resent"));
    showSnackBar(this, std::move(bar));
    resendTimer_.reset();
    resendTimer_ = env_.timers(std::chrono::seconds(1), [this] { tickResend(); });
    requestModel();
}

void AuthScreen::tickResend()
{
    resendLeft_ = std::max(resendLeft_ - 1, 0);
    if (resendLeft_ > 0)
        resendTimer_ = env_.timers(std::chrono::seconds(1), [this] { tickResend(); });
    else
        resendTimer_.reset();
    requestModel();
}

void AuthScreen::switchMode(AuthMode mode)
{
    mode_ = mode;
    localError_.reset();
    flowMode_.reset();
    showPassword_ = false;
    codeInput_->clear();
    if (mode == AuthMode::login || mode == AuthMode::register_ || mode == AuthMode::resetPassword)
        passwordInput_->edit()->clear();
    requestModel();
}

std::optional<QString> AuthScreen::flowError() const
{
    if (flowMode_ != mode_)
        return std::nullopt;
    return account_.authError();
}

void AuthScreen::writeUs()
{
    if (RouteStack* stack = routeStackOf(this))
        stack->popToFirst();
    signals_.requestSupportTab();
}

void AuthScreen::closePage()
{
    if (RouteStack* stack = routeStackOf(this); stack && stack->indexOf(this) > 0) {
        while (stack->depth() > 1 && stack->indexOf(this) >= 0)
            stack->pop();
        return;
    }
    close();
}
