// A purchase on the Plans tab as the user makes it: the fake backend's
// answers to the payment's creation and to its status reads. A test presses
// the pay button of the page shown; what the tab then shows (the waiting
// page, the success page, a banner) follows from these answers and the
// browser opener's result alone.
#pragma once

#include "shell/home_fixture.h"
#include "support/controller_harness.h"
#include "support/http_answers.h"
#include "support/paint_recorder.h"

#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/screens/payment_screen.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text_label.h"

#include <QCoreApplication>
#include <QLayout>
#include <QSize>
#include <QStringList>

#include <memory>

struct PurchaseAnswers {
    static constexpr const char* kPaymentId = "0a1b2c3d-77";
    // POST /app/v1/pay and /app/v1/topup: a pending payment with its page.
    HttpResult created{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
        "confirmationUrl": "https://pay.example.com/p/1"})", {}};
    // GET /app/v1/pay/<id>: what every status read answers.
    HttpResult status{200, R"({"status": "pending"})", {}};

    // Serves the answers on the harness's fake backend; they can be changed afterwards.
    static std::shared_ptr<PurchaseAnswers> serve(ControllerHarness& h)
    {
        auto answers = std::make_shared<PurchaseAnswers>();
        h.api[QStringLiteral("/app/v1/pay")] = [answers] { return answerNow(answers->created); };
        h.api[QStringLiteral("/app/v1/topup")] = [answers] { return answerNow(answers->created); };
        h.api[QStringLiteral("/app/v1/pay/") + QLatin1String(kPaymentId)] = [answers] {
            return answerNow(answers->status);
        };
        return answers;
    }
    // A refusal of the creation with the billing error code (and its context).
    static HttpResult refusal(int httpStatus, const char* code, const char* context = "{}")
    {
        return HttpResult{httpStatus,
                          QStringLiteral(R"({"code": "%1", "context": %2})").arg(QLatin1String(code), QLatin1String(context)),
                          {}};
    }
};

// The widget named `key` under `root` that is shown, or null.
template <typename T = QWidget>
T* findShown(QWidget* root, const QString& key)
{
    for (T* w : root->findChildren<T*>(key))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

// The page the Plans tab shows: the one widget its layout holds (a page on its
// way out has left the layout already).
inline QWidget* plansPageShown(const QWidget& screen)
{
    QLayout* box = screen.layout();
    QLayoutItem* item = box && box->count() > 0 ? box->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

// A Plans tab inside a back scope with its host, as the shell holds its tabs;
// counts the backs that reach the scope.
struct PaymentScreenInScope {
    BackHost host;
    int scopeBacks = 0;
    PaymentScreen* screen;
    DetailBackScope scope;

    PaymentScreenInScope(ControllerHarness& h, bool enabled, QSize size = {900, 800})
        : screen(new PaymentScreen(h.controller(), [] {}, true)),
          scope(screen, {QStringLiteral("Back"), BackAction{[this] { ++scopeBacks; }, this, "scopeBack"}, &host, enabled})
    {
        scope.resize(size);
        scope.show();
        h.drain();
    }
};

// A drawn text with its no-break spaces as plain ones (labels keep short
// words with the next one).
inline QString plainSpaced(QString text)
{
    return text.replace(QChar(0x00A0), QLatin1Char(' '));
}

// The user's taps on the Plans tab and what it draws, read from the page it
// shows. A page on its way out stays drawn while it fades, and the parts a
// rebuild replaced stay children of the page until their deferred delete
// runs: every step runs that too, so a tap reaches what is on screen.
struct PlansTabSteps {
    ControllerHarness& h;
    const QWidget& screen;

    void drain() const
    {
        h.drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* page() const { return plansPageShown(screen); }
    // The shown widget named `key` on the page (the page itself included), or null.
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        QWidget* shown = page();
        if (!shown)
            return nullptr;
        if (auto* self = qobject_cast<T*>(shown); self && shown->objectName() == key)
            return self;
        return findShown<T>(shown, key);
    }
    QWidget* find(const char* key) const { return find(QString::fromLatin1(key)); }
    template <typename T>
    QList<T*> shownOfKind() const
    {
        QWidget* shown = page();
        QList<T*> out;
        for (T* w : shown ? shown->findChildren<T*>() : QList<T*>())
            if (w->isVisibleTo(shown))
                out << w;
        return out;
    }
    // A press on the shown widget named `key`; false when none shows.
    bool press(const char* key) const
    {
        QWidget* target = find(key);
        if (!target)
            return false;
        clickWidget(target);
        drain();
        return true;
    }
    PvTermCard* termCard(const QString& code) const
    {
        for (PvTermCard* card : shownOfKind<PvTermCard>())
            if (card->objectName() == QStringLiteral("plan_") + code)
                return card;
        return nullptr;
    }
    // A tap on the term card of the plan `code`; false when it shows no such card.
    bool tapTerm(const QString& code) const
    {
        PvTermCard* card = termCard(code);
        if (!card)
            return false;
        card->click();
        drain();
        return true;
    }
    PvPayButton* payButton() const { return find<PvPayButton>(QStringLiteral("plans_pay")); }
    // The text of the banner the page shows, or nothing.
    std::optional<QString> banner() const
    {
        auto* label = find<TextLabel>(QStringLiteral("plans_flash_text"));
        return label ? std::optional<QString>(label->text()) : std::nullopt;
    }
    QString labelText(const char* key) const
    {
        auto* label = find<TextLabel>(QString::fromLatin1(key));
        return label ? label->text() : QString();
    }
    // Whether a line with exactly `line` is drawn on the page.
    bool lineShown(const QString& line) const
    {
        for (TextLabel* label : shownOfKind<TextLabel>())
            if (label->text() == line)
                return true;
        return false;
    }
    // The waiting page's title and its order pill.
    QString waitingTitle() const { return labelText("pay_waiting_title"); }
    QString orderLine() const
    {
        auto* pill = find<G1Pill>(QStringLiteral("pay_order_line"));
        return pill ? paintedTextOf(pill) : QString();
    }
    // The lines of the waiting page's notes or the success page, in order.
    QStringList lines(const QString& prefix) const
    {
        QStringList out;
        for (TextLabel* label : shownOfKind<TextLabel>())
            if (label->objectName().startsWith(prefix))
                out << label->text();
        return out;
    }
    QStringList successLines() const { return lines(QStringLiteral("pay_success_line")); }
};
