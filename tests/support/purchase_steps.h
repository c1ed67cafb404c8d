// A purchase on the Plans tab as the user makes it: the fake backend's
// answers to the payment's creation and to its status reads. A test presses
// the pay button of the page shown; what the tab then shows (the waiting
// page, the success page, a banner) follows from these answers and the
// browser opener's result alone.
#pragma once

#include "support/controller_harness.h"
#include "support/http_answers.h"

#include "ui/screens/payment_screen.h"
#include "ui/widgets/layout.h"

#include <QLayout>
#include <QSize>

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
