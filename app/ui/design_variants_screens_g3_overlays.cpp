// Kit g3's overlay pieces: the common dialog frame, the more sheet's body,
// the field decoration, the toast and the image viewer.
#include "ui/design_variants_screens_g3.h"

#include "ui/design_variants_screens_g2.h"
#include "ui/icons.h"
#include "ui/ui_scale.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/window_scrim.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

inline namespace ui_design_variants_screens_g3_overlays {

constexpr IconGlyph kCloseGlyph = Lucide::x;
constexpr IconGlyph kSaveGlyph = Lucide::save;
constexpr IconGlyph kHintGlyph = Lucide::zoomIn;
constexpr IconGlyph kToastGlyph = Lucide::panelBottom;

// Draws a widget's content inside its rounded corners with smooth edges: a
// mask would cut the corners in whole pixels, so the content is composed
// over an antialiased rounded box instead.
class RoundedClip : public QGraphicsEffect {
public:
    explicit RoundedClip(double radius, QObject* parent = nullptr) : QGraphicsEffect(parent), radius_(radius) {}

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull())
            return;
        QImage image(source.size(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(source.devicePixelRatio());
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            const QRectF box(sourceBoundingRect(Qt::LogicalCoordinates).translated(-offset));
            p.drawRoundedRect(box, radius_, radius_);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.drawPixmap(0, 0, source);
        }
        painter->drawImage(offset, image);
    }

private:
    double radius_;
};

int layoutHeightFor(QLayout* layout, int width)
{
    return layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
}

}  // namespace ui_design_variants_screens_g3_overlays

// ---- the dialog frame ---------------------------------------------------------------------------

G3Dialog::G3Dialog(Options options, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      options_(std::move(options))
{
    setWindowModality(Qt::WindowModal);
    const AppThemeData& theme = AppTheme::of(this);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("g3_dialog_panel"));
    panel_->setGraphicsEffect(new RoundedClip(px(this, 24), panel_));
    QPointer<G3Dialog> self(this);
    WindowScrim::present(this, panel_, {24, [self]() -> PanelShadow {
                                            if (!self)
                                                return {};
                                            const bool dark = AppTheme::of(self).brightness == Brightness::dark;
                                            return {dark ? QColor::fromRgba(0x66000000u) : QColor::fromRgba(0x1F101828u),
                                                    8, 24};
                                        }});
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(ipx(this, 32), ipx(this, 32), ipx(this, 32), ipx(this, 24));
    column->setSpacing(0);

    // 1. Header: the device icon, else the badge; the gap only when one was drawn.
    if (options_.deviceIcon || options_.icon) {
        if (options_.deviceIcon)
            header_ = options_.deviceIcon;
        else
            header_ = new G3Badge(*options_.icon, options_.tone, 52, 24, true);
        column->addWidget(header_, 0, Qt::AlignHCenter);
        headerGap_ = new QSpacerItem(0, ipx(this, 16), QSizePolicy::Minimum, QSizePolicy::Fixed);
        column->addSpacerItem(headerGap_);
    }
    // 2. Title.
    TextStyle titleStyle = theme.text.titleLarge;
    titleStyle.height = 1.3;
    title_ = new TextLabel(options_.title, titleStyle);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (!options_.titleKey.isEmpty())
        title_->setObjectName(options_.titleKey);
    column->addWidget(title_);
    // 3. Body.
    if (!options_.body.isEmpty()) {
        column->addSpacing(ipx(this, 8));
        TextStyle bodyStyle = theme.text.bodyMedium;
        bodyStyle.color = DesignVariants::muted(theme);
        bodyStyle.height = 1.5;
        auto* body = new TextLabel(options_.body, bodyStyle);
        body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (!options_.bodyKey.isEmpty())
            body->setObjectName(options_.bodyKey);
        column->addWidget(body);
    }
    // 4. Content in the flexible slot.
    if (options_.content) {
        column->addSpacing(ipx(this, 24));
        if (options_.scrollContent) {
            scroll_ = new QScrollArea;
            leaveTabsToContent(scroll_);
            scroll_->setObjectName(QStringLiteral("g3_dialog_scroll"));
            scroll_->setWidgetResizable(true);
            scroll_->setFrameShape(QFrame::NoFrame);
            scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll_->viewport()->setAutoFillBackground(false);
            auto* inner = new QWidget;
            inner->setAutoFillBackground(false);
            auto* innerColumn = new QVBoxLayout(inner);
            innerColumn->setContentsMargins(0, 0, 0, 0);
            if (options_.contentAlignment & Qt::AlignJustify)
                innerColumn->addWidget(options_.content);
            else
                innerColumn->addWidget(options_.content, 0, options_.contentAlignment);
            innerColumn->addStretch(1);
            scroll_->setWidget(inner);
            // The scroll area fills the widget it is given; the dialog's surface shows through instead.
            inner->setAutoFillBackground(false);
            column->addWidget(scroll_, 1);
        } else {
            column->addWidget(options_.content, 1);
        }
    }
    // 5. Actions: filled buttons first and full width, then the others in one centred row.
    QList<KitButton*> filled;
    QList<QWidget*> others;
    for (QWidget* action : options_.actions) {
        auto* button = qobject_cast<KitButton*>(action);
        if (button && button->kind() == KitButtonKind::filled)
            filled << button;
        else
            others << action;
    }
    if (!options_.actions.isEmpty()) {
        column->addSpacing(ipx(this, 24));
        if (!filled.isEmpty()) {
            filled_ = new QWidget;
            filled_->setObjectName(QStringLiteral("g3_dialog_filled"));
            auto* filledColumn = new QVBoxLayout(filled_);
            filledColumn->setContentsMargins(0, 0, 0, 0);
            filledColumn->setSpacing(ipx(this, 8));
            for (KitButton* button : filled) {
                if (!button->hasOwnStyle()) {
                    button->setMainFrameStyle();
                    button->setMinimumLogical({64, 48});
                }
                button->setMaximumWidth(QWIDGETSIZE_MAX);
                button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                filledColumn->addWidget(button);
            }
            column->addWidget(filled_);
        }
        if (!others.isEmpty()) {
            if (!filled.isEmpty())
                column->addSpacing(ipx(this, 8));
            for (QWidget* action : others) {
                if (auto* button = qobject_cast<KitButton*>(action); button && !button->hasOwnStyle()) {
                    ButtonStyle style;
                    style.foreground = DesignVariants::muted(theme);
                    button->setFrameStyle(style);
                    button->setMinimumLogical({64, 40});
                }
            }
            others_ = new CentredWrap(others, 8, 8);
            others_->setObjectName(QStringLiteral("g3_dialog_others"));
            column->addWidget(others_);
        }
    }
    // 6. Footer.
    if (options_.footer) {
        column->addSpacing(ipx(this, 12));
        column->addWidget(options_.footer, 0, Qt::AlignHCenter);
    }
    // 8. Close button in the corner.
    if (options_.onClose) {
        auto* close = new KitButton(KitButtonKind::text, QString(), options_.onClose, panel_);
        close->setObjectName(QStringLiteral("g3_dialog_close"));
        close->setGlyph(kCloseGlyph, 20);
        close->setMinimumLogical({40, 40});
        close->setPaddingH(0);
        ButtonStyle style;
        style.foreground = DesignVariants::muted(theme);
        close->setFrameStyle(style);
        close->setToolTip(options_.closeLabel);
        close->setFixedSize(ipx(this, 40), ipx(this, 40));
    }
    if (parentWidget())
        parentWidget()->installEventFilter(this);
    // Content that changes its height while shown (a field growing with its
    // text, an error line appearing) makes the panel fit it again, rather
    // than lay its parts over each other in the old height.
    panel_->installEventFilter(this);
    fit();
}

QSizeF G3Dialog::panelLimit() const
{
    const QWidget* window = parentWidget();
    const double u = UiScaleBox::scaleOf(this);
    const double winW = window ? window->width() / u : options_.maxWidth + 48;
    const double winH = window ? window->height() / u : 10000;
    return {std::max(0.0, std::min(options_.maxWidth, winW - 48)), std::max(0.0, std::min(winH * 0.9, winH - 48))};
}

void G3Dialog::fit()
{
    if (fitting_)
        return;
    fitting_ = true;
    const QSizeF limit = panelLimit();
    const int w = ipx(this, limit.width());
    // A scrolling body asks for its whole content, so the dialog grows to it
    // up to its height limit; only past that does the body scroll (a scroll
    // view alone would ask for a small box whatever it holds).
    auto* area = scroll_ ? scroll_ : qobject_cast<QScrollArea*>(options_.content);
    QWidget* inner = area ? area->widget() : nullptr;
    if (inner) {
        // The body lies on the panel: a scroll view fills its viewport and
        // the widget it holds with the platform's light base colour, which
        // would show around rounded cards (white corners in the dark theme).
        area->viewport()->setAutoFillBackground(false);
        inner->setAutoFillBackground(false);
        const int innerWidth = std::max(0, w - ipx(this, 64));
        const int natural = inner->hasHeightForWidth() ? inner->heightForWidth(innerWidth) : inner->sizeHint().height();
        area->setMinimumHeight(natural + 2 * area->frameWidth());
    }
    int wanted = layoutHeightFor(panel_->layout(), w);
    // A window too low for the whole dialog: the picture above the title
    // gives up its room first, before what the dialog holds is squeezed (a
    // body that scrolls as a whole takes the shortage itself).
    if (header_ && !inner) {
        // Without the picture the title still starts below the close button in the corner.
        const int gapWith = ipx(this, 16);
        const int gapWithout = options_.onClose ? ipx(this, 12 + 40 + 4 - 32) : 0;
        const int headerRoom = header_->sizeHint().height() + gapWith - gapWithout;
        const int withHeader = header_->isHidden() ? wanted + headerRoom : wanted;
        const bool keep = withHeader <= ipx(this, limit.height());
        if (header_->isHidden() == keep) {
            header_->setVisible(keep);
            headerGap_->changeSize(0, keep ? gapWith : gapWithout, QSizePolicy::Minimum, QSizePolicy::Fixed);
            panel_->layout()->invalidate();
            wanted = keep ? withHeader : withHeader - headerRoom;
        }
    }
    if (inner)
        area->setMinimumHeight(0);
    const int h = std::min(wanted, ipx(this, limit.height()));
    panel_->setFixedSize(w, h);
    const int margin = ipx(this, kShadowMargin);
    panel_->move(margin, margin);
    setFixedSize(w + 2 * margin, h + 2 * margin);
    if (auto* close = panel_->findChild<KitButton*>(QStringLiteral("g3_dialog_close"), Qt::FindDirectChildrenOnly)) {
        close->move(w - ipx(this, 12) - close->width(), ipx(this, 12));
        close->raise();
    }
    WindowScrim::place(this);
    fitting_ = false;
}

void G3Dialog::showEvent(QShowEvent* event)
{
    fit();
    QDialog::showEvent(event);
}

bool G3Dialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fit();
    else if (watched == panel_ && event->type() == QEvent::LayoutRequest && isVisible() && !scroll_ &&
             !qobject_cast<QScrollArea*>(options_.content))
        fit();   // a scrolling body takes a change of its content's height itself
    return QDialog::eventFilter(watched, event);
}

void G3Dialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !options_.escapeCloses) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void G3Dialog::mousePressEvent(QMouseEvent* event)
{
    if (options_.outsideCloses && !panel_->geometry().contains(event->position().toPoint())) {
        event->accept();
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void G3Dialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const QRectF box = QRectF(panel_->geometry());
    const double r = px(this, 24);
    // Around the panel: the dimmed window beneath, with the panel's shadow
    // (drawn by the scrim), so the corners blend into what is really there.
    WindowScrim::paintBackdrop(p, this);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.pageBackground);
    p.drawRoundedRect(box, r, r);
}

// ---- the more sheet's body ----------------------------------------------------------------------

QWidget* g3MoreSheetFrame(QList<QWidget*> rows)
{
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(ipx(frame, 16), 0, ipx(frame, 16), ipx(frame, 16));
    layout->addWidget(G3Card::rows(std::move(rows), 64));
    return frame;
}

// ---- the field decoration -----------------------------------------------------------------------

FieldDecoration g3Field(const QWidget* context, G3FieldOptions options)
{
    const AppThemeData& theme = AppTheme::of(context);
    FieldDecoration d;
    d.fill = DesignVariants::cardColor(theme);
    d.radius = 12;
    d.contentPadding = {16, 14, 16, 14};
    d.dense = true;
    d.hint = options.hint;
    d.helper = options.helper;
    d.helperMaxLines = 4;
    d.error = options.error;
    d.errorMaxLines = 3;
    d.prefixIcon = options.prefixIcon;
    d.suffixIcon = options.suffixIcon;
    // The theme's outline: a field's edge must show on its card (3:1 at least) in either theme;
    // the faint variant all but vanishes on the card's own colour.
    d.enabledBorder = theme.scheme.outline.isValid() ? theme.scheme.outline : theme.scheme.onSurface;
    d.enabledBorderWidth = 1;
    d.focusedBorder = theme.scheme.primary;
    d.focusedBorderWidth = 1.6;
    d.errorColor = theme.scheme.error;
    d.helperColor = DesignVariants::muted(theme);
    d.iconColor = DesignVariants::muted(theme);
    return d;
}

// ---- the toast ----------------------------------------------------------------------------------

inline namespace ui_design_variants_screens_g3_overlays {

class G3ToastCard : public QWidget {
public:
    G3ToastCard(const QString& title, const QString& body, const QString& actionLabel)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 16), ipx(this, 16), ipx(this, 8), ipx(this, 16));
        row->setSpacing(0);
        row->addWidget(new G3Badge(kToastGlyph, G3Tone::brand, 40, 20, true, this), 0, Qt::AlignVCenter);
        row->addSpacing(ipx(this, 12));
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        title_ = new TextLabel(title, TextStyle{});
        body_ = new TextLabel(body, TextStyle{});
        column->addWidget(title_);
        column->addSpacing(ipx(this, 2));
        column->addWidget(body_);
        row->addLayout(column, 1);
        row->addSpacing(ipx(this, 8));
        QPointer<QWidget> self(this);
        auto* button = new KitButton(KitButtonKind::text, actionLabel,
                                     [self] {
                                         if (auto* host = MessageHost::of(self))
                                             host->hideCurrent();
                                     },
                                     this);
        button->setObjectName(QStringLiteral("tray_hint_banner_action"));
        row->addWidget(button, 0, Qt::AlignVCenter);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layoutHeightFor(layout(), w); }

protected:
    void showEvent(QShowEvent*) override
    {
        // Styles come from the theme of the window the toast lands in.
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle t = theme.text.bodyLarge;
        t.weight = 600;
        t.color = theme.scheme.onSurface;
        t.height = 1.3;
        title_->setStyle(t);
        TextStyle b = theme.text.bodyMedium;
        b.color = DesignVariants::muted(theme);
        b.height = 1.4;
        body_->setStyle(b);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        const QRectF box(rect());
        const double r = px(this, 16);
        if (theme.brightness == Brightness::dark) {
            paintBoxShadow(p, box, r, QColor::fromRgba(0x66000000u), px(this, 6), px(this, 18));
        } else {
            paintBoxShadow(p, box, r, QColor::fromRgba(0x0A101828u), px(this, 1), px(this, 2));
            paintBoxShadow(p, box, r, QColor::fromRgba(0x0F101828u), px(this, 12), px(this, 24));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::cardColor(theme));
        p.drawRoundedRect(box, r, r);
    }

private:
    TextLabel* title_;
    TextLabel* body_;
};

}  // namespace ui_design_variants_screens_g3_overlays

FloatingMessage g3Toast(QString title, QString body, QMarginsF margin, QString actionLabel)
{
    FloatingMessage m;
    m.build = [title, body, actionLabel]() -> QWidget* { return new G3ToastCard(title, body, actionLabel); };
    m.margin = margin;
    m.duration = std::chrono::seconds(12);
    m.key = QStringLiteral("tray_hint_banner");
    m.persistent = false;
    return m;
}

// ---- the image viewer ---------------------------------------------------------------------------

inline namespace ui_design_variants_screens_g3_overlays {

// The picture with its corners rounded to 12 px on screen at the fitted size.
class RoundedPixmapItem : public QGraphicsPixmapItem {
public:
    using QGraphicsPixmapItem::QGraphicsPixmapItem;
    double radius = 0;   // in image pixels

    void paint(QPainter* p, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(boundingRect(), radius, radius);
        p->setClipPath(clip);
        QGraphicsPixmapItem::paint(p, option, widget);
        p->restore();
    }
};

}  // namespace ui_design_variants_screens_g3_overlays

// The pan-and-zoom area: fitted at scale 1, the wheel zooms up to 5×, a drag
// pans; a press on the picture does nothing, one beside it closes.
class G3ImageArea : public QGraphicsView {
public:
    static constexpr double kMaxZoom = 5;

    G3ImageArea(const QImage& image, std::function<void()> onOutside, QWidget* parent)
        : QGraphicsView(parent), onOutside_(std::move(onOutside))
    {
        setObjectName(QStringLiteral("g3_viewer_image"));
        // The image takes the zoom keys: a keyboard user sees that it has them.
        FocusRing::attach(this, 12);
        setScene(new QGraphicsScene(this));
        item_ = new RoundedPixmapItem(QPixmap::fromImage(image));
        item_->setTransformationMode(Qt::SmoothTransformation);
        scene()->addItem(item_);
        setFrameShape(QFrame::NoFrame);
        setBackgroundBrush(Qt::NoBrush);
        setStyleSheet(QStringLiteral("background: transparent"));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setAlignment(Qt::AlignCenter);
    }

    double zoom() const { return zoom_; }
    double fitScale() const { return fit_; }
    QGraphicsPixmapItem* item() const { return item_; }
    // Applies a zoom step (clamped to 1…5 of the fitted size).
    void zoomBy(double factor)
    {
        zoom_ = std::clamp(zoom_ * factor, 1.0, kMaxZoom);
        apply();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QGraphicsView::resizeEvent(event);
        const QSizeF image = item_->pixmap().size();
        if (image.isEmpty())
            return;
        fit_ = std::min(viewport()->width() / image.width(), viewport()->height() / image.height());
        item_->radius = fit_ > 0 ? UiScaleBox::px(this, 12) / fit_ : 0;
        apply();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0)
            zoomBy(std::pow(1.2, steps));
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        const QPointF scenePoint = mapToScene(event->position().toPoint());
        if (event->button() == Qt::LeftButton && !item_->sceneBoundingRect().contains(scenePoint)) {
            event->accept();
            if (onOutside_)
                onOutside_();
            return;
        }
        QGraphicsView::mousePressEvent(event);
    }

private:
    void apply()
    {
        setTransform(QTransform::fromScale(fit_ * zoom_, fit_ * zoom_));
        setSceneRect(item_->boundingRect());
    }

    std::function<void()> onOutside_;
    RoundedPixmapItem* item_;
    double fit_ = 1;
    double zoom_ = 1;
};

class G3ImageViewer : public QDialog {
public:
    G3ImageViewer(QWidget* window, const QByteArray& bytes, const Strings& strings, const QString& name,
                  std::function<void()> onSave)
        : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("g3_image_viewer"));
        setAccessibleName(g3s(strings, QStringLiteral("close")));
        setWindowModality(Qt::WindowModal);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(ipx(this, 24), ipx(this, 24), ipx(this, 24), ipx(this, 24));
        column->setSpacing(0);
        const QColor soft = withAlpha(Qt::white, 0.72);

        auto* top = new QHBoxLayout;
        top->setSpacing(0);
        TextStyle nameStyle;
        nameStyle.family = QStringLiteral("Inter");
        nameStyle.size = 14;
        nameStyle.weight = 500;
        nameStyle.color = soft;
        auto* caption = new TextLabel(name, nameStyle);
        caption->setMaxLines(1);
        top->addWidget(caption, 1, Qt::AlignVCenter);
        const auto viewerButton = [this](KitButton* b) {
            ButtonStyle style;
            style.foreground = QColor(Qt::white);
            style.background = withAlpha(Qt::white, 0.10);
            style.radius = 12;
            b->setOwnStyle(style);
            b->setMinimumLogical({40, 40});
            b->setPaddingH(12);
            return b;
        };
        auto* save = viewerButton(new KitButton(KitButtonKind::text, g3s(strings, QStringLiteral("viewer_save")),
                                                std::move(onSave), this));
        save->setObjectName(QStringLiteral("g3_viewer_save"));
        save->setGlyph(kSaveGlyph, 18);
        top->addWidget(save);
        top->addSpacing(ipx(this, 8));
        QPointer<QDialog> self(this);
        auto* close = viewerButton(new KitButton(KitButtonKind::text, QString(),
                                                 [self] {
                                                     if (self)
                                                         self->reject();
                                                 },
                                                 this));
        close->setObjectName(QStringLiteral("g3_viewer_close"));
        close->setGlyph(kCloseGlyph, 20);
        close->setToolTip(g3s(strings, QStringLiteral("close")));
        top->addWidget(close);
        column->addLayout(top);
        column->addSpacing(ipx(this, 16));

        area_ = new G3ImageArea(QImage::fromData(bytes), [self] {
            if (self)
                self->reject();
        }, this);
        column->addWidget(area_, 1);
        column->addSpacing(ipx(this, 16));

        auto* hint = new QHBoxLayout;
        hint->setSpacing(0);
        hint->addStretch(1);
        auto* glyph = new QWidget;
        glyph->setFixedSize(ipx(this, 14), ipx(this, 14));
        glyph->installEventFilter(this);
        glyph_ = glyph;
        hint->addWidget(glyph, 0, Qt::AlignVCenter);
        hint->addSpacing(ipx(this, 8));
        TextStyle hintStyle = nameStyle;
        hintStyle.size = 12.5;
        hintStyle.weight = 400;
        hint->addWidget(new TextLabel(g3s(strings, QStringLiteral("viewer_hint")), hintStyle), 0, Qt::AlignVCenter);
        hint->addStretch(1);
        column->addLayout(hint);

        // Over the whole window, in it.
        WindowScrim::Look look;
        look.fillsWindow = true;
        WindowScrim::present(this, this, std::move(look));
    }

    G3ImageArea* area() const { return area_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xFF0D0F14u));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == glyph_ && event->type() == QEvent::Paint) {
            QPainter p(glyph_);
            paintIcon(p, QRectF(glyph_->rect()), kHintGlyph, withAlpha(Qt::white, 0.72));
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    G3ImageArea* area_;
    QWidget* glyph_;
};

QCoro::Task<> showG3ImageViewer(QWidget* context, QByteArray bytes, QString name, std::function<void()> onSave,
                                Strings strings)
{
    QWidget* window = context ? context->window() : nullptr;
    auto* viewer = new G3ImageViewer(window, bytes, strings, name, std::move(onSave));
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> dialog(viewer);
    auto wait = openDialog(dialog);
    co_await std::move(wait);
}
