// The friends campaign on the quest tab: for a signed-in user its referral
// page replaces the quest body. While no referral state is loaded the tab
// shows a fallback made of the campaign itself: its link with a copy button,
// a retry, and the campaign's own body without what the fallback already
// shows.
#include "ui/icons.h"
#include "ui/screens/quest_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g2.h"
#include "ui/screens/friends_view.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr IconGlyph kStatusGlyph = Lucide::info;
const QString kFriendsQuest = QStringLiteral("q_friends");

}  // namespace

bool QuestScreen::friendsViewStays() const
{
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    return snapshot && snapshot->campaign && snapshot->campaign->id == kFriendsQuest && account_.clientToken() &&
           quests_.referral() && referralAskedFor_ == account_.clientToken();
}

std::optional<QList<QWidget*>> QuestScreen::friends(const Strings& s)
{
    fallback_.reset();
    const std::optional<QuestSnapshot>& snapshot = quests_.quest();
    const std::optional<QString>& token = account_.clientToken();
    if (!snapshot || !snapshot->campaign || snapshot->campaign->id != kFriendsQuest || !token)
        return std::nullopt;
    const QuestCampaign& campaign = *snapshot->campaign;

    if (visible_ && token != referralAskedFor_) {
        referralAskedFor_ = token;
        referralPending_ = true;
        QPointer<QuestScreen> self(this);
        // Asked once the build is over, never while it runs.
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            self->startTask(self->quests_.refreshReferral(QStringLiteral("вкладка")),
                            QStringLiteral("referral refresh"));
            self->referralPending_ = false;
            self->refresh_->request();
        });
    }

    const std::optional<ReferralState>& referral = quests_.referral();
    if (!referral) {
        if (!quests_.referralLoading() && !referralPending_)
            return friendsFallback(s, campaign);
        const QString tabTitle = quests_.questTabTitle().value_or(s.get(QStringLiteral("quest_title")));
        auto* loading = new G2Fine(s.get(QStringLiteral("quest_loading")));
        loading->setObjectName(QStringLiteral("quest_loading"));
        return QList<QWidget*>{heading(tabTitle, std::nullopt, std::nullopt, {}, QStringLiteral("friends_title")),
                               loading};
    }
    if (friendsView_)
        friendsView_->setState(campaign, *referral);
    else
        friendsView_ = new FriendsView(controller_, campaign, *referral, timers_, this);
    return QList<QWidget*>{friendsView_.data()};
}

std::optional<QString> QuestScreen::friendsUrlOf(const QuestCampaign& campaign)
{
    const QList<QString> fromIntro = questTextUrls(campaign.introRich.value_or(campaign.intro));
    if (!fromIntro.isEmpty())
        return fromIntro.first();
    const QList<QString> fromTask = questTextUrls(campaign.taskRich.value_or(campaign.task));
    if (!fromTask.isEmpty())
        return fromTask.first();
    return std::nullopt;
}

QList<QWidget*> QuestScreen::friendsFallback(const Strings& s, const QuestCampaign& campaign)
{
    const AppThemeData& theme = AppTheme::of(this);
    const QString tabTitle = quests_.questTabTitle().value_or(s.get(QStringLiteral("quest_title")));
    const std::optional<QString> link = friendsUrlOf(campaign);
    fallback_ = Fallback{friendsRewardLine(campaign, tabTitle), link};
    const std::optional<QuestParticipation> participation =
        quests_.quest() ? quests_.quest()->participation : std::nullopt;

    QList<QWidget*> parts;
    QList<QWidget*> below;
    const QList<QWidget*> marks = deadlineMarks(s, campaign);
    if (!marks.isEmpty())
        below << pills(marks);
    parts << heading(tabTitle, s.get(QStringLiteral("g2_ref_lead")), std::nullopt, below,
                     QStringLiteral("friends_title"));

    if (link) {
        QPointer<QuestScreen> self(this);
        const QString address = *link;
        QList<QWidget*> inside;
        inside << new G2Caption(s.get(QStringLiteral("referral_link_title")));
        inside << new G2CopyField(
            address, s.get(QStringLiteral("referral_copy")), s.get(QStringLiteral("quest_copy_done")),
            copiedUrl_ == address,
            [self, address] {
                if (self)
                    self->startTask(self->copyLink(address, 1), QStringLiteral("quest copy"));
            },
            QStringLiteral("friends_fallback_link"), QStringLiteral("quest_copy_link_1"));
        if (copyNoteUrl_ == address && copyNote_) {
            auto* note = new G2Fine(*copyNote_, theme.scheme.error);
            note->setObjectName(QStringLiteral("friends_fallback_copy_note"));
            inside << note;
        }
        auto* ticket = new G2Card(stack(inside, 12, this), QMarginsF(20, 20, 20, 20));
        ticket->setObjectName(QStringLiteral("friends_fallback_ticket"));
        parts << ticket;
    }

    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(ipx(this, 10));
        const QColor muted = DesignVariants::muted(theme);
        layout->addWidget(new KitGlyph(kStatusGlyph, 20, muted), 0, Qt::AlignTop);
        TextStyle style = theme.text.bodyMedium;
        style.color = muted;
        layout->addWidget(new TextLabel(s.get(QStringLiteral("referral_fallback_status")), style), 1);
        QPointer<QuestScreen> self(this);
        auto* retryButton = new KitButton(KitButtonKind::text, s.get(QStringLiteral("quest_retry")), [self] {
            if (self)
                self->startTask(self->quests_.refreshReferral(QStringLiteral("повтор"), true),
                                QStringLiteral("referral refresh"));
        });
        retryButton->setObjectName(QStringLiteral("friends_fallback_retry"));
        layout->addWidget(retryButton, 0, Qt::AlignVCenter);
        auto* status = new G2Card(row, QMarginsF(20, 16, 16, 16));
        status->setObjectName(QStringLiteral("friends_fallback_status"));
        parts << status;
    }

    const bool plainOffer = link && participation && participation->state == QuestState::available &&
                            !participation->message;
    if (!plainOffer)
        parts << stateBody(s, campaign, participation);
    return parts;
}
