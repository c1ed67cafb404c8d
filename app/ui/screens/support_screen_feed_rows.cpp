// The feed's blocks: message rows with their photos, files, time and action
// chips, the day separator, the skeleton and the failed bubble.
#include "ui/screens/support_screen_blocks.h"

#include "ui/format.h"

#include <algorithm>

QString supportDayLabel(const Strings& strings, const QDate& day, const QDate& today)
{
    const qint64 n = day.daysTo(today);
    if (n == 0)
        return strings.get(QStringLiteral("support_date_today"));
    if (n == 1)
        return strings.get(QStringLiteral("support_date_yesterday"));
    if (day.year() != today.year())
        return formatDate(QDateTime(day, QTime(12, 0)), strings.language == AppLanguage::en);
    const QStringList months = strings.get(QStringLiteral("support_date_months")).split(QLatin1Char(','));
    const QString month = months.value(day.month() - 1);
    QString text = strings.get(QStringLiteral("support_date_pattern"));
    const qsizetype d = text.indexOf(QLatin1String("{d}"));
    if (d >= 0)
        text.replace(d, 3, QString::number(day.day()));
    const qsizetype m = text.indexOf(QLatin1String("{m}"));
    if (m >= 0)
        text.replace(m, 3, month);
    return text;
}

QString supportMessageTime(const QDateTime& ts)
{
    return ts.toLocalTime().time().toString(QStringLiteral("HH:mm"));
}

QSize supportPhotoBox(std::optional<int> width, std::optional<int> height)
{
    double r = 4.0 / 3.0;
    if (width && height && *width >= 1 && *height >= 1)
        r = double(*width) / double(*height);
    if (r >= 1)
        return QSize(260, int(std::lround(std::clamp(260.0 / r, 72.0, 260.0))));
    return QSize(int(std::lround(std::clamp(260.0 * r, 72.0, 260.0))), 260);
}

double supportBubbleMaxWidth(const ChatMessage& message)
{
    return message.attachments.isEmpty() ? kSupportBubbleMaxWidth : kSupportPhotoBubbleMaxWidth;
}

QString supportFileName(const ChatAttachment& attachment)
{
    if (attachment.name && !attachment.name->isEmpty())
        return *attachment.name;
    return safeChatFileName(QString(), attachment.mime);
}

char16_t supportFileIcon(const QString& mime, bool available)
{
    if (!available)
        return SupportGlyphs::missingFile;
    const QString type = mime.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type.startsWith(QLatin1String("video/")))
        return SupportGlyphs::video;
    if (type.contains(QLatin1String("spreadsheetml")))
        return SupportGlyphs::spreadsheet;
    return SupportGlyphs::document;
}

char16_t supportKindGlyph(ChatFileKind kind)
{
    if (kind == ChatFileKind::mp4)
        return SupportGlyphs::video;
    if (kind == ChatFileKind::xlsx)
        return SupportGlyphs::spreadsheet;
    return SupportGlyphs::document;
}

QString supportActionLabel(const Strings& strings, const ChatAction& action, bool busy)
{
    if (busy)
        return strings.get(QStringLiteral("support_action_running"));
    if (action.label && !action.label->isEmpty())
        return *action.label;
    if (action.kind == QLatin1String("mode_full"))
        return strings.get(QStringLiteral("support_action_mode_full"));
    if (action.kind == QLatin1String("mode_browser"))
        return strings.get(QStringLiteral("support_action_mode_browser"));
    if (action.kind == QLatin1String("open_offer"))
        return strings.get(QStringLiteral("support_action_open_offer"));
    return strings.get(QStringLiteral("support_action_send_logs"));
}

// ---- widgets --------------------------------------------------------------------------------

#include "core/image_sniff.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoro/QCoroCore>

namespace {

QColor withOpacity(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QLabel* plainLabel(const QString& text, const QColor& color, double size, bool selectable = false, int weight = 400)
{
    return supportLabel(text, supportTextStyle(size, weight, color), selectable);
}

void scaledWidth(QWidget* w, double logical, bool fixed = false)
{
    followSupportScale(w, [w, logical, fixed](double s) {
        if (fixed)
            w->setFixedWidth(qRound(logical * s));
        else
            w->setMaximumWidth(qRound(logical * s));
    });
}

// A wrapping label asks for little width, so a bubble would break even a
// short text into narrow lines: the text keeps the width of its longest line,
// up to what the bubble's widest size leaves beside the padding and the time.
void keepTextWide(QWidget* bubble, QLabel* text, QLabel* stamp, double maxWidth)
{
    followSupportScale(bubble, [text, stamp, maxWidth](double s) {
        // The fonts as the labels take them at this scale (they may not have yet).
        const QFontMetricsF fm(supportTextStyle(15, 400, Qt::black).font(s));
        double natural = 0;
        for (const QString& line : text->text().split(QLatin1Char('\n')))
            natural = std::max(natural, fm.horizontalAdvance(line));
        double room = (maxWidth - 24) * s;
        if (stamp)
            room -= QFontMetricsF(supportTextStyle(11, 400, Qt::black).font(s)).horizontalAdvance(stamp->text()) + 8 * s;
        text->setMinimumWidth(int(std::ceil(std::min(natural + 2, std::max(room, 0.0)))));
    });
}

// A word in a line of text that acts on a tap, like a link.
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, const TextStyle& style, std::function<void()> onTap)
        : QLabel(text), onTap_(std::move(onTap))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.role = QAccessible::Link,
                              .press = [this] {
                                  if (onTap_)
                                      onTap_();
                              },
                              .ringRadius = 4});
        setTextColor(this, style.color);
        followSupportScale(this, [this, style](double s) { setFont(style.font(s)); });
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// A square glyph painted in one colour.
class GlyphBox : public QWidget {
public:
    GlyphBox(IconGlyph glyph, QColor color, double size, QColor fill = Qt::transparent)
        : glyph_(glyph), color_(color), fill_(fill), madeFor_(AppTheme::of(nullptr).brightness)
    {
        followSupportScale(this, [this, size](double s) { setFixedSize(qRound(size * s), qRound(size * s)); });
    }
    void set(IconGlyph glyph, QColor color)
    {
        glyph_ = glyph;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        if (fill_.alpha() > 0) {
            const double r = UiScaleBox::px(this, 10);
            p.setPen(Qt::NoPen);
            p.setBrush(followTheme(fill_, madeFor_, theme, ThemeUse::fill));
            p.drawRoundedRect(QRectF(rect()), r, r);
        }
        const double inset = fill_.alpha() > 0 ? width() * 0.3 : 0;
        paintIcon(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), glyph_,
                  followTheme(color_, madeFor_, theme));
    }

private:
    IconGlyph glyph_;
    QColor color_;
    QColor fill_;
    Brightness madeFor_;
};

// A photo tile: the placeholder until the bytes come, then the picture
// cropped to fill its box; bytes that are not a picture show the failure.
class PhotoTile : public QWidget {
public:
    PhotoTile(const Strings& strings, const ChatAttachment& attachment, const SupportRowHooks& hooks)
        : strings_(strings), attachment_(attachment), onSave_(hooks.onSaveFile)
    {
        setObjectName(QStringLiteral("support_photo_") + attachment.id);
        makeKitControl(this, {.name = [this] { return strings_.get(QStringLiteral("support_photo")); },
                              .press = [this] { open(); }});
        const QSize box = supportPhotoBox(attachment.width, attachment.height);
        followSupportScale(this, [this, box](double s) {
            setFixedSize(qRound(box.width() * s), qRound(box.height() * s));
        });
        if (!hooks.loadBytes)
            return;
        QCoro::Task<std::optional<QByteArray>> loading = quietly(hooks.loadBytes(attachment));
        QCoro::connect(std::move(loading), this, [this](std::optional<QByteArray> bytes) { show(bytes); });
    }
    bool failed() const { return failed_; }
    bool hasPicture() const { return !image_.isNull(); }

protected:
    // A tap on the picture opens it large, with its save action.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            open();
    }

private:
    void open()
    {
        if (image_.isNull())
            return;
        const QString title = strings_.get(QStringLiteral("support_photo")) + QStringLiteral(" · ") +
                              formatFileSize(attachment_.bytes, strings_.isRussian());
        std::function<void()> save;
        if (onSave_)
            save = [onSave = onSave_, attachment = attachment_] { onSave(attachment); };
        startDetached(showG3ImageViewer(this, bytes_, title, std::move(save), strings_), {},
                      QStringLiteral("support image viewer"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double u = UiScaleBox::scaleOf(this);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 14 * u, 14 * u);
        p.setClipPath(clip);
        const AppThemeData& theme = AppTheme::of(this);
        if (!image_.isNull()) {
            const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                               scaled.height());
            p.drawImage(target, image_);
            return;
        }
        p.fillRect(rect(), theme.scheme.surfaceContainer);
        const QColor muted = DesignVariants::muted(theme);
        paintIcon(p, QRectF(width() / 2.0 - 12 * u, height() / 2.0 - 22 * u, 24 * u, 24 * u),
                  failed_ ? SupportGlyphs::brokenPhoto : SupportGlyphs::photo, muted);
        p.setPen(muted);
        p.setFont(supportTextStyle(12, 400, muted).font(u));
        p.drawText(QRectF(0, height() / 2.0 + 6 * u, width(), 20 * u), Qt::AlignHCenter | Qt::AlignTop,
                   strings_.get(failed_ ? QStringLiteral("support_photo_failed") : QStringLiteral("support_photo")));
    }

private:
    // A download that fails ends the wait with the failed placeholder.
    static QCoro::Task<std::optional<QByteArray>> quietly(QCoro::Task<QByteArray> loading)
    {
        try {
            co_return co_await std::move(loading);
        } catch (...) {
            co_return std::nullopt;
        }
    }
    void show(const std::optional<QByteArray>& bytes)
    {
        image_ = bytes ? decodeSupportImage(*bytes) : QImage();
        failed_ = image_.isNull();
        bytes_ = image_.isNull() ? QByteArray() : *bytes;
        setCursor(image_.isNull() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }

    Strings strings_;
    ChatAttachment attachment_;
    std::function<void(ChatAttachment)> onSave_;
    QByteArray bytes_;
    QImage image_;
    bool failed_ = false;
};

class FilePlate : public QWidget {
public:
    FilePlate(const Strings& strings, const ChatAttachment& a, bool fromUser, bool saving, std::function<void()> onSave)
        : id_(a.id), available_(a.available), saving_(saving), onSave_(std::move(onSave))
    {
        setObjectName(QStringLiteral("support_file_") + a.id);
        makeKitControl(this, {.press = [this] {
            if (available_ && !saving_ && onSave_)
                onSave_();
        }});
        scaledWidth(this, 320);
        const AppThemeData& theme = AppTheme::of(nullptr);
        const QColor base = fromUser ? theme.scheme.onPrimary : theme.scheme.onSurface;
        fill_ = withOpacity(base, a.available ? 0.08 : 0.04);
        madeFor_ = theme.brightness;
        // The muted ink of the bubble it stands in: the page's on a support
        // bubble, the primary's own ink dimmed like the time on the user's.
        const QColor muted = fromUser ? withOpacity(theme.scheme.onPrimary, 0.75) : DesignVariants::muted(theme);
        auto* row = new QHBoxLayout(this);
        supportScaledBox(this, row, QMarginsF(10, 8, 10, 8), 8);
        row->addWidget(new GlyphBox(supportFileIcon(a.mime, a.available), a.available ? base : muted, 24));
        auto* texts = new QVBoxLayout;
        QLabel* name = plainLabel(supportFileName(a), a.available ? base : muted, 14, false, 600);
        name->setObjectName(QStringLiteral("support_file_name"));
        texts->addWidget(name);
        texts->addWidget(plainLabel(a.available ? formatFileSize(a.bytes, strings.isRussian())
                                                : strings.get(QStringLiteral("support_file_gone")),
                                    muted, 12));
        row->addLayout(texts, 1);
        if (a.available) {
            setToolTip(strings.get(QStringLiteral("support_file_save")));
            // While the save runs a small spinner stands where the save glyph is.
            save_ = new GlyphBox(SupportGlyphs::save, base, 20);
            save_->setObjectName(QStringLiteral("support_file_save"));
            row->addWidget(save_);
            auto* spinner = new BusyRing(18, 2);
            spinner->setObjectName(QStringLiteral("support_file_spinner"));
            row->addWidget(spinner);
            spinner_ = spinner;
        }
        setSaving(saving);
    }

    const QString& attachmentId() const { return id_; }
    // A save that starts or ends swaps the glyph and the spinner in place.
    void setSaving(bool saving)
    {
        saving_ = saving;
        if (save_)
            save_->setVisible(!saving);
        if (spinner_)
            spinner_->setVisible(saving);
        setCursor(available_ && !saving ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(followTheme(fill_, madeFor_, AppTheme::of(this), ThemeUse::fill));
        const double r = UiScaleBox::px(this, 12);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (available_ && !saving_ && onSave_)
            onSave_();
    }

private:
    QString id_;
    bool available_;
    bool saving_;
    std::function<void()> onSave_;
    QColor fill_;
    Brightness madeFor_ = Brightness::light;
    QWidget* save_ = nullptr;
    QWidget* spinner_ = nullptr;
};

// One action chip. Its look follows the action's state; a state that
// changes while the row stays moves the chip's colour over 200 ms.
class ActionChip : public QWidget {
public:
    using S = SupportScreenState::ChatActionState;

    ActionChip(const Strings& strings, const ChatAction& action, S state, std::function<void(ChatAction)> onAction)
        : strings_(strings), action_(action), state_(state), onAction_(std::move(onAction))
    {
        setObjectName(QStringLiteral("support_action_") + action.id);
        makeKitControl(this, {.press = [this] {
                                  if (state_ == S::ready && onAction_)
                                      onAction_(action_);
                              },
                              .ringRadius = FocusRing::kStadium});
        auto* row = new QHBoxLayout(this);
        supportScaledBox(this, row, QMarginsF(12, 6, 12, 6), 6);
        lead_ = new GlyphBox(SupportGlyphs::check, Qt::transparent, 16);
        row->addWidget(lead_);
        spinner_ = new BusyRing(14, 2);
        spinner_->setObjectName(QStringLiteral("support_action_spinner"));
        row->addWidget(spinner_);
        label_ = plainLabel(QString(), Qt::black, 13, false, 600);
        label_->setWordWrap(false);
        row->addWidget(label_);
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(200);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            fill_ = v.value<QColor>();
            update();
        });
        apply(state, false);
    }

    const ChatAction& action() const { return action_; }
    void setState(S state)
    {
        if (state != state_)
            apply(state, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        // Only a ready chip reacts.
        if (state_ == S::ready && onAction_)
            onAction_(action_);
    }

private:
    void apply(S state, bool animate)
    {
        state_ = state;
        setProperty("actionState", int(state));
        const AppThemeData& theme = AppTheme::of(nullptr);
        const StatusColors& status = StatusColors::of(nullptr);
        const QColor muted = DesignVariants::muted(theme);
        QColor text = muted;
        QColor fill = withOpacity(muted, 0.08);
        std::optional<IconGlyph> glyph;
        switch (state) {
        case S::ready:
            text = theme.scheme.primary;
            fill = withOpacity(theme.scheme.primary, 0.10);
            break;
        case S::disabled:
            text = withOpacity(muted, 0.6);
            break;
        case S::busy:
            break;
        case S::done:
            glyph = SupportGlyphs::check;
            text = status.success;
            fill = status.successBg;
            break;
        case S::unavailable:
        case S::failed:
            glyph = SupportGlyphs::cross;
            break;
        }
        if (glyph)
            lead_->set(*glyph, text);
        lead_->setVisible(glyph.has_value());
        spinner_->setVisible(state == S::busy);
        label_->setText(supportActionLabel(strings_, action_, state == S::busy));
        setTextColor(label_, text);
        setCursor(state == S::ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
        fade_->stop();
        if (animate) {
            fade_->setStartValue(fill_);
            fade_->setEndValue(fill);
            fade_->start();
        } else {
            fill_ = fill;
            update();
        }
    }

    Strings strings_;
    ChatAction action_;
    S state_;
    std::function<void(ChatAction)> onAction_;
    GlyphBox* lead_;
    BusyRing* spinner_;
    QLabel* label_;
    QVariantAnimation* fade_;
    QColor fill_;
};

// A 56 by 56 rounded tile with a picture scaled to cover it.
class PictureTile : public QWidget {
public:
    explicit PictureTile(QImage image) : image_(std::move(image))
    {
        followSupportScale(this, [this](double s) { setFixedSize(qRound(56 * s), qRound(56 * s)); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        const double r = UiScaleBox::px(this, 10);
        clip.addRoundedRect(QRectF(rect()), r, r);
        p.setClipPath(clip);
        const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0, scaled.width(),
                           scaled.height()),
                    image_);
    }

private:
    QImage image_;
};

// A plate in the surface-container colour, painted at each frame in the
// colour of the theme it is shown in.
class SurfacePlate : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).scheme.surfaceContainer);
        const double r = UiScaleBox::px(this, 12);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

}  // namespace

QWidget* buildSupportPhotoGonePlate(const Strings& strings, const QString& attachmentId)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    const QColor muted = DesignVariants::muted(theme);
    auto* gone = new SurfacePlate;
    gone->setObjectName(QStringLiteral("support_photo_") + attachmentId);
    scaledWidth(gone, 320);
    auto* goneRow = new QHBoxLayout(gone);
    supportScaledBox(gone, goneRow, QMarginsF(12, 10, 14, 10), 8);
    goneRow->addWidget(new GlyphBox(SupportGlyphs::brokenPhoto, muted, 20));
    QLabel* text = plainLabel(strings.get(QStringLiteral("support_photo_gone")), muted, 13);
    text->setObjectName(QStringLiteral("support_photo_gone_text"));
    goneRow->addWidget(text, 1);
    return gone;
}

void updateSupportActionChips(QWidget* row,
                              const std::function<SupportScreenState::ChatActionState(const ChatAction&)>& stateOf)
{
    if (!row || !stateOf)
        return;
    static const QRegularExpression chipName(QStringLiteral("^support_action_"));
    for (QWidget* w : row->findChildren<QWidget*>(chipName))
        if (auto* chip = dynamic_cast<ActionChip*>(w))
            chip->setState(stateOf(chip->action()));
}

void updateSupportFilePlates(QWidget* row, const std::optional<QString>& savingFileId)
{
    if (!row)
        return;
    static const QRegularExpression plateName(QStringLiteral("^support_file_"));
    for (QWidget* w : row->findChildren<QWidget*>(plateName))
        if (auto* plate = dynamic_cast<FilePlate*>(w))
            plate->setSaving(savingFileId && *savingFileId == plate->attachmentId());
}

QImage decodeSupportImage(const QByteArray& bytes)
{
    const std::optional<SniffedImage> kind = sniffImage(bytes);
    if (!kind)
        return {};
    const char* format = *kind == SniffedImage::png ? "PNG" : *kind == SniffedImage::jpeg ? "JPEG" : "WEBP";
    return QImage::fromData(bytes, format);
}

SupportBubble::SupportBubble(QColor fill, Corners corners, QWidget* parent)
    : QWidget(parent), fill_(fill), madeFor_(AppTheme::of(nullptr).brightness), corners_(corners)
{
}

void SupportBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double u = UiScaleBox::scaleOf(this);
    Corners c = corners_;
    for (double* radius : {&c.topLeft, &c.topRight, &c.bottomRight, &c.bottomLeft})
        *radius *= u;
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                      2 * c.bottomRight),
               0, -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(followTheme(fill_, madeFor_, AppTheme::of(this), ThemeUse::fill));
    p.drawPath(path);
}

SupportBubble::Corners supportBubbleCorners(bool fromUser, bool startsGroup, bool endsGroup)
{
    SupportBubble::Corners c;
    const double top = startsGroup ? 18 : 6;
    const double bottom = endsGroup ? 18 : 6;
    if (fromUser) {
        c.topRight = top;
        c.bottomRight = bottom;
    } else {
        c.topLeft = top;
        c.bottomLeft = bottom;
    }
    return c;
}

QWidget* buildSupportMessageRow(const Strings& strings, const ChatMessage& message, bool startsGroup, bool endsGroup,
                                const SupportRowHooks& hooks)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    const bool user = message.fromUser();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("support_message_") + QString::number(message.id));
    auto* outer = new QVBoxLayout(row);
    supportScaledBox(row, outer, QMarginsF(0, startsGroup ? 14 : 3, 0, 0), 4);
    auto* line = new QHBoxLayout;
    followSupportScale(row, [line](double s) { line->setSpacing(qRound(10 * s)); });
    outer->addLayout(line);
    if (user) {
        line->addStretch(1);
    } else {
        auto* slot = new QWidget;
        followSupportScale(slot, [slot](double s) { slot->setFixedSize(qRound(30 * s), qRound(30 * s)); });
        if (startsGroup) {
            auto* avatar = new G3Badge(SupportGlyphs::supportMark, G3Tone::brand, 30, 15, true, slot);
            avatar->setObjectName(QStringLiteral("support_avatar"));
            followSupportScale(slot, [avatar](double s) { avatar->setFixedSize(qRound(30 * s), qRound(30 * s)); });
        }
        line->addWidget(slot, 0, Qt::AlignTop);
    }
    const QColor fill = user ? theme.scheme.primary : DesignVariants::cardColor(theme);
    const QColor ink = user ? theme.scheme.onPrimary : theme.scheme.onSurface;
    const QColor muted = user ? withOpacity(theme.scheme.onPrimary, 0.75)
                              : theme.scheme.onSurfaceVariant.value_or(DesignVariants::muted(theme));
    auto* bubble = new SupportBubble(fill, supportBubbleCorners(user, startsGroup, endsGroup));
    bubble->setObjectName(QStringLiteral("support_bubble"));
    const double maxWidth = supportBubbleMaxWidth(message);
    followSupportScale(bubble, [bubble, maxWidth](double s) {
        bubble->setMinimumWidth(qRound(44 * s));
        bubble->setMaximumWidth(qRound(maxWidth * s));
    });
    auto* content = new QVBoxLayout(bubble);
    supportScaledBox(bubble, content, QMarginsF(12, 8, 12, 8), 6);
    // Attachments keep to the side the bubble stands on: the user's to the
    // right, support's to the left, like the text beside them.
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;
    for (const ChatAttachment& a : message.attachments) {
        if (!a.available) {
            content->addWidget(buildSupportPhotoGonePlate(strings, a.id), 0, side);
            continue;
        }
        content->addWidget(new PhotoTile(strings, a, hooks), 0, side);
    }
    for (const ChatAttachment& f : message.files) {
        const bool saving = hooks.savingFileId && *hooks.savingFileId == f.id;
        auto save = hooks.onSaveFile;
        content->addWidget(new FilePlate(strings, f, user, saving,
                                         [save, f] {
                                             if (save)
                                                 save(f);
                                         }),
                           0, side);
    }
    const QString time = endsGroup ? supportMessageTime(message.ts) : QString();
    if (!message.text.isEmpty()) {
        auto* textRow = new QHBoxLayout;
        followSupportScale(bubble, [textRow](double s) { textRow->setSpacing(qRound(8 * s)); });
        QLabel* text = plainLabel(message.text, ink, 15, true);
        text->setObjectName(QStringLiteral("support_message_text"));
        textRow->addWidget(text, 1);
        QLabel* stamp = nullptr;
        if (!time.isEmpty()) {
            stamp = plainLabel(time, muted, 11);
            stamp->setObjectName(QStringLiteral("support_message_time"));
            stamp->setWordWrap(false);
            textRow->addWidget(stamp, 0, Qt::AlignBottom);
        }
        content->addLayout(textRow);
        keepTextWide(bubble, text, stamp, maxWidth);
    } else if (!time.isEmpty()) {
        QLabel* stamp = plainLabel(time, muted, 11);
        stamp->setObjectName(QStringLiteral("support_message_time"));
        content->addWidget(stamp, 0, Qt::AlignRight);
    }
    line->addWidget(bubble, 0);
    if (!user)
        line->addStretch(1);
    if (!message.actions.isEmpty() && hooks.actionStateOf) {
        // The chips wrap within 460, starting under the bubble's left edge.
        auto* chipsRow = new QHBoxLayout;
        chipsRow->setSpacing(0);
        if (!user) {
            // Under the bubble's left edge: past the avatar slot and its gap.
            auto* indent = new QWidget;
            scaledWidth(indent, 40, true);
            chipsRow->addWidget(indent);
        } else {
            chipsRow->addStretch(1);
        }
        auto* chips = new QWidget;
        chips->setObjectName(QStringLiteral("support_action_chips"));
        scaledWidth(chips, kSupportBubbleMaxWidth);
        auto* wrap = new SupportWrapLayout(chips, 6);
        for (const ChatAction& a : message.actions)
            wrap->addWidget(new ActionChip(strings, a, hooks.actionStateOf(a), hooks.onAction));
        chipsRow->addWidget(chips, 1);
        if (!user)
            chipsRow->addStretch(0);
        outer->addLayout(chipsRow);
    }
    return row;
}

QWidget* buildSupportDaySeparator(const Strings& strings, const QDate& day, const QDate& today)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("support_day"));
    auto* row = new QHBoxLayout(box);
    supportScaledBox(box, row, QMarginsF(0, 14, 0, 0));
    row->addStretch(1);
    auto* pill = new G3Pill(supportDayLabel(strings, day, today), G3Tone::neutral);
    pill->setObjectName(QStringLiteral("support_day_label"));
    row->addWidget(pill);
    row->addStretch(1);
    return box;
}

QWidget* buildSupportSkeleton()
{
    class Skeleton : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override
        {
            const AppThemeData& theme = AppTheme::of(this);
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.scheme.outlineVariant);
            // Drawn in logical units at the route scale.
            const double u = UiScaleBox::scaleOf(this);
            p.scale(u, u);
            const double w = width() / u;
            const auto bar = [&p](QRectF r) {
                const double radius = r.height() >= 24 ? 18 : 6;
                p.drawRoundedRect(r, std::min(radius, r.height() / 2), std::min(radius, r.height() / 2));
            };
            p.drawEllipse(QRectF(0, 14, 30, 30));
            bar(QRectF(40, 14, 130, 12));
            bar(QRectF(40, 34, 260, 52));
            bar(QRectF(40, 90, 190, 36));
            bar(QRectF(w - 210, 142, 210, 40));
        }
    };
    auto* skeleton = new Skeleton;
    skeleton->setObjectName(QStringLiteral("support_skeleton"));
    skeleton->setAttribute(Qt::WA_TransparentForMouseEvents);
    followSupportScale(skeleton, [skeleton](double s) { skeleton->setMinimumHeight(qRound(190 * s)); });
    return skeleton;
}

QWidget* buildSupportFailedBubble(const Strings& strings, const SupportScreenState::Message& message,
                                  std::function<void()> onRetry)
{
    const AppThemeData& theme = AppTheme::of(nullptr);
    const StatusColors& status = StatusColors::of(nullptr);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("support_failed"));
    auto* outer = new QVBoxLayout(box);
    supportScaledBox(box, outer, QMarginsF(0, 14, 0, 0), 4);
    auto* bubble = new SupportBubble(status.errorBg, {});
    scaledWidth(bubble, kSupportBubbleMaxWidth);
    auto* content = new QVBoxLayout(bubble);
    supportScaledBox(bubble, content, QMarginsF(12, 8, 12, 8), 6);
    if (!message->attachments.isEmpty()) {
        auto* tiles = new QHBoxLayout;
        followSupportScale(bubble, [tiles](double s) { tiles->setSpacing(qRound(6 * s)); });
        for (const SupportScreenState::Attachment& a : message->attachments) {
            const bool picture = a->kind == ChatFileKind::png || a->kind == ChatFileKind::jpeg ||
                                 a->kind == ChatFileKind::webp;
            const QImage image = picture ? decodeSupportImage(a->bytes) : QImage();
            if (!image.isNull())
                tiles->addWidget(new PictureTile(image));
            else
                tiles->addWidget(new GlyphBox(supportKindGlyph(a->kind), DesignVariants::muted(theme), 56,
                                              theme.scheme.surfaceContainer));
        }
        tiles->addStretch(1);
        content->addLayout(tiles);
    }
    if (!message->text.isEmpty()) {
        QLabel* text = plainLabel(message->text, theme.scheme.onSurface, 15, true);
        content->addWidget(text);
        keepTextWide(bubble, text, nullptr, kSupportBubbleMaxWidth);
    }
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->addStretch(1);
    bubbleRow->addWidget(bubble);
    outer->addLayout(bubbleRow);
    // One small line in the error colour: the note and, as a link, the retry.
    auto* retryRow = new QHBoxLayout;
    retryRow->setSpacing(0);
    retryRow->addStretch(1);
    QLabel* note = plainLabel(strings.get(QStringLiteral("support_not_sent")) + QStringLiteral(" · "), status.error, 12);
    note->setWordWrap(false);
    retryRow->addWidget(note, 0, Qt::AlignBaseline);
    auto* retry = new LinkLabel(strings.get(QStringLiteral("support_retry")), supportTextStyle(12, 600, status.error),
                                std::move(onRetry));
    retry->setObjectName(QStringLiteral("support_retry"));
    retryRow->addWidget(retry, 0, Qt::AlignBaseline);
    outer->addLayout(retryRow);
    return box;
}
