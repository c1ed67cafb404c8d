// The composer, the header, the greetings, the strips and the closed card.
#include "ui/screens/support_screen_blocks.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/page_background.h"

#include <QLocale>

QString supportHeaderLine(const Strings& strings, const std::optional<SupportContacts>& contacts)
{
    const QString eta = strings.get(QStringLiteral("support_reply_eta"));
    if (!contacts)
        return eta;
    QStringList parts;
    if (!contacts->hours.isEmpty())
        parts << contacts->hours;
    if (!contacts->responseTime.isEmpty())
        parts << contacts->responseTime;
    else
        parts << eta;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> supportContactText(const Strings& strings, const std::optional<SupportContactLink>& link,
                                          bool telegram)
{
    if (!link || !link->hasLabel())
        return std::nullopt;
    const QString value = link->label.isEmpty() ? link->title : link->label;
    return strings.fill(telegram ? QStringLiteral("support_contact_telegram") : QStringLiteral("support_contact_email"),
                        QStringLiteral("v"), value);
}

QString supportReopenTime(const Strings& strings, const QDateTime& until, bool twentyFourHour, const QDate& today)
{
    const QDateTime local = until.toLocalTime();
    const QString time = twentyFourHour ? local.time().toString(QStringLiteral("HH:mm"))
                                        : QLocale(QLocale::English, QLocale::UnitedStates).toString(local.time(), QStringLiteral("h:mm AP"));
    // Without the day a chat closed until 09:00 in two days would read as if
    // it opened this morning.
    if (local.date() == today)
        return time;
    return time + QStringLiteral(", ") + supportDayLabel(strings, local.date(), today);
}

bool supportSystemUses24Hour()
{
    static const bool uses24 = [] {
        const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
        return !format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    }();
    return uses24;
}

bool supportSendAllowed(bool busy, const QString& text, int attachments)
{
    return !busy && (!text.trimmed().isEmpty() || attachments > 0);
}

ChatTextLimit::Value ChatTextLimit::formatEditUpdate(const Value& oldValue, const Value& newValue)
{
    const QString& o = oldValue.text;
    const QString& n = newValue.text;
    if (n.size() <= kLimit || n.size() <= o.size())
        return newValue;
    if (o.size() >= kLimit)
        return oldValue;
    qsizetype prefix = 0;
    while (prefix < o.size() && prefix < n.size() && o[prefix] == n[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < o.size() - prefix && suffix < n.size() - prefix &&
           o[o.size() - 1 - suffix] == n[n.size() - 1 - suffix])
        ++suffix;
    const QString inserted = n.mid(prefix, n.size() - prefix - suffix);
    qsizetype room = kLimit - (n.size() - inserted.size());
    if (room <= 0)
        return oldValue;
    if (room < inserted.size() && inserted[room - 1].isHighSurrogate())
        --room;
    const QString kept = inserted.left(room);
    return Value{n.left(prefix) + kept + n.right(suffix), prefix + kept.size()};
}

// ---- widgets --------------------------------------------------------------------------------

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"
#include "core/shared_task.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

QLabel* textLabel(const QString& text, const QColor& color, double size, int weight = 400,
                  Qt::Alignment align = Qt::AlignLeft)
{
    return supportLabel(text, supportTextStyle(size, weight, color), false, align);
}

// A rounded strip in one colour, with an optional border. The colours were
// read from the theme of the moment; they are painted as the same roles of
// the theme the strip is shown in.
class Strip : public QWidget {
public:
    explicit Strip(QColor fill, double radius = 14)
        : fill_(fill), radius_(radius), madeFor_(AppTheme::of(nullptr).brightness)
    {
    }
    // A fill read from the theme at each paint.
    void setFill(std::function<QColor(const AppThemeData&)> fill)
    {
        fillOf_ = std::move(fill);
        update();
    }
    void setBorder(QColor color, double width)
    {
        border_ = color;
        borderWidth_ = width;
        update();
    }
    QColor fillNow() const
    {
        const AppThemeData& theme = AppTheme::of(this);
        return fillOf_ ? fillOf_(theme) : followTheme(fill_, madeFor_, theme, ThemeUse::fill);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fillNow());
        const double radius = UiScaleBox::px(this, radius_);
        const QColor border = followTheme(border_, madeFor_, AppTheme::of(this));
        if (border.alpha() > 0 && borderWidth_ > 0) {
            const double width = UiScaleBox::px(this, borderWidth_);
            p.setPen(QPen(border, width));
            const double half = width / 2;
            p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
            return;
        }
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    QColor fill_;
    double radius_;
    Brightness madeFor_;
    std::function<QColor(const AppThemeData&)> fillOf_;
    QColor border_ = Qt::transparent;
    double borderWidth_ = 0;
};

class Glyph : public QWidget {
public:
    Glyph(IconGlyph glyph, QColor color, double size)
        : glyph_(glyph), color_(color), madeFor_(AppTheme::of(nullptr).brightness)
    {
        followSupportScale(this, [this, size](double s) { setFixedSize(qRound(size * s), qRound(size * s)); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, QRectF(rect()), glyph_, followTheme(color_, madeFor_, AppTheme::of(this)));
    }

private:
    IconGlyph glyph_;
    QColor color_;
    Brightness madeFor_;
};

// A kit badge made before it sits in the window takes its size at the scale it is shown at.
G3Badge* badge(IconGlyph glyph, double size, double glyphSize)
{
    auto* b = new G3Badge(glyph, G3Tone::brand, size, glyphSize, true);
    followSupportScale(b, [b, size](double s) { b->setFixedSize(qRound(size * s), qRound(size * s)); });
    return b;
}

// The greetings fill the height they are given and scroll when it is too
// small; their stretches keep the content a little above the middle.
QWidget* fillingScroll(QWidget* content, const QString& key)
{
    auto* scroll = new QScrollArea;
    leaveTabsToContent(scroll);
    scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    usePageBackground(scroll);
    return scroll;
}

// A quick topic of the greeting: a card 168 wide, the topic's glyph in a
// filled brand badge and its text below in semi-bold; a tap fills the
// composer. The card is as high as its text needs at that width: a topic
// that wraps onto a second line shows it whole.
class TopicCard : public QWidget {
public:
    TopicCard(IconGlyph glyph, const QString& text, std::function<void()> onTap) : onTap_(std::move(onTap))
    {
        const AppThemeData& theme = AppTheme::of(nullptr);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.press = [this] {
                                  if (onTap_)
                                      onTap_();
                              },
                              .ringRadius = 16});
        QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto* column = new QVBoxLayout(this);
        supportScaledBox(this, column, QMarginsF(14, 14, 14, 14), 10);
        column->addWidget(badge(glyph, 32, 16), 0, Qt::AlignLeft);
        TextStyle style = supportTextStyle(14, 600, theme.scheme.onSurface);
        style.height = 1.3;
        auto* label = new TextLabel(text, style);
        label->setObjectName(QStringLiteral("support_topic_text"));
        column->addWidget(label);
        column->addStretch(1);
        followSupportScale(this, [this](double s) { setFixedWidth(qRound(168 * s)); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.scheme.outlineVariant, UiScaleBox::px(this, 1)));
        p.setBrush(DesignVariants::cardColor(theme));
        const double r = UiScaleBox::px(this, 14);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// The contact buttons of the sign-in blocks, Telegram first.
void addContacts(QLayout* row, const Strings& strings, const std::optional<SupportContacts>& contacts,
                 std::function<void(QString)> onOpenContact, const QString& telegramKey, const QString& emailKey,
                 KitButtonKind kind = KitButtonKind::outlined)
{
    if (!contacts)
        return;
    const std::pair<const std::optional<SupportContactLink>*, bool> links[] = {{&contacts->telegram, true},
                                                                               {&contacts->email, false}};
    for (const auto& [link, telegram] : links) {
        const std::optional<QString> text = supportContactText(strings, *link, telegram);
        if (!text)
            continue;
        const QString url = (*link)->url;
        auto* button = new KitButton(kind, *text, [onOpenContact, url] {
            if (onOpenContact)
                onOpenContact(url);
        });
        button->setGlyph(telegram ? SupportGlyphs::telegram : SupportGlyphs::email);
        button->setObjectName(telegram ? telegramKey : emailKey);
        row->addWidget(button);
    }
}

bool hasShownContact(const std::optional<SupportContacts>& contacts)
{
    return contacts && ((contacts->telegram && contacts->telegram->hasLabel()) ||
                        (contacts->email && contacts->email->hasLabel()));
}

}  // namespace

// ---- scale, labels, round buttons ----

namespace {

class ScaleFollower : public QObject {
public:
    ScaleFollower(QWidget* widget, std::function<void(double)> apply)
        : QObject(widget), widget_(widget), apply_(std::move(apply))
    {
        widget->installEventFilter(this);
        check();
    }
    void check()
    {
        const double scale = UiScaleBox::scaleOf(widget_);
        if (scale == applied_)
            return;
        applied_ = scale;
        apply_(scale);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::Polish:
            case QEvent::Show:
            case QEvent::ParentChange:
                check();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void(double)> apply_;
    double applied_ = 0;
};

}  // namespace

void followSupportScale(QWidget* widget, std::function<void(double scale)> apply)
{
    new ScaleFollower(widget, std::move(apply));
}

void supportScaledBox(QWidget* owner, QLayout* layout, QMarginsF margins, double spacing)
{
    followSupportScale(owner, [layout, margins, spacing](double s) {
        layout->setContentsMargins(qRound(margins.left() * s), qRound(margins.top() * s),
                                   qRound(margins.right() * s), qRound(margins.bottom() * s));
        if (spacing >= 0)
            layout->setSpacing(qRound(spacing * s));
    });
}

TextStyle supportTextStyle(double size, int weight, const QColor& color)
{
    TextStyle style = AppTheme::of(nullptr).text.bodyMedium;
    style.size = size;
    style.weight = weight;
    style.color = color;
    style.height.reset();
    return style;
}

QLabel* supportLabel(const QString& text, const TextStyle& style, bool selectable, Qt::Alignment align)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);   // server texts are never markup
    label->setWordWrap(true);
    label->setAlignment(align);
    setTextColor(label, style.color);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    followSupportScale(label, [label, style](double s) { label->setFont(style.font(s)); });
    return label;
}

SupportRoundButton::SupportRoundButton(Look look, IconGlyph glyph, double size, double glyphSize, QWidget* parent)
    : QAbstractButton(parent), look_(look), glyph_(glyph), size_(size), glyphSize_(glyphSize)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(look == Look::remove ? Qt::NoFocus : Qt::TabFocus);
    if (look != Look::remove)
        makeKitControl(this, {.ringRadius = FocusRing::kCircle});
    followSupportScale(this, [this](double s) {
        setFixedSize(qRound(size_ * s), qRound(size_ * s));
        updateGeometry();
    });
}

QSize SupportRoundButton::sizeHint() const
{
    const int side = qRound(UiScaleBox::px(this, size_));
    return {side, side};
}

QColor SupportRoundButton::discColor() const
{
    const AppThemeData& theme = AppTheme::of(this);
    QColor c;
    switch (look_) {
    case Look::filled: {
        c = AppButtons::main(this).background.value_or(theme.scheme.primary);
        if (!isEnabled())
            c.setAlphaF(0.22);
        else if (hovered_ || isDown())
            c = c.lighter(112);
        return c;
    }
    case Look::plain:
        c = theme.scheme.onSurface;
        c.setAlphaF(isEnabled() && (hovered_ || isDown()) ? 0.08 : 0.0);
        return c;
    case Look::remove:
        return QColor(0, 0, 0, qRound(255 * 0.55));
    }
    return c;
}

QColor SupportRoundButton::glyphColor() const
{
    const AppThemeData& theme = AppTheme::of(this);
    switch (look_) {
    case Look::filled: {
        QColor c = AppButtons::main(this).foreground.value_or(theme.scheme.onPrimary);
        if (!isEnabled())
            c.setAlphaF(0.75);
        return c;
    }
    case Look::plain: {
        QColor c = isEnabled() ? theme.scheme.primary : DesignVariants::muted(theme);
        if (!isEnabled())
            c.setAlphaF(0.5);
        return c;
    }
    case Look::remove:
        return Qt::white;
    }
    return theme.scheme.onSurface;
}

void SupportRoundButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const QColor disc = discColor();
    if (disc.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(box);
    }
    const double g = UiScaleBox::px(this, glyphSize_);
    paintIcon(p, QRectF(box.center().x() - g / 2, box.center().y() - g / 2, g, g), glyph_, glyphColor());
}

void SupportRoundButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SupportRoundButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- the wrapping row ----

SupportWrapLayout::SupportWrapLayout(QWidget* parent, int spacing, bool centred, bool equalHeights)
    : QLayout(parent), gap_(spacing), centred_(centred), equalHeights_(equalHeights)
{
    setContentsMargins(0, 0, 0, 0);
}

SupportWrapLayout::~SupportWrapLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void SupportWrapLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* SupportWrapLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    return items_.takeAt(index);
}

int SupportWrapLayout::gap() const
{
    return qRound(UiScaleBox::px(parentWidget(), gap_));
}

namespace {

// An item's height at `width`: its lines at that width when it wraps.
int itemHeight(QLayoutItem* item, int width)
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

QSize SupportWrapLayout::sizeHint() const
{
    // One line when room allows.
    const int spacing = gap();
    int w = 0;
    int h = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        w += (w > 0 ? spacing : 0) + hint.width();
        h = std::max(h, itemHeight(item, hint.width()));
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

QSize SupportWrapLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int SupportWrapLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void SupportWrapLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int SupportWrapLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    const int spacing = gap();
    // Each item at its own width (at most the row's) and, for an item that
    // wraps its text, the height of its lines at that width.
    const auto sizeOf = [&area](QLayoutItem* item) {
        const int w = std::min(item->sizeHint().width(), std::max(1, area.width()));
        return QSize(w, itemHeight(item, w));
    };
    QList<Line> lines(1);
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = sizeOf(item);
        Line* line = &lines.last();
        if (!line->items.isEmpty() && line->width + spacing + hint.width() > area.width()) {
            lines.append(Line{});
            line = &lines.last();
        }
        line->width += (line->items.isEmpty() ? 0 : spacing) + hint.width();
        line->height = std::max(line->height, hint.height());
        line->items.append(item);
    }
    int y = area.top();
    for (const Line& line : std::as_const(lines)) {
        if (line.items.isEmpty())
            continue;
        int x = area.left() + (centred_ ? std::max(0, (area.width() - line.width) / 2) : 0);
        for (QLayoutItem* item : line.items) {
            QSize hint = sizeOf(item);
            if (equalHeights_)
                hint.setHeight(line.height);
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (line.height - hint.height()) / 2), hint));
            x += hint.width() + spacing;
        }
        y += line.height + spacing;
    }
    const int used = y - area.top() - (y > area.top() ? spacing : 0);
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

// ---- the message field ----

SupportMessageField::SupportMessageField(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("support_input"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Up to five lines the field grows and shows no bar; only beyond them
    // the thin bar of the kit appears.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No fill of its own: the composer's frame is the field's box.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setBackgroundVisible(false);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        applyLimit();
        fitHeight();
    });
    const TextStyle style = supportTextStyle(15, 400, AppTheme::of(nullptr).scheme.onSurface);
    followThemeColor(this, QPalette::Text, style.color);
    followThemeColor(this, QPalette::PlaceholderText, DesignVariants::muted(AppTheme::of(nullptr)));
    followSupportScale(this, [this, style](double s) {
        setFont(style.font(s));
        document()->setDocumentMargin(2 * s);
        fitHeight();
    });
    fitHeight();
}

void SupportMessageField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        // Sending is the screen's call: it refuses empty, long or busy sends.
        if (onSend)
            onSend(toPlainText());
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SupportMessageField::setText(const QString& text)
{
    applying_ = true;
    setPlainText(text);
    applying_ = false;
    lastText_ = text;
    fitHeight();
}

void SupportMessageField::applyLimit()
{
    if (applying_)
        return;
    const QString now = toPlainText();
    const ChatTextLimit::Value kept = ChatTextLimit::formatEditUpdate(
        {lastText_, lastText_.size()}, {now, textCursor().position()});
    if (kept.text != now) {
        applying_ = true;
        setPlainText(kept.text);
        QTextCursor cursor = textCursor();
        cursor.setPosition(int(std::min<qsizetype>(kept.caret, kept.text.size())));
        setTextCursor(cursor);
        applying_ = false;
    }
    lastText_ = kept.text;
}

int SupportMessageField::textLines() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return std::max(lines, 1);
}

void SupportMessageField::fitHeight()
{
    const int all = textLines();
    const int lines = std::min(all, 5);
    const double line = fontMetrics().lineSpacing();
    const double margins = contentsMargins().top() + contentsMargins().bottom() + 2 * document()->documentMargin();
    setFixedHeight(int(std::ceil(lines * line + margins)));
    setVerticalScrollBarPolicy(all > 5 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void SupportMessageField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text anew: the lines and the bar follow.
    if (event->size().width() != event->oldSize().width())
        QTimer::singleShot(0, this, [this] { fitHeight(); });
}

// ---- the composer ----

namespace {

// Once the file dialog has closed, with a file or without, the keys go to the
// message field: left on the paperclip, the first Space of the next word
// would press it and open the dialog again.
QCoro::Task<> typeAfterPick(QCoro::Task<> pick, QPointer<SupportMessageField> field)
{
    std::exception_ptr failed;
    try {
        co_await std::move(pick);
    } catch (...) {
        failed = std::current_exception();
    }
    if (field && field->isEnabled())
        field->setFocus(Qt::OtherFocusReason);
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace

SupportComposer::SupportComposer(const Strings& strings, QWidget* parent) : QWidget(parent), strings_(strings)
{
    setObjectName(QStringLiteral("support_composer"));
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* outer = new QVBoxLayout(this);
    supportScaledBox(this, outer, QMarginsF(0, 8, 0, 0), 4);
    auto* frame = new Strip(DesignVariants::cardColor(theme), 20);
    frame->setFill([](const AppThemeData& t) { return DesignVariants::cardColor(t); });
    frame->setObjectName(QStringLiteral("support_composer_frame"));
    frame_ = frame;
    auto* inner = new QVBoxLayout(frame);
    supportScaledBox(frame, inner, QMarginsF(8, 8, 8, 8), 8);
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("support_chips"));
    new SupportWrapLayout(chips_, 8);
    inner->addWidget(chips_);
    auto* row = new QHBoxLayout;
    inner->addLayout(row);
    followSupportScale(frame, [row](double s) { row->setSpacing(qRound(6 * s)); });
    attachButton_ = new SupportRoundButton(SupportRoundButton::Look::plain, SupportGlyphs::attach, 40, 20);
    connect(attachButton_, &QAbstractButton::clicked, this, [this] {
        if (!in_.busy && in_.onAttach)
            startDetached(typeAfterPick(in_.onAttach(), field_), {}, QStringLiteral("support attach"));
    });
    attachButton_->setToolTip(strings_.get(QStringLiteral("support_attach")));
    attachButton_->setObjectName(QStringLiteral("support_attach_button"));
    row->addWidget(attachButton_, 0, Qt::AlignBottom);
    field_ = new SupportMessageField;
    field_->setPlaceholderText(strings_.get(QStringLiteral("support_input_hint")));
    field_->setAccessibleName(field_->placeholderText());
    field_->onSend = [this](QString text) {
        if (in_.onSend)
            in_.onSend(std::move(text));
    };
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    // The field's lines sit level with the buttons' centres while it is one line high.
    auto* fieldBox = new QVBoxLayout;
    fieldBox->setContentsMargins(0, 0, 0, 0);
    fieldBox->addStretch(1);
    fieldBox->addWidget(field_);
    fieldBox->addStretch(1);
    row->addLayout(fieldBox, 1);
    sendButton_ = new SupportRoundButton(SupportRoundButton::Look::filled, SupportGlyphs::send, 40, 20);
    connect(sendButton_, &QAbstractButton::clicked, this, [this] {
        if (supportSendAllowed(in_.busy, field_->toPlainText(), int(in_.attachments.size())) && in_.onSend)
            in_.onSend(field_->toPlainText());
    });
    sendButton_->setToolTip(strings_.get(QStringLiteral("support_send")));
    sendButton_->setObjectName(QStringLiteral("support_send_button"));
    row->addWidget(sendButton_, 0, Qt::AlignBottom);
    // While busy a spinner of the button's size stands in its place.
    auto* spinner = new BusyRing(28, 3);
    spinner->setObjectName(QStringLiteral("support_send_spinner"));
    auto* spinnerBox = new QWidget;
    spinnerBox->setObjectName(QStringLiteral("support_send_spinner_box"));
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    followSupportScale(spinnerBox, [spinnerBox](double s) { spinnerBox->setFixedSize(qRound(40 * s), qRound(40 * s)); });
    spinner_ = spinner;
    spinnerBox_ = spinnerBox;
    row->addWidget(spinnerBox, 0, Qt::AlignBottom);
    outer->addWidget(frame);
    auto* hintRow = new QHBoxLayout;
    const TextStyle noteStyle = supportTextStyle(12, 400, StatusColors::of(nullptr).error);
    note_ = supportLabel(QString(), noteStyle);
    note_->setObjectName(QStringLiteral("support_attach_note"));
    hintRow->addWidget(note_, 1);
    QColor hintColor = DesignVariants::muted(theme);
    hintColor.setAlphaF(0.8);
    hint_ = textLabel(strings_.get(QStringLiteral("support_enter_hint")), hintColor, 12);
    hint_->setObjectName(QStringLiteral("support_enter_hint"));
    hint_->setWordWrap(false);
    // The line keeps its height while hidden: shown on focus, it must not
    // push the composer up under the pointer.
    for (QWidget* line : {static_cast<QWidget*>(note_), static_cast<QWidget*>(hint_)}) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
    }
    hintRow->addWidget(hint_);
    outer->addLayout(hintRow);
    hintFade_ = new QVariantAnimation(this);
    hintFade_->setDuration(120);
    connect(hintFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hintOpacity_ = v.toDouble();
        paintHint();
    });
    // The frame, the hint line and the send button follow the field's focus.
    field_->installEventFilter(this);
    refresh();
}

bool SupportComposer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        QTimer::singleShot(0, this, [this] { refresh(); });
    return QWidget::eventFilter(watched, event);
}

bool SupportComposer::event(QEvent* event)
{
    if (event->type() == themeChangeEventType()) {
        // Colours kept outside painting: the note, the hint and the chips.
        setTextColor(note_, StatusColors::of(this).error);
        paintHint();
        chipsSignature_.clear();
        setInputs(in_);
    }
    return QWidget::event(event);
}

void SupportComposer::paintHint()
{
    QColor hintColor = DesignVariants::muted(AppTheme::of(this));
    hintColor.setAlphaF(0.8 * hintOpacity_);
    setTextColor(hint_, hintColor);
}

void SupportComposer::setStrings(const Strings& strings)
{
    if (strings.language == strings_.language)
        return;
    strings_ = strings;
    field_->setPlaceholderText(strings_.get(QStringLiteral("support_input_hint")));
    field_->setAccessibleName(field_->placeholderText());
    attachButton_->setToolTip(strings_.get(QStringLiteral("support_attach")));
    sendButton_->setToolTip(strings_.get(QStringLiteral("support_send")));
    hint_->setText(strings_.get(QStringLiteral("support_enter_hint")));
}

namespace {

// One pending attachment in the composer: a 56 by 56 picture tile, or a
// tile 168 wide with the kind's glyph and the file's name.
class AttachmentChip : public QWidget {
public:
    AttachmentChip(const SupportScreenState::Attachment& a, bool uploading, std::function<void()> onRemove)
        : picture_(a->kind == ChatFileKind::png || a->kind == ChatFileKind::jpeg || a->kind == ChatFileKind::webp),
          uploading_(uploading)
    {
        const AppThemeData& theme = AppTheme::of(nullptr);
        if (picture_)
            image_ = decodeSupportImage(a->bytes);
        glyph_ = picture_ ? IconGlyph(SupportGlyphs::photo) : IconGlyph(supportKindGlyph(a->kind));
        auto* row = new QHBoxLayout(this);
        if (!picture_) {
            // The name takes the room right of the glyph tile, clear of the remove button.
            supportScaledBox(this, row, QMarginsF(56 + 8, 6, 24, 6));
            TextStyle style = supportTextStyle(12, 500, theme.scheme.onSurface);
            auto* name = new TextLabel(a->name, style);
            name->setMaxLines(2);
            name->setObjectName(QStringLiteral("support_chip_name"));
            row->addWidget(name, 1, Qt::AlignVCenter);
        }
        if (uploading_) {
            auto* ring = new BusyRing(20, 2.5, this);
            ring->setObjectName(QStringLiteral("support_chip_veil"));
            ring->setInk([] { return QColor(Qt::white); });
            veilRing_ = ring;
        } else if (onRemove) {
            auto* x = new SupportRoundButton(SupportRoundButton::Look::remove, SupportGlyphs::cross, 20, 12, this);
            connect(x, &QAbstractButton::clicked, this, [onRemove] { onRemove(); });
            x->setObjectName(QStringLiteral("support_chip_remove"));
            remove_ = x;
        }
        followSupportScale(this, [this](double s) {
            setFixedSize(qRound((picture_ ? 56 : 168) * s), qRound(56 * s));
            place();
        });
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        const double u = UiScaleBox::scaleOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10 * u, 10 * u);
        p.setClipPath(clip);
        p.fillRect(rect(), theme.scheme.surfaceContainer);
        const QRectF tile(0, 0, 56 * u, 56 * u);
        if (!image_.isNull()) {
            const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0, scaled.width(),
                               scaled.height()),
                        image_);
        } else {
            const double g = 24 * u;
            paintIcon(p, QRectF(tile.center().x() - g / 2, tile.center().y() - g / 2, g, g), glyph_,
                      DesignVariants::muted(theme));
        }
        if (uploading_)
            p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.35)));
    }

private:
    void place()
    {
        const double u = UiScaleBox::scaleOf(this);
        if (remove_)
            remove_->move(width() - remove_->width() - qRound(3 * u), qRound(3 * u));
        if (veilRing_)
            veilRing_->move((width() - veilRing_->width()) / 2, (height() - veilRing_->height()) / 2);
    }

    bool picture_;
    bool uploading_;
    QImage image_;
    IconGlyph glyph_;
    QWidget* remove_ = nullptr;
    QWidget* veilRing_ = nullptr;
};

}  // namespace

void SupportComposer::setInputs(const SupportComposerInputs& in)
{
    in_ = in;
    // The chips are built again only when what they show changed: a rebuild
    // of the tab must not lay the whole column out anew.
    QString chipsSignature;
    chipsSignature += QLatin1Char(in_.busy ? 'b' : '-');
    chipsSignature += QLatin1Char(in_.onRemove ? 'r' : '-');
    for (const SupportScreenState::Attachment& a : in_.attachments)
        chipsSignature += QString::number(quintptr(a.get()), 16) + QLatin1Char(a->uploaded ? 'u' : '-');
    if (chipsSignature == chipsSignature_ && chips_->layout()) {
        refresh();
        return;
    }
    chipsSignature_ = chipsSignature;
    const bool hadChips = !chips_->isHidden();
    delete chips_->layout();
    qDeleteAll(chips_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* chipsRow = new SupportWrapLayout(chips_, 8);
    for (int i = 0; i < in_.attachments.size(); ++i) {
        const SupportScreenState::Attachment& a = in_.attachments[i];
        const bool uploading = in_.busy && !a->uploaded;
        std::function<void()> remove;
        if (!in_.busy && in_.onRemove)
            remove = [r = in_.onRemove, i] { r(i); };
        auto* chip = new AttachmentChip(a, uploading, std::move(remove));
        chip->setObjectName(QStringLiteral("support_attach_chip_") + QString::number(i));
        chipsRow->addWidget(chip);
    }
    chips_->setVisible(!in_.attachments.isEmpty());
    if (hadChips && in_.attachments.isEmpty()) {
        // The composer shrinks and the list above takes the freed height:
        // the whole column is drawn again there, so no pixels of the old
        // chips stay under the list's faded edge.
        if (QWidget* column = parentWidget())
            column->update();
        update();
    }
    refresh();
}

void SupportComposer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A height change moves the column's edge: everything above it is drawn again.
    if (event->oldSize().height() != event->size().height())
        if (QWidget* column = parentWidget())
            column->update();
}

void SupportComposer::refresh()
{
    const bool allowed = supportSendAllowed(in_.busy, field_->toPlainText(), int(in_.attachments.size()));
    attachButton_->setEnabled(!in_.busy);
    sendButton_->setVisible(!in_.busy);
    sendButton_->setEnabled(allowed);
    spinnerBox_->setVisible(in_.busy);
    note_->setText(in_.note.value_or(QString()));
    const bool focused = field_->hasFocus();
    // The frame shows the focus: the primary colour, a little thicker.
    const AppThemeData& theme = AppTheme::of(this);
    static_cast<Strip*>(frame_)->setBorder(focused ? theme.scheme.primary : QColor(Qt::transparent), focused ? 2 : 1);
    frame_->setProperty("focusBorder", focused);
    note_->setVisible(in_.note.has_value() || focused);
    hint_->setVisible(in_.note.has_value() || focused);
    const double target = focused ? 1.0 : 0.0;
    if (hintFade_->state() == QAbstractAnimation::Running ? hintFade_->endValue().toDouble() != target
                                                           : hintOpacity_ != target) {
        hintFade_->stop();
        hintFade_->setStartValue(hintOpacity_);
        hintFade_->setEndValue(target);
        hintFade_->start();
    }
    paintHint();
}

// ---- header, greetings, strips, closed card ----

QWidget* buildSupportHeader(const Strings& strings, const std::optional<SupportContacts>& contacts)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("support_header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    followSupportScale(header, [row](double s) { row->setSpacing(qRound(12 * s)); });
    row->addWidget(badge(SupportGlyphs::supportMark, 44, 44 * 0.45));
    auto* texts = new QVBoxLayout;
    followSupportScale(header, [texts](double s) { texts->setSpacing(qRound(2 * s)); });
    TextStyle titleStyle = theme.text.titleLarge;
    titleStyle.color = theme.scheme.onSurface;
    QLabel* name = supportLabel(strings.get(QStringLiteral("support_agent")), titleStyle);
    name->setObjectName(QStringLiteral("support_header_name"));
    texts->addWidget(name);
    QLabel* meta = supportLabel(supportHeaderLine(strings, contacts), G3::rowSub(theme));
    meta->setObjectName(QStringLiteral("support_contacts_meta"));
    texts->addWidget(meta);
    row->addLayout(texts, 1);
    return header;
}

QWidget* buildSupportHello(const Strings& strings, bool noSession, std::function<void(QString)> onTopic)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* hello = new QWidget;
    auto* column = new QVBoxLayout(hello);
    supportScaledBox(hello, column, QMarginsF(0, 12, 0, 12), 10);
    column->addStretch(85);
    column->addWidget(badge(SupportGlyphs::supportMark, 64, 64 * 0.45), 0, Qt::AlignHCenter);
    TextStyle headline = theme.text.headlineSmall;
    headline.color = theme.scheme.onSurface;
    column->addWidget(supportLabel(g3s(strings, QStringLiteral("support_empty_title")), headline, false,
                                   Qt::AlignHCenter));
    // The whole sentence, wrapped at most 420 wide: a label that wraps by
    // its height for its width, at the app's UI scale.
    TextStyle leadStyle = theme.text.bodyMedium;
    leadStyle.size = 14;
    leadStyle.height = 1.45;
    leadStyle.color = DesignVariants::muted(theme);
    auto* lead = new TextLabel(g3s(strings, QStringLiteral("support_empty_lead")), leadStyle);
    lead->setObjectName(QStringLiteral("support_empty_lead"));
    lead->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lead->setMaxTextWidth(420);
    followSupportScale(lead, [lead](double s) { lead->setMaximumWidth(qRound(420 * s)); });
    // Centred in a row of its own, which gives it the height of its lines at
    // the width it has.
    column->addWidget(centredRow(lead));
    if (noSession)
        column->addWidget(supportLabel(strings.get(QStringLiteral("support_no_session_note")), G3::rowSub(theme), false,
                                       Qt::AlignHCenter));
    auto* gap = new QWidget;
    followSupportScale(gap, [gap](double s) { gap->setFixedHeight(qRound(6 * s)); });
    column->addWidget(gap);
    auto* topics = new SupportWrapLayout(nullptr, 12, true, true);
    const std::pair<const char*, IconGlyph> table[] = {{"support_quick_connect", SupportGlyphs::quickConnect},
                                                       {"support_quick_billing", SupportGlyphs::quickBilling},
                                                       {"support_quick_access", SupportGlyphs::quickAccess}};
    for (const auto& [key, glyph] : table) {
        const QString text = strings.get(QString::fromLatin1(key));
        auto* topic = new TopicCard(glyph, text, [onTopic, text] {
            if (onTopic)
                onTopic(text);
        });
        topic->setObjectName(QString::fromLatin1(key));
        topics->addWidget(topic);
    }
    column->addLayout(topics);
    column->addStretch(115);
    return fillingScroll(hello, QStringLiteral("support_hello"));
}

QWidget* buildSupportSignInHello(const Strings& strings, const QString& notice,
                                 const std::optional<SupportContacts>& contacts,
                                 std::function<void(QString)> onOpenContact, std::function<void()> onSignIn)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* hello = new QWidget;
    auto* column = new QVBoxLayout(hello);
    supportScaledBox(hello, column, QMarginsF(0, 12, 0, 12), 10);
    column->addStretch(85);
    column->addWidget(badge(SupportGlyphs::signIn, 64, 28), 0, Qt::AlignHCenter);
    TextStyle headline = theme.text.headlineSmall;
    headline.color = theme.scheme.onSurface;
    column->addWidget(supportLabel(g3s(strings, QStringLiteral("support_signin_title")), headline, false,
                                   Qt::AlignHCenter));
    QLabel* text = textLabel(notice, DesignVariants::muted(theme), 14, 400, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("support_sign_in_notice"));
    followSupportScale(text, [text](double s) { text->setMaximumWidth(qRound(420 * s)); });
    column->addWidget(centredRow(text));
    auto* button = new G3PrimaryButton(strings.get(QStringLiteral("auth_sign_in")), std::move(onSignIn),
                                       std::nullopt, 280);
    button->setObjectName(QStringLiteral("support_sign_in_button"));
    column->addWidget(button, 0, Qt::AlignHCenter);
    if (hasShownContact(contacts)) {
        column->addWidget(supportLabel(g3s(strings, QStringLiteral("support_or_write")), G3::rowSub(theme), false,
                                       Qt::AlignHCenter));
        auto* pills = new SupportWrapLayout(nullptr, 8, true);
        addContacts(pills, strings, contacts, std::move(onOpenContact), QStringLiteral("support_sign_in_telegram"),
                    QStringLiteral("support_sign_in_email"));
        column->addLayout(pills);
    }
    column->addStretch(115);
    return fillingScroll(hello, QStringLiteral("support_sign_in_hello"));
}

QWidget* buildSupportSignInStrip(const Strings& strings, const QString& notice,
                                 const std::optional<SupportContacts>& contacts,
                                 std::function<void(QString)> onOpenContact, std::function<void()> onSignIn)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* strip = new Strip(theme.scheme.surfaceContainer);
    strip->setFill([](const AppThemeData& t) { return t.scheme.surfaceContainer; });
    strip->setObjectName(QStringLiteral("support_sign_in_strip"));
    auto* row = new QHBoxLayout(strip);
    supportScaledBox(strip, row, QMarginsF(12, 10, 12, 10), 10);
    row->addWidget(new Glyph(SupportGlyphs::signIn, theme.scheme.primary, 20), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    QLabel* text = textLabel(notice, theme.scheme.onSurface, 14, 600);
    text->setObjectName(QStringLiteral("support_sign_in_notice"));
    texts->addWidget(text);
    if (hasShownContact(contacts)) {
        auto* line = new SupportWrapLayout(nullptr, 8);
        QLabel* lead = textLabel(strings.get(QStringLiteral("support_no_login_contacts")), DesignVariants::muted(theme),
                                 12);
        lead->setWordWrap(false);
        line->addWidget(lead);
        // In the strip the contacts are small links rather than pills.
        addContacts(line, strings, contacts, std::move(onOpenContact), QStringLiteral("support_sign_in_telegram"),
                    QStringLiteral("support_sign_in_email"), KitButtonKind::text);
        texts->addLayout(line);
    }
    row->addLayout(texts, 1);
    auto* button = new KitButton(KitButtonKind::filled, strings.get(QStringLiteral("auth_sign_in")), std::move(onSignIn));
    button->setObjectName(QStringLiteral("support_sign_in_button"));
    row->addWidget(button);
    return strip;
}

QWidget* buildSupportOfflineStrip(const Strings& strings)
{
    const StatusColors& status = StatusColors::of(nullptr);
    auto* strip = new Strip(status.errorBg);
    strip->setFill([strip](const AppThemeData&) { return StatusColors::of(strip).errorBg; });
    strip->setObjectName(QStringLiteral("support_offline_strip"));
    auto* row = new QHBoxLayout(strip);
    supportScaledBox(strip, row, QMarginsF(12, 8, 12, 8), 8);
    row->addWidget(new Glyph(SupportGlyphs::offline, status.error, 18));
    row->addWidget(textLabel(strings.get(QStringLiteral("support_offline")), status.error, 13), 1);
    return strip;
}

QWidget* buildSupportClosedStrip(const Strings& strings, const SupportGate& gate, bool twentyFourHour)
{
    const StatusColors& status = StatusColors::of(nullptr);
    auto* strip = new Strip(status.warnBg);
    strip->setFill([strip](const AppThemeData&) { return StatusColors::of(strip).warnBg; });
    strip->setObjectName(QStringLiteral("support_closed_strip"));
    auto* row = new QHBoxLayout(strip);
    supportScaledBox(strip, row, QMarginsF(12, 8, 12, 8), 8);
    row->addWidget(new Glyph(SupportGlyphs::closed, status.warn, 18), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(textLabel(gate.title.value_or(strings.get(QStringLiteral("support_closed_title"))), status.warn,
                               14, 600));
    if (gate.message)
        texts->addWidget(textLabel(*gate.message, status.warn, 13));
    if (gate.until) {
        QLabel* until = textLabel(strings.get(QStringLiteral("support_closed_until")) + QLatin1Char(' ') +
                                      supportReopenTime(strings, *gate.until, twentyFourHour, QDate::currentDate()),
                                  status.warn, 12);
        until->setObjectName(QStringLiteral("support_closed_until"));
        texts->addWidget(until);
    }
    row->addLayout(texts, 1);
    return strip;
}

QWidget* buildSupportClosedCard(const Strings& strings, const SupportGate& gate, bool twentyFourHour,
                                std::function<void()> onShowFeed)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    const StatusColors& status = StatusColors::of(nullptr);
    auto* area = new QWidget;
    auto* outer = new QVBoxLayout(area);
    outer->addStretch(1);
    auto* card = new Strip(DesignVariants::cardColor(theme));
    card->setObjectName(QStringLiteral("support_closed_card"));
    followSupportScale(card, [card](double s) { card->setMaximumWidth(qRound(420 * s)); });
    card->setBorder(theme.scheme.outlineVariant, 1);
    auto* column = new QVBoxLayout(card);
    supportScaledBox(card, column, QMarginsF(20, 20, 20, 20), 8);
    column->addWidget(new Glyph(SupportGlyphs::closed, status.warn, 40), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(gate.title.value_or(strings.get(QStringLiteral("support_closed_title"))),
                                theme.scheme.onSurface, 16, 600, Qt::AlignHCenter));
    column->addWidget(textLabel(gate.message.value_or(strings.get(QStringLiteral("support_closed_body"))),
                                DesignVariants::muted(theme), 14, 400, Qt::AlignHCenter));
    if (gate.until) {
        QLabel* until = textLabel(strings.get(QStringLiteral("support_closed_reopen")) + QLatin1Char(' ') +
                                      supportReopenTime(strings, *gate.until, twentyFourHour, QDate::currentDate()),
                                  status.warn, 12, 400, Qt::AlignHCenter);
        until->setObjectName(QStringLiteral("support_closed_reopen"));
        column->addWidget(until);
    }
    if (onShowFeed) {
        auto* show = new KitButton(KitButtonKind::text, strings.get(QStringLiteral("support_closed_show_feed")),
                                   std::move(onShowFeed));
        show->setObjectName(QStringLiteral("support_show_feed"));
        column->addWidget(show, 0, Qt::AlignHCenter);
    }
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return area;
}
