#include "ui/widgets/payment_webview_sheet.h"

#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The page's host, "" when the address does not parse.
QString hostOf(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() ? parsed.host() : QString();
}

}  // namespace

QWidget* buildPaymentWebView(QString, QColor, std::function<void()>, std::function<void(QString)>,
                             std::function<void(QString)>)
{
    return nullptr;
}


bool PaymentWebViewSheet::isReturnAddress(const QString& address, const QString& apiBase)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    if (url.scheme().compare(QLatin1String("tarnwick"), Qt::CaseInsensitive) == 0)
        return true;
    const QString origin = QUrl(apiBase).host();
    if (url.host().isEmpty() || url.host().compare(origin, Qt::CaseInsensitive) != 0)
        return false;
    QString path = url.path().toLower();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.endsWith(QStringLiteral("/app/v1/pay/return"));
}

PaymentWebViewSheet::PaymentWebViewSheet(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("PaymentWebViewSheet"));
    const Strings& s = options_.strings;
    const AppThemeData& theme = AppTheme::of(this);

    // The header: lock, title and host, the hand-over and the close button.
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 8, 8);
    auto* lock = new KitButton(KitButtonKind::text, QString(), {});
    lock->setGlyph(Lucide::lock);
    row->addWidget(lock);
    auto* titles = new QVBoxLayout;
    TextStyle titleStyle = theme.text.titleSmall;
    titleStyle.weight = 600;
    titles->addWidget(new TextLabel(s.get(QStringLiteral("pay_webview_title")), titleStyle));
    const QString host = hostOf(options_.url);
    if (!host.isEmpty()) {
        TextStyle hostStyle = theme.text.bodySmall;
        hostStyle.color = DesignVariants::muted(theme);
        auto* hostLabel = new TextLabel(host, hostStyle);
        hostLabel->setObjectName(QStringLiteral("pay_webview_host"));
        hostLabel->setMaxLines(1);
        titles->addWidget(hostLabel);
    }
    row->addLayout(titles, 1);
    auto* browser = new KitButton(KitButtonKind::text, s.get(QStringLiteral("pay_open_in_browser")),
                                  [this] { openInBrowser(); });
    browser->setObjectName(QStringLiteral("pay_webview_open_in_browser"));
    row->addWidget(browser);
    auto* closeButton = new KitButton(KitButtonKind::text, QString(), [this] { closeByHand(); });
    closeButton->setObjectName(QStringLiteral("pay_webview_close"));
    closeButton->setGlyph(Lucide::x);
    closeButton->setToolTip(s.get(QStringLiteral("pay_close")));
    row->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    if (!options_.notes.isEmpty()) {
        auto* band = new QWidget;
        band->setObjectName(QStringLiteral("pay_webview_notes"));
        auto* lines = new QVBoxLayout(band);
        lines->setContentsMargins(16, 4, 16, 8);
        TextStyle noteStyle = theme.text.bodySmall;
        noteStyle.color = DesignVariants::muted(theme);
        for (const QString& note : std::as_const(options_.notes))
            lines->addWidget(new TextLabel(note, noteStyle));
        layout->addWidget(band);
    }
    auto* strip = new QProgressBar;
    strip->setObjectName(QStringLiteral("pay_webview_progress"));
    strip->setRange(0, 0);
    strip->setTextVisible(false);
    strip->setFixedHeight(2);
    progress_ = strip;
    layout->addWidget(strip);

    QPointer<PaymentWebViewSheet> self(this);
    QWidget* view = options_.buildView
                        ? options_.buildView(
                              options_.url, theme.scheme.surface,
                              [self] {
                                  if (self)
                                      self->onViewReady();
                              },
                              [self](QString reason) {
                                  if (self)
                                      self->onViewFailed(reason);
                              },
                              [self](QString address) {
                                  if (self)
                                      self->onViewNavigation(address);
                              })
                        : nullptr;
    if (view)
        layout->addWidget(view, 1);
    else
        layout->addStretch(1);

    aliveTimer_ = options_.timers(kAliveLimit, [self] {
        if (!self || self->ready_ || self->closed_)
            return;
        if (self->options_.onFailed)
            self->options_.onFailed(QStringLiteral("timeout: окно не ожило за 15 с"));
        if (self)
            self->close(false);
    });
}

PaymentWebViewSheet::~PaymentWebViewSheet()
{
    if (aliveTimer_)
        aliveTimer_->cancel();
}

void PaymentWebViewSheet::onViewReady()
{
    if (closed_ || ready_)
        return;
    if (aliveTimer_)
        aliveTimer_->cancel();
    if (options_.onReady)
        options_.onReady();
    ready_ = true;
    progress_->hide();
}

void PaymentWebViewSheet::onViewFailed(const QString& reason)
{
    if (closed_)
        return;
    if (options_.onFailed)
        options_.onFailed(reason);
    close(false);
}

void PaymentWebViewSheet::onViewNavigation(const QString& address)
{
    if (closed_)
        return;
    if (!navigated_) {
        navigated_ = true;
        if (options_.onFirstNavigation)
            options_.onFirstNavigation();
    }
    if (options_.isReturnUrl && options_.isReturnUrl(address)) {
        if (options_.onReturned)
            options_.onReturned();
        close(true);
    }
}

void PaymentWebViewSheet::closeByHand()
{
    if (closed_)
        return;
    if (options_.onClosedByHand)
        options_.onClosedByHand();
    close(true);
}

void PaymentWebViewSheet::openInBrowser()
{
    if (closed_)
        return;
    if (options_.onOpenInBrowser)
        options_.onOpenInBrowser();
    close(true);
}

void PaymentWebViewSheet::close(bool result)
{
    if (closed_)
        return;
    closed_ = true;
    if (aliveTimer_)
        aliveTimer_->cancel();
    emit closedWith(result);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w)) {
            while (stack->depth() > 1 && stack->indexOf(this) > 0)
                stack->pop();
            break;
        }
    }
}
