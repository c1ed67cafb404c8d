#include "ui/screens/notices_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxWidth = 760;
constexpr double kCardGap = 12;
// The closing line stands apart from the last card, further than the cards from each other.
constexpr double kEndGap = 16;
constexpr IconGlyph kSupportGlyph = Lucide::messageCircle;
constexpr IconGlyph kExpiringGlyph = Lucide::hourglass;
constexpr IconGlyph kEndedGlyph = Lucide::circleAlert;
constexpr IconGlyph kTrafficGlyph = Lucide::gauge;
constexpr IconGlyph kAlertGlyph = Lucide::triangleAlert;
constexpr IconGlyph kOfferGlyph = Lucide::badgePercent;
constexpr IconGlyph kNewsGlyph = Lucide::megaphone;
constexpr IconGlyph kCrossGlyph = Lucide::x;
constexpr IconGlyph kEmptyGlyph = Lucide::bellOff;
const QString kBell = QStringLiteral("bell");
const QString kNotices = QStringLiteral("notices");

int toneRank(ContentTone tone)
{
    switch (tone) {
    case ContentTone::critical: return 3;
    case ContentTone::high: return 2;
    default: return 0;
    }
}

// Dated before undated, newest first, undated by id.
bool timeOrder(const NoticeCard& a, const NoticeCard& b)
{
    if (a.time.has_value() != b.time.has_value())
        return a.time.has_value();
    if (a.time && *a.time != *b.time)
        return *a.time > *b.time;
    if (!a.time)
        return a.id < b.id;
    return false;
}

}  // namespace

G3Tone noticeBadgeTone(const NoticeCard& card)
{
    if (card.broadcast)
        return broadcastDialogTone(card.broadcast->tone);
    if (card.kind() == NoticeKind::support)
        return G3Tone::brand;
    switch (card.tone) {
    case ContentTone::critical: return G3Tone::error;
    case ContentTone::high: return G3Tone::warn;
    default: return G3Tone::brand;
    }
}

namespace {

bool offersPlans(const ContentDoc& doc)
{
    return std::any_of(doc.blocks.begin(), doc.blocks.end(), [](const ContentBlockPtr& block) {
        const auto* button = block ? block->as<ContentButtonBlock>() : nullptr;
        return button && button->action == ContentAction::openPlans;
    });
}

}  // namespace

IconGlyph noticeBadgeIcon(const NoticeCard& card)
{
    switch (card.kind()) {
    case NoticeKind::support: return kSupportGlyph;
    case NoticeKind::expiring: return kExpiringGlyph;
    case NoticeKind::ended: return kEndedGlyph;
    case NoticeKind::traffic: return kTrafficGlyph;
    case NoticeKind::feed:
        if (card.tone == ContentTone::critical)
            return kAlertGlyph;
        return card.marketing && card.doc && offersPlans(*card.doc) ? kOfferGlyph : kNewsGlyph;
    case NoticeKind::broadcast: return card.broadcast ? broadcastIcon(*card.broadcast) : kNewsGlyph;
    }
    return kNewsGlyph;
}

namespace {

// A link: the label and a small arrow, in the accent colour, semibold.
KitButton* noticeLink(const QString& label, std::function<void()> onTap, const QString& key, QWidget* parent)
{
    auto* link = new KitButton(KitButtonKind::text, label + QStringLiteral(" →"), std::move(onTap), parent);
    link->setObjectName(key);
    const AppThemeData& theme = AppTheme::of(parent);
    ButtonStyle style;
    style.foreground = theme.scheme.primary;
    link->setOwnStyle(style);
    TextStyle text = theme.text.bodyMedium;
    text.weight = 600;
    link->setLabelStyle(text);
    link->setPaddingH(0);
    return link;
}

QWidget* ageView(const QDateTime& time, const QDateTime& now, const Strings& s, bool isNew, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("notice_age"));
    box->setToolTip(s.date(time));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ipx(box, 6));
    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle style = theme.text.bodySmall;
    if (isNew) {
        // The accent dot before a new card's age.
        auto* dot = new G3Dot(box);
        dot->setObjectName(QStringLiteral("notice_new_dot"));
        row->addWidget(dot, 0, Qt::AlignVCenter);
        style.color = theme.scheme.primary;
        style.weight = 600;
    } else {
        style.color = DesignVariants::muted(theme);
    }
    auto* text = new TextLabel(s.noticeAge(time, now), style, box);
    text->setObjectName(QStringLiteral("notice_age_text"));
    text->setMaxLines(1);
    row->addWidget(text, 0, Qt::AlignVCenter);
    return box;
}

}  // namespace

NoticesScreen::NoticesScreen(AppController& controller, QWidget* parent, WallClock now)
    : QWidget(parent),
      notices_(facadeOf<NoticesFacade>(controller)),
      content_(facadeOf<ContentFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      now_(std::move(now))
{
    setObjectName(QStringLiteral("notices_screen"));
    for (const NoticeCard& card : notices_.notices()) {
        if (!notices_.isNoticeRead(card.id))
            wasUnread_.insert(card.id);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    // The list follows what it shows: the cards and their read marks, the
    // language of the texts, and the cards' ages, which move with the clock.
    const auto follow = [this] { refresh_->request(); };
    notices_.connectNoticesChanged(this, follow);
    facadeOf<SettingsFacade>(controller).connectLanguageChanged(this, follow);
    screen_.connectMinuteTick(this, follow);
    // The screen is made before it is pushed: under the route's back pill the
    // list page is built again, with its title fixed beside the pill.
    new ScopeWatch(this, [this] { refresh_->request(); });
    rebuild();
}

NoticesScreen::Groups NoticesScreen::groups() const
{
    Groups out;
    for (const NoticeCard& card : notices_.notices()) {
        if (wasUnread_.contains(card.id) || !notices_.isNoticeRead(card.id))
            out.fresh << card;
        else
            out.earlier << card;
    }
    std::stable_sort(out.fresh.begin(), out.fresh.end(), [](const NoticeCard& a, const NoticeCard& b) {
        const int ra = toneRank(a.tone), rb = toneRank(b.tone);
        return ra != rb ? ra > rb : timeOrder(a, b);
    });
    std::stable_sort(out.earlier.begin(), out.earlier.end(), timeOrder);
    return out;
}

void NoticesScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (seenScheduled_)
        return;
    seenScheduled_ = true;
    // After the first frame, and only while the screen is still there.
    QPointer<NoticesScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible())
            self->notices_.markNoticesSeen();
    });
}

namespace {

bool sameDoc(const std::optional<ContentDoc>& a, const std::optional<ContentDoc>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->id == b->id && a->ver == b->ver && a->title == b->title && a->tone == b->tone
        && a->dismissible == b->dismissible && a->blocks == b->blocks;
}

// True when both cards draw the same tile.
bool sameLook(const NoticeCard& a, const NoticeCard& b)
{
    return a.id == b.id && a.tone == b.tone && a.title == b.title && a.body == b.body && a.time == b.time
        && a.action == b.action && a.actionLabel == b.actionLabel && a.marketing == b.marketing
        && a.broadcast == b.broadcast && sameDoc(a.doc, b.doc);
}

}  // namespace

void NoticesScreen::rebuild()
{
    const Strings s = screen_.strings();
    const Groups g = groups();
    const QString title = s.get(QStringLiteral("notices_title"));
    if (g.fresh.isEmpty() && g.earlier.isEmpty()) {
        if (!column_ && page_ && pageTitle_ == title)
            return;   // the empty state is up already
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        // The kit page's own title, where the list has it (16 px from the
        // top, in line with the back pill): the page keeps its look when
        // the last notice goes.
        column->setContentsMargins(ipx(this, 24), ipx(this, 16), ipx(this, 24), ipx(this, 24));
        auto* heading = new G3Title(title, std::nullopt, nullptr, true, page);
        heading->setObjectName(QStringLiteral("notices_title"));
        column->addWidget(heading);
        column->addStretch(2);
        auto* empty = new G3Empty(kEmptyGlyph, s.get(QStringLiteral("notices_empty_title")),
                                  s.get(QStringLiteral("notices_empty_hint")), G3Tone::brand, page);
        empty->setObjectName(QStringLiteral("notices_empty"));
        column->addWidget(empty, 0, Qt::AlignHCenter);
        column->addStretch(3);   // a little above the middle
        setPage(page, title);
        return;
    }
    // A new language, or a back pill come or gone, builds the page afresh; otherwise the tiles stay.
    if (!column_ || pageTitle_ != title || pageUnderPill_ != (DetailBackScope::maybeOf(this) != nullptr))
        buildListPage(title);

    QList<QWidget*> order;
    QSet<QString> listed;
    if (!g.fresh.isEmpty()) {
        if (!newLabel_) {
            newLabel_ = new G3Label(s.get(QStringLiteral("notices_group_new")));
            newLabel_->setObjectName(QStringLiteral("notices_group_new"));
        }
        order << newLabel_;
        for (const NoticeCard& card : g.fresh) {
            order << placeTile(card, true);
            listed.insert(card.id);
        }
    } else {
        retireWidget(newLabel_);
        newLabel_ = nullptr;
    }
    if (!g.earlier.isEmpty() && !g.fresh.isEmpty()) {
        if (!earlierLabel_) {
            earlierLabel_ = new G3Label(s.get(QStringLiteral("notices_group_earlier")), 16);
            earlierLabel_->setObjectName(QStringLiteral("notices_group_earlier"));
        }
        order << earlierLabel_;
    } else {
        retireWidget(earlierLabel_);
        earlierLabel_ = nullptr;
    }
    for (const NoticeCard& card : g.earlier) {
        order << placeTile(card, false);
        listed.insert(card.id);
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        retireWidget(it->frame);
        it = tiles_.erase(it);
    }
    // Put the kept and new widgets in order; taking the layout items leaves the widgets alone.
    while (QLayoutItem* item = column_->takeAt(0))
        delete item;
    for (QWidget* widget : order) {
        column_->addWidget(widget);
        widget->show();
    }
}

void NoticesScreen::setPage(QWidget* page, const QString& title)
{
    retireWidget(page_);
    column_ = nullptr;
    pageTitle_ = title;
    pageUnderPill_ = DetailBackScope::maybeOf(this) != nullptr;
    // The tiles and labels went with the old page.
    tiles_.clear();
    newLabel_ = nullptr;
    earlierLabel_ = nullptr;
    page_ = page;
    layout()->addWidget(page_);
}

void NoticesScreen::buildListPage(const QString& title)
{
    const Strings s = screen_.strings();
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("notices_cards"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    // The cards stand apart as the kit's cards do on every list page.
    column->setSpacing(ipx(this, kCardGap));
    TextStyle endStyle = AppTheme::of(this).text.bodySmall;
    endStyle.color = DesignVariants::muted(AppTheme::of(this));
    auto* end = new TextLabel(s.get(QStringLiteral("notices_end")), endStyle);
    end->setObjectName(QStringLiteral("notices_end"));
    end->setAlignment(Qt::AlignHCenter);
    end->setContentsMargins(0, ipx(this, kEndGap), 0, 0);
    G3Page::Options options;
    options.maxWidth = kMaxWidth;
    options.listKey = QStringLiteral("notices_list");
    auto* page = new G3Page(title, {list, end}, options, this);
    setPage(page, title);
    column_ = column;
}

QWidget* NoticesScreen::placeTile(const NoticeCard& card, bool isNew)
{
    const QString age = card.time ? screen_.strings().noticeAge(*card.time, now_()) : QString();
    const bool usable = card.broadcast && notices_.broadcastButtonUsable(*card.broadcast);
    auto it = tiles_.find(card.id);
    if (it == tiles_.end()) {
        Tile tile;
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        tile.frame = new G3Card(holder, QMarginsF(16, 16, 16, 16));
        tile.frame->setObjectName(QStringLiteral("notice_") + card.id);
        it = tiles_.insert(card.id, tile);
    } else if (it->content && sameLook(it->card, card) && it->isNew == isNew && it->age == age
               && it->buttonUsable == usable) {
        return it->frame;
    }
    // New, or showing something else now: the content again, in the same frame.
    auto* holder = static_cast<G3Card*>(it->frame)->child();
    retireWidget(it->content);
    it->content = tileContent(card, isNew);
    holder->layout()->addWidget(it->content);
    it->card = card;
    it->isNew = isNew;
    it->age = age;
    it->buttonUsable = usable;
    it->frame->setProperty("isNew", isNew);
    return it->frame;
}

QWidget* NoticesScreen::tileContent(const NoticeCard& card, bool isNew)
{
    const AppThemeData& theme = AppTheme::of(this);
    const Strings s = screen_.strings();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(this, 8));

    auto* header = new QHBoxLayout;
    header->setSpacing(ipx(this, 12));
    header->addWidget(new G3Badge(noticeBadgeIcon(card), noticeBadgeTone(card), 40, 18, false, body), 0, Qt::AlignTop);
    TextStyle titleStyle = theme.text.bodyLarge;
    titleStyle.weight = 600;
    titleStyle.color = theme.scheme.onSurface;
    auto* title = new TextLabel(card.title, titleStyle, body);
    title->setObjectName(QStringLiteral("notice_title"));
    title->setMaxLines(2);
    header->addWidget(title, 1, Qt::AlignTop);
    if (card.time)
        header->addWidget(ageView(*card.time, now_(), s, isNew, body), 0, Qt::AlignTop);
    if (card.doc && card.doc->dismissible) {
        ContentFacade* content = &content_;
        const ContentDoc doc = *card.doc;
        auto* dismiss = new KitButton(KitButtonKind::text, QString(), [content, doc] { content->dismissContent(doc); },
                                      body);
        dismiss->setObjectName(QStringLiteral("notice_dismiss_") + card.id);
        dismiss->setGlyph(kCrossGlyph, 16);
        dismiss->setPaddingH(0);
        dismiss->setFixedSize(ipx(this, 28), ipx(this, 28));
        header->addWidget(dismiss, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    TextStyle bodyStyle = theme.text.bodyMedium;
    bodyStyle.color = DesignVariants::muted(theme);
    bodyStyle.height = 1.4;
    if (!card.body.isEmpty()) {
        auto* text = new TextLabel(card.body, bodyStyle, body);
        text->setObjectName(QStringLiteral("notice_body"));
        column->addWidget(text);
    }
    if (card.broadcast) {
        auto* rich = new StyledTextLabel(broadcastTextSpan(theme, *card.broadcast, DesignVariants::muted(theme)),
                                         bodyStyle, body);
        rich->setObjectName(QStringLiteral("notice_broadcast_text"));
        rich->setAccessibleName(card.broadcast->plainText());
        column->addWidget(rich);
    }
    QPointer<NoticesScreen> self(this);
    ContentFacade* content = &content_;
    ScreenFacade* screen = &screen_;
    if (card.doc) {
        const QString docId = card.doc->id;
        QList<ContentBlockPtr> blocks;
        for (const ContentBlockPtr& block : card.doc->blocks) {
            if (block && !block->as<ContentButtonBlock>())
                blocks << block;
        }
        ContentCallbacks callbacks;
        callbacks.onAction = [self, content, docId](ContentAction action) {
            content->logContentClick(kBell, docId);
            if (self)
                self->runDocAction(action);
        };
        callbacks.onOpenUrl = [content, screen, docId](const QString& url) {
            content->logContentClick(kBell, docId);
            startDetached(content->openContentUrl(url), screen->logSink(), QStringLiteral("notice link"));
        };
        column->addWidget(new ContentBlocksView(blocks, callbacks, true, false, QStringLiteral("notice_blocks"), body));
    }

    QList<QWidget*> links;
    const NoticeCard copy = card;
    const auto runCard = [self, copy] {
        if (self)
            self->run(copy);
    };
    const QString actionKey = QStringLiteral("notice_action_") + card.id;
    if (card.broadcast) {
        if (card.broadcast->button && notices_.broadcastButtonUsable(*card.broadcast))
            links << noticeLink(card.broadcast->button->label, runCard, actionKey, body);
    } else if (card.action != NoticeAction::none && card.actionLabel) {
        links << noticeLink(*card.actionLabel, runCard, actionKey, body);
    }
    if (card.doc) {
        const QString docId = card.doc->id;
        int index = 0;
        for (const ContentBlockPtr& block : card.doc->blocks) {
            const auto* button = block ? block->as<ContentButtonBlock>() : nullptr;
            if (!button)
                continue;
            const std::optional<QString> url = button->url;
            const std::optional<ContentAction> action = button->action;
            links << noticeLink(button->label,
                                [self, content, screen, docId, url, action] {
                                    content->logContentClick(kBell, docId);
                                    if (url) {
                                        startDetached(content->openContentUrl(*url), screen->logSink(),
                                                      QStringLiteral("notice link"));
                                    } else if (action && self) {
                                        self->runDocAction(*action);
                                    }
                                },
                                QStringLiteral("notice_doc_link_%1_%2").arg(card.id).arg(index++), body);
        }
    }
    if (!links.isEmpty())
        column->addWidget(new CentredWrap(links, 16, 8, body), 0, Qt::AlignLeft);
    return body;
}

void NoticesScreen::closePage()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w)) {
            stack->pop();
            return;
        }
    }
}

void NoticesScreen::run(const NoticeCard& card)
{
    if (card.broadcast) {
        // The browser opens over the list: the page stays for the user's return.
        const BroadcastNotice notice = *card.broadcast;
        if (!notice.button || notice.button->action != BroadcastAction::openUrl)
            closePage();
        notices_.runBroadcastAction(notice, kNotices);
        return;
    }
    switch (card.action) {
    case NoticeAction::plans:
        closePage();
        signals_.requestPlansTab();
        break;
    case NoticeAction::support:
        closePage();
        signals_.requestSupportTab();
        break;
    case NoticeAction::none: break;
    }
}

void NoticesScreen::runDocAction(ContentAction action)
{
    switch (action) {
    case ContentAction::openPlans:
        closePage();
        signals_.requestPlansTab();
        break;
    case ContentAction::openPhone:
        closePage();
        signals_.requestMobileTab();
        break;
    case ContentAction::openSupport:
        closePage();
        signals_.requestSupportTab();
        break;
    case ContentAction::openProfile:
        // As on the server-document pages: the profile tab.
        closePage();
        signals_.requestProfileTab();
        break;
    case ContentAction::copyKey:
    case ContentAction::tgAddProxy:
    case ContentAction::openUrl: break;
    }
}
