#include "ui/screens/whitelist_screen.h"
#include "ui/widgets/page_background.h"

#include "core/shared_task.h"
#include "platform/installed_apps.h"
#include "platform/installed_apps_io.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/app_picker.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/state/bypass_list_store.h"
#include "core/connection_state.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace whitelist_parts;

namespace {

// The kit's tonal button: the secondary container and its ink.
ButtonStyle tonalStyle(const AppThemeData& theme)
{
    ButtonStyle style;
    style.background = theme.scheme.secondaryContainer;
    style.foreground = theme.scheme.onSecondaryContainer;
    return style;
}

const QString kScreen = QStringLiteral("whitelist");

// The remove button and the right-to-left swipe of one own-list row.
class EntryRow : public QWidget {
public:
    // `removeName`: what a screen reader says for the button (the action and this row).
    EntryRow(QWidget* leading, QWidget* title, const QString& removeTip, const QString& removeName,
             std::function<void()> onRemove, QWidget* parent = nullptr)
        : QWidget(parent), onRemove_(std::move(onRemove))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(int(lpx(this, 16)), int(lpx(this, 8)), int(lpx(this, 8)), int(lpx(this, 8)));
        row->setSpacing(int(lpx(this, 12)));
        row->addWidget(leading);
        // One line beside a taller glyph and button: in the row's middle.
        row->addWidget(title, 1, Qt::AlignVCenter);
        auto* remove = new G3QuietButton(QString(), onRemove_, kCloseGlyph);
        remove->setObjectName(QStringLiteral("wl_remove"));
        remove->setToolTip(removeTip);
        remove->setAccessibleName(removeName);
        row->addWidget(remove);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        pressX_ = event->position().x();
        dragging_ = event->button() == Qt::LeftButton;
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_) {
            offset_ = std::min(0.0, event->position().x() - pressX_);
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!dragging_)
            return;
        dragging_ = false;
        const double moved = pressX_ - event->position().x();
        offset_ = 0;
        update();
        // From the end edge towards the start, beyond half the row: removed.
        if (moved > width() / 2.0 && onRemove_)
            onRemove_();
    }
    void paintEvent(QPaintEvent*) override
    {
        if (offset_ >= 0)
            return;
        QPainter p(this);
        const AppThemeData& theme = AppTheme::of(this);
        const QRectF band(width() + offset_, 0, -offset_, height());
        p.fillRect(band, StatusColors::of(this).errorBg);
        const double s = lpx(this, 20);
        paintIcon(p, QRectF(band.right() - s - lpx(this, 16), (height() - s) / 2, s, s), kTrashGlyph,
                  theme.scheme.error);
    }

private:
    std::function<void()> onRemove_;
    double pressX_ = 0;
    double offset_ = 0;
    bool dragging_ = false;
};

// The list's caption and, beside it, the clear and add buttons: one row
// while both fit on it, the buttons under the caption (at the end) when the
// window is too narrow for the caption's words beside them.
class CaptionRow : public QWidget {
public:
    CaptionRow(Eyebrow* caption, QWidget* buttons) : caption_(caption), buttons_(buttons)
    {
        row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        // The caption keeps the other captions' 8 px above it and stands in
        // the middle of the buttons beside it.
        row_->setContentsMargins(0, int(lpx(this, 8)), 0, 0);
        row_->addWidget(caption, 1, Qt::AlignVCenter);
        if (buttons)
            row_->addWidget(buttons, 0, Qt::AlignRight);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (!buttons_)
            return;
        const int captionWidth = int(std::ceil(oneLineWidth(caption_, caption_->label().text(), caption_->label().style()) *
                                               UiScaleBox::scaleOf(this))) +
                                 int(lpx(this, 8));
        const bool stacked = width() < captionWidth + std::max(0, row_->spacing()) + buttons_->sizeHint().width();
        const QBoxLayout::Direction direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (row_->direction() != direction)
            row_->setDirection(direction);
    }

private:
    Eyebrow* caption_;
    QWidget* buttons_;
    QBoxLayout* row_;
};

// A 36-pixel rounded tile with a globe for a site row.
class SiteGlyph : public QWidget {
public:
    explicit SiteGlyph(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("wl_site_glyph"));
        setFixedSize(int(lpx(this, 36)), int(lpx(this, 36)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), lpx(this, 10), lpx(this, 10));
        p.fillPath(path, theme.scheme.secondaryContainer);
        paintIcon(p, QRectF(rect()).adjusted(lpx(this, 8), lpx(this, 8), -lpx(this, 8), -lpx(this, 8)), kGlobeGlyph,
                  theme.scheme.onSecondaryContainer);
    }
};

}  // namespace

// ---- AppGlyph ------------------------------------------------------------------------------------

AppGlyph::AppGlyph(const QString& key, double size, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wl_app_glyph"));
    setFixedSize(int(lpx(this, size)), int(lpx(this, size)));
    if (const std::optional<InstalledApp> known = knownInstalledApp(key); known && known->icon)
        image_.loadFromData(*known->icon, "PNG");
    if (image_.isNull())
        letter_ = appGlyphLetter(appDisplayName(key));
}

void AppGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintAppTile(p, this, QRectF(rect()), image_, letter_);
}

// ---- pure helpers ------------------------------------------------------------------------------

QList<std::optional<int>> pagerWindow(int page, int pages)
{
    QList<std::optional<int>> window;
    if (pages <= 7) {
        for (int i = 0; i < pages; ++i)
            window << i;
    } else if (page <= 3) {
        window << 0 << 1 << 2 << 3 << 4 << std::nullopt << pages - 1;
    } else if (page >= pages - 4) {
        window << 0 << std::nullopt;
        for (int i = pages - 5; i < pages; ++i)
            window << i;
    } else {
        window << 0 << std::nullopt << page - 1 << page << page + 1 << std::nullopt << pages - 1;
    }
    return window;
}

// ---- the tab -----------------------------------------------------------------------------------

WhitelistScreen::WhitelistScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      splitTunnel_(facadeOf<SplitTunnelFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller))
{
    setObjectName(QStringLiteral("WhitelistScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea;
    leaveTabsToContent(scroll_);
    scroll_->setObjectName(QStringLiteral("wl_list"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    usePageBackground(scroll_);
    fade_ = new ScrollFade(scroll_, 0, this);
    outer->addWidget(fade_);

    search_ = new KitTextField(searchDecoration(), this);
    search_->setObjectName(QStringLiteral("wl_search"));
    search_->hide();
    // While there is a query, an x at the field's end empties it.
    searchClear_ = new KitButton(KitButtonKind::text, QString(), [this] {
        search_->edit()->clear();
        search_->edit()->setFocus();
    }, search_);
    searchClear_->setObjectName(QStringLiteral("wl_search_clear"));
    searchClear_->setGlyph(kCloseGlyph, 18);
    searchClear_->setMinimumLogical({32, 32});
    searchClear_->setPaddingH(4);
    searchClear_->hide();
    search_->installEventFilter(this);
    connect(search_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        searchClear_->setVisible(!text.isEmpty());
        placeSearchClear();
        setQuery(text);
    });

    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    // The tab follows the facts it shows through their own signals: the
    // rules, the server lists, the need of a reconnect and the connection's
    // state, and the language of its texts. A theme switch reaches it as an
    // event, the day the list's age is counted to when the tab shows.
    const auto follow = [this] { refresh_->request(); };
    splitTunnel_.connectSplitTunnelFacts(this, follow);
    settings_.connectLanguageChanged(this, follow);
    // The back pill comes and goes with the tab's origin: the title moves
    // between the list and its place held above it.
    QPointer<WhitelistScreen> watched(this);
    new ScopeWatch(this, [watched] {
        if (watched)
            watched->refresh_->request();
    });
    rebuild();

    // Names and icons of stored keys come from a listing.
    if (macAppMode && !splitTunnel_.splitTunnel().apps.isEmpty()) {
        QCoro::connect(listInstalledApps(), this, [this](QList<InstalledApp>) {
            built_.forget();   // the names and icons of the stored apps
            refresh_->request();
        });
    }
}

WhitelistScreen::~WhitelistScreen() = default;

void WhitelistScreen::setTabVisible(bool visible)
{
    if (visible && !visible_)
        refresh_->request();
    visible_ = visible;
}

bool WhitelistScreen::event(QEvent* event)
{
    if (event->type() == themeChangeEventType())
        refresh_->request();
    return QWidget::event(event);
}

Strings WhitelistScreen::strings() const
{
    return Strings(settings_.language());
}

FieldDecoration WhitelistScreen::searchDecoration() const
{
    return g3Field(this, {.hint = strings().get(QStringLiteral("wl_search_hint")), .prefixIcon = kSearchGlyph});
}

void WhitelistScreen::placeSearchClear()
{
    const QSize size = searchClear_->sizeHint();
    const int boxHeight = search_->edit()->geometry().bottom() + search_->edit()->geometry().top();
    searchClear_->setGeometry(search_->width() - size.width() - int(lpx(this, 8)), (boxHeight - size.height()) / 2,
                              size.width(), size.height());
    searchClear_->raise();
}

bool WhitelistScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeSearchClear();
    return QWidget::eventFilter(watched, event);
}

void WhitelistScreen::setQuery(const QString& text)
{
    const QString query = text.trimmed().toLower();
    if (query == query_ && page_ == 0)
        return;
    query_ = query;
    page_ = 0;
    refresh_->request();
}

void WhitelistScreen::setPage(int page)
{
    page_ = page;
    pageTurned_ = true;
    refresh_->request();
}

void WhitelistScreen::showEntries()
{
    QWidget* card = content_ ? content_->findChild<QWidget*>(QStringLiteral("wl_entries")) : nullptr;
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (!card || !bar)
        return;
    // The new column's geometry now, not at the next layout pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int top = card->mapTo(content_, QPoint()).y();
    const int bottom = top + card->height();
    // Clear of the fade the list starts with under the pill.
    const int clearance = int(lpx(this, 16));
    const int viewH = scroll_->viewport()->height();
    int value = bar->value();
    if (bottom - top + clearance > viewH || top - clearance < value)
        value = top - clearance;   // the page's first row (a card taller than the view: its pager below)
    else if (bottom > value + viewH)
        value = bottom - viewH;   // the whole card, the pager at the bottom of the view
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

bool WhitelistScreen::showsServerGroups() const
{
    const std::optional<ServerBypassList>& list = services_.bypass().list();
    return splitTunnel_.splitTunnel().serverEnabled && list && (!list->entries().isEmpty() || !list->apps().isEmpty());
}

QList<WhitelistScreen::Entry> WhitelistScreen::entries(const SplitTunnelRules& rules, bool filtering) const
{
    QList<Entry> out;
    for (const QString& app : rules.apps)
        if (!filtering || query_.isEmpty() || app.contains(query_) || appDisplayName(app).toLower().contains(query_))
            out << Entry{app, true};
    for (const QString& site : rules.sites)
        if (!filtering || query_.isEmpty() || site.contains(query_))
            out << Entry{site, false};
    return out;
}

void WhitelistScreen::rebuild()
{
    settleReconnect();
    const SplitTunnelRules rules = splitTunnel_.splitTunnel();
    const Strings s = strings();
    // Made again only when something it shows changed: a connected session's
    // notifications keep the toggles, a press on them and the scroll.
    {
        const std::optional<ServerBypassList>& list = services_.bypass().list();
        BuildKey inputs;
        // A theme switch makes it again with the other theme's colours.
        inputs << AppTheme::of(this).brightness << (DetailBackScope::maybeOf(this) != nullptr);
        inputs << settings_.language() << query_ << page_
               << (splitTunnel_.splitTunnelReconnectRequired() &&
                   connection_.connectionState() == VpnConnectionState::connected)
               << reconnecting_;
        if (list && list->updatedAt())
            inputs << s.bypassListUpdated(list->updatedAt()->toLocalTime(), QDateTime::currentDateTime());
        const bool keyChanged = built_.renew(inputs);
        const bool sameData = builtRules_ == rules && builtList_ == list;
        // The entries the last change of the rules added to the list shown
        // before it (kept across builds that change something else, a page
        // turned to show them): the snack bar that tells of them stands
        // clear of their rows.
        if (content_ && builtRules_ && !(*builtRules_ == rules)) {
            justAdded_.clear();
            for (const Entry& e : entries(rules, false))
                if (!(e.isApp ? builtRules_->apps : builtRules_->sites).contains(e.value))
                    justAdded_ << e.value;
        }
        builtRules_ = rules;
        builtList_ = list;
        if (content_ && !keyChanged && sameData) {
            pageTurned_ = false;   // the page shown is the one chosen
            return;
        }
    }
    // A page of the list chosen from the keyboard leaves the focus in the pager.
    const FocusCarry focus(content_);
    const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    const bool typing = search_->edit()->hasFocus();
    // What the user works with stays where it stands in the window across the
    // rebuild: the search field while typing, else the tile just pressed; the
    // scroll follows it when blocks above it come, go or change height.
    const QString anchorName = typing ? search_->objectName() : anchorKey_.value_or(QString());
    anchorKey_.reset();
    std::optional<int> anchorY;
    if (content_ && !anchorName.isEmpty()) {
        QWidget* was = typing ? search_ : content_->findChild<QWidget*>(anchorName);
        if (was && was->isVisibleTo(scroll_->viewport()))
            anchorY = was->mapTo(scroll_->viewport(), QPoint()).y();
    }
    // The search field outlives the rebuilds: its hint and colours follow
    // the language and the theme it is shown in now.
    search_->setDecoration(searchDecoration());

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(lpx(column, 12)));
    auto* header = new ScreenHeader(s.get(QStringLiteral("wl_title")), kShieldGlyph);
    header->setObjectName(QStringLiteral("wl_header"));
    const bool pill = DetailBackScope::maybeOf(this) != nullptr;
    if (!pill)
        layout->addWidget(header);
    if (reconnecting_ ||
        (splitTunnel_.splitTunnelReconnectRequired() && connection_.connectionState() == VpnConnectionState::connected))
        layout->addWidget(buildReconnectNotice());
    layout->addWidget(buildServerCard(rules));
    layout->addWidget(new Eyebrow(s.get(QStringLiteral("wl_own_section")), QMarginsF(4, 8, 4, 0)));
    layout->addWidget(buildEnableCard(rules));
    layout->addWidget(new Eyebrow(s.get(QStringLiteral("wl_presets")), QMarginsF(4, 8, 4, 0)));
    layout->addWidget(buildPresetStrip(rules));
    layout->addWidget(buildCaptionRow(rules));
    // The search field lives across rebuilds (text and focus); take it out of the old column first.
    search_->setParent(this);
    search_->hide();
    buildList(layout, rules);
    layout->addStretch(1);

    // Under the pill the list starts 12 px above its first card, where its fade
    // lies, so at rest the cards keep their distance from the held title.
    auto* pane = new ContentPane(column, ContentPane::Options{.maxWidth = 1080, .top = pill ? 12.0 : 24.0});
    auto* outer = static_cast<QVBoxLayout*>(this->layout());
    if (pill != builtUnderPill_) {
        builtUnderPill_ = pill;
        ScrollFade* previous = fade_;
        fade_ = new ScrollFade(scroll_, pill ? 12 : 0, this);
        scroll_->show();   // taken from a shown parent, the list would stay hidden
        outer->replaceWidget(previous, fade_);
        previous->hide();
        previous->deleteLater();
    }
    if (heldTitle_) {
        outer->removeWidget(heldTitle_);
        heldTitle_->hide();
        heldTitle_->deleteLater();
        heldTitle_ = nullptr;
    }
    if (pill) {
        auto* held = new ContentPane(header, ContentPane::Options{.maxWidth = 1080, .bottom = 0});
        held->setObjectName(QStringLiteral("wl_held_title"));
        // The title keeps its own height; the list takes the rest of the page.
        held->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        outer->insertWidget(0, held, 0);
        outer->setStretchFactor(fade_, 1);
        heldTitle_ = held;
    }
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(pane);
    content_ = pane;
    if (old)
        old->deleteLater();
    scroll_->verticalScrollBar()->setValue(scrolled);
    if (anchorY)
        keepInPlace(typing ? search_ : pane->findChild<QWidget*>(anchorName), *anchorY);
    if (typing && search_->isVisibleTo(this))
        search_->edit()->setFocus();
    else
        focus.restore(pane);
    for (const QString& value : justAdded_)
        if (QWidget* row = pane->findChild<QWidget*>(QStringLiteral("wl_entry-") + value))
            keepSnackBarsClearOf(row);
    if (pageTurned_) {
        pageTurned_ = false;
        // Once the page around the list has its new height too (the title
        // held above it comes anew with the column).
        QTimer::singleShot(0, this, [this] { showEntries(); });
    }
}

void WhitelistScreen::keepInPlace(QWidget* anchor, int viewportY)
{
    if (!anchor || !content_)
        return;
    // The new column's geometry now, not at the next layout pass: the scroll
    // is set before anything is painted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    int wanted = anchor->mapTo(content_, QPoint()).y() - viewportY;
    // A list filtered short would pull the page down under the field: room
    // below keeps the field where it was (the room may move the column a
    // little, so the place is read again after it).
    const int needed = wanted + scroll_->viewport()->height();
    if (wanted > 0 && content_->height() < needed) {
        content_->setMinimumHeight(needed + 64);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        wanted = anchor->mapTo(content_, QPoint()).y() - viewportY;
    }
    scroll_->verticalScrollBar()->setValue(std::max(0, wanted));
}

QWidget* WhitelistScreen::buildReconnectNotice()
{
    const Strings s = strings();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(int(lpx(box, 16)), int(lpx(box, 16)), int(lpx(box, 16)), int(lpx(box, 16)));
    column->setSpacing(int(lpx(box, 8)));
    const AppThemeData& theme = AppTheme::of(this);
    // The title stands above its body text, not under its size.
    auto* title = new TextLabel(s.get(QStringLiteral("wl_reconnect_title")), theme.text.titleMedium);
    column->addWidget(title);
    auto* body = mutedLabel(
        this, s.get(reconnecting_ ? QStringLiteral("wl_reconnecting") : QStringLiteral("wl_reconnect_body")));
    body->setObjectName(QStringLiteral("wl_reconnect_body"));
    column->addWidget(body);
    QPointer<WhitelistScreen> self(this);
    auto* now = new KitButton(
        KitButtonKind::filled, s.get(QStringLiteral("wl_reconnect_now")),
        [self] {
            if (self && !self->reconnecting_)
                self->detach(self->reconnect(), QStringLiteral("reconnect to apply rules"));
        });
    now->setObjectName(QStringLiteral("wl_reconnect_now"));
    now->setOwnStyle(tonalStyle(theme));
    // While the tunnel goes down and comes up again the press shows it is at work.
    now->setBusy(reconnecting_);
    column->addWidget(now, 0, Qt::AlignLeft);
    auto* card = new G3Card(box);
    card->setObjectName(QStringLiteral("wl_reconnect_notice"));
    return card;
}

QCoro::Task<> WhitelistScreen::reconnect()
{
    QPointer<WhitelistScreen> self(this);
    reconnecting_ = true;
    refresh_->request();
    std::exception_ptr failure;
    try {
        co_await connection_.reconnectToApplyRules();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The new connect is handed to the connection machine: how it ends comes later.
    reconnectHandedOn_ = true;
    settleReconnect();
    if (failure)
        std::rethrow_exception(failure);
}

void WhitelistScreen::settleReconnect()
{
    if (!reconnectHandedOn_)
        return;
    const VpnConnectionState state = connection_.connectionState();
    if (state == VpnConnectionState::connecting || state == VpnConnectionState::disconnecting)
        return;
    reconnectHandedOn_ = false;
    reconnecting_ = false;
    refresh_->request();
    snack(strings().get(state == VpnConnectionState::connected ? QStringLiteral("wl_reconnected")
                                                               : QStringLiteral("wl_reconnect_failed")));
}

QWidget* WhitelistScreen::buildEnableCard(const SplitTunnelRules& rules)
{
    const Strings s = strings();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const bool warn = !rules.enabled && !rules.isEmpty();
    if (warn) {
        TextStyle bold = AppTheme::of(this).text.bodyMedium;
        bold.weight = 700;
        bold.color = StatusColors::of(this).warn;
        auto* note = new TextLabel(s.get(QStringLiteral("wl_off_note")), bold);
        note->setObjectName(QStringLiteral("wl_off_note"));
        note->setContentsMargins(int(lpx(box, 16)), int(lpx(box, 12)), int(lpx(box, 16)), 0);
        column->addWidget(note);
    }
    QPointer<WhitelistScreen> self(this);
    column->addWidget(switchRow(
        s.get(QStringLiteral("wl_enable")), mutedLabel(this, s.get(QStringLiteral("wl_how")), true), rules.enabled,
        [self](bool on) {
            if (!self)
                return;
            self->screen_.noteUiClick(QStringLiteral("wl_enable_toggle"), kScreen);
            self->saveDetached(self->splitTunnel_.splitTunnel().copyWith({.enabled = on}));
        },
        QStringLiteral("wl_enable")));
    auto* card = new G3Card(box);
    card->setObjectName(warn ? QStringLiteral("wl_enable_card_warn") : QStringLiteral("wl_enable_card"));
    if (warn) {
        const StatusColors& colors = StatusColors::of(this);
        QColor border = colors.warn;
        border.setAlphaF(0.45);
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#wl_enable_card_warn { background: %1; border: %2px solid %3; "
                                           "border-radius: 16px; }")
                                .arg(colors.warnBg.name(QColor::HexArgb))
                                .arg(lpx(this, 1.4))
                                .arg(border.name(QColor::HexArgb)));
    }
    return card;
}

QWidget* WhitelistScreen::buildAddButtons(bool primary)
{
    const Strings s = strings();
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(lpx(box, 8)));
    QPointer<WhitelistScreen> self(this);
    auto* app = new KitButton(KitButtonKind::filled, s.get(QStringLiteral("wl_add_kind_app")), [self] {
        if (self)
            self->detach(self->openPicker(), QStringLiteral("app picker"));
    });
    // Filled in the empty state, tonal beside the list.
    if (!primary)
        app->setOwnStyle(tonalStyle(AppTheme::of(this)));
    app->setObjectName(QStringLiteral("wl_add_app"));
    app->setGlyph(kAppsGlyph);
    app->setToolTip(s.get(QStringLiteral("wl_add_app_tooltip")));
    auto* site = new KitButton(KitButtonKind::filled, s.get(QStringLiteral("wl_add_kind_site")), [self] {
        if (self)
            self->detach(self->openSiteDialog(), QStringLiteral("site dialog"));
    });
    site->setOwnStyle(tonalStyle(AppTheme::of(this)));
    site->setObjectName(QStringLiteral("wl_add_site"));
    site->setGlyph(kGlobeGlyph);
    site->setToolTip(s.get(QStringLiteral("wl_add_site_tooltip")));
    row->addWidget(app);
    row->addWidget(site);
    return box;
}

QWidget* WhitelistScreen::buildCaptionRow(const SplitTunnelRules& rules)
{
    const Strings s = strings();
    auto* caption = new Eyebrow(s.get(QStringLiteral("wl_section_list")), QMarginsF(4, 0, 4, 0));
    QWidget* buttons = nullptr;
    if (!rules.isEmpty()) {
        buttons = new QWidget;
        auto* line = new QHBoxLayout(buttons);
        line->setContentsMargins(0, 0, 0, 0);
        QPointer<WhitelistScreen> self(this);
        auto* clear = new KitButton(KitButtonKind::text, s.get(QStringLiteral("wl_clear_all")), [self] {
            if (self)
                self->detach(self->clearAll(), QStringLiteral("clear split tunnel lists"));
        });
        clear->setObjectName(QStringLiteral("wl_clear_all"));
        clear->setGlyph(kTrashGlyph);
        line->addWidget(clear);
        line->addWidget(buildAddButtons(false));
    }
    return new CaptionRow(caption, buttons);
}

void WhitelistScreen::buildList(QVBoxLayout* column, const SplitTunnelRules& rules)
{
    const Strings s = strings();
    const int total = int(rules.apps.size() + rules.sites.size());
    if (total == 0) {
        auto* box = new QWidget;
        auto* inner = new QVBoxLayout(box);
        inner->setAlignment(Qt::AlignCenter);
        inner->setSpacing(int(lpx(box, 12)));
        auto* badge = new G3Badge(kShieldGlyph, G3Tone::brand, 52, 24, true);
        inner->addWidget(badge, 0, Qt::AlignHCenter);
        auto* title = new TextLabel(s.get(QStringLiteral("wl_empty_title")), AppTheme::of(this).text.titleMedium);
        title->setAlignment(Qt::AlignHCenter);
        inner->addWidget(title);
        auto* hint = mutedLabel(this, s.get(QStringLiteral("wl_empty_hint")));
        hint->setAlignment(Qt::AlignHCenter);
        inner->addWidget(hint);
        inner->addWidget(buildAddButtons(true), 0, Qt::AlignHCenter);
        auto* card = new G3Card(box);
        card->setObjectName(QStringLiteral("wl_empty"));
        const double available = UiScaleBox::logicalWidth(this) > 0 ? height() / UiScaleBox::scaleOf(this) : 0;
        const double less = showsServerGroups() ? 800 : 566;
        card->setMinimumHeight(int(lpx(this, std::clamp(available - less, 220.0, 700.0))));
        column->addWidget(card);
        return;
    }
    const bool searching = total >= kSearchFrom;
    if (searching) {
        // The field lives across rebuilds: it takes the theme's colours and
        // the language's hint again, as the rows made anew beside it do.
        search_->setDecoration(g3Field(this, {.hint = s.get(QStringLiteral("wl_search_hint")),
                                              .prefixIcon = kSearchGlyph}));
        column->addWidget(search_);
        search_->show();
    }
    const QList<Entry> shown = entries(rules, searching);
    if (searching && !query_.isEmpty()) {
        int apps = 0;
        for (const Entry& e : shown)
            apps += e.isApp ? 1 : 0;
        const int sites = int(shown.size()) - apps;
        QStringList parts;
        if (apps > 0)
            parts << s.fill(QStringLiteral("wl_count_apps"), QStringLiteral("n"), apps);
        if (sites > 0)
            parts << s.fill(QStringLiteral("wl_count_sites"), QStringLiteral("n"), sites);
        if (!parts.isEmpty()) {
            auto* count = mutedLabel(this, parts.join(QStringLiteral(" · ")), true);
            count->setObjectName(QStringLiteral("wl_count"));
            column->addWidget(count);
        }
    }
    if (shown.isEmpty()) {
        auto* nothing = new TextLabel(s.get(QStringLiteral("wl_nothing_found")), AppTheme::of(this).text.bodyMedium);
        nothing->setAlignment(Qt::AlignCenter);
        nothing->setObjectName(QStringLiteral("wl_nothing_found"));
        column->addWidget(new G3Card(nothing, QMarginsF(16, 24, 16, 24)));
        return;
    }
    const int n = int(shown.size());
    const int pages = (n + kPageRows - 1) / kPageRows;
    const int page = std::clamp(page_, 0, pages - 1);
    const int from = page * kPageRows;
    const int to = std::min(from + kPageRows, n);
    QList<QWidget*> rows;
    QPointer<WhitelistScreen> self(this);
    const AppThemeData& theme = AppTheme::of(this);
    for (int i = from; i < to; ++i) {
        const Entry entry = shown[i];
        QWidget* leading = entry.isApp ? static_cast<QWidget*>(new AppGlyph(entry.value)) : new SiteGlyph;
        TextStyle style = theme.text.bodyLarge;
        if (!entry.isApp)
            style.family = QStringLiteral("monospace");
        const QString shownName = entry.isApp ? appDisplayName(entry.value) : entry.value;
        auto* title = new TextLabel(shownName, style);
        title->setMaxLines(1);
        title->setObjectName(QStringLiteral("wl_entry_title"));
        if (entry.isApp)
            title->setToolTip(entry.value);
        auto* row = new EntryRow(leading, title, s.get(QStringLiteral("wl_remove")),
                                 s.fill(QStringLiteral("wl_remove_named"), QStringLiteral("name"), shownName),
                                 [self, entry] {
            if (self)
                self->detach(self->remove(entry.value, entry.isApp), QStringLiteral("remove split tunnel entry"));
        });
        row->setObjectName(QStringLiteral("wl_entry-") + entry.value);
        rows << row;
    }
    if (pages > 1) {
        auto* pager = new QWidget;
        pager->setObjectName(QStringLiteral("wl_pager"));
        auto* line = new QHBoxLayout(pager);
        line->setContentsMargins(int(lpx(pager, 16)), int(lpx(pager, 8)), int(lpx(pager, 8)), int(lpx(pager, 8)));
        auto* range = mutedLabel(this,
                                 g3f(s, QStringLiteral("wl_page_range"),
                                     {{QStringLiteral("from"), from + 1}, {QStringLiteral("to"), to},
                                      {QStringLiteral("n"), n}}),
                                 true);
        range->setObjectName(QStringLiteral("wl_page_range"));
        line->addWidget(range, 1, Qt::AlignVCenter);
        auto* prev = new G3QuietButton(QString(), page >= 1 ? std::function<void()>([self, page] {
                                                                 if (self)
                                                                     self->setPage(page - 1);
                                                             })
                                                           : std::function<void()>(),
                                       kPrevGlyph);
        prev->setObjectName(QStringLiteral("wl_page_prev"));
        prev->setToolTip(g3s(s, QStringLiteral("wl_page_prev")));
        line->addWidget(prev);
        // The arrow keys walk the pager's buttons; Tab leaves the pager.
        QList<KitButton*> group{prev};
        for (const std::optional<int>& place : pagerWindow(page, pages)) {
            if (!place) {
                auto* gap = mutedLabel(this, QStringLiteral("…"));
                gap->setObjectName(QStringLiteral("wl_page_gap"));
                line->addWidget(gap, 0, Qt::AlignVCenter);
                continue;
            }
            const int index = *place;
            std::function<void()> go;
            if (index != page)
                go = [self, index] {
                    if (self)
                        self->setPage(index);
                };
            auto* button = new KitButton(index == page ? KitButtonKind::filled : KitButtonKind::text,
                                         QString::number(index + 1), go);
            button->setObjectName(QStringLiteral("wl_page_") + QString::number(index + 1));
            button->setAccessibleName(g3f(s, QStringLiteral("wl_page_n"), {{QStringLiteral("n"), index + 1}}));
            if (index == page) {
                // Not pressed again, yet drawn as the page shown, not greyed out.
                button->setCurrent(true);
                TextStyle bold = theme.text.labelLarge;
                bold.weight = 700;
                button->setLabelStyle(bold);
            }
            line->addWidget(button);
            group << button;
        }
        auto* next = new G3QuietButton(QString(), page < pages - 1 ? std::function<void()>([self, page] {
                                                                        if (self)
                                                                            self->setPage(page + 1);
                                                                    })
                                                                  : std::function<void()>(),
                                       kNextGlyph);
        next->setObjectName(QStringLiteral("wl_page_next"));
        next->setToolTip(g3s(s, QStringLiteral("wl_page_next")));
        line->addWidget(next);
        group << next;
        for (KitButton* b : std::as_const(group))
            KitControl::of(b)->setArrowGroup(pager);
        rows << pager;
    }
    column->addWidget(G3Card::rows(rows, 16, QStringLiteral("wl_entries")));
}

// ---- saving, messages, undo ----------------------------------------------------------------------

QCoro::Task<> WhitelistScreen::save(SplitTunnelRules rules)
{
    co_await splitTunnel_.setSplitTunnel(std::move(rules));
}

void WhitelistScreen::detach(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), screen_.logSink(), what);
}

void WhitelistScreen::saveDetached(SplitTunnelRules rules)
{
    detach(splitTunnel_.setSplitTunnel(std::move(rules)), QStringLiteral("save split tunnel"));
}

QCoro::Task<bool> WhitelistScreen::saveAdded(SplitTunnelRules before, SplitTunnelRules after)
{
    const bool autoEnable = before.isEmpty() && !before.enabled && !after.isEmpty();
    SplitTunnelRules saved = autoEnable ? after.copyWith({.enabled = true}) : after;
    co_await splitTunnel_.setSplitTunnel(std::move(saved));
    co_return autoEnable;
}

QString WhitelistScreen::withAutoEnable(const QString& text, bool autoEnabled) const
{
    if (!autoEnabled)
        return text;
    const bool connected = connection_.connectionState() == VpnConnectionState::connected;
    return text + QStringLiteral(" · ") +
           strings().get(connected ? QStringLiteral("wl_auto_enabled_pending") : QStringLiteral("wl_auto_enabled"));
}

QString WhitelistScreen::summary(int added, int duplicates, int overLimit, int invalid) const
{
    const Strings s = strings();
    QStringList parts{s.fill(QStringLiteral("wl_added_n"), QStringLiteral("n"), added)};
    if (invalid > 0)
        parts << s.fill(QStringLiteral("wl_skipped_invalid"), QStringLiteral("n"), invalid);
    if (duplicates > 0)
        parts << s.fill(QStringLiteral("wl_skipped_dup"), QStringLiteral("n"), duplicates);
    if (overLimit > 0)
        parts << s.fill(QStringLiteral("wl_skipped_limit"), QStringLiteral("n"), overLimit);
    return parts.join(QStringLiteral(" · "));
}

void WhitelistScreen::snack(const QString& text, std::optional<SplitTunnelRules> undoTo)
{
    SnackBar bar;
    bar.text = text;
    bar.key = QStringLiteral("wl_snack");
    bar.textKey = QStringLiteral("wl_snack_text");
    bar.duration = kBarDuration;
    if (undoTo) {
        QPointer<WhitelistScreen> self(this);
        bar.actionLabel = strings().get(QStringLiteral("wl_undo"));
        bar.actionKey = QStringLiteral("wl_undo");
        bar.onAction = [self, rules = *undoTo] {
            if (!self)
                return;
            if (MessageHost* h = MessageHost::of(self))
                h->hideCurrent();
            self->saveDetached(rules);
        };
    }
    showSnackBar(this, std::move(bar));
}

void WhitelistScreen::revealEntry(int index)
{
    if (!query_.isEmpty() || !isVisible())
        return;
    setPage(index / kPageRows);
}

// ---- actions -----------------------------------------------------------------------------------

QCoro::Task<> WhitelistScreen::remove(QString value, bool isApp)
{
    QPointer<WhitelistScreen> self(this);
    const SplitTunnelRules before = splitTunnel_.splitTunnel();
    QStringList list = isApp ? before.apps : before.sites;
    list.removeAll(value);
    SplitTunnelRules after = isApp ? before.copyWith({.apps = list}) : before.copyWith({.sites = list});
    co_await save(std::move(after));
    if (self)
        self->snack(self->strings().get(QStringLiteral("wl_removed")), before);
}

QCoro::Task<> WhitelistScreen::clearAll()
{
    QPointer<WhitelistScreen> self(this);
    const Strings s = strings();
    const SplitTunnelRules before = splitTunnel_.splitTunnel();
    const int total = int(before.apps.size() + before.sites.size());
    G3Dialog::Options options;
    options.icon = kTrashGlyph;
    options.tone = G3Tone::error;
    options.title = s.get(QStringLiteral("wl_clear_title"));
    options.body = s.fill(QStringLiteral("wl_clear_body"), QStringLiteral("n"), total) + QStringLiteral(". ") +
                   g3s(s, QStringLiteral("wl_clear_lead")) + QStringLiteral(".");
    options.maxWidth = 480;
    auto* yes = new KitButton(KitButtonKind::filled, s.get(QStringLiteral("wl_clear_all")), {});
    yes->setObjectName(QStringLiteral("wl_clear_confirm"));
    yes->setOwnDangerStyle();
    auto* no = new KitButton(KitButtonKind::text, s.get(QStringLiteral("cancel")), {});
    no->setObjectName(QStringLiteral("wl_clear_cancel"));
    options.actions = {yes, no};
    auto* dialog = new G3Dialog(std::move(options), this);
    dialog->setObjectName(QStringLiteral("wl_clear_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> guard(dialog);
    QObject::connect(yes, &QAbstractButton::clicked, dialog, &QDialog::accept);
    QObject::connect(no, &QAbstractButton::clicked, dialog, &QDialog::reject);
    yes->setEnabled(true);
    no->setEnabled(true);
    auto wait = openDialog(guard);
    const int answer = co_await std::move(wait);
    if (!self || answer != QDialog::Accepted)
        co_return;
    const SplitTunnelRules now = splitTunnel_.splitTunnel();
    SplitTunnelRules cleared = now.copyWith({.apps = QStringList(), .sites = QStringList()});
    co_await save(std::move(cleared));
    if (self)
        self->snack(self->strings().get(QStringLiteral("wl_cleared")), now);
}

QCoro::Task<> WhitelistScreen::openPicker()
{
    QPointer<WhitelistScreen> self(this);
    screen_.noteUiClick(QStringLiteral("wl_add_app"), kScreen);
    const SplitTunnelRules rules = splitTunnel_.splitTunnel();
    const int remaining = SplitTunnelRules::kMaxApps - int(rules.apps.size());
    if (remaining <= 0) {
        snack(strings().fill(QStringLiteral("wl_limit_apps"), QStringLiteral("n"), SplitTunnelRules::kMaxApps));
        co_return;
    }
    QSet<QString> already(rules.apps.cbegin(), rules.apps.cend());
    const std::optional<QStringList> picked = co_await showAppPicker(this, std::move(already), remaining, strings());
    if (!self || !picked || picked->isEmpty())
        co_return;
    co_await self->addApps(*picked);
}

QCoro::Task<> WhitelistScreen::addApps(QStringList keys)
{
    QPointer<WhitelistScreen> self(this);
    const SplitTunnelRules before = splitTunnel_.splitTunnel();
    QStringList apps = before.apps;
    int added = 0, duplicates = 0, overLimit = 0;
    for (const QString& key : keys) {
        const std::optional<QString> normal = SplitTunnelRules::normalizeApp(key);
        if (!normal)
            continue;
        if (apps.contains(*normal)) {
            ++duplicates;
        } else if (apps.size() < SplitTunnelRules::kMaxApps) {
            apps << *normal;
            ++added;
        } else {
            ++overLimit;
        }
    }
    if (added == 0) {
        snack(overLimit == 0 ? strings().get(QStringLiteral("wl_apps_all_dup"))
                             : strings().fill(QStringLiteral("wl_limit_apps"), QStringLiteral("n"),
                                              SplitTunnelRules::kMaxApps));
        co_return;
    }
    SplitTunnelRules after = before.copyWith({.apps = apps});
    const bool autoEnabled = co_await saveAdded(before, std::move(after));
    if (!self)
        co_return;
    self->revealEntry(int(before.apps.size()));
    self->snack(self->withAutoEnable(self->summary(added, duplicates, overLimit), autoEnabled), before);
}

