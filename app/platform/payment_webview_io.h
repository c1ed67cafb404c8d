// Whether payment pages can open inside the app. Only the Windows build has
// an embedded page; here it is inert, and the page always opens in the
// system browser.
#pragma once

#include <QString>

// Probed once, then remembered; always false here.
bool paymentWebViewSupported();
// Why the embedded page is not used, for the payment page's log line:
// "не Windows (macos)".
QString paymentWebViewReason();
