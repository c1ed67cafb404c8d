// The one form that collects the payment e-mail: it checks the address with
// the backend, claims a new one for the account, switches to a password step
// for an address of an existing account, offers a corrected domain for an
// undeliverable one, and reports what happened as a `PaymentEmailResult`.
// The same panel sits in four frames: the pay road's dialog, the checkout
// sheet's step, a full page (the promo offer screen) and the dialog the
// shell shows when a connect needs the e-mail owed after a payment.
//
// The panel holds no account logic: the controller's flows run the requests,
// keep the busy flag and leave their error text, which the panel shows.
#pragma once

#include "core/timers.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AnimationValue;
class AccountFacade;
class AppController;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class KitButton;
class KitTextField;
class QAction;
class QScrollArea;
class QVBoxLayout;
class Strings;
class TextLabel;

enum class PaymentEmailLayout { dialog, sheet, route, afterPay };

struct PaymentEmailResult {
    // The e-mail now tied to the payment or the account.
    QString email;
    // A new e-mail was claimed for the account.
    bool created = false;
    // The server sent its confirmation mail.
    bool mailSent = true;
};

// Animates a box's height towards its content's height whenever the content changes size.
class AnimatedHeightBox : public QWidget {
    Q_OBJECT
public:
    AnimatedHeightBox(QWidget* content, Millis duration, QWidget* parent = nullptr);
    // Starts a move from the shown height to the content's height now.
    void follow();
    // Takes the content's height now, without moving there.
    void snap();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The content's height at the width it is held to.
    int contentHeight() const;

    QWidget* content_;
    AnimationValue* run_;
    int from_ = 0;
    int to_ = 0;
};

class PaymentEmailPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        PaymentEmailLayout layout = PaymentEmailLayout::dialog;
        std::function<void(PaymentEmailResult)> onDone;
        // When set, a close button shows beside the title.
        std::function<void()> onClose;
        // The formatted price the continue button names.
        std::optional<QString> priceLabel;
        // The purchase summary under the title.
        std::optional<QString> summary;
        bool trackFunnel = true;
        // After-payment form only: closes it with no answer once the backend
        // could not be reached, so an offline customer is never held there.
        std::function<void()> onLater;
        // The message slot's size change.
        Millis slotResize{160};
    };

    PaymentEmailPanel(AppController& controller, Options options, QWidget* parent = nullptr);
    ~PaymentEmailPanel() override;

signals:
    // The panel was drawn again (the dialog frame takes the focus back after it).
    void rebuilt();

private:
    // Draws the panel from the controller and its own state; the fields, their text and focus stay.
    void applyModel();
    // The go action of the fields and the submit button.
    void submit();
    // The after-payment form's way out once the backend could not be reached.
    bool laterOffered() const { return backendFailed_ && options_.layout == PaymentEmailLayout::afterPay; }
    QCoro::Task<> runSubmit();
    QCoro::Task<> submitPassword();
    QCoro::Task<> openLogin();
    void openRecover();
    void writeUs();
    void applySuggestion(const QString& domain);
    void backToEmail();
    bool validEmail();
    QString typedEmail() const;
    void finish(PaymentEmailResult result, const QString& word);
    void noteFunnel(const QString& word);
    void start(QCoro::Task<> task, const char* what);
    QWidget* buildMessage(const Strings& s, bool busy);

    // For what takes the whole controller: the change notification, the
    // sign-in page and the paid-account check opened from here.
    AppController& controller_;
    ScreenFacade& screen_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    Options options_;

    bool passwordStep_ = false;
    std::optional<QString> error_;
    std::optional<QString> suggestion_;
    bool showPassword_ = false;
    bool finished_ = false;
    bool taken_ = false;
    // A check or claim gave nothing: the backend was out of reach.
    bool backendFailed_ = false;

    TextLabel* title_ = nullptr;
    KitButton* close_ = nullptr;
    TextLabel* summary_ = nullptr;
    TextLabel* passwordSub_ = nullptr;
    TextLabel* emailLabel_ = nullptr;
    KitTextField* emailField_ = nullptr;
    TextLabel* hint_ = nullptr;
    TextLabel* passwordLabel_ = nullptr;
    KitTextField* passwordField_ = nullptr;
    QAction* eye_ = nullptr;
    QWidget* messageHolder_ = nullptr;
    QVBoxLayout* messageLayout_ = nullptr;
    AnimatedHeightBox* messageSlot_ = nullptr;
    QString messageShown_;
    KitButton* submit_ = nullptr;
    KitButton* takenSupport_ = nullptr;
    KitButton* other_ = nullptr;
    KitButton* forgot_ = nullptr;
    KitButton* signIn_ = nullptr;
    KitButton* later_ = nullptr;
};

// The framed dialog body of the payment dialogs: window-modal, at most
// `maxWidth` wide and as high as its content up to the window's height less
// the outer inset, past which the body scrolls as one; 24 of padding, a
// rounded panel with its shadow, Escape runs `onDismiss`, and the focus comes
// back into the dialog after every rebuild of its content.
class PaymentDialogFrame : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onDismiss;
        double maxWidth = 440;
        std::optional<QColor> background;
        Millis resize{220};
    };
    // The inset around the panel and the padding inside it.
    static constexpr int kInset = 24;

    PaymentDialogFrame(QWidget* child, Options options, QWidget* parent);

    void reject() override;
    // Another width limit and background for the open dialog (a sheet whose steps differ in both).
    void setLook(double maxWidth, std::optional<QColor> background);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the focus back inside the dialog when it went elsewhere.
    void keepFocus();
    // Sizes the panel to its content within the window and centres the dialog on it.
    void fit();

    QWidget* child_;
    Options options_;
    QWidget* focus_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* inner_ = nullptr;
    AnimatedHeightBox* size_ = nullptr;
    bool fitting_ = false;
    // The width limit drawn now: it moves to a new limit as the height does.
    double shownWidth_ = 0;
    double fromWidth_ = 0;
    AnimationValue* widthRun_ = nullptr;
};

// The pay road's e-mail dialog: the result, or nothing when it was closed.
QCoro::Task<std::optional<PaymentEmailResult>> showPaymentEmailDialog(QWidget* context, AppController& controller,
                                                                      std::optional<QString> priceLabel,
                                                                      std::optional<QString> summary);

// The e-mail owed after a payment: closes only with an answer (or with
// "not now" once the backend could not be reached).
QCoro::Task<> showEmailAfterPayDialog(QWidget* context, AppController& controller);

// A full page with a back corner; its result is the panel's, or nothing when it was left.
class PaymentEmailScreen : public QWidget {
    Q_OBJECT
public:
    PaymentEmailScreen(AppController& controller, bool trackFunnel, QWidget* parent = nullptr);
    const std::optional<PaymentEmailResult>& result() const { return result_; }

signals:
    // The page is leaving; `result()` holds its answer.
    void left();

private:
    void leave(std::optional<PaymentEmailResult> result);

    PaymentEmailPanel* panel_ = nullptr;
    std::optional<PaymentEmailResult> result_;
    bool closed_ = false;
};

// Pushes the page over `context`'s route stack and waits until it is gone.
QCoro::Task<std::optional<PaymentEmailResult>> pushPaymentEmailScreen(QWidget* context, AppController& controller,
                                                                      bool trackFunnel);

// The snack bar after a new e-mail was claimed.
void showPaymentEmailNotice(QWidget* context, const Strings& strings, const PaymentEmailResult& result);

// A one-line snack bar of the payment screens on the window's message host
// (the one showing is hidden first); nothing without a host.
void showPaymentSnack(QWidget* context, const QString& text, Millis duration, const QString& key);
