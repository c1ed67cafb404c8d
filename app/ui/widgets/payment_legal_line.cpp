#include "ui/widgets/payment_legal_line.h"

#include "ui/screens/legal_screen.h"
#include "ui/widgets/layout.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/route_stack.h"

#include <QEvent>

namespace {

const QString kOfferHref = QStringLiteral("legal:offer");
const QString kPrivacyHref = QStringLiteral("legal:privacy");

using Span = PaymentLegalLine::Span;

// The offer link is found first and the privacy link only after it, each at most once.
std::vector<Span> spansOf(const QString& sentence, const QString& offerLink, const QString& privacyLink)
{
    std::vector<Span> spans;
    QString rest = sentence;
    const std::pair<const QString*, LegalKind> links[] = {{&offerLink, LegalKind::offer},
                                                          {&privacyLink, LegalKind::privacy}};
    for (const auto& [link, kind] : links) {
        if (link->isEmpty())
            continue;
        const qsizetype at = rest.indexOf(*link);
        if (at < 0)
            continue;
        if (at > 0)
            spans.push_back({rest.left(at), std::nullopt});
        spans.push_back({*link, kind});
        rest = rest.mid(at + link->size());
    }
    if (!rest.isEmpty())
        spans.push_back({rest, std::nullopt});
    return spans;
}

// The spans as rich text: every piece escaped, links as "legal:offer" / "legal:privacy".
QString htmlOf(const std::vector<Span>& spans, const QColor& linkColor)
{
    QString html;
    for (const Span& span : spans) {
        const QString text = span.text.toHtmlEscaped();
        if (!span.link) {
            html += text;
            continue;
        }
        html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline;\">%3</a>")
                    .arg(*span.link == LegalKind::offer ? kOfferHref : kPrivacyHref, linkColor.name(), text);
    }
    return html;
}

}  // namespace

PaymentLegalLine::PaymentLegalLine(Strings strings, std::function<void(LegalKind)> onOpen, QString textKey,
                                   Qt::Alignment textAlign, QWidget* parent)
    : QLabel(parent), strings_(strings), onOpen_(std::move(onOpen)), textKey_(std::move(textKey))
{
    setObjectName(QStringLiteral("payment_legal"));
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(textAlign);
    // Links are ours to open, never the system browser's.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, &PaymentLegalLine::openLink);
    applyModel();
}

void PaymentLegalLine::openLink(const QString& href)
{
    if (!onOpen_)
        return;
    if (href == kOfferHref)
        onOpen_(LegalKind::offer);
    else if (href == kPrivacyHref)
        onOpen_(LegalKind::privacy);
}

void PaymentLegalLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        applyModel();
}

bool PaymentLegalLine::event(QEvent* event)
{
    // The line is kept across theme switches (the plans tab, the checkout
    // sheet): its muted ink and the link colour in its text are read again.
    // A line made before it joins the window takes that window's scale once
    // shown there, so it is set in the same small text as everywhere else.
    if (event->type() == themeChangeEventType() ||
        (event->type() == QEvent::Show &&
         (palette().color(QPalette::WindowText) != mutedOf(AppTheme::of(this)) || font() != styleFont())))
        applyModel();
    return QLabel::event(event);
}

QFont PaymentLegalLine::styleFont() const
{
    TextStyle style = AppTheme::of(this).text.bodySmall;
    style.height = 1.4;
    return style.font(UiScaleBox::scaleOf(this));
}

void PaymentLegalLine::applyModel()
{
    const AppThemeData& theme = AppTheme::of(this);
    const std::vector<Span> spans = spansOf(strings_.get(textKey_), strings_.get(QStringLiteral("payment_legal_offer")),
                     strings_.get(QStringLiteral("payment_legal_privacy")));
    setFont(styleFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, mutedOf(theme));
    setPalette(palette);
    setText(QStringLiteral("<div style=\"line-height:140%;\">%1</div>").arg(htmlOf(spans, theme.scheme.primary)));
}

void openPaymentLegal(QWidget* context, AppController& controller, LegalKind kind)
{
    RouteStack* stack = nullptr;
    for (QWidget* w = context; w && !stack; w = w->parentWidget())
        stack = qobject_cast<RouteStack*>(w);
    if (!stack)
        return;
    stack->push(new DetailRoute(facadeOf<ScreenFacade>(controller).strings().get(QStringLiteral("back")), new LegalScreen(controller, kind),
                                context));
}
