// The composer, the header, the greetings, the strips and the closed card.
#include "ui/screens/support_screen_blocks.h"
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
#include "ui/widgets/layout.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

QLabel* textLabel(const QString& text, const QColor& color, double size, int weight = 400,
                  Qt::Alignment align = Qt::AlignLeft)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);   // server texts are never markup
    label->setWordWrap(true);
    label->setAlignment(align);
    QFont font = label->font();
    font.setPointSizeF(size * 0.75);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A rounded strip in one colour, with an optional border.
class Strip : public QWidget {
public:
    explicit Strip(QColor fill) : fill_(fill) {}
    void setBorder(QColor color, double width)
    {
        border_ = color;
        borderWidth_ = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill_);
        if (border_.alpha() > 0 && borderWidth_ > 0) {
            p.setPen(QPen(border_, borderWidth_));
            const double half = borderWidth_ / 2;
            p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 14, 14);
            return;
        }
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }

private:
    QColor fill_;
    QColor border_ = Qt::transparent;
    double borderWidth_ = 0;
};

class Glyph : public QWidget {
public:
    Glyph(IconGlyph glyph, QColor color, double size) : glyph_(glyph), color_(color) { setFixedSize(int(size), int(size)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, QRectF(rect()), glyph_, color_);
    }

private:
    IconGlyph glyph_;
    QColor color_;
};

// The greetings fill the height they are given and scroll when it is too
// small; their stretches keep the content a little above the middle.
QWidget* fillingScroll(QWidget* content, const QString& key)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    usePageBackground(scroll);
    return scroll;
}

// A quick topic of the greeting: a card 168 wide, the topic's glyph in a
// filled brand badge and its text below in semi-bold; a tap fills the composer.
class TopicCard : public QWidget {
public:
    TopicCard(IconGlyph glyph, const QString& text, std::function<void()> onTap) : onTap_(std::move(onTap))
    {
        const AppThemeData& theme = AppTheme::of(nullptr);
        setFixedWidth(168);
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(10);
        column->addWidget(new G3Badge(glyph, G3Tone::brand, 32, 16, true), 0, Qt::AlignLeft);
        column->addWidget(textLabel(text, theme.scheme.onSurface, 14, 600));
        fill_ = DesignVariants::cardColor(theme);
        outline_ = theme.scheme.outlineVariant;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(outline_, 1));
        p.setBrush(fill_);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
    QColor fill_;
    QColor outline_;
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

// ---- the wrapping row ----

SupportWrapLayout::SupportWrapLayout(QWidget* parent, int spacing, bool centred)
    : QLayout(parent), gap_(spacing), centred_(centred)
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

QSize SupportWrapLayout::sizeHint() const
{
    // One line when room allows.
    int w = 0;
    int h = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        w += (w > 0 ? gap_ : 0) + hint.width();
        h = std::max(h, hint.height());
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
    QList<Line> lines(1);
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
        Line* line = &lines.last();
        if (!line->items.isEmpty() && line->width + gap_ + hint.width() > area.width()) {
            lines.append(Line{});
            line = &lines.last();
        }
        line->width += (line->items.isEmpty() ? 0 : gap_) + hint.width();
        line->height = std::max(line->height, hint.height());
        line->items.append(item);
    }
    int y = area.top();
    for (const Line& line : std::as_const(lines)) {
        if (line.items.isEmpty())
            continue;
        int x = area.left() + (centred_ ? std::max(0, (area.width() - line.width) / 2) : 0);
        for (QLayoutItem* item : line.items) {
            const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (line.height - hint.height()) / 2), hint));
            x += hint.width() + gap_;
        }
        y += line.height + gap_;
    }
    const int used = y - area.top() - (y > area.top() ? gap_ : 0);
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

// ---- the message field ----

SupportMessageField::SupportMessageField(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("support_input"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        applyLimit();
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

int SupportMessageField::visibleLines() const
{
    const double line = fontMetrics().lineSpacing();
    const double margins = contentsMargins().top() + contentsMargins().bottom() + 2 * document()->documentMargin();
    return int(std::lround((height() - margins) / line));
}

void SupportMessageField::fitHeight()
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 5);
    const double line = fontMetrics().lineSpacing();
    const double margins = contentsMargins().top() + contentsMargins().bottom() + 2 * document()->documentMargin();
    setFixedHeight(int(std::lround(lines * line + margins)));
}

// ---- the composer ----

SupportComposer::SupportComposer(const Strings& strings, QWidget* parent) : QWidget(parent), strings_(strings)
{
    setObjectName(QStringLiteral("support_composer"));
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    auto* frame = new Strip(DesignVariants::cardColor(theme));
    frame->setObjectName(QStringLiteral("support_composer_frame"));
    frame_ = frame;
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(8, 8, 8, 8);
    chips_ = new QWidget;
    new SupportWrapLayout(chips_, 8);
    inner->addWidget(chips_);
    auto* row = new QHBoxLayout;
    inner->addLayout(row);
    auto* attach = new KitButton(KitButtonKind::text, QString(), [this] {
        if (!in_.busy && in_.onAttach)
            in_.onAttach();
    });
    attach->setGlyph(SupportGlyphs::attach);
    attach->setToolTip(strings_.get(QStringLiteral("support_attach")));
    attach->setObjectName(QStringLiteral("support_attach_button"));
    attachButton_ = attach;
    row->addWidget(attach, 0, Qt::AlignBottom);
    field_ = new SupportMessageField;
    field_->setPlaceholderText(strings_.get(QStringLiteral("support_input_hint")));
    field_->onSend = [this](QString text) {
        if (in_.onSend)
            in_.onSend(std::move(text));
    };
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    row->addWidget(field_, 1);
    auto* send = new KitButton(KitButtonKind::filled, QString(), [this] {
        if (supportSendAllowed(in_.busy, field_->toPlainText(), int(in_.attachments.size())) && in_.onSend)
            in_.onSend(field_->toPlainText());
    });
    send->setGlyph(SupportGlyphs::send);
    send->setToolTip(strings_.get(QStringLiteral("support_send")));
    send->setObjectName(QStringLiteral("support_send_button"));
    sendButton_ = send;
    row->addWidget(send, 0, Qt::AlignBottom);
    auto* spinner = new KitButton(KitButtonKind::text, QString(), {});
    spinner->setBusy(true);
    spinner->setObjectName(QStringLiteral("support_send_spinner"));
    spinner_ = spinner;
    row->addWidget(spinner, 0, Qt::AlignBottom);
    outer->addWidget(frame);
    auto* hintRow = new QHBoxLayout;
    note_ = textLabel(QString(), StatusColors::light().error, 12);
    note_->setObjectName(QStringLiteral("support_attach_note"));
    hintRow->addWidget(note_, 1);
    QColor hintColor = DesignVariants::muted(theme);
    hintColor.setAlphaF(0.8);
    hint_ = textLabel(strings_.get(QStringLiteral("support_enter_hint")), hintColor, 12);
    hint_->setObjectName(QStringLiteral("support_enter_hint"));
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

void SupportComposer::paintHint()
{
    QColor hintColor = DesignVariants::muted(AppTheme::of(nullptr));
    hintColor.setAlphaF(0.8 * hintOpacity_);
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, hintColor);
    hint_->setPalette(palette);
}

void SupportComposer::setStrings(const Strings& strings)
{
    if (strings.language == strings_.language)
        return;
    strings_ = strings;
    field_->setPlaceholderText(strings_.get(QStringLiteral("support_input_hint")));
    attachButton_->setToolTip(strings_.get(QStringLiteral("support_attach")));
    sendButton_->setToolTip(strings_.get(QStringLiteral("support_send")));
    hint_->setText(strings_.get(QStringLiteral("support_enter_hint")));
}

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
    delete chips_->layout();
    qDeleteAll(chips_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* chipsRow = new SupportWrapLayout(chips_, 8);
    const AppThemeData& theme = AppTheme::of(nullptr);
    for (int i = 0; i < in_.attachments.size(); ++i) {
        const SupportScreenState::Attachment& a = in_.attachments[i];
        const bool picture = a->kind == ChatFileKind::png || a->kind == ChatFileKind::jpeg ||
                             a->kind == ChatFileKind::webp;
        auto* chip = new QWidget;
        chip->setObjectName(QStringLiteral("support_attach_chip_") + QString::number(i));
        chip->setFixedSize(picture ? 56 : 168, 56);
        auto* chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(0, 0, 0, 0);
        if (picture) {
            const QImage image = decodeSupportImage(a->bytes);
            if (image.isNull()) {
                chipRow->addWidget(new Glyph(SupportGlyphs::photo, DesignVariants::muted(theme), 24));
            } else {
                auto* tile = new QLabel;
                tile->setPixmap(QPixmap::fromImage(image.scaled(56, 56, Qt::KeepAspectRatioByExpanding)));
                chipRow->addWidget(tile);
            }
        } else {
            chipRow->addWidget(new Glyph(supportKindGlyph(a->kind), DesignVariants::muted(theme), 24));
            QLabel* name = textLabel(a->name, theme.scheme.onSurface, 12);
            name->setMaximumHeight(34);
            chipRow->addWidget(name, 1);
        }
        const bool uploading = in_.busy && !a->uploaded;
        if (uploading) {
            auto* veil = new QLabel(chip);
            veil->setObjectName(QStringLiteral("support_chip_veil"));
            veil->setGeometry(0, 0, chip->width(), chip->height());
            veil->setStyleSheet(QStringLiteral("background: rgba(0,0,0,89);"));
        } else if (!in_.busy && in_.onRemove) {
            auto remove = in_.onRemove;
            auto* x = new KitButton(KitButtonKind::text, QString(), [remove, i] { remove(i); }, chip);
            x->setGlyph(SupportGlyphs::cross, 12);
            x->setObjectName(QStringLiteral("support_chip_remove"));
            x->setGeometry(chip->width() - 22, 2, 20, 20);
        }
        chipsRow->addWidget(chip);
    }
    chips_->setVisible(!in_.attachments.isEmpty());
    refresh();
}

void SupportComposer::refresh()
{
    const bool allowed = supportSendAllowed(in_.busy, field_->toPlainText(), int(in_.attachments.size()));
    attachButton_->setEnabled(!in_.busy);
    sendButton_->setVisible(!in_.busy);
    sendButton_->setEnabled(allowed);
    spinner_->setVisible(in_.busy);
    note_->setText(in_.note.value_or(QString()));
    const bool focused = field_->hasFocus();
    // The frame shows the focus: the primary colour, a little thicker.
    const AppThemeData& theme = AppTheme::of(nullptr);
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
    row->addWidget(new G3Badge(SupportGlyphs::supportMark, G3Tone::brand, 44, 44 * 0.45, true));
    auto* texts = new QVBoxLayout;
    QLabel* name = textLabel(strings.get(QStringLiteral("support_agent")), theme.scheme.onSurface, 18, 600);
    name->setObjectName(QStringLiteral("support_header_name"));
    texts->addWidget(name);
    QLabel* meta = textLabel(supportHeaderLine(strings, contacts), DesignVariants::muted(theme), 12);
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
    column->addStretch(85);
    column->addWidget(new G3Badge(SupportGlyphs::supportMark, G3Tone::brand, 64, 64 * 0.45, true), 0,
                      Qt::AlignHCenter);
    column->addWidget(textLabel(g3s(strings, QStringLiteral("support_empty_title")), theme.scheme.onSurface, 22, 600,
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
    lead->setMaximumWidth(420);
    // No alignment flag: the column centres a label held narrower than
    // itself and gives it the height of its lines at the width it has.
    column->addWidget(lead);
    if (noSession)
        column->addWidget(textLabel(strings.get(QStringLiteral("support_no_session_note")),
                                    DesignVariants::muted(theme), 12, 400, Qt::AlignHCenter));
    auto* topics = new SupportWrapLayout(nullptr, 12, true);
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
    column->addStretch(85);
    column->addWidget(new G3Badge(SupportGlyphs::signIn, G3Tone::brand, 64, 28, true), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(g3s(strings, QStringLiteral("support_signin_title")), theme.scheme.onSurface, 22, 600,
                                Qt::AlignHCenter));
    QLabel* text = textLabel(notice, DesignVariants::muted(theme), 14, 400, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("support_sign_in_notice"));
    text->setMaximumWidth(420);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* button = new G3PrimaryButton(strings.get(QStringLiteral("auth_sign_in")), std::move(onSignIn),
                                       std::nullopt, 280);
    button->setObjectName(QStringLiteral("support_sign_in_button"));
    column->addWidget(button, 0, Qt::AlignHCenter);
    if (hasShownContact(contacts)) {
        column->addWidget(textLabel(g3s(strings, QStringLiteral("support_or_write")), DesignVariants::muted(theme), 12,
                                    400, Qt::AlignHCenter));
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
    strip->setObjectName(QStringLiteral("support_sign_in_strip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 10, 12, 10);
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
    const StatusColors& status = StatusColors::light();
    auto* strip = new Strip(status.errorBg);
    strip->setObjectName(QStringLiteral("support_offline_strip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(new Glyph(SupportGlyphs::offline, status.error, 18));
    row->addWidget(textLabel(strings.get(QStringLiteral("support_offline")), status.error, 13), 1);
    return strip;
}

QWidget* buildSupportClosedStrip(const Strings& strings, const SupportGate& gate, bool twentyFourHour)
{
    const StatusColors& status = StatusColors::light();
    auto* strip = new Strip(status.warnBg);
    strip->setObjectName(QStringLiteral("support_closed_strip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 8, 12, 8);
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
    const StatusColors& status = StatusColors::light();
    auto* area = new QWidget;
    auto* outer = new QVBoxLayout(area);
    outer->addStretch(1);
    auto* card = new Strip(DesignVariants::cardColor(theme));
    card->setObjectName(QStringLiteral("support_closed_card"));
    card->setMaximumWidth(420);
    card->setBorder(theme.scheme.outlineVariant, 1);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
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

QWidget* buildSupportSnack(const SupportScreenState::Snack& snack, std::function<void()> onReveal)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    auto* bar = new Strip(theme.scheme.onSurface);
    bar->setObjectName(snack.id);
    bar->setFixedWidth(460);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 10, 10);
    QLabel* text = textLabel(snack.text, theme.scheme.surface, 14);
    text->setObjectName(QStringLiteral("support_snack_text"));
    row->addWidget(text, 1);
    if (snack.revealPath) {
        auto* reveal = new KitButton(KitButtonKind::text, snack.actionLabel, std::move(onReveal));
        reveal->setObjectName(QStringLiteral("support_snack_action"));
        row->addWidget(reveal);
    }
    return bar;
}
