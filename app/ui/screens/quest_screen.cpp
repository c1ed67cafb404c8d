#include "ui/screens/quest_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/icons.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/friends_view.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/quest_decor.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"


#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include <cmath>

namespace {

constexpr IconGlyph kQuestGlyph = Lucide::trophy;
constexpr IconGlyph kClockGlyph = Lucide::clock;
constexpr IconGlyph kSlotsGlyph = Lucide::users;
constexpr IconGlyph kLinkGlyph = Lucide::link;
constexpr IconGlyph kInfoGlyph = Lucide::info;
constexpr IconGlyph kCopyGlyph = Lucide::copy;
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kQueuedGlyph = Lucide::hourglass;
constexpr IconGlyph kApprovedGlyph = Lucide::circleCheck;
constexpr IconGlyph kRejectedGlyph = Lucide::circleX;
constexpr Millis kCopiedLook{2'000};
// Logical px between the page's parts, and between the heading and its pills.
constexpr double kPartGap = 20;
constexpr double kPillsGap = 12;

G2Card* card(QList<QWidget*> children, const QString& key, const QWidget* context)
{
    auto* c = new G2Card(stack(std::move(children), 12, context), QMarginsF(20, 20, 20, 20));
    c->setObjectName(key);
    return c;
}

G2Fine* fine(const QString& text, const QString& key = {}, std::optional<QColor> color = std::nullopt)
{
    auto* f = new G2Fine(text, std::move(color));
    if (!key.isEmpty())
        f->setObjectName(key);
    return f;
}

bool sameStyle(const TextStyle& a, const TextStyle& b)
{
    return a.family == b.family && a.size == b.size && a.weight == b.weight && a.letterSpacing == b.letterSpacing &&
           a.height == b.height && a.color == b.color;
}

// A small chip of a deadline or slot mark.
class MarkChip : public QWidget {
public:
    MarkChip(IconGlyph icon, const QString& text, bool urgent, QWidget* parent = nullptr)
        : QWidget(parent), icon_(icon), urgent_(urgent)
    {
        const AppThemeData& theme = AppTheme::of(this);
        color_ = urgent ? theme.scheme.error : DesignVariants::muted(theme);
        setProperty("urgent", urgent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 10), ipx(this, 4), ipx(this, 12), ipx(this, 4));
        row->setSpacing(ipx(this, 6));
        row->addWidget(new KitGlyph(icon, 14, color_), 0, Qt::AlignVCenter);
        TextStyle style = theme.text.bodySmall;
        style.color = color_;
        style.weight = urgent ? 600 : 400;
        label_ = new TextLabel(text, style);
        label_->setMaxLines(1);
        label_->setObjectName(QStringLiteral("quest_mark_text"));
        row->addWidget(label_, 0, Qt::AlignVCenter);
    }

    // As tall as the kit's pill beside it (the reward), so that both stand
    // on one line and the text is never cut at the bottom.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override
    {
        const QSize laid = layout()->sizeHint();
        const int text = label_->heightForWidth(label_->sizeHint().width());
        return {laid.width(), std::max({ipx(this, 30), text + ipx(this, 8), laid.height()})};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = color_;
        fill.setAlphaF(0.10);
        p.setBrush(fill);
        const double r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }

private:
    IconGlyph icon_;
    bool urgent_;
    QColor color_;
    TextLabel* label_;
};

// An outlined button with a small line under its label.
QWidget* buttonWithLine(KitButton* button, const QString& line, const QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);
    auto* under = new TextLabel(line, small);
    under->setMaxLines(1);
    under->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    under->setMaxTextWidth(260);
    auto* unit = stack({button, under}, 4, context);
    return unit;
}

}  // namespace

// ---- life ---------------------------------------------------------------------------------------

QuestScreen::QuestScreen(AppController& controller, TimerFactory timers, WallClock now, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      quests_(facadeOf<QuestsFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      timers_(std::move(timers)),
      now_(std::move(now))
{
    setObjectName(QStringLiteral("QuestScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    // The page follows what it shows: the quest and referral reads, the
    // session, the language and the theme, and the deadline, which moves with
    // the clock.
    const auto follow = [this] { refresh_->request(); };
    quests_.connectQuestPageFacts(this, follow);
    account_.connectSignedInChanged(this, follow);
    account_.connectSessionTokenReplaced(this, follow);
    settings_.connectLanguageChanged(this, follow);
    settings_.connectThemeModeChanged(this, follow);
    screen_.connectMinuteTick(this, follow);
    rebuild();
}

bool QuestScreen::event(QEvent* event)
{
    if (refresh_ && event->type() == themeChangeEventType())
        refresh_->request();
    return QWidget::event(event);
}

QuestScreen::~QuestScreen()
{
    if (copyTimer_)
        copyTimer_->cancel();
    if (styleIssues_)
        styleIssues_->dispose();
    for (QuestAnswerInput* input : std::as_const(inputs_))
        delete input;
    inputs_.clear();
}

void QuestScreen::setTabVisible(bool visible)
{
    const bool opened = !visible_ && visible;
    visible_ = visible;
    if (!opened)
        return;
    endsSeenNoted_ = false;
    referralAskedFor_.reset();
    quests_.noteQuestScreenOpened();
    refresh_->request();
}

QuestStyleIssues& QuestScreen::styleIssues()
{
    if (!styleIssues_) {
        QuestsFacade* quests = &quests_;
        QPointer<QObject> guard(controllerObject(controller_));
        styleIssues_ = new QuestStyleIssues(
            [quests, guard](const QString& part) {
                if (guard)
                    quests->noteQuestStyleIssue(part);
            },
            this);
    }
    return *styleIssues_;
}

void QuestScreen::startTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), screen_.logSink(), what);
}

void QuestScreen::parkKeptWidgets()
{
    // The answer inputs and the friends view outlive a build.
    for (QuestAnswerInput* input : std::as_const(inputs_)) {
        input->hide();
        input->setParent(this);
    }
    if (friendsView_) {
        friendsView_->hide();
        friendsView_->setParent(this);
    }
}

void QuestScreen::setPage(QList<QWidget*> children)
{
    QWidget* old = page_;
    // The same campaign in the same step made again (a field's error, a
    // copied link, a running send) keeps the user's place on the page.
    const QString place = placeKey();
    int scrolled = 0;
    // The control just pressed, where it stood in the visible part of the page.
    const QString anchorName = std::exchange(anchorKey_, QString());
    std::optional<int> anchorY;
    if (auto* was = qobject_cast<G2Pane*>(old); was && place == builtPlace_) {
        scrolled = was->scroll()->verticalScrollBar()->value();
        if (QWidget* anchor = anchorName.isEmpty() ? nullptr : was->findChild<QWidget*>(anchorName))
            anchorY = anchor->mapTo(was->scroll()->viewport(), QPoint()).y();
    }
    builtPlace_ = place;
    // The kit's page adds no room between its parts: the heading, the
    // tracker, the cards and the buttons stand this far apart.
    auto* pane = new G2Pane({stack(children, kPartGap, this)}, 640);
    page_ = pane;
    page_->setObjectName(QStringLiteral("quest_page"));
    layout()->addWidget(page_);
    if (old) {
        old->hide();
        old->deleteLater();
    }
    if (scrolled > 0 && isVisible()) {
        // The new page shown and laid out now, so the offset is set before it is drawn.
        pane->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* anchor = anchorY ? pane->findChild<QWidget*>(anchorName) : nullptr;
        if (anchor && pane->scroll()->widget())
            scrolled = anchor->mapTo(pane->scroll()->widget(), QPoint()).y() - *anchorY;
        pane->scroll()->verticalScrollBar()->setValue(scrolled);
    }
}

QString QuestScreen::placeKey() const
{
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    if (!snapshot || !snapshot->campaign)
        return {};
    QString key = snapshot->campaign->id;
    if (snapshot->participation)
        key += QLatin1Char('/') + QString::number(int(snapshot->participation->state));
    return key;
}

void QuestScreen::rebuild()
{
    // The page is made again only when what it shows changes: a log line, a
    // traffic snapshot or the ticker leave it alone, with its scroll offset,
    // focus and any press under way.
    const BuildKey inputs = pageInputs();
    if (builtFrom_ == inputs.key() && page_)
        return;
    const Strings s(settings_.language());
    // A page that is the friends view keeps its scroll area and the view:
    // the view takes the new inputs and keeps its own widgets.
    if (page_ && friendsView_ && friendsView_->parentWidget() != this && friendsViewStays()) {
        friends(s);
        builtFrom_ = pageInputs().key();
        return;
    }
    parkKeptWidgets();
    std::optional<QList<QWidget*>> children = friends(s);
    if (!children)
        children = quest(s);
    // A friends view no longer shown goes with its state.
    if (friendsView_ && !children->contains(friendsView_.data())) {
        friendsView_->deleteLater();
        friendsView_ = nullptr;
    }
    setPage(std::move(*children));
    // The kept view was hidden while it waited for its new place.
    if (friendsView_)
        friendsView_->show();
    // Taken after the build: the build itself notes what it has seen (the
    // deadline, the referral ask), and that is no reason to build again.
    builtFrom_ = pageInputs().key();
}

namespace {

void addStyle(BuildKey& key, const QuestPartStyle& p)
{
    key << p.color << p.colorDark << p.bg << p.bgDark << p.accent << p.accentDark << p.size << p.scale << p.weight
        << p.align;
}

void addCta(BuildKey& key, const std::optional<QuestCtaStyle>& c)
{
    key << c.has_value();
    if (c)
        key << c->text << c->bg << c->fg << c->bgDark << c->fgDark << c->kind << c->size << c->anim << c->animSpeed
            << c->animRepeat;
}

void addTexts(BuildKey& key, const QuestTextMap& texts)
{
    for (const auto& [name, text] : texts.items())
        key << name << text;
    key << QChar(0x1c);
}

void addCampaign(BuildKey& key, const QuestCampaign& c, const QDateTime& now)
{
    key << c.id << c.rev << c.status << c.tab << c.tabTitle << c.title << c.reward << c.intro << c.task;
    for (const QuestLink& link : c.links)
        key << link.label << link.url.toString();
    key << QChar(0x1c) << c.reviewNote;
    for (const QuestField& field : c.form)
        key << field.key << field.kind << field.label << field.required << field.maxLen << field.placeholder;
    key << QChar(0x1c);
    addStyle(key, c.style.title);
    addStyle(key, c.style.intro);
    addStyle(key, c.style.task);
    addCta(key, c.cta.start);
    addCta(key, c.cta.submit);
    key << c.endsAt << c.tabBadge << c.slotsLeft << c.introRich << c.taskRich;
    addTexts(key, c.texts);
    // What the clock changes on the page: the deadline mark and whether it
    // still takes answers.
    if (c.endsAt) {
        const qint64 remainingMs = now.msecsTo(*c.endsAt);
        key << (remainingMs < 0) << remainingMs / (24LL * 3600 * 1000);
    }
    key << c.acceptsNow(now) << c.endedByClock(now);
}

void addParticipation(BuildKey& key, const std::optional<QuestParticipation>& p)
{
    key << p.has_value();
    if (!p)
        return;
    key << p->state << p->attempt << p->submittedAt << p->message;
    addTexts(key, p->report);
    key << p->reward.has_value();
    if (p->reward)
        key << p->reward->days << p->reward->until;
}

void addReferral(BuildKey& key, const std::optional<ReferralState>& r)
{
    key << r.has_value();
    if (r)
        key << r->code << (r->inviteUrl ? r->inviteUrl->toString() : QString()) << r->invited << r->qualified
            << r->daysEarned << r->inviterDays << r->canBind;
}

}  // namespace

BuildKey QuestScreen::pageInputs() const
{
    BuildKey inputs;
    // A theme switch makes the page again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << quests_.questTabTitle() << account_.clientToken().has_value()
           << quests_.questFetchFailed();
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    inputs << snapshot.has_value();
    if (snapshot && snapshot->campaign) {
        addCampaign(inputs, *snapshot->campaign, now_());
        addParticipation(inputs, snapshot->participation);
        addReferral(inputs, quests_.referral());
        inputs << quests_.referralLoading() << quests_.referralFetchFailed() << referralPending_;
        // Notes the build makes once the tab is shown.
        inputs << (visible_ && !endsSeenNoted_) << (visible_ && account_.clientToken() != referralAskedFor_);
    }
    // The page's own state between builds.
    inputs << busy_ << error_ << linkNote_ << copiedUrl_ << copyNote_ << copyNoteUrl_;
    addTexts(inputs, fieldErrors_);
    return inputs;
}

// ---- the quest body -----------------------------------------------------------------------------

QList<QWidget*> QuestScreen::quest(const Strings& s)
{
    const QString tabTitle = quests_.questTabTitle().value_or(s.get(QStringLiteral("quest_title")));
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    if (!snapshot || !snapshot->campaign) {
        QList<QWidget*> parts;
        parts << heading(tabTitle);
        parts << placeholder(s, tabTitle);
        return parts;
    }
    const QuestCampaign& campaign = *snapshot->campaign;
    styleIssues().resetFor(campaign.id + QLatin1Char('#') + QString::number(campaign.rev));
    const QString title = campaign.title.trimmed().isEmpty() ? tabTitle : campaign.title;

    QList<QWidget*> below;
    const QList<QWidget*> marks = deadlineMarks(s, campaign);
    if (!campaign.reward.isEmpty() || !marks.isEmpty()) {
        QList<QWidget*> chips;
        if (!campaign.reward.isEmpty()) {
            auto* reward = new G2Pill(campaign.reward, std::nullopt, G2Tone::accent);
            reward->setObjectName(QStringLiteral("quest_reward_pill"));
            chips << reward;
        }
        chips << marks;
        below << pills(chips);
    }
    QList<QWidget*> parts;
    parts << heading(title, std::nullopt, titleStyle(campaign), below);
    const std::optional<QuestParticipation>& participation = snapshot->participation;
    if (participation && participation->state != QuestState::unknown) {
        int current = 0;
        bool failed = false;
        switch (participation->state) {
        case QuestState::available:
            current = 0;
            break;
        case QuestState::started:
            current = 1;
            break;
        case QuestState::submitted:
            current = 2;
            break;
        case QuestState::approved:
            current = 4;
            break;
        case QuestState::rejected:
            current = 2;
            failed = true;
            break;
        case QuestState::unknown:
            break;
        }
        auto* progress = new G2Progress({s.get(QStringLiteral("g2_quest_step_terms")),
                                         s.get(QStringLiteral("g2_quest_step_apply")),
                                         s.get(QStringLiteral("g2_quest_step_review")),
                                         s.get(QStringLiteral("g2_quest_step_reward"))},
                                        current, failed);
        progress->setObjectName(QStringLiteral("quest_progress"));
        progress->setProperty("current", current);
        progress->setProperty("failed", failed);
        parts << centredUpTo(progress, 480, this);
        parts << stateBody(s, campaign, participation);
        return parts;
    }
    parts << retry(s, s.get(QStringLiteral("quest_unknown_state")));
    return parts;
}

QWidget* QuestScreen::heading(const QString& title, std::optional<QString> lead, std::optional<TextStyle> style,
                              QList<QWidget*> below, const QString& titleKey)
{
    G2Heading::Options options;
    options.lead = std::move(lead);
    options.below = std::move(below);
    options.titleKey = titleKey;
    options.titleStyle = std::move(style);
    return new G2Heading(title, new G2Glyph(kQuestGlyph, 56, G2Tone::accent), options);
}

QWidget* QuestScreen::pills(QList<QWidget*> chips)
{
    auto* wrap = new CentredWrap(std::move(chips), 8, 8);
    wrap->setObjectName(QStringLiteral("quest_pills"));
    // The heading adds nothing between its lines and what stands below them.
    auto* spaced = new QWidget;
    auto* layout = new QVBoxLayout(spaced);
    layout->setContentsMargins(0, ipx(this, kPillsGap), 0, 0);
    layout->addWidget(wrap);
    return spaced;
}

QList<QWidget*> QuestScreen::placeholder(const Strings& s, const QString&)
{
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    if (snapshot)
        return {fine(s.get(QStringLiteral("quest_none")), QStringLiteral("quest_none"))};
    if (!account_.clientToken())
        return signIn(s);
    if (quests_.questFetchFailed())
        return retry(s, s.get(QStringLiteral("quest_load_failed")));
    return {fine(s.get(QStringLiteral("quest_loading")), QStringLiteral("quest_loading"))};
}

QList<QWidget*> QuestScreen::retry(const Strings& s, const QString& text)
{
    QPointer<QuestScreen> self(this);
    auto* button = new G2SecondaryButton(
        s.get(QStringLiteral("quest_retry")),
        [self] {
            if (self)
                self->startTask(self->quests_.refreshQuest(QStringLiteral("повтор"), true),
                                QStringLiteral("quest refresh"));
        },
        QStringLiteral("quest_retry"), 344);
    return {fine(text, QStringLiteral("quest_retry_text")), centredUpTo(button, 344, this)};
}

QList<QWidget*> QuestScreen::signIn(const Strings& s)
{
    QPointer<QuestScreen> self(this);
    auto* button = new G2PrimaryButton(
        s.get(QStringLiteral("auth_sign_in")),
        [self] {
            if (self)
                self->startTask(self->openAuth(), QStringLiteral("quest sign-in"));
        },
        QStringLiteral("quest_sign_in"), false, 344);
    return {fine(s.get(QStringLiteral("quest_need_account")), QStringLiteral("quest_need_account")),
            centredUpTo(button, 344, this)};
}

QCoro::Task<> QuestScreen::openAuth()
{
    QPointer<QuestScreen> self(this);
    QPointer<QWidget> page(new AuthScreen(controller_, AuthEntry::login));
    RouteStack* stack = nullptr;
    for (QWidget* w = parentWidget(); w && !stack; w = w->parentWidget())
        stack = qobject_cast<RouteStack*>(w);
    if (stack) {
        stack->push(page);
    } else {
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->show();
    }
    QCoro::Task<> closing = pageClosed(page);
    co_await std::move(closing);
    if (!self)
        co_return;
    QCoro::Task<> refreshing = self->quests_.refreshQuest(QStringLiteral("вход"), true);
    co_await std::move(refreshing);
}

QList<QWidget*> QuestScreen::stateBody(const Strings& s, const QuestCampaign& campaign,
                                       const std::optional<QuestParticipation>& participation)
{
    if (!participation)
        return retry(s, s.get(QStringLiteral("quest_unknown_state")));
    switch (participation->state) {
    case QuestState::available:
        return available(s, campaign, *participation);
    case QuestState::started:
        return started(s, campaign);
    case QuestState::submitted:
        return submitted(s, campaign, *participation);
    case QuestState::approved:
        return approved(s, campaign, *participation);
    case QuestState::rejected:
        return rejected(s, campaign, *participation);
    case QuestState::unknown:
        break;
    }
    return retry(s, s.get(QStringLiteral("quest_unknown_state")));
}

QList<QWidget*> QuestScreen::available(const Strings& s, const QuestCampaign& campaign,
                                       const QuestParticipation& participation)
{
    QList<QWidget*> parts;
    const bool open = campaign.acceptsNow(now_());
    const QString intro = campaign.introRich.value_or(campaign.intro);
    QWidget* introPart = intro.isEmpty() ? nullptr : paragraphs(intro, campaign.style.intro, QStringLiteral("intro"));
    QWidget* linkPart = links(s, campaign);
    if (introPart || linkPart) {
        QList<QWidget*> inside;
        if (introPart)
            inside << introPart;
        if (linkPart)
            inside << linkPart;
        parts << card(inside, QStringLiteral("quest_body_tile"), this);
    }
    if (participation.message) {
        auto* note = new G2StatusCard(kInfoGlyph, *participation.message, std::nullopt, G2Tone::neutral);
        note->setObjectName(QStringLiteral("quest_message"));
        parts << note;
    }
    if (!account_.clientToken()) {
        parts << signIn(s);
    } else if (open) {
        QPointer<QuestScreen> self(this);
        std::function<void()> action;
        if (!busy_)
            action = [self] {
                if (self)
                    self->startTask(self->start(), QStringLiteral("quest start"));
            };
        parts << cta(QStringLiteral("quest_start"), s.get(QStringLiteral("quest_start")), action, campaign.cta.start);
    } else {
        parts << fine(closedReason(s, campaign), QStringLiteral("quest_closed"));
    }
    if (QWidget* line = errorLine())
        parts << line;
    return parts;
}

QList<QWidget*> QuestScreen::started(const Strings& s, const QuestCampaign& campaign)
{
    QList<QWidget*> parts;
    const QDateTime now = now_();
    const bool open = campaign.status == QuestStatus::active && !campaign.endedByClock(now);
    const QString taskText = campaign.taskRich.value_or(campaign.task);
    QWidget* linkPart = links(s, campaign);
    if (!taskText.isEmpty() || linkPart) {
        QList<QWidget*> inside;
        if (!taskText.isEmpty())
            inside << task(campaign);
        if (linkPart)
            inside << linkPart;
        parts << card(inside, QStringLiteral("quest_task_tile"), this);
    }
    if (!campaign.form.isEmpty()) {
        QList<QWidget*> fields;
        for (int i = 0; i < campaign.form.size(); ++i)
            fields << input(campaign.form[i], i == campaign.form.size() - 1);
        auto* formCard = new G2Card(stack(fields, 0, this), QMarginsF(20, 20, 20, 20));
        formCard->setObjectName(QStringLiteral("quest_form_tile"));
        parts << formCard;
        if (open) {
            QPointer<QuestScreen> self(this);
            std::function<void()> action;
            if (!busy_) {
                const QList<QuestField> form = campaign.form;
                action = [self, form] {
                    if (self)
                        self->startTask(self->submit(form), QStringLiteral("quest submit"));
                };
            }
            parts << cta(QStringLiteral("quest_submit"), s.get(QStringLiteral("quest_submit")), action,
                         campaign.cta.submit);
        } else {
            parts << fine(closedReason(s, campaign), QStringLiteral("quest_closed"));
        }
        if (campaign.reviewNote)
            parts << fine(*campaign.reviewNote, QStringLiteral("quest_review_note"));
    } else {
        parts << fine(serverText(s, campaign, QStringLiteral("formEmpty")), QStringLiteral("quest_form_empty"));
    }
    if (QWidget* line = errorLine())
        parts << line;
    return parts;
}

QList<QWidget*> QuestScreen::submitted(const Strings& s, const QuestCampaign& campaign,
                                       const QuestParticipation& participation)
{
    QList<QWidget*> parts;
    QStringList lines;
    if (participation.submittedAt)
        lines << s.fill(QStringLiteral("quest_sent_at"), QStringLiteral("date"), when(*participation.submittedAt));
    if (campaign.reviewNote)
        lines << *campaign.reviewNote;
    auto* status = new G2StatusCard(kQueuedGlyph, serverText(s, campaign, QStringLiteral("queued")),
                                    lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.join('\n')),
                                    G2Tone::accent);
    status->setObjectName(QStringLiteral("quest_status"));
    parts << status;
    if (!participation.report.isEmpty()) {
        const AppThemeData& theme = AppTheme::of(this);
        QList<QWidget*> inside;
        inside << new G2Caption(s.get(QStringLiteral("quest_your_report")));
        TextStyle labelStyle = theme.text.bodySmall;
        labelStyle.color = DesignVariants::muted(theme);
        for (const auto& [key, answer] : participation.report.items()) {
            QString label = key;
            for (const QuestField& field : campaign.form) {
                if (field.key == key)
                    label = field.label;
            }
            auto* labelText = new TextLabel(label, labelStyle);
            labelText->setObjectName(QStringLiteral("quest_report_label"));
            auto* answerText = new QLabel(answer);
            answerText->setTextFormat(Qt::PlainText);
            answerText->setWordWrap(true);
            answerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
            answerText->setFont(theme.text.bodyMedium.font(UiScaleBox::scaleOf(this)));
            answerText->setObjectName(QStringLiteral("quest_report_answer"));
            inside << stack({labelText, answerText}, 2, this);
        }
        parts << card(inside, QStringLiteral("quest_report_tile"), this);
    }
    if (QWidget* linkPart = links(s, campaign))
        parts << linkPart;
    return parts;
}

QList<QWidget*> QuestScreen::approved(const Strings& s, const QuestCampaign& campaign,
                                      const QuestParticipation& participation)
{
    QStringList lines;
    if (participation.reward && participation.reward->days)
        lines << s.fill(QStringLiteral("quest_reward_days"), QStringLiteral("n"), *participation.reward->days);
    if (participation.reward && participation.reward->until)
        lines << s.fill(QStringLiteral("quest_reward_until"), QStringLiteral("date"), when(*participation.reward->until));
    if (participation.message)
        lines << *participation.message;
    auto* status = new G2StatusCard(kApprovedGlyph, serverText(s, campaign, QStringLiteral("approved")),
                                    lines.isEmpty() ? std::nullopt : std::optional<QString>(lines.join('\n')),
                                    G2Tone::success);
    status->setObjectName(QStringLiteral("quest_status"));
    status->setProperty("body", lines.join('\n'));
    QList<QWidget*> parts{status};
    if (QWidget* linkPart = links(s, campaign))
        parts << linkPart;
    return parts;
}

QList<QWidget*> QuestScreen::rejected(const Strings& s, const QuestCampaign& campaign,
                                      const QuestParticipation& participation)
{
    const QString body = participation.message.value_or(s.get(QStringLiteral("quest_rejected_no_reason")));
    auto* status = new G2StatusCard(kRejectedGlyph, serverText(s, campaign, QStringLiteral("rejected")), body,
                                    G2Tone::danger);
    status->setObjectName(QStringLiteral("quest_status"));
    status->setProperty("body", body);
    QPointer<QuestScreen> self(this);
    auto* support = new G2SecondaryButton(
        s.get(QStringLiteral("quest_write_support")),
        [self] {
            if (!self)
                return;
            self->quests_.noteQuestClick(QStringLiteral("quest_support"));
            self->signals_.requestSupportTab();
        },
        QStringLiteral("quest_support"), 344);
    QList<QWidget*> parts{status, centredUpTo(support, 344, this)};
    if (QWidget* linkPart = links(s, campaign))
        parts << linkPart;
    return parts;
}

// ---- texts ----------------------------------------------------------------------------------------

QWidget* QuestScreen::task(const QuestCampaign& campaign)
{
    const QString text = campaign.taskRich.value_or(campaign.task);
    static const QRegularExpression kNumbered(QStringLiteral("^\\d+[.)]\\s*"));
    static const QRegularExpression kAddress(QStringLiteral("https?://"));
    QStringList lines;
    for (const QString& raw : stripQuestRich(text).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    bool numbered = lines.size() >= 2 && !kAddress.match(text).hasMatch();
    for (const QString& line : std::as_const(lines))
        numbered = numbered && kNumbered.match(line).hasMatch();
    if (numbered) {
        QStringList steps;
        for (QString line : std::as_const(lines))
            steps << line.remove(kNumbered);
        auto* list = new G2Steps(steps, false);
        list->setObjectName(QStringLiteral("quest_task_steps"));
        list->setProperty("steps", steps);
        return list;
    }
    return paragraphs(text, campaign.style.task, QStringLiteral("task"));
}

QWidget* QuestScreen::paragraphs(const QString& text, const QuestPartStyle& partStyle, const QString& partKey)
{
    const AppThemeData& theme = AppTheme::of(this);
    const QuestPartStyle style = fallback_ ? QuestPartStyle{} : partStyle;
    TextStyle base = theme.text.bodyMedium;
    base.height = 1.45;
    const TextStyle textStyle = QuestDecor::text(style, base, this, partKey, theme.scheme.surface, &styleIssues());
    const QColor accent = QuestDecor::accent(style, this, partKey, &styleIssues());
    Qt::Alignment align = Qt::AlignLeft;
    if (style.align && *style.align == QuestAlign::center)
        align = Qt::AlignHCenter;

    static const QRegularExpression kBlank(QStringLiteral("\n\\s*\n"));
    QStringList shown;
    const QString rewardKey =
        fallback_ && fallback_->rewardLine ? questComparisonKey(*fallback_->rewardLine) : QString();
    for (const QString& raw : text.split(kBlank)) {
        const QString paragraph = raw.trimmed();
        if (paragraph.isEmpty())
            continue;
        if (fallback_) {
            if (fallback_->link && paragraph.contains(*fallback_->link))
                continue;
            if (!rewardKey.isEmpty() && questComparisonKey(stripQuestRich(paragraph)) == rewardKey)
                continue;
        }
        shown << paragraph;
    }
    QList<QString> addresses = questTextUrls(text);
    if (fallback_ && fallback_->link)
        addresses.removeAll(*fallback_->link);
    if (shown.isEmpty() && addresses.isEmpty()) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("quest_") + partKey + QStringLiteral("_empty"));
        return empty;
    }
    QList<QWidget*> parts;
    const double scale = UiScaleBox::scaleOf(this);
    for (const QString& paragraph : std::as_const(shown)) {
        const StyledText runs = QuestDecor::rich(paragraph, accent, textStyle);
        auto* label = new QLabel;
        label->setTextFormat(Qt::RichText);
        label->setText(QuestDecor::richHtml(runs));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setOpenExternalLinks(false);
        label->setFont(textStyle.font(scale));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, textStyle.color.isValid() ? textStyle.color : theme.scheme.onSurface);
        label->setPalette(palette);
        label->setAlignment(align | Qt::AlignTop);
        label->setObjectName(QStringLiteral("quest_") + partKey + QStringLiteral("_paragraph"));
        label->setProperty("plain", runs.plain());
        label->setContentsMargins(0, 0, 0, ipx(this, 10));
        parts << label;
    }
    if (!addresses.isEmpty())
        parts << copyLinks(Strings(settings_.language()), addresses);
    QWidget* out = stack(parts, 0, this);
    out->setObjectName(QStringLiteral("quest_") + partKey);
    return out;
}

QString QuestScreen::serverText(const Strings& s, const QuestCampaign& campaign, const QString& key)
{
    if (const std::optional<QString> text = campaign.textFor(key))
        return *text;
    static const QHash<QString, QString> kOwn = {{QStringLiteral("queued"), QStringLiteral("quest_queued")},
                                                 {QStringLiteral("approved"), QStringLiteral("quest_approved")},
                                                 {QStringLiteral("rejected"), QStringLiteral("quest_rejected")},
                                                 {QStringLiteral("paused"), QStringLiteral("quest_paused")},
                                                 {QStringLiteral("formEmpty"), QStringLiteral("quest_form_empty")}};
    return s.get(kOwn.value(key));
}

QString QuestScreen::when(const QDateTime& time) const
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

std::optional<TextStyle> QuestScreen::titleStyle(const QuestCampaign& campaign)
{
    const AppThemeData& theme = AppTheme::of(this);
    const TextStyle headline = theme.text.headlineSmall;
    const TextStyle styled =
        QuestDecor::text(campaign.style.title, headline, this, QStringLiteral("title"), theme.pageBackground);
    if (sameStyle(styled, headline))
        return std::nullopt;
    TextStyle out = headline;
    out.color = styled.color;
    out.weight = styled.weight;
    return out;
}

// ---- links and copies -----------------------------------------------------------------------------

QWidget* QuestScreen::links(const Strings& s, const QuestCampaign& campaign)
{
    if (campaign.links.isEmpty())
        return nullptr;
    QList<QWidget*> buttons;
    QPointer<QuestScreen> self(this);
    for (int i = 0; i < campaign.links.size(); ++i) {
        const QuestLink link = campaign.links[i];
        const int n = i + 1;
        auto* button = new KitButton(KitButtonKind::outlined, link.label, [self, link, n] {
            if (self)
                self->startTask(self->openLink(link, n), QStringLiteral("quest link"));
        });
        button->setGlyph(kLinkGlyph, 16);
        button->setObjectName(QStringLiteral("quest_link_") + QString::number(n));
        buttons << buttonWithLine(button, link.url.host(), this);
    }
    QList<QWidget*> parts{new CentredWrap(buttons, 8, 8)};
    if (linkNote_) {
        const AppThemeData& theme = AppTheme::of(this);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(ipx(this, 6));
        layout->addWidget(new KitGlyph(kInfoGlyph, 14, DesignVariants::muted(theme)));
        TextStyle style = theme.text.bodySmall;
        style.color = DesignVariants::muted(theme);
        auto* note = new TextLabel(*linkNote_, style);
        layout->addWidget(note, 1);
        row->setObjectName(QStringLiteral("quest_link_note"));
        row->setProperty("text", *linkNote_);
        parts << row;
    }
    Q_UNUSED(s);
    return stack(parts, 8, this);
}

QCoro::Task<> QuestScreen::openLink(QuestLink link, int n)
{
    quests_.noteQuestClick(QStringLiteral("quest_link"), n);
    QPointer<QuestScreen> self(this);
    QCoro::Task<std::optional<QString>> opening = quests_.openQuestUrl(link.url.toString());
    const std::optional<QString> note = co_await std::move(opening);
    if (!self)
        co_return;
    linkNote_ = note ? std::optional<QString>(Strings(settings_.language()).get(*note)) : std::nullopt;
    rebuild();
}

QWidget* QuestScreen::copyLinks(const Strings& s, const QList<QString>& addresses)
{
    static const QRegularExpression kScheme(QStringLiteral("^https?://"));
    QList<QWidget*> buttons;
    QPointer<QuestScreen> self(this);
    for (int i = 0; i < addresses.size(); ++i) {
        const QString address = addresses[i];
        const int n = i + 1;
        const bool copied = copiedUrl_ == address;
        auto* button = new KitButton(KitButtonKind::outlined,
                                     s.get(copied ? QStringLiteral("quest_copy_done") : QStringLiteral("quest_copy_link")),
                                     [self, address, n] {
                                         if (self)
                                             self->startTask(self->copyLink(address, n), QStringLiteral("quest copy"));
                                     });
        button->setGlyph(copied ? kCheckGlyph : kCopyGlyph, 16);
        button->setObjectName(QStringLiteral("quest_copy_link_") + QString::number(n));
        button->setProperty("copied", copied);
        QString shown = address;
        shown.remove(kScheme);
        buttons << buttonWithLine(button, shown, this);
    }
    QList<QWidget*> parts{new CentredWrap(buttons, 8, 8)};
    if (copyNote_ && copyNoteUrl_ && addresses.contains(*copyNoteUrl_))
        parts << fine(*copyNote_, QStringLiteral("quest_copy_note"), AppTheme::of(this).scheme.error);
    return stack(parts, 8, this);
}

QCoro::Task<> QuestScreen::copyLink(QString address, int n)
{
    quests_.noteQuestClick(QStringLiteral("quest_copy_link"), n);
    QPointer<QuestScreen> self(this);
    QCoro::Task<bool> copying = quests_.copyToClipboard(address, QStringLiteral("quest_link"));
    const bool ok = co_await std::move(copying);
    if (!self)
        co_return;
    if (copyTimer_)
        copyTimer_->cancel();
    copyTimer_.reset();
    copiedUrl_ = ok ? std::optional<QString>(address) : std::nullopt;
    copyNote_ = ok ? std::nullopt : std::optional<QString>(Strings(settings_.language()).get(QStringLiteral("quest_copy_failed")));
    copyNoteUrl_ = address;
    if (ok) {
        copyTimer_ = timers_(kCopiedLook, [self] {
            if (!self)
                return;
            self->copiedUrl_.reset();
            self->rebuild();
        });
    }
    rebuild();
}

// ---- marks and the call to action -----------------------------------------------------------------

QList<QWidget*> QuestScreen::deadlineMarks(const Strings& s, const QuestCampaign& campaign)
{
    QList<QWidget*> marks;
    if (campaign.endsAt) {
        const qint64 remainingMs = now_().msecsTo(*campaign.endsAt);
        const qint64 days = remainingMs / (24LL * 3600 * 1000);
        if (remainingMs < 0)
            marks << mark(kClockGlyph, s.get(QStringLiteral("quest_ended")), false);
        else if (days < 1)
            marks << mark(kClockGlyph, s.get(QStringLiteral("quest_ends_today")), true);
        else
            marks << mark(kClockGlyph, s.fill(QStringLiteral("quest_ends_days"), QStringLiteral("n"), s.daysLabel(days)),
                          false);
        // Seen only while the tab is shown: the shell builds the tab before it shows it.
        if (remainingMs >= 0 && !endsSeenNoted_ && visible_) {
            endsSeenNoted_ = true;
            QPointer<QuestScreen> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->quests_.noteQuestClick(QStringLiteral("quest_ends_seen"));
            });
        }
    }
    if (campaign.slotsLeft) {
        const int freeSlots = *campaign.slotsLeft;
        if (freeSlots == 0)
            marks << mark(kSlotsGlyph, s.get(QStringLiteral("quest_slots_gone")), false);
        else
            marks << mark(kSlotsGlyph, s.fill(QStringLiteral("quest_slots_left"), QStringLiteral("n"), freeSlots),
                          freeSlots <= 10);
    }
    return marks;
}

QWidget* QuestScreen::mark(IconGlyph icon, const QString& text, bool urgent)
{
    auto* chip = new MarkChip(icon, text, urgent);
    chip->setObjectName(QStringLiteral("quest_mark"));
    chip->setProperty("text", text);
    return chip;
}

QString QuestScreen::closedReason(const Strings& s, const QuestCampaign& campaign)
{
    if (campaign.status == QuestStatus::ended || campaign.endedByClock(now_()))
        return s.get(QStringLiteral("quest_ended"));
    if (!campaign.slotsLeft || *campaign.slotsLeft > 0)
        return serverText(s, campaign, QStringLiteral("paused"));
    return s.get(QStringLiteral("quest_slots_gone"));
}

QWidget* QuestScreen::cta(const QString& key, const QString& label, std::function<void()> action,
                          const std::optional<QuestCtaStyle>& style)
{
    const QString text = style && style->text ? *style->text : label;
    if (fallback_) {
        auto* button = new G2SecondaryButton(text, std::move(action), key, 344);
        return centredUpTo(button, 344, this);
    }
    if (!style || (!style->bg && !style->bgDark && style->anim == QuestAnim::none)) {
        auto* button = new G2PrimaryButton(text, std::move(action), key, busy_, 344);
        return centredUpTo(button, 344, this);
    }
    auto* button = new QuestCtaButton(label, std::move(action), *style, &styleIssues());
    button->button()->setObjectName(key);
    return centredUpTo(button, 344, this);
}
