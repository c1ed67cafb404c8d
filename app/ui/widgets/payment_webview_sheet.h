// The payment provider's page inside the app, for a platform that can embed
// a web page: a header with the page's host and a hand-over to the system
// browser, the order lines, a progress strip until the page is ready, and
// the page. It closes itself once, by the first of: the return address, the
// close button, the hand-over, a failure of the view, or a view that did not
// come alive within 15 s.
//
// Here no embedded page exists (`buildPaymentWebView` gives nothing and the
// Plans tab never opens the sheet); the sheet is the seam another
// platform's page plugs into.
#pragma once

#include "core/timers.h"
#include "ui/strings.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// Builds the embedded page for `url`; null when there is none.
using PaymentWebViewFactory = std::function<QWidget*(QString url, QColor background, std::function<void()> onReady,
                                                     std::function<void(QString)> onFailed,
                                                     std::function<void(QString)> onNavigation)>;

// No embedded page on this platform: always null.
QWidget* buildPaymentWebView(QString url, QColor background, std::function<void()> onReady,
                             std::function<void(QString)> onFailed, std::function<void(QString)> onNavigation);

class PaymentWebViewSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString url;
        QStringList notes;
        Strings strings;
        std::function<void()> onOpenInBrowser;
        PaymentWebViewFactory buildView = buildPaymentWebView;
        std::function<bool(const QString&)> isReturnUrl;
        std::function<void()> onReturned;
        std::function<void(QString)> onFailed;
        std::function<void()> onReady;
        std::function<void()> onFirstNavigation;
        std::function<void()> onClosedByHand;
        TimerFactory timers = defaultTimerFactory();
    };

    explicit PaymentWebViewSheet(Options options, QWidget* parent = nullptr);
    ~PaymentWebViewSheet() override;

    // Whether the page has gone to the app's return address: the app's own
    // scheme, or the return path on the host of `apiBase` (any case, one
    // trailing slash allowed). A look-alike host or a longer path is not it.
    static bool isReturnAddress(const QString& address, const QString& apiBase);

signals:
    // How the sheet ended: true by hand, by the return address or the hand-over; false when the view failed.
    void closedWith(bool result);

private:
    static constexpr Millis kAliveLimit{15000};

    // The close icon and the hand-over button.
    void closeByHand();
    void openInBrowser();
    void onViewReady();
    void onViewFailed(const QString& reason);
    void onViewNavigation(const QString& address);
    void close(bool result);

    Options options_;
    bool ready_ = false;
    bool closed_ = false;
    bool navigated_ = false;
    std::unique_ptr<OneShotTimer> aliveTimer_;
    QWidget* progress_ = nullptr;
};
