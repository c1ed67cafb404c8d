#include "platform/payment_webview_io.h"

namespace {

struct Probe {
    bool supported = false;
    QString reason;
};

const Probe& probe()
{
    static const Probe result{false, QStringLiteral("не Windows (macos)")};
    return result;
}

}  // namespace

bool paymentWebViewSupported()
{
    return probe().supported;
}

QString paymentWebViewReason()
{
    return probe().reason;
}
