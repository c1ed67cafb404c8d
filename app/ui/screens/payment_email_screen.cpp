#include "ui/screens/payment_email_screen.h"
#include "ui/widgets/page_background.h"

#include "core/email_gate.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/screens/auth_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/window_scrim.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_accessible.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopedValueRollback>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

inline namespace screens_payment_email_screen {

constexpr Millis kCreatedShown{5000};
constexpr Millis kCreatedNoMailShown{10000};
constexpr int kPadding = 24;

// The route stack a page pushed from `context` goes to: the nearest one
// around it, else the one of the window a dialog belongs to.
RouteStack* routeStackFor(QWidget* context)
{
    QWidget* top = nullptr;
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w))
            return stack;
        top = w;
    }
    return top ? top->findChild<RouteStack*>() : nullptr;
}

QString problemKey(EmailProblem problem)
{
    switch (problem) {
    case EmailProblem::empty:
        return QStringLiteral("pay_email_required");
    case EmailProblem::space:
        return QStringLiteral("auth_err_email_space");
    case EmailProblem::notAscii:
        return QStringLiteral("auth_err_email_not_ascii");
    case EmailProblem::shape:
        return QStringLiteral("auth_err_email_shape");
    case EmailProblem::none:
        break;
    }
    return {};
}

KitButton* textButton(const QString& key, std::function<void()> action)
{
    auto* button = new KitButton(KitButtonKind::text, QString(), std::move(action));
    if (!key.isEmpty())
        button->setObjectName(key);
    return button;
}

// Waits until `page` is gone.
QCoro::Task<> untilGone(QPointer<QWidget> page)
{
    if (!page)
        co_return;
    auto gone = std::make_shared<OneShotSignal>();
    QObject::connect(page, &QObject::destroyed, gone.get(), [gone] { gone->fire(); });
    co_await gone->wait();
}

}  // namespace screens_payment_email_screen

// ---- the animated box --------------------------------------------------------------------------

AnimatedHeightBox::AnimatedHeightBox(QWidget* content, Millis duration, QWidget* parent)
    : QWidget(parent), content_(content), run_(new AnimationValue(duration, QEasingCurve::OutCubic, false, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_, 0, Qt::AlignTop);
    content_->installEventFilter(this);
    to_ = from_ = contentHeight();
    setFixedHeight(to_);
    connect(run_, &AnimationValue::valueChanged, this,
            [this](double v) { setFixedHeight(int(from_ + (to_ - from_) * v)); });
    connect(run_, &AnimationValue::finished, this, [this] { setFixedHeight(to_); });
}

int AnimatedHeightBox::contentHeight() const
{
    // Text that wraps is as high as the width it gets makes it: a long title
    // takes a second line once the content is held to the dialog's width, and
    // its natural (one-line) height would cut that line off.
    const int width = content_->minimumWidth() == content_->maximumWidth() ? content_->maximumWidth()
                                                                            : content_->width();
    if (content_->hasHeightForWidth() && width > 0)
        return std::max(content_->heightForWidth(width), content_->minimumSizeHint().height());
    return content_->sizeHint().height();
}

void AnimatedHeightBox::follow()
{
    const int target = contentHeight();
    if (target == to_)
        return;
    from_ = height();
    to_ = target;
    run_->start();
}

void AnimatedHeightBox::snap()
{
    run_->stop();
    from_ = to_ = contentHeight();
    setFixedHeight(to_);
}

bool AnimatedHeightBox::eventFilter(QObject* watched, QEvent* event)
{
    // A new width can change the height of wrapped text as much as new content.
    if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        follow();
    return QWidget::eventFilter(watched, event);
}

// ---- the panel ---------------------------------------------------------------------------------

PaymentEmailPanel::PaymentEmailPanel(AppController& controller, Options options, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      options_(std::move(options))
{
    setObjectName(QStringLiteral("PaymentEmailPanel"));
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle muted = theme.text.bodyMedium;
    muted.color = DesignVariants::muted(theme);
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);
    TextStyle titleStyle = options_.layout == PaymentEmailLayout::route ? theme.text.headlineSmall : theme.text.titleLarge;
    titleStyle.weight = 600;
    const Qt::Alignment align = options_.layout == PaymentEmailLayout::route ? Qt::AlignHCenter : Qt::AlignLeft;

    title_ = new TextLabel(QString(), titleStyle);
    title_->setObjectName(QStringLiteral("pay_email_title"));
    title_->setAlignment(align);
    if (options_.onClose) {
        close_ = textButton(QStringLiteral("pay_email_close"), [this] {
            if (options_.onClose && !account_.authBusy())
                options_.onClose();
        });
        close_->setGlyph(Lucide::x);
    }
    summary_ = new TextLabel(options_.summary.value_or(QString()), muted);
    summary_->setObjectName(QStringLiteral("pay_email_summary"));
    summary_->setAlignment(align);
    passwordSub_ = new TextLabel(QString(), muted);
    passwordSub_->setAlignment(align);

    emailLabel_ = new TextLabel(QString(), theme.text.labelLarge);
    emailField_ = new KitTextField(g3Field(this), this);
    QLineEdit* email = emailField_->edit();
    email->setObjectName(QStringLiteral("pay_email_field"));
    email->setMaxLength(254);
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    connect(email, &QLineEdit::returnPressed, this, [this] { submit(); });
    hint_ = new TextLabel(QString(), small);
    hint_->setAlignment(align);

    passwordLabel_ = new TextLabel(QString(), theme.text.labelLarge);
    passwordField_ = new KitTextField(g3Field(this), this);
    QLineEdit* password = passwordField_->edit();
    password->setObjectName(QStringLiteral("pay_email_password"));
    password->setMaxLength(128);
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                  Qt::ImhSensitiveData);
    eye_ = new QAction(password);
    eye_->setObjectName(QStringLiteral("pay_email_password_toggle"));
    password->addAction(eye_, QLineEdit::TrailingPosition);
    // The eye is a Tab stop of its own, named by what it does now.
    if (auto* eyeButton = password->findChildren<QToolButton*>().value(0))
        makeKitControl(eyeButton, {.name = [this] { return eye_->toolTip(); }, .ringRadius = FocusRing::kCircle});
    connect(eye_, &QAction::triggered, this, [this] {
        showPassword_ = !showPassword_;
        applyModel();
    });
    connect(password, &QLineEdit::returnPressed, this, [this] { submit(); });

    messageHolder_ = new QWidget;
    messageLayout_ = new QVBoxLayout(messageHolder_);
    messageLayout_->setContentsMargins(0, 0, 0, 0);
    messageLayout_->setSpacing(4);
    messageSlot_ = new AnimatedHeightBox(messageHolder_, options_.slotResize);
    messageSlot_->setObjectName(QStringLiteral("pay_email_message_slot"));

    submit_ = new G1PrimaryButton(QString(), [this] { submit(); }, 10000);
    submit_->setObjectName(QStringLiteral("pay_email_submit"));
    takenSupport_ = textButton(QStringLiteral("pay_after_email_support"), [this] { writeUs(); });
    other_ = textButton(QStringLiteral("pay_email_other"), [this] { backToEmail(); });
    forgot_ = textButton(QStringLiteral("pay_email_forgot"), [this] { openRecover(); });
    signIn_ = textButton(QStringLiteral("pay_email_sign_in_link"), [this] { start(openLogin(), "pay email sign-in"); });
    later_ = textButton(QStringLiteral("pay_after_email_later"), [this] {
        if (options_.onLater)
            options_.onLater();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    if (close_) {
        // The × stands centred on the title's first line: the button is taller
        // than that line and centres its glyph, so whichever of the two is
        // lower gets half the difference above it. A title that wraps keeps
        // its further lines under the first.
        const double lift = (close_->sizeHint().height() - title_->lineHeight()) / 2;
        auto* titleColumn = new QVBoxLayout;
        titleColumn->setContentsMargins(0, std::max(0, int(std::lround(lift))), 0, 0);
        titleColumn->addWidget(title_);
        titleRow->addLayout(titleColumn, 1);
        auto* closeColumn = new QVBoxLayout;
        closeColumn->setContentsMargins(0, std::max(0, int(std::lround(-lift))), 0, 0);
        closeColumn->addWidget(close_);
        closeColumn->addStretch(1);
        titleRow->addLayout(closeColumn);
    } else {
        titleRow->addWidget(title_, 1);
    }
    layout->addLayout(titleRow);
    for (QWidget* w : {static_cast<QWidget*>(summary_), static_cast<QWidget*>(passwordSub_),
                       static_cast<QWidget*>(emailLabel_), static_cast<QWidget*>(emailField_),
                       static_cast<QWidget*>(hint_), static_cast<QWidget*>(passwordLabel_),
                       static_cast<QWidget*>(passwordField_), static_cast<QWidget*>(messageSlot_),
                       static_cast<QWidget*>(submit_), static_cast<QWidget*>(takenSupport_),
                       static_cast<QWidget*>(other_), static_cast<QWidget*>(forgot_),
                       static_cast<QWidget*>(signIn_), static_cast<QWidget*>(later_)})
        layout->addWidget(w);

    if (const auto& known = account_.accountEmail(); known && !known->isEmpty())
        email->setText(*known);
    connectChanged(controller_, this, [this] { applyModel(); });
    noteFunnel(QStringLiteral("shown"));
    applyModel();
    QPointer<PaymentEmailPanel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->passwordStep_)
                self->emailField_->edit()->setFocus();
        },
        Qt::QueuedConnection);
}

PaymentEmailPanel::~PaymentEmailPanel()
{
    if (options_.trackFunnel && !finished_ && options_.layout != PaymentEmailLayout::afterPay)
        account_.noteEmailStep(QStringLiteral("back"));
}

void PaymentEmailPanel::applyModel()
{
    const Strings s(settings_.language());
    const bool busy = account_.authBusy();
    const bool afterPay = options_.layout == PaymentEmailLayout::afterPay;

    if (passwordStep_)
        title_->setText(s.get(QStringLiteral("pay_email_password_title")));
    else if (afterPay)
        title_->setText(s.get(QStringLiteral("pay_after_email_title")));
    else
        title_->setText(s.get(QStringLiteral("pay_email_title")));
    if (close_) {
        close_->setToolTip(s.get(QStringLiteral("pay_close")));
        close_->setEnabled(!busy);
    }
    summary_->setVisible(options_.summary.has_value() && !passwordStep_);
    passwordSub_->setText(s.get(QStringLiteral("pay_email_password_sub")));
    passwordSub_->setVisible(passwordStep_);
    emailLabel_->setText(s.get(QStringLiteral("auth_email")));
    // Each field speaks with the label above it.
    emailField_->edit()->setAccessibleName(emailLabel_->text());
    emailField_->edit()->setEnabled(!busy && !passwordStep_);
    hint_->setText(s.get(afterPay ? QStringLiteral("pay_after_email_sub") : QStringLiteral("pay_email_sub")));
    hint_->setVisible(!passwordStep_);
    passwordLabel_->setText(s.get(QStringLiteral("auth_password")));
    passwordField_->edit()->setAccessibleName(passwordLabel_->text());
    passwordLabel_->setVisible(passwordStep_);
    passwordField_->setVisible(passwordStep_);
    passwordField_->edit()->setEnabled(!busy);
    passwordField_->edit()->setEchoMode(showPassword_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setToolTip(s.get(showPassword_ ? QStringLiteral("auth_password_hide") : QStringLiteral("auth_password_show")));

    // The message slot is drawn again only when what it says changed.
    const std::optional<QString> shownError = error_ ? error_ : account_.authError();
    const QString signature = QStringList{shownError.value_or(QStringLiteral("\x1f")),
                                          suggestion_.value_or(QStringLiteral("\x1f")),
                                          QString::number(!error_ && account_.newAccountErrorWantsSupport()),
                                          QString::number(busy), QString::number(int(s.language))}
                                  .join(QLatin1Char('\x1e'));
    if (signature != messageShown_) {
        messageShown_ = signature;
        while (QLayoutItem* item = messageLayout_->takeAt(0)) {
            // The old message may hold the button being pressed right now: it goes later.
            if (QWidget* old = item->widget()) {
                old->hide();
                old->setParent(nullptr);
                old->deleteLater();
            }
            delete item;
        }
        if (QWidget* message = buildMessage(s, busy))
            messageLayout_->addWidget(message);
        messageHolder_->adjustSize();
        messageSlot_->follow();
    }

    QString label;
    if (passwordStep_)
        label = s.get(QStringLiteral("pay_email_sign_in"));
    else if (afterPay)
        label = s.get(QStringLiteral("pay_after_email_save"));
    else if (!options_.priceLabel)
        label = s.get(QStringLiteral("pay_email_continue"));
    else
        label = s.fill(QStringLiteral("pay_email_continue_price"), QStringLiteral("p"), *options_.priceLabel);
    submit_->setLabel(label);
    submit_->setBusy(busy);
    submit_->setEnabled(!busy);

    takenSupport_->setLabel(s.get(QStringLiteral("pay_after_email_support")));
    takenSupport_->setVisible(taken_);
    other_->setLabel(s.get(QStringLiteral("pay_email_other")));
    other_->setVisible(passwordStep_);
    forgot_->setLabel(s.get(QStringLiteral("auth_forgot")));
    forgot_->setVisible(passwordStep_);
    signIn_->setLabel(s.get(QStringLiteral("home_have_account")));
    signIn_->setVisible(!passwordStep_ && !afterPay);
    later_->setLabel(s.get(QStringLiteral("pv_not_now")));
    later_->setVisible(laterOffered());
    for (KitButton* button : {takenSupport_, other_, forgot_, signIn_, later_})
        button->setEnabled(!busy);
    emit rebuilt();
}

QWidget* PaymentEmailPanel::buildMessage(const Strings& s, bool busy)
{
    const std::optional<QString> shownError = error_ ? error_ : account_.authError();
    if (!shownError && !suggestion_)
        return nullptr;
    const AppThemeData& theme = AppTheme::of(this);
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (shownError) {
        TextStyle style = theme.text.bodySmall;
        style.color = theme.scheme.error;
        auto* label = new TextLabel(*shownError, style);
        label->setObjectName(QStringLiteral("pay_email_error"));
        layout->addWidget(label);
    }
    if (!error_ && account_.newAccountErrorWantsSupport()) {
        auto* writeUsButton = textButton(QStringLiteral("pay_email_new_account_write_us"),
                                         busy ? std::function<void()>() : std::function<void()>([this] { writeUs(); }));
        writeUsButton->setLabel(s.get(QStringLiteral("plan_block_support")));
        layout->addWidget(writeUsButton, 0, Qt::AlignLeft);
    }
    if (suggestion_) {
        const QString domain = *suggestion_;
        auto* fix = textButton(QStringLiteral("pay_email_suggestion"),
                               busy ? std::function<void()>()
                                    : std::function<void()>([this, domain] { applySuggestion(domain); }));
        fix->setLabel(s.fill(QStringLiteral("pay_email_did_you_mean"), QStringLiteral("domain"), domain));
        layout->addWidget(fix, 0, Qt::AlignLeft);
    }
    return box;
}

void PaymentEmailPanel::submit()
{
    start(runSubmit(), "pay email submit");
}

void PaymentEmailPanel::start(QCoro::Task<> task, const char* what)
{
    startDetached(std::move(task), screen_.logSink(), QString::fromLatin1(what));
}

QString PaymentEmailPanel::typedEmail() const
{
    return normalizeEmail(emailField_->edit()->text());
}

bool PaymentEmailPanel::validEmail()
{
    const EmailProblem problem = checkEmail(emailField_->edit()->text());
    if (problem == EmailProblem::none)
        return true;
    error_ = Strings(settings_.language()).get(problemKey(problem));
    applyModel();
    return false;
}

QCoro::Task<> PaymentEmailPanel::runSubmit()
{
    if (account_.authBusy())
        co_return;
    if (passwordStep_) {
        co_await submitPassword();
        co_return;
    }
    if (!validEmail())
        co_return;
    error_.reset();
    suggestion_.reset();
    taken_ = false;
    applyModel();
    QPointer<PaymentEmailPanel> self(this);
    AccountFacade* account = &account_;
    const QString email = typedEmail();
    const std::optional<EmailCheckResult> checked = co_await account->checkPaymentEmail(email);
    if (!self)
        co_return;
    if (!checked) {
        backendFailed_ = true;
        applyModel();
        co_return;
    }
    if (!checked->deliverable) {
        error_ = Strings(settings_.language()).get(QStringLiteral("pay_email_undeliverable"));
        suggestion_ = checked->suggestion;
        applyModel();
        co_return;
    }
    if (checked->mine) {
        finish(PaymentEmailResult{email, false, true}, QStringLiteral("own"));
        co_return;
    }
    if (checked->exists && options_.layout == PaymentEmailLayout::afterPay) {
        noteFunnel(QStringLiteral("taken"));
        taken_ = true;
        error_ = Strings(settings_.language()).get(QStringLiteral("pay_after_email_taken"));
        applyModel();
        co_return;
    }
    if (checked->exists) {
        passwordStep_ = true;
        error_.reset();
        applyModel();
        passwordField_->edit()->setFocus();
        co_return;
    }
    const std::optional<bool> mailSent = co_await account->claimPaymentEmail(email);
    if (!self)
        co_return;
    if (!mailSent) {
        backendFailed_ = true;
        applyModel();
        co_return;
    }
    finish(PaymentEmailResult{email, true, *mailSent}, QStringLiteral("new"));
}

QCoro::Task<> PaymentEmailPanel::submitPassword()
{
    const QString password = passwordField_->edit()->text();
    if (password.isEmpty()) {
        error_ = Strings(settings_.language()).get(QStringLiteral("auth_err_empty_password"));
        applyModel();
        co_return;
    }
    error_.reset();
    applyModel();
    QPointer<PaymentEmailPanel> self(this);
    AppController* controller = &controller_;
    AccountFacade* account = &account_;
    const QString email = typedEmail();
    const bool leave = co_await confirmLeavePaidAccount(this, *controller, email, QStringLiteral("pay_login"));
    if (!self || !leave)
        co_return;
    const bool signedIn = co_await account->loginWithEmail(email, password);
    if (!self || !signedIn)
        co_return;
    finish(PaymentEmailResult{email, false, true}, QStringLiteral("foreign"));
}

QCoro::Task<> PaymentEmailPanel::openLogin()
{
    RouteStack* stack = routeStackFor(this);
    if (!stack)
        co_return;
    QPointer<PaymentEmailPanel> self(this);
    AppController* controller = &controller_;
    AccountFacade* account = &account_;
    const std::optional<QString> tokenBefore = account->clientToken();
    const std::optional<QString> emailBefore = account->accountEmail();
    QPointer<QWidget> dialog = qobject_cast<QDialog*>(window());
    // A dialog would cover the sign-in page: it steps aside until the page is closed.
    if (dialog)
        dialog->hide();
    auto* page = new AuthScreen(*controller, AuthEntry::login, typedEmail());
    stack->push(page);
    co_await untilGone(page);
    if (dialog)
        dialog->show();
    if (!self)
        co_return;
    const std::optional<QString>& token = account->clientToken();
    const std::optional<QString>& email = account->accountEmail();
    if (token && email && !email->isEmpty() && (token != tokenBefore || email != emailBefore))
        finish(PaymentEmailResult{*email, false, true}, QStringLiteral("foreign"));
}

void PaymentEmailPanel::openRecover()
{
    if (RouteStack* stack = routeStackFor(this))
        stack->push(new AuthScreen(controller_, AuthEntry::recover, typedEmail()));
}

void PaymentEmailPanel::writeUs()
{
    if (options_.layout == PaymentEmailLayout::afterPay)
        noteFunnel(QStringLiteral("support"));
    if (RouteStack* stack = routeStackFor(this))
        stack->popToFirst();
    signals_.requestSupportTab();
}

void PaymentEmailPanel::applySuggestion(const QString& domain)
{
    const QString typed = typedEmail();
    const qsizetype at = typed.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return;
    account_.noteEmailSuggestionApplied();
    emailField_->edit()->setText(typed.left(at) + QLatin1Char('@') + domain);
    suggestion_.reset();
    error_.reset();
    applyModel();
}

void PaymentEmailPanel::backToEmail()
{
    passwordStep_ = false;
    passwordField_->edit()->clear();
    error_.reset();
    applyModel();
}

void PaymentEmailPanel::finish(PaymentEmailResult result, const QString& word)
{
    if (!finished_) {
        finished_ = true;
        noteFunnel(word);
    }
    if (options_.onDone)
        options_.onDone(std::move(result));
}

void PaymentEmailPanel::noteFunnel(const QString& word)
{
    if (!options_.trackFunnel)
        return;
    if (options_.layout == PaymentEmailLayout::afterPay)
        account_.noteEmailAfterPay(word);
    else
        account_.noteEmailStep(word);
}

// ---- the dialog frame --------------------------------------------------------------------------

PaymentDialogFrame::PaymentDialogFrame(QWidget* child, Options options, QWidget* parent)
    : QDialog(parent), child_(child), options_(std::move(options))
{
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::FramelessWindowHint);
    focus_ = new QWidget(this);
    focus_->setObjectName(QStringLiteral("payment_dialog"));
    focus_->setFocusPolicy(Qt::NoFocus);
    focus_->move(kInset, kInset);
    QPointer<PaymentDialogFrame> self(this);
    WindowScrim::Look look;
    look.radius = 20;
    // A soft shadow: one deep one on the dark page, a near and a far one on the light page.
    look.shadows = [self]() -> QList<PanelShadow> {
        if (!self)
            return {};
        if (AppTheme::of(self).brightness == Brightness::dark)
            return {{QColor::fromRgba(0x66000000u), 8, 24}};
        return {{QColor::fromRgba(0x14101828u), 2, 6}, {QColor::fromRgba(0x1F101828u), 12, 32}};
    };
    WindowScrim::present(this, focus_, std::move(look));

    // The body scrolls as one once the window is too low for it. The scroll
    // view stands half the padding in from the panel's top and bottom, so
    // content scrolled past it never crosses the rounded corners.
    auto* panelColumn = new QVBoxLayout(focus_);
    panelColumn->setContentsMargins(0, kInset / 2, 0, kInset / 2);
    scroll_ = new QScrollArea;
    leaveTabsToContent(scroll_);
    scroll_->setObjectName(QStringLiteral("payment_dialog_scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel under it paints the background.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    inner_ = new QWidget;
    inner_->setAutoFillBackground(false);
    auto* innerColumn = new QVBoxLayout(inner_);
    innerColumn->setContentsMargins(kInset, kInset / 2, kInset, kInset / 2);
    // Size changes of the content move the frame's height smoothly.
    size_ = new AnimatedHeightBox(child_, options_.resize);
    innerColumn->addWidget(size_, 0, Qt::AlignTop);
    innerColumn->addStretch(1);
    scroll_->setWidget(inner_);
    // A scroll view fills what it holds with the window colour: the panel shows through instead.
    inner_->setAutoFillBackground(false);
    panelColumn->addWidget(scroll_);
    size_->installEventFilter(this);
    if (parent)
        parent->window()->installEventFilter(this);

    shownWidth_ = fromWidth_ = options_.maxWidth;
    widthRun_ = new AnimationValue(options_.resize, QEasingCurve::OutCubic, false, this);
    connect(widthRun_, &AnimationValue::valueChanged, this, [this](double v) {
        shownWidth_ = fromWidth_ + (options_.maxWidth - fromWidth_) * v;
        fit();
    });
    connect(widthRun_, &AnimationValue::finished, this, [this] {
        shownWidth_ = options_.maxWidth;
        fit();
    });
    fit();
    // Opens at the content's height at its width, without growing into it.
    size_->snap();
    fit();
    if (auto* panel = qobject_cast<PaymentEmailPanel*>(child_))
        connect(panel, &PaymentEmailPanel::rebuilt, this, [this] { keepFocus(); });
}

void PaymentDialogFrame::fit()
{
    if (fitting_)
        return;
    const QScopedValueRollback<bool> once(fitting_, true);
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const int available = window ? window->width() - 2 * kInset : int(shownWidth_);
    const int w = std::max(0, std::min(int(shownWidth_), available));
    child_->setFixedWidth(std::max(w - 2 * kInset, 0));
    // The panel is as high as its content, up to the window's height less the inset.
    const int natural = size_->height() + 2 * kInset;
    const int h = window ? std::min(natural, std::max(window->height() - 2 * kInset, 0)) : natural;
    // A scrolling body gives the bar its width from the right padding.
    const int bar = natural > h ? scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                                 scroll_->verticalScrollBar())
                                : 0;
    inner_->layout()->setContentsMargins(kInset, kInset / 2, std::max(kInset - bar, 0), kInset / 2);
    focus_->setFixedSize(w, h);
    setFixedSize(w + 2 * kInset, h + 2 * kInset);
    WindowScrim::place(this);
    update();
}

void PaymentDialogFrame::showEvent(QShowEvent* event)
{
    fit();
    QDialog::showEvent(event);
}

bool PaymentDialogFrame::eventFilter(QObject* watched, QEvent* event)
{
    const bool window = parentWidget() && watched == parentWidget()->window();
    if ((watched == size_ && event->type() == QEvent::Resize) ||
        (window && event->type() == QEvent::Resize))
        fit();
    return QDialog::eventFilter(watched, event);
}

void PaymentDialogFrame::setLook(double maxWidth, std::optional<QColor> background)
{
    fromWidth_ = shownWidth_;
    options_.maxWidth = maxWidth;
    options_.background = std::move(background);
    // Between steps the width moves like the height, over the same time.
    if (isVisible() && options_.resize.count() > 0 && fromWidth_ != maxWidth) {
        widthRun_->start();
    } else {
        widthRun_->stop();
        shownWidth_ = maxWidth;
        fit();
    }
    update();
}

void PaymentDialogFrame::keepFocus()
{
    if (!isVisible())
        return;
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == focus_ || focus_->isAncestorOf(focused)))
        return;
    // Keyboard focus stays in the dialog, so Escape always reaches it.
    if (QWidget* next = child_->findChild<QLineEdit*>(); next && next->isEnabled() && next->isVisible())
        next->setFocus();
    else
        setFocus();
}

void PaymentDialogFrame::reject()
{
    if (options_.onDismiss)
        options_.onDismiss();
}

void PaymentDialogFrame::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    WindowScrim::paintBackdrop(painter, this);
    const QRectF box = focus_->geometry();
    QPainterPath path;
    path.addRoundedRect(box, 20, 20);
    painter.fillPath(path, options_.background.value_or(theme.card));
}

// ---- the frames --------------------------------------------------------------------------------

QCoro::Task<std::optional<PaymentEmailResult>> showPaymentEmailDialog(QWidget* context, AppController& controller,
                                                                      std::optional<QString> priceLabel,
                                                                      std::optional<QString> summary)
{
    auto result = std::make_shared<std::optional<PaymentEmailResult>>();
    auto holder = std::make_shared<QPointer<PaymentDialogFrame>>();
    // One close function: with the panel's result, or with none.
    std::function closeWith = [result, holder](std::optional<PaymentEmailResult> answer) {
        if (!*holder || (*holder)->property("closing").toBool())
            return;
        (*holder)->setProperty("closing", true);
        const int code = answer ? QDialog::Accepted : QDialog::Rejected;
        *result = std::move(answer);
        (*holder)->done(code);
    };
    PaymentEmailPanel::Options options;
    options.layout = PaymentEmailLayout::dialog;
    options.onDone = [closeWith](PaymentEmailResult done) { closeWith(std::move(done)); };
    options.onClose = [closeWith] { closeWith(std::nullopt); };
    options.priceLabel = std::move(priceLabel);
    options.summary = std::move(summary);
    options.trackFunnel = true;
    auto* panel = new PaymentEmailPanel(controller, std::move(options));
    PaymentDialogFrame::Options frameOptions;
    frameOptions.onDismiss = [closeWith] { closeWith(std::nullopt); };
    auto* frame = new PaymentDialogFrame(panel, std::move(frameOptions), context ? context->window() : nullptr);
    frame->setObjectName(QStringLiteral("pay_email_dialog"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    *holder = frame;
    QPointer<QDialog> guard(frame);
    auto wait = openDialog(guard);
    co_await std::move(wait);
    const std::optional<PaymentEmailResult> answer = *result;
    co_return answer;
}

inline namespace screens_payment_email_screen {

// The after-payment form: back, Escape and a tap outside leave it open.
class EmailAfterPayFrame final : public PaymentDialogFrame {
public:
    using PaymentDialogFrame::PaymentDialogFrame;
    void reject() override {}
    void finishNow() { QDialog::done(QDialog::Accepted); }
};

}  // namespace screens_payment_email_screen

QCoro::Task<> showEmailAfterPayDialog(QWidget* context, AppController& controller)
{
    auto holder = std::make_shared<QPointer<EmailAfterPayFrame>>();
    std::function close = [holder] {
        if (*holder)
            (*holder)->finishNow();
    };
    PaymentEmailPanel::Options options;
    options.layout = PaymentEmailLayout::afterPay;
    options.onDone = [close](PaymentEmailResult) { close(); };
    options.onLater = close;
    options.trackFunnel = true;
    auto* panel = new PaymentEmailPanel(controller, std::move(options));
    auto* frame = new EmailAfterPayFrame(panel, PaymentDialogFrame::Options{}, context ? context->window() : nullptr);
    frame->setObjectName(QStringLiteral("pay_after_email_dialog"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    *holder = frame;
    QPointer<QDialog> guard(frame);
    auto wait = openDialog(guard);
    co_await std::move(wait);
}

PaymentEmailScreen::PaymentEmailScreen(AppController& controller, bool trackFunnel, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PaymentEmailScreen"));
    PaymentEmailPanel::Options options;
    options.layout = PaymentEmailLayout::route;
    options.trackFunnel = trackFunnel;
    QPointer<PaymentEmailScreen> self(this);
    options.onDone = [self](PaymentEmailResult result) {
        if (self)
            self->leave(std::move(result));
    };
    panel_ = new PaymentEmailPanel(controller, std::move(options));
    panel_->setFixedWidth(460 - 2 * kPadding);
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->addWidget(panel_, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch();
    auto* scroll = new QScrollArea;
    leaveTabsToContent(scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pane);
    usePageBackground(scroll);
    const Strings strings(facadeOf<SettingsFacade>(controller).language());
    auto* corner = new BackCorner(scroll, strings.get(QStringLiteral("back")),
                                  QStringLiteral("pay_email_back"), [self] {
                                      if (self)
                                          self->leave(std::nullopt);
                                  });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(corner);
}

void PaymentEmailScreen::leave(std::optional<PaymentEmailResult> result)
{
    if (closed_)
        return;
    closed_ = true;
    result_ = std::move(result);
    emit left();
    RouteStack* stack = routeStackFor(this);
    if (stack && stack->indexOf(this) > 0) {
        while (stack->depth() > 1 && stack->indexOf(this) >= 0)
            stack->pop();
        return;
    }
    deleteLater();
}

QCoro::Task<std::optional<PaymentEmailResult>> pushPaymentEmailScreen(QWidget* context, AppController& controller,
                                                                      bool trackFunnel)
{
    RouteStack* stack = routeStackFor(context);
    if (!stack)
        co_return std::nullopt;
    auto* page = new PaymentEmailScreen(controller, trackFunnel);
    auto result = std::make_shared<std::optional<PaymentEmailResult>>();
    QObject::connect(page, &PaymentEmailScreen::left, page, [page, result] { *result = page->result(); });
    stack->push(page);
    co_await untilGone(page);
    const std::optional<PaymentEmailResult> answer = *result;
    co_return answer;
}

void showPaymentEmailNotice(QWidget* context, const Strings& strings, const PaymentEmailResult& result)
{
    if (!result.created)
        return;
    if (!MessageHost::of(context))
        return;
    const QString text = strings.fill(result.mailSent ? QStringLiteral("pay_email_created")
                                                      : QStringLiteral("pay_email_created_no_mail"),
                                      QStringLiteral("email"), result.email);
    showPaymentSnack(context, text, result.mailSent ? kCreatedShown : kCreatedNoMailShown,
                     QStringLiteral("pay_email_notice"));
}

void showPaymentSnack(QWidget* context, const QString& text, Millis duration, const QString& key)
{
    SnackBar bar;
    bar.text = text;
    bar.key = key;
    bar.textKey = key + QStringLiteral("_text");
    bar.duration = duration;
    showSnackBar(context, std::move(bar));
}
