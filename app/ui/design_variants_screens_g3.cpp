#include "ui/design_variants_screens_g3.h"
#include "ui/widgets/page_background.h"

#include "ui/icons.h"
#include "ui/ui_scale.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr IconGlyph kChevron = Lucide::chevronRight;
constexpr IconGlyph kCheck = Lucide::check;

QMargins pxMargins(const QWidget* w, const QMarginsF& m)
{
    return QMargins(ipx(w, m.left()), ipx(w, m.top()), ipx(w, m.right()), ipx(w, m.bottom()));
}

// The rows of the kit's table. The dash of the page range is an en dash; the others are em dashes.
constexpr G3TextRow kG3Texts[] = {
    {"close", "Закрыть", "Close"},
    {"support_empty_title", "Чем помочь?", "How can we help?"},
    {"support_empty_lead", "Опишите, что случилось, — ответим прямо здесь. Можно приложить снимок экрана.",
     "Tell us what happened — we'll reply right here. You can attach a screenshot."},
    {"support_topics", "Частые темы", "Common topics"},
    {"support_signin_title", "Нужен вход", "Sign-in required"},
    {"support_or_write", "Или напишите нам без входа", "Or reach us without signing in"},
    {"viewer_save", "Сохранить", "Save"},
    {"viewer_hint", "Колесо мыши — приблизить, Esc — закрыть", "Scroll to zoom, Esc to close"},
    {"wl_page_range", "{from}–{to} из {n}", "{from}–{to} of {n}"},
    {"wl_page_prev", "Предыдущая страница", "Previous page"},
    {"wl_page_next", "Следующая страница", "Next page"},
    {"wl_page_n", "Страница {n}", "Page {n}"},
    {"wl_site_lead", "Сайт будет открываться напрямую, без VPN", "The site will open directly, without VPN"},
    {"wl_clear_lead", "Готовые наборы можно будет вернуть одним нажатием",
     "Ready-made sets can be brought back with one click"},
    {"wl_picker_lead", "Отмеченные программы будут работать напрямую, без VPN",
     "Checked apps will go directly, without VPN"},
    {"wl_picker_manual", "Нет в списке? Название, например Google Chrome", "Not listed? App name, e.g. Google Chrome"},
    {"wl_picker_add_n", "Добавить: {n}", "Add: {n}"},
    {"wl_picker_pick", "Отметьте программы", "Check the apps"},
    {"sys_lead", "Что на этом компьютере может помешать подключению",
     "What on this computer could get in the way of connecting"},
    {"sys_checked_at", "Проверено в {t}", "Checked at {t}"},
    {"sys_free_gb", "{n} ГБ свободно", "{n} GB free"},
    {"logs_send", "Отправить в поддержку", "Send to support"},
    {"update_title", "Доступно обновление", "Update available"},
    {"update_failed_title", "Обновление не установлено", "The update was not installed"},
    {"update_version", "Версия {v}", "Version {v}"},
    {"update_mandatory_lead",
     "Чтобы продолжить работу, установите версию {v}. Программа скачает её, ненадолго отключит VPN и перезапустится "
     "сама.",
     "To keep working, install version {v}. The app will download it, briefly turn VPN off and restart on its own."},
    {"update_whats_new", "Что нового", "What's new"},
    {"site_secure", "Откроется в браузере", "Opens in your browser"},
};

TextLabel* leadLabel(const QString& text, const AppThemeData& theme)
{
    TextStyle style = theme.text.bodyMedium;
    style.color = DesignVariants::muted(theme);
    style.height = 1.5;
    auto* label = new TextLabel(text, style);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setMaxTextWidth(520);
    label->setMaximumWidth(ipx(label, 520));
    return label;
}

// A divider line, indented at its two ends.
class Divider : public QWidget {
public:
    Divider(double start, double end) : start_(start), end_(end) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppThemeData& theme = AppTheme::of(this);
        const QColor c = theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant;
        p.fillRect(QRectF(px(this, start_), 0, width() - px(this, start_ + end_), 1), c);
    }

private:
    double start_, end_;
};


// The enabled back scope around a view that is built under `parent`.
bool backPillAbove(const QWidget* parent)
{
    if (auto* scope = qobject_cast<const DetailBackScope*>(parent); scope && scope->enabledScope())
        return true;
    return DetailBackScope::maybeOf(parent) != nullptr;
}

}  // namespace

QString textOf(G3Tone tone)
{
    static const char* const names[] = {"brand", "success", "warn", "error", "neutral"};
    return QStringLiteral("G3Tone.") + QLatin1String(names[int(tone)]);
}

// ---- the text table ----------------------------------------------------------------------------

std::span<const G3TextRow> g3TextTable()
{
    return kG3Texts;
}

QString g3TextIn(std::span<const G3TextRow> table, AppLanguage language, const QString& key)
{
    for (const G3TextRow& row : table) {
        if (key != QLatin1String(row.key))
            continue;
        const char* text = language == AppLanguage::en ? row.en : row.ru;
        return text ? QString::fromUtf8(text) : key;
    }
    return key;
}

QString g3s(const Strings& strings, const QString& key)
{
    return g3TextIn(g3TextTable(), strings.language, key);
}

QString g3f(const Strings& strings, const QString& key, const TextValues& values)
{
    QString text = g3s(strings, key);
    for (const auto& [name, value] : values)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value.text());
    return text;
}

// ---- colours, styles, measures ----------------------------------------------------------------

ToneColors g3ToneColors(const QWidget* context, G3Tone tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    const StatusColors& status = StatusColors::of(context);
    switch (tone) {
    case G3Tone::brand:
        return {withAlpha(theme.scheme.primary, 0.10), theme.scheme.primary};
    case G3Tone::success:
        return {status.successBg, status.success};
    case G3Tone::warn:
        return {status.warnBg, status.warn};
    case G3Tone::error:
        return {status.errorBg, status.error};
    case G3Tone::neutral:
        break;
    }
    return {DesignVariants::neutralSurface(theme.brightness), DesignVariants::muted(theme)};
}

TextStyle G3::rowTitle(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodyLarge;
    s.weight = 500;
    s.height = 1.3;
    return s;
}

TextStyle G3::rowSub(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodySmall;
    s.color = DesignVariants::muted(theme);
    s.height = 1.4;
    return s;
}

TextStyle G3::label(const AppThemeData& theme)
{
    TextStyle s = theme.text.titleSmall;
    s.color = DesignVariants::muted(theme);
    s.letterSpacing = 0;
    return s;
}

double g3SideInset(const QWidget* context, double available, double contentWidth)
{
    const double padding = ContentPane::horizontalPaddingFor(screenWidthOf(context));
    if (!std::isfinite(available))
        return padding;
    return std::max(padding, (available - contentWidth) / 2);
}

double g3BalancedWidthWith(const LayoutAt& layoutAt, double maxWidth)
{
    const TextLayoutStep first = layoutAt(maxWidth);
    double result = first.lines < 2 ? first.widest + 1
                                    : narrowestWidthKeepingLines(layoutAt, maxWidth, first.lines) + 1;
    result = std::ceil(result);
    return std::clamp(result, 0.0, std::max(0.0, maxWidth));
}

double g3BalancedWidth(const QWidget* context, const QString& text, const TextStyle& style, double maxWidth)
{
    return g3BalancedWidthWith(layoutAtFor(context, text, style), maxWidth);
}

// ---- parts -------------------------------------------------------------------------------------

G3Badge::G3Badge(IconGlyph icon, G3Tone tone, double size, double iconSize, bool round, QWidget* parent)
    : QWidget(parent), icon_(icon), tone_(tone), size_(size), iconSize_(iconSize), round_(round)
{
    setFixedSize(ipx(this, size_), ipx(this, size_));
}

void G3Badge::setLook(IconGlyph icon, G3Tone tone)
{
    if (icon == icon_ && tone == tone_)
        return;
    icon_ = icon;
    tone_ = tone;
    update();
}

void G3Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ToneColors colors = g3ToneColors(this, tone_);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.background);
    const QRectF box(rect());
    if (round_)
        p.drawEllipse(box);
    else
        p.drawRoundedRect(box, px(this, 12), px(this, 12));
    const double s = px(this, iconSize_);
    paintIcon(p, QRectF(box.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), icon_, colors.foreground);
}

G3Dot::G3Dot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(ipx(this, 8), ipx(this, 8));
}

void G3Dot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::of(this).scheme.primary);
    p.drawEllipse(QRectF(rect()));
}

G3Pill::G3Pill(QString text, G3Tone tone, std::optional<IconGlyph> icon, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tone_(tone), icon_(icon)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

namespace {
TextStyle pillStyle(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodySmall;
    s.size = 12.5;
    s.height = 1.2;
    s.weight = 600;
    return s;
}
}  // namespace

QSize G3Pill::sizeHint() const
{
    const QFontMetricsF fm(pillStyle(AppTheme::of(this)).font(UiScaleBox::scaleOf(this)));
    double w = fm.horizontalAdvance(text_) + px(this, 24);
    if (icon_)
        w += px(this, 13 + 4);
    return {int(std::ceil(w)), ipx(this, 24)};
}

void G3Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ToneColors colors = g3ToneColors(this, tone_);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.background);
    p.drawRoundedRect(QRectF(rect()), px(this, 12), px(this, 12));
    double x = px(this, 12);
    if (icon_) {
        paintIcon(p, QRectF(x, (height() - px(this, 13)) / 2, px(this, 13), px(this, 13)), *icon_, colors.foreground);
        x += px(this, 17);
    }
    const QFont font = pillStyle(AppTheme::of(this)).font(UiScaleBox::scaleOf(this));
    p.setFont(font);
    p.setPen(colors.foreground);
    const QFontMetricsF fm(font);
    p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()), text_);
}

G3Card::G3Card(QWidget* child, QMarginsF padding, QWidget* parent)
    : QWidget(parent), child_(child), padding_(padding)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(pxMargins(this, padding_));
    layout->setSpacing(0);
    if (child_)
        layout->addWidget(child_);
}

G3Card* G3Card::rows(QList<QWidget*> rows, double dividerIndent, const QString& key)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            layout->addWidget(new Divider(dividerIndent, 16));
        layout->addWidget(rows[i]);
    }
    auto* card = new G3Card(column);
    if (!key.isEmpty())
        card->setObjectName(key);
    return card;
}

void G3Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DesignVariants::cardColor(AppTheme::of(this)));
    p.drawRoundedRect(QRectF(rect()), px(this, 16), px(this, 16));
}

void G3Card::resizeEvent(QResizeEvent*)
{
    // The content stays inside the rounded corners: children paint no
    // corners of their own, so only a child reaching into them is cut.
    if (padding_.isNull() && child_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(child_->rect()), px(this, 16), px(this, 16));
        child_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

G3Row::G3Row(QWidget* leading, QString title, Options options, QWidget* parent)
    : QWidget(parent), onTap_(std::move(options.onTap)), chevron_(options.chevron)
{
    const AppThemeData& theme = AppTheme::of(this);
    setMinimumHeight(ipx(this, 56));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(pxMargins(this, options.padding.value_or(QMarginsF(16, 12, 16, 12))));
    row->setSpacing(0);
    if (leading) {
        row->addWidget(leading, 0, Qt::AlignVCenter);
        row->addSpacing(ipx(this, 12));
    }
    // The texts stand in the row's middle beside a taller leading or trailing
    // part, as the badge, the control and the chevron do.
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addStretch(1);
    title_ = new TextLabel(std::move(title), options.titleStyle.value_or(G3::rowTitle(theme)));
    column->addWidget(title_);
    if (options.subtitle) {
        column->addSpacing(ipx(this, 4));
        column->addWidget(options.subtitle);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    if (options.trailing) {
        row->addSpacing(ipx(this, 12));
        row->addWidget(options.trailing, 0, Qt::AlignVCenter);
    }
    if (chevron_) {
        row->addSpacing(ipx(this, 8));
        row->addWidget(new KitGlyph(kChevron, 18, DesignVariants::muted(theme)), 0, Qt::AlignVCenter);
    }
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.name = [this] { return title_->text(); }, .press = [this] { onTap_(); }, .ringRadius = 8});
    }
}

void G3Row::mouseReleaseEvent(QMouseEvent* event)
{
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        onTap_();
}

void G3Row::paintEvent(QPaintEvent*)
{
    if (!onTap_ || !underMouse())
        return;
    QPainter p(this);
    p.fillRect(rect(), withAlpha(AppTheme::of(this).scheme.onSurface, 0.04));
}

namespace {
G3Row::Options moreRowOptions(std::function<void()> onTap, bool accent, bool dot, const AppThemeData& theme)
{
    G3Row::Options o;
    o.onTap = std::move(onTap);
    o.chevron = true;
    if (dot)
        o.trailing = new G3Dot;
    if (accent) {
        TextStyle s = G3::rowTitle(theme);
        s.color = theme.scheme.primary;
        o.titleStyle = s;
    }
    return o;
}
}  // namespace

G3MoreRow::G3MoreRow(IconGlyph icon, QString label, std::function<void()> onTap, bool accent, bool dot,
                     QWidget* parent)
    : G3Row(new G3Badge(icon, accent ? G3Tone::brand : G3Tone::neutral, 36, 18, false), std::move(label),
            moreRowOptions(std::move(onTap), accent, dot, AppTheme::of(parent)), parent)
{
}

G3Label::G3Label(QString text, double top, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(pxMargins(this, QMarginsF(16, top, 4, 8)));
    row->addWidget(new TextLabel(std::move(text), G3::label(AppTheme::of(parent))), 1);
}

void G3Label::standFlush()
{
    QMargins m = layout()->contentsMargins();
    m.setLeft(0);
    layout()->setContentsMargins(m);
}

G3Check::G3Check(QString text, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ipx(this, 8));
    auto* glyphBox = new QVBoxLayout;
    glyphBox->setContentsMargins(0, ipx(this, 2), 0, 0);
    glyphBox->addWidget(new KitGlyph(kCheck, 16, theme.scheme.primary));
    glyphBox->addStretch(1);
    row->addLayout(glyphBox);
    TextStyle style = theme.text.bodyMedium;
    style.color = theme.scheme.onSurface;
    style.height = 1.45;
    row->addWidget(new TextLabel(std::move(text), style), 1, Qt::AlignTop);
}

G3PrimaryButton::G3PrimaryButton(QString label, std::function<void()> onPressed, std::optional<IconGlyph> icon,
                                 double maxWidth, bool busy, QWidget* parent)
    : KitButton(KitButtonKind::filled, std::move(label), std::move(onPressed), parent)
{
    setMainFrameStyle();
    setMinimumLogical({64, 48});
    if (icon)
        setGlyph(icon, 18);
    setMaxWidth(maxWidth);
    setBusy(busy);
}

G3QuietButton::G3QuietButton(QString label, std::function<void()> onPressed, std::optional<IconGlyph> icon,
                             bool accent, QWidget* parent)
    : KitButton(KitButtonKind::text, std::move(label), std::move(onPressed), parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    ButtonStyle style;
    style.foreground = accent ? theme.scheme.primary : DesignVariants::muted(theme);
    setFrameStyle(style);
    setMinimumLogical({64, 40});
    setPaddingH(16);
    if (icon)
        setGlyph(icon, 18);
}

G3Empty::G3Empty(IconGlyph icon, QString title, QString body, G3Tone tone, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new G3Badge(icon, tone, 64, 28, true), 0, Qt::AlignHCenter);
    column->addSpacing(ipx(this, 16));
    TextStyle titleStyle = theme.text.titleMedium;
    auto* titleLabel = new TextLabel(std::move(title), titleStyle);
    titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(titleLabel);
    column->addSpacing(ipx(this, 8));
    TextStyle bodyStyle = theme.text.bodyMedium;
    bodyStyle.color = DesignVariants::muted(theme);
    bodyStyle.height = 1.5;
    const double width = g3BalancedWidth(this, body, bodyStyle, 440);
    body_ = new TextLabel(std::move(body), bodyStyle);
    body_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    body_->setFixedWidth(ipx(this, width));
    column->addWidget(body_, 0, Qt::AlignHCenter);
}

// ---- the edge fade -----------------------------------------------------------------------------

std::pair<double, double> G3EdgeFade::stopsFor(double h, double topFade, double bottomFade)
{
    if (h <= 0)
        h = 1;
    return {std::min(topFade / h, 0.5), std::max(1 - bottomFade / h, 0.5)};
}

namespace {
QBrush fadeMask(double h, double topFade, double bottomFade)
{
    const auto [top, bottom] = G3EdgeFade::stopsFor(h, topFade, bottomFade);
    QLinearGradient g(0, 0, 0, std::max(1.0, h));
    g.setColorAt(0, Qt::transparent);
    g.setColorAt(top, Qt::black);
    g.setColorAt(bottom, Qt::black);
    g.setColorAt(1, Qt::transparent);
    return QBrush(g);
}
}  // namespace

G3EdgeFade::G3EdgeFade(QWidget* child, double topFade, double bottomFade, QWidget* parent)
    : QWidget(parent), child_(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    auto* effect = new QGraphicsOpacityEffect(child_);
    effect->setOpacity(1.0);   // the mask alone decides
    effect->setProperty("topFade", topFade);
    effect->setProperty("bottomFade", bottomFade);
    child_->setGraphicsEffect(effect);
}

void G3EdgeFade::resizeEvent(QResizeEvent*)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(child_->graphicsEffect());
    if (!effect)
        return;
    const double u = UiScaleBox::scaleOf(this);
    effect->setOpacityMask(fadeMask(height(), effect->property("topFade").toDouble() * u,
                                    effect->property("bottomFade").toDouble() * u));
}

// ---- titles and pages --------------------------------------------------------------------------

G3TitleRow::G3TitleRow(QString title, bool backAware, QWidget* parent) : QWidget(parent), backAware_(backAware)
{
    title_ = new TextLabel(std::move(title), AppTheme::of(parent).text.headlineSmall, this);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    new ScopeWatch(this, [this] {
        arrangedWidth_ = -1;
        updateGeometry();
        arrange(width());
    });
}

void G3TitleRow::arrange(int width)
{
    if (width == arrangedWidth_)
        return;
    arrangedWidth_ = width;
    const double u = UiScaleBox::scaleOf(this);
    const double w = width / u;
    title_->setStyle(AppTheme::of(this).text.headlineSmall);
    if (!backAware_ || !DetailBackScope::maybeOf(this)) {
        beside_ = false;
        title_->setMaxLines(0);
        title_->setGeometry(0, 0, width, title_->heightForWidth(width));
        return;
    }
    title_->setMaxLines(4);
    const TextStyle& style = title_->style();
    const double oneLine = oneLineWidth(this, title_->text(), style);
    beside_ = oneLine <= w - 240;
    if (beside_) {
        title_->setMaxLines(1);
        const int side = ipx(this, 120);
        const int h = std::max(ipx(this, 40), title_->heightForWidth(width - 2 * side));
        const int lineH = title_->heightForWidth(width - 2 * side);
        title_->setGeometry(side, (h - lineH) / 2, std::max(1, width - 2 * side), lineH);
        return;
    }
    belowWidth_ = g3BalancedWidth(this, title_->text(), style, w);
    const int boxW = ipx(this, belowWidth_);
    title_->setGeometry((width - boxW) / 2, ipx(this, 52), boxW, title_->heightForWidth(boxW));
}

int G3TitleRow::heightForWidth(int width) const
{
    auto* self = const_cast<G3TitleRow*>(this);
    self->arrange(width);
    const int h = beside_ ? std::max(ipx(this, 40), title_->heightForWidth(title_->width()))
                          : title_->y() + title_->heightForWidth(title_->width());
    // A layout may ask about any width: the title stays placed for the row's own.
    if (this->width() > 0 && width != this->width())
        self->arrange(this->width());
    return h;
}

QSize G3TitleRow::sizeHint() const
{
    const int w = width() > 0 ? width() : title_->sizeHint().width();
    return {title_->sizeHint().width(), heightForWidth(w)};
}

void G3TitleRow::resizeEvent(QResizeEvent*)
{
    const bool before = beside_;
    const int h = heightForWidth(width());
    if (before != beside_ || h != height())
        updateGeometry();
}

G3Title::G3Title(QString title, std::optional<QString> lead, QWidget* segmented, bool backAware, QWidget* parent)
    : QWidget(parent)
{
    const bool beside = backAware && backPillAbove(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (segmented && !beside) {
        column->addWidget(segmented, 0, Qt::AlignHCenter);
        column->addSpacing(ipx(this, 16));
    }
    column->addWidget(new G3TitleRow(std::move(title), backAware, this));
    if (lead && !lead->isEmpty()) {
        column->addSpacing(ipx(this, 8));
        column->addWidget(leadLabel(*lead, AppTheme::of(parent)), 0, Qt::AlignHCenter);
    }
    if (segmented && beside) {
        column->addSpacing(ipx(this, 16));
        column->addWidget(segmented, 0, Qt::AlignHCenter);
    }
}

G3Page::G3Page(QString title, QList<QWidget*> children, Options options, QWidget* parent)
    : QWidget(parent), maxWidth_(options.maxWidth)
{
    // The form is chosen from the scope the page is built under (its parent).
    held_ = backPillAbove(parent);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    list_ = new QScrollArea;
    leaveTabsToContent(list_);
    list_->setObjectName(options.listKey.isEmpty() ? QStringLiteral("g3_page_list") : options.listKey);
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setSpacing(0);
    list_->setWidget(content);
    usePageBackground(list_);
    const AppThemeData& theme = AppTheme::of(parent);
    if (held_) {
        top_ = new QWidget;
        auto* topLayout = new QVBoxLayout(top_);
        topLayout->setSpacing(0);
        topLayout->addWidget(new G3TitleRow(title, true, top_));
        outer_->addWidget(top_);
        // The title is pinned: the list starts under its band and fades in
        // there, as the other pages' lists do under what they pin.
        auto* fade = new ScrollFade(list_);
        fade->setTopBand(kPinnedBand, kPinnedFade);
        outer_->addWidget(fade, 1);
        const bool hasLead = options.lead && !options.lead->isEmpty();
        if (hasLead)
            column_->addWidget(leadLabel(*options.lead, theme), 0, Qt::AlignHCenter);
        if (options.segmented) {
            if (hasLead)
                column_->addSpacing(ipx(this, 16));
            column_->addWidget(options.segmented, 0, Qt::AlignHCenter);
        }
        column_->addSpacing(ipx(this, hasLead || options.segmented ? 24 : 8));
    } else {
        outer_->addWidget(list_, 1);
        column_->addWidget(new G3Title(title, options.lead, options.segmented, true, this));
        column_->addSpacing(ipx(this, 24));
    }
    for (QWidget* child : children)
        column_->addWidget(child);
    column_->addStretch(1);
    if (options.scrollController)
        options.scrollController->attach(list_);
    applyInsets();
}

void G3Page::applyInsets()
{
    const double available = width() / UiScaleBox::scaleOf(this);
    const double inset = g3SideInset(this, width() > 0 ? available : std::numeric_limits<double>::infinity(),
                                     maxWidth_);
    if (held_) {
        top_->layout()->setContentsMargins(pxMargins(this, QMarginsF(inset, 16, inset, 0)));
        column_->setContentsMargins(pxMargins(this, QMarginsF(inset, kPinnedFade, inset, 32)));
    } else {
        column_->setContentsMargins(pxMargins(this, QMarginsF(inset, 16, inset, 32)));
    }
}

void G3Page::resizeEvent(QResizeEvent*)
{
    applyInsets();
}

// ---- the segmented switch ----------------------------------------------------------------------

namespace {

// The switch `height` high (logical px): the segments fill it inside the track's padding.
SegmentedMetrics segmentedMetrics(double height)
{
    SegmentedMetrics m;
    m.segmentHeight = std::max(0.0, height - 2 * m.padding);
    return m;
}

}  // namespace

G3Segmented::G3Segmented(QStringList labels, QStringList valueTexts, int selected, std::function<void(int)> onChanged,
                         std::optional<QString> keyPrefix, QWidget* parent, double height)
    : SegmentedControl(labels, selected, std::move(onChanged), segmentedMetrics(height),
                       [&] {
                           QStringList keys;
                           if (keyPrefix)
                               for (const QString& t : valueTexts)
                                   keys << *keyPrefix + QLatin1Char('_') + t;
                           return keys;
                       }(),
                       parent)
{
}
