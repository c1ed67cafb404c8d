// The one sign-in page: sign in with e-mail and password, create an account,
// confirm the e-mail with a six-digit code and reset a forgotten password.
// The page holds no account logic: it checks what was typed, asks the
// leave-paid-account guard before a switch of account, and runs the
// controller's account flows, whose busy flag and error text it shows.
#pragma once

#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimationValue;
class AccountFacade;
class AppController;
class QuestsFacade;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class KitTextField;
class MessageHost;
class QAction;
class QLineEdit;
class QVBoxLayout;
class RefreshCoalescer;
class Strings;

// The mode the page opens in ("register" is a keyword here).
enum class AuthEntry { login, register_, recover, verifyCode };
// "login", "register", "recover" or "verifyCode".
QString authEntryName(AuthEntry entry);

// The guard before a sign-in that would leave this computer's paid account:
// true at once when nothing paid would be left, else the answer of a dialog
// naming the paid-until day (stay = false, also when it is dismissed), logged
// with `source`.
QCoro::Task<bool> confirmLeavePaidAccount(QWidget* context, AppController& controller, QString email,
                                          QString source);

struct AuthScreenEnv {
    // The resend countdown's ticks.
    TimerFactory timers = defaultTimerFactory();
};

class AuthScreen : public QWidget {
    Q_OBJECT
public:
    AuthScreen(AppController& controller, AuthEntry entry, std::optional<QString> email = std::nullopt,
               AuthScreenEnv env = {}, QWidget* parent = nullptr);
    ~AuthScreen() override;

private:
    // Draws the page again from the controller and the page's own state.
    void applyModel();
    // The verify button is live only for a code not sent yet.
    void updateVerifyButton();
    enum class AuthMode { login, register_, verifyCode, verified, recover, resetPassword, resetDone };

    // The mode's name, which the form's content carries in its object name.
    QString modeName() const;

    void requestModel();
    void buildMode(const Strings& s);
    QString modeTitle(const Strings& s) const;
    QWidget* g1Scaffold();
    QWidget* loginForm(const Strings& s);
    QWidget* registerForm(const Strings& s);
    QWidget* verifyForm(const Strings& s);
    QWidget* recoverForm(const Strings& s);
    QWidget* resetForm(const Strings& s);
    QWidget* successView(const Strings& s, std::optional<QString> bonus, char16_t glyph, QString sub);
    QWidget* emailField(const Strings& s);
    QWidget* passwordField(const Strings& s, QString label, std::function<void()> action,
                           std::optional<QString> note = std::nullopt);
    QWidget* codeField(const Strings& s, std::function<void()> submit);
    QWidget* inviteField(const Strings& s);
    QWidget* labeled(QString label, QWidget* field);
    QWidget* hint(QString text);
    QWidget* errorLine();
    QWidget* submitButton(QString label, std::function<void()> action, QString key = {});
    QWidget* resendControl(const Strings& s, bool filled);

    bool validEmail();
    bool validPassword();
    bool validCode();

    // Each starts its flow in the background; the page may be gone when it ends.
    void start(QCoro::Task<> task, const char* what);
    QCoro::Task<> submitLogin();
    QCoro::Task<> submitRegister();
    QCoro::Task<> submitVerify();
    QCoro::Task<> submitRecover();
    QCoro::Task<> submitReset();
    QCoro::Task<> resendCode();
    // The reset form's new code: the recovery mail once more, to the same address.
    QCoro::Task<> resendResetCode();
    // The recovery mail to the address in the e-mail field; `sent` runs on
    // this page once the mail has gone, if the page is still there.
    QCoro::Task<> sendRecoveryMail(std::function<void(AuthScreen&)> sent);
    // After a code was sent again: an empty code, the message, the countdown.
    void codeResent();
    static QCoro::Task<> claimInvite(QuestsFacade* quests, SettingsFacade* settings, QPointer<MessageHost> messenger);
    void tickResend();
    void switchMode(AuthMode mode);
    // The controller's error text of a flow this page ran in the mode it shows now;
    // an error of another page or of the mode before a switch stays behind.
    std::optional<QString> flowError() const;
    void writeUs();
    void closePage();
    // Keeps the fields that live as long as the page out of a view about to go.
    void keepFields();
    QString signature(const Strings& s) const;

    AppController& controller_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    QuestsFacade& quests_;
    ScreenFacade& screen_;
    SignalsFacade& signals_;
    AuthEntry entry_;
    std::optional<QString> email_;
    AuthScreenEnv env_;

    AuthMode mode_;
    KitTextField* emailInput_;
    KitTextField* passwordInput_;
    QLineEdit* codeInput_;
    KitTextField* inviteInput_;
    QAction* eye_;
    bool showPassword_ = false;
    std::optional<QString> localError_;
    std::optional<QString> inviteError_;
    // The mode in which this page last ran an account flow.
    std::optional<AuthMode> flowMode_;
    // The code last sent for verification: each one the user enters is sent
    // once (the sixth digit and the button alike), since every try costs an
    // attempt; a changed code may be sent again.
    std::optional<QString> sentCode_;
    QString pendingEmail_;
    QString rememberedPassword_;
    std::optional<QString> rememberedInvite_;
    int resendLeft_ = 0;
    std::unique_ptr<OneShotTimer> resendTimer_;
    bool inviteOpen_ = false;
    // What Enter in the password field runs in the current mode.
    std::function<void()> passwordAction_;

    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QWidget* content_ = nullptr;
    AnimationValue* fade_;
    AnimationValue* errorHeight_;
    double errorFrom_ = 8;
    double errorTo_ = 8;
    QString shown_;
    RefreshCoalescer* refresh_;
};
