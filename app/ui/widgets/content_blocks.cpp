#include "ui/widgets/content_blocks.h"

#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QColor mutedColor(const AppThemeData& theme)
{
    return theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
}

// Server texts are shown as they stand: never as markup.
QLabel* textLabel(const QString& text, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Running text of a document: plain and wrapped, at its style's line height
// (a QLabel cannot space its lines, so the kits' text view draws it).
TextLabel* bodyLabel(const QString& text, TextStyle style, const QColor& color)
{
    style.color = color;
    auto* label = new TextLabel(text, std::move(style));
    label->setObjectName(QStringLiteral("content_body_text"));
    return label;
}

QWidget* column()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

QWidget* zeroBox()
{
    auto* box = new QWidget;
    box->setFixedSize(0, 0);
    return box;
}

// A step's number in a round badge of the outline-variant colour; both drawn
// in the window's theme as they are painted.
class StepBadge : public QLabel {
public:
    explicit StepBadge(int number) : QLabel(QString::number(number))
    {
        setObjectName(QStringLiteral("content_step_number"));
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.outlineVariant);
        p.drawEllipse(QRectF(rect()));
        p.setFont(font());
        p.setPen(mutedColor(theme));
        p.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }
};

// A list item's round bullet in the outline colour.
class Bullet : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).scheme.outline);
        p.drawEllipse(QRectF(rect()));
    }
};

void mark(QWidget* item, const char* kind)
{
    item->setProperty("contentKind", QString::fromLatin1(kind));
}

QString hostOf(const QString& url)
{
    return QUrl(url).host();
}

NoticeTone toneOf(ContentCalloutTone tone)
{
    switch (tone) {
    case ContentCalloutTone::info:
        return NoticeTone::info;
    case ContentCalloutTone::warn:
        return NoticeTone::warn;
    case ContentCalloutTone::danger:
        return NoticeTone::danger;
    }
    return NoticeTone::warn;
}

bool isAction(const ContentBlock& block)
{
    return block.kind() == ContentBlockKind::button || block.kind() == ContentBlockKind::link;
}

}  // namespace

bool ContentBlocksView::rendersWithoutCallbacks(const ContentBlock& block)
{
    switch (block.kind()) {
    case ContentBlockKind::button:
    case ContentBlockKind::link:
    case ContentBlockKind::keyField:
        return false;
    default:
        return true;
    }
}

TextStyle ContentBlocksView::body(const TextStyle& base) const
{
    if (bodyStyle_)
        return *bodyStyle_;
    TextStyle style = base;
    style.height = 1.5;
    return style;
}

ContentBlocksView::ContentBlocksView(QList<ContentBlockPtr> blocks, ContentCallbacks callbacks, bool compact,
                                     bool groupActions, const QString& viewKey, QWidget* parent,
                                     std::optional<TextStyle> bodyStyle)
    : QWidget(parent), callbacks_(std::move(callbacks)), compact_(compact), bodyStyle_(std::move(bodyStyle))
{
    if (!viewKey.isEmpty())
        setObjectName(viewKey);

    QList<bool> actionRows;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const ContentBlock& block = *blocks[i];
        if (groupActions && isAction(block)) {
            QList<QWidget*> buttons;
            for (; i < blocks.size() && isAction(*blocks[i]); ++i) {
                if (QWidget* drawn = groupedAction(*blocks[i]))
                    buttons << drawn;
            }
            --i;
            if (!buttons.isEmpty()) {
                auto* row = new PaneActions(buttons, kActionMinWidth);
                mark(row, "actions");
                items_ << row;
                actionRows << true;
            }
            continue;
        }
        if (QWidget* drawn = buildBlock(block)) {
            items_ << drawn;
            actionRows << false;
        }
    }

    if (items_.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    // Buttons standing one under another take the widest one's width: a
    // column of buttons each as wide as its own label reads as ragged.
    QList<KitButton*> stacked;
    const auto closeStack = [&] {
        if (stacked.size() > 1) {
            const QList<KitButton*> buttons = stacked;
            atScale([this, buttons] { shareWidest(buttons); });
        }
        stacked.clear();
    };
    for (QWidget* item : std::as_const(items_)) {
        KitButton* pressable = nullptr;
        if (item->property("contentKind").toString() == QLatin1String("button")) {
            pressable = qobject_cast<KitButton*>(item);
            if (!pressable)
                pressable = item->findChild<KitButton*>(QStringLiteral("content_button"));
        }
        if (pressable)
            stacked << pressable;
        else
            closeStack();
    }
    closeStack();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (i > 0) {
            const bool aroundActions = actionRows[i] || actionRows[i - 1];
            const int logical = aroundActions ? kActionGap : compact_ ? kCompactGap : kGap;
            auto* gap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
            layout->addSpacerItem(gap);
            atScale([this, gap, logical, layout] {
                gap->changeSize(0, ipx(this, logical), QSizePolicy::Minimum, QSizePolicy::Fixed);
                layout->invalidate();
            });
        }
        // A grouped row spans the column so its buttons can centre; so does
        // running text, which wraps at the column's width (a wrapped label
        // held at its own narrower hint cuts its last lines), and a callout,
        // whose box lines up with the cards around it instead of hugging its
        // text at the start edge; the rest keep to the start edge.
        const bool text = qobject_cast<QLabel*>(items_[i]) || qobject_cast<TextLabel*>(items_[i]);
        const bool callout = items_[i]->property("contentKind").toString() == QLatin1String("callout");
        if (actionRows[i] || text || callout)
            layout->addWidget(items_[i]);
        else
            layout->addWidget(items_[i], 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    appliedScale_ = UiScaleBox::scaleOf(this);
}

void ContentBlocksView::shareWidest(const QList<KitButton*>& buttons)
{
    // Measured at each one's own least width, so a change of scale or font
    // measures the labels afresh rather than the widths set here before.
    static constexpr char kOwnLeast[] = "contentOwnLeast";
    double widest = 0;
    for (KitButton* b : buttons) {
        if (!b->property(kOwnLeast).isValid())
            b->setProperty(kOwnLeast, b->minimumLogical());
        b->setMinimumLogical(b->property(kOwnLeast).toSizeF());
        widest = std::max(widest, b->sizeHint().width() / UiScaleBox::scaleOf(b));
    }
    for (KitButton* b : buttons)
        b->setMinimumLogical({std::ceil(widest), b->property(kOwnLeast).toSizeF().height()});
}

void ContentBlocksView::atScale(std::function<void()> apply)
{
    apply();
    scaled_.push_back(std::move(apply));
}

void ContentBlocksView::applyScale()
{
    const double scale = UiScaleBox::scaleOf(this);
    if (scale == appliedScale_)
        return;
    appliedScale_ = scale;
    for (const std::function<void()>& apply : scaled_)
        apply();
}

bool ContentBlocksView::event(QEvent* event)
{
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyScale();
    return QWidget::event(event);
}

std::function<void()> ContentBlocksView::handlerOf(const std::optional<QString>& url,
                                                   const std::optional<ContentAction>& action) const
{
    if (url) {
        if (!callbacks_.onOpenUrl)
            return {};
        return [onOpenUrl = callbacks_.onOpenUrl, target = *url] { onOpenUrl(target); };
    }
    if (!callbacks_.onAction || !action)
        return {};
    return [onAction = callbacks_.onAction, wanted = *action] { onAction(wanted); };
}

QWidget* ContentBlocksView::buildBlock(const ContentBlock& block)
{
    const AppThemeData& theme = AppTheme::of(this);
    const QColor muted = mutedColor(theme);
    QWidget* item = nullptr;
    switch (block.kind()) {
    case ContentBlockKind::title: {
        const auto& title = *block.as<ContentTitleBlock>();
        // A heading stands above the body it heads: the small title size is
        // below the body's, so only compact drawing (small body) takes it.
        TextStyle style = compact_ ? theme.text.titleSmall : theme.text.titleMedium;
        style.weight = 600;
        QLabel* label = textLabel(title.text, theme.scheme.onSurface);
        atScale([this, label, style] { label->setFont(style.font(UiScaleBox::scaleOf(this))); });
        item = label;
        mark(item, "title");
        break;
    }
    case ContentBlockKind::text: {
        const auto& text = *block.as<ContentTextBlock>();
        item = bodyLabel(text.text, body(theme.text.bodyMedium),
                         text.tone == ContentTextTone::muted ? muted : theme.scheme.onSurface);
        mark(item, "text");
        break;
    }
    case ContentBlockKind::lead: {
        item = bodyLabel(block.as<ContentLeadBlock>()->text, body(theme.text.bodyMedium), muted);
        mark(item, "lead");
        break;
    }
    case ContentBlockKind::steps: {
        item = column();
        QLayout* rows = item->layout();
        atScale([this, rows] { rows->setSpacing(ipx(this, 8)); });
        TextStyle numberStyle = theme.text.labelSmall;
        numberStyle.weight = 600;
        int number = 0;
        for (const QString& step : block.as<ContentStepsBlock>()->items) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* badge = new StepBadge(++number);
            atScale([this, line, badge, numberStyle] {
                line->setSpacing(ipx(this, 10));
                badge->setFont(numberStyle.font(UiScaleBox::scaleOf(this)));
                badge->setFixedSize(ipx(this, 22), ipx(this, 22));
            });
            line->addWidget(badge, 0, Qt::AlignTop);
            line->addWidget(bodyLabel(step, body(theme.text.bodyMedium), theme.scheme.onSurface), 1);
            item->layout()->addWidget(row);
        }
        mark(item, "steps");
        break;
    }
    case ContentBlockKind::list: {
        const auto& list = *block.as<ContentListBlock>();
        item = column();
        auto* box = static_cast<QVBoxLayout*>(item->layout());
        atScale([this, box] { box->setSpacing(ipx(this, 8)); });
        if (list.title) {
            TextStyle style = compact_ ? theme.text.titleSmall : theme.text.titleMedium;
            style.weight = 600;
            QLabel* heading = textLabel(*list.title, theme.scheme.onSurface);
            atScale([this, heading, style] { heading->setFont(style.font(UiScaleBox::scaleOf(this))); });
            box->addWidget(heading);
        }
        const TextStyle& itemStyle = compact_ ? theme.text.bodySmall : theme.text.bodyMedium;
        for (const QString& entry : list.items) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* bullet = new Bullet;
            atScale([this, line, bullet] {
                line->setSpacing(ipx(this, 10));
                bullet->setFixedSize(ipx(this, 4), ipx(this, 4));
            });
            line->addWidget(bullet, 0, Qt::AlignVCenter);
            line->addWidget(bodyLabel(entry, body(itemStyle), muted), 1);
            box->addWidget(row);
        }
        mark(item, "list");
        break;
    }
    case ContentBlockKind::button:
        item = button(*block.as<ContentButtonBlock>(), false);
        break;
    case ContentBlockKind::link:
        item = link(*block.as<ContentLinkBlock>());
        break;
    case ContentBlockKind::keyField:
        return nullptr;
    case ContentBlockKind::divider: {
        auto* rule = new QFrame;
        rule->setFixedHeight(ipx(this, 1) > 0 ? ipx(this, 1) : 1);
        rule->setMinimumWidth(1);
        rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        rule->setStyleSheet(QStringLiteral("background: %1;").arg(theme.scheme.outlineVariant.name()));
        mark(rule, "divider");
        return rule;
    }
    case ContentBlockKind::callout: {
        const auto& callout = *block.as<ContentCalloutBlock>();
        NoticeBanner::Options options;
        options.text = callout.text;
        options.tone = toneOf(callout.tone);
        item = new NoticeBanner(std::move(options));
        mark(item, "callout");
        break;
    }
    }
    return item;
}

QWidget* ContentBlocksView::button(const ContentButtonBlock& block, bool grouped)
{
    const std::function<void()> handler = handlerOf(block.url, block.action);
    if (!handler) {
        // Outside a group the unusable button still holds its place (and its gap).
        if (grouped)
            return nullptr;
        QWidget* box = zeroBox();
        mark(box, "button");
        return box;
    }
    // Filled only for a primary button in full-size drawing: a compact card
    // or tile never carries a filled button.
    const bool filled = block.primary && !compact_;
    auto* pressable = new KitButton(filled ? KitButtonKind::filled : KitButtonKind::outlined, block.label, handler);
    pressable->setObjectName(QStringLiteral("content_button"));

    const QString host = block.url ? hostOf(*block.url) : QString();
    if (host.isEmpty()) {
        mark(pressable, "button");
        return pressable;
    }
    // The host under the button tells the user where it leads.
    const AppThemeData& theme = AppTheme::of(this);
    QWidget* box = column();
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    QLabel* where = textLabel(host, mutedColor(theme));
    where->setObjectName(QStringLiteral("content_button_host"));
    where->setWordWrap(false);
    const TextStyle small = theme.text.bodySmall;
    atScale([this, layout, where, small, grouped] {
        layout->setSpacing(ipx(this, 4));
        where->setFont(small.font(UiScaleBox::scaleOf(this)));
        if (!grouped)
            where->setContentsMargins(ipx(this, 2), 0, 0, 0);
    });
    if (grouped) {
        layout->addWidget(pressable);
        where->setAlignment(Qt::AlignHCenter);
        layout->addWidget(where);
    } else {
        layout->addWidget(pressable, 0, Qt::AlignLeft);
        layout->addWidget(where, 0, Qt::AlignLeft);
    }
    mark(box, "button");
    return box;
}

QWidget* ContentBlocksView::link(const ContentLinkBlock& block)
{
    const std::function<void()> handler = handlerOf(block.url, block.action);
    if (!handler)
        return nullptr;
    auto* pressable = new KitButton(KitButtonKind::text, block.label, handler);
    pressable->setObjectName(QStringLiteral("content_link"));
    // A link that leaves the app says so with the outside-link mark before its label.
    if (block.url)
        pressable->setGlyph(Lucide::arrowUpRight, 16);
    mark(pressable, "link");
    return pressable;
}

QWidget* ContentBlocksView::groupedAction(const ContentBlock& block)
{
    if (block.kind() == ContentBlockKind::button)
        return button(*block.as<ContentButtonBlock>(), true);
    return link(*block.as<ContentLinkBlock>());
}
