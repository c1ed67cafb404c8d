// The e-mail of the account a held session belongs to, given the way the
// product gives it: the payment screen's claim of an address, which the
// backend accepts (without a confirmation mail) and the session keeps.
#pragma once

#include "controller_harness.h"

#include <QString>

inline void claimAccountEmail(ControllerHarness& h, const QString& email)
{
    const QString path = QStringLiteral("/app/v1/email/claim");
    const auto before = h.api.find(path) == h.api.end() ? std::nullopt : std::optional(h.api.value(path));
    h.api[path] = [] { return AppControllerPorts::answer(HttpResult{200, QStringLiteral(R"({"mailSent": false})"), {}}); };
    h.run(h->claimPaymentEmail(email));
    // A test's own script of the claim stays as it was.
    if (before)
        h.api[path] = *before;
    else
        h.api.remove(path);
}
