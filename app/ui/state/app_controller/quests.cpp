// Quests, referrals and the "tv_update" poll: the quest read and its cache,
// the quest tab and its badge, the quest actions and click counts, quest
// links opened safely, the referral read and claims, and poll answers that
// survive a failed send until the next start.
#include "ui/state/app_controller/quests_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"

#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/secure_storage.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "core/type_name.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

inline namespace app_controller_quests {

constexpr Millis kReadGap{30'000};
constexpr Millis kClipboardLimit{2'000};
const QString kFriendsQuest = QStringLiteral("q_friends");

QString questStatusName(QuestStatus status)
{
    switch (status) {
    case QuestStatus::active:
        return QStringLiteral("active");
    case QuestStatus::paused:
        return QStringLiteral("paused");
    case QuestStatus::ended:
        return QStringLiteral("ended");
    }
    return QStringLiteral("none");
}

bool readIsRecent(const std::optional<QDateTime>& at, const QDateTime& now)
{
    return at && at->msecsTo(now) < kReadGap.count();
}

QCoro::Task<bool> writeKey(std::shared_ptr<SecureStorage> storage, QString key, QString value)
{
    co_await storage->write(std::move(key), std::move(value));
    co_return true;
}

QCoro::Task<bool> removeKey(std::shared_ptr<SecureStorage> storage, QString key)
{
    co_await storage->remove(std::move(key));
    co_return true;
}

template <typename T>
QCoro::Task<> ignoreResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// A read made with the session's token: its value, a refused token, or another error.
template <typename T>
struct TokenRead {
    std::optional<T> value;
    bool tokenRefused = false;
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<TokenRead<T>> readWithToken(QCoro::Task<T> fetching)
{
    TokenRead<T> read;
    try {
        read.value = co_await std::move(fetching);
    } catch (const InvalidToken&) {
        read.tokenRefused = true;
    } catch (...) {
        read.failure = std::current_exception();
    }
    co_return read;
}

}  // namespace app_controller_quests

void QuestsTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.logSink, what);
}

// ---- the quest ----------------------------------------------------------------------------

QCoro::Task<> QuestsTopic::refreshQuest(QString source, bool force)
{
    if (quests_.questLoading)
        co_return;
    if (!force && readIsRecent(quests_.fetchedAt, host_.nowUtc()))
        co_return;
    QPointer<QuestsTopic> self(this);
    // An answer read for another session is not this account's quest.
    const SessionOperationContext context = account_.captureSessionOperation();
    const std::optional<QString> token = account_.session().clientToken;
    quests_.questLoading = true;
    std::shared_ptr<QuestApiClient> api = questApi();

    QCoro::Task<QuestSnapshot> fetching = api->fetch(token);
    QCoro::Task<TokenRead<QuestSnapshot>> reading = readWithToken(std::move(fetching));
    TokenRead<QuestSnapshot> read = co_await std::move(reading);
    const std::optional<QuestSnapshot>& snapshot = read.value;
    const bool tokenRefused = read.tokenRefused;
    const std::exception_ptr failure = read.failure;
    if (!self)
        co_return;
    quests_.questLoading = false;
    // Whatever the read brought, the tab's offer is no longer pending: a
    // failed or refused read leaves it as it stands.
    if (!questTabKnown_) {
        questTabKnown_ = true;
        host_.changed();
    }
    if (!account_.sessionContextIsCurrent(context)) {
        log(QStringLiteral("quest fetch dropped: сессия сменилась (") + source + QLatin1Char(')'));
        host_.changed();
        co_return;
    }
    if (snapshot) {
        noteRead(host_.nowUtc());
        applyQuest(*snapshot);
        co_return;
    }
    if (tokenRefused) {
        if (!token) {
            // Without a session there is no quest.
            const bool had = quests_.quest.has_value();
            quests_.quest.reset();
            setFetchFailed(false);
            if (had)
                emit questChanged();
            host_.changed();
        } else {
            setFetchFailed(true);
        }
        co_return;
    }
    log(QStringLiteral("quest fetch failed (") + errorTypeName(failure) + QStringLiteral(", ") + source +
        QLatin1Char(')'));
    setFetchFailed(true);
    host_.changed();
}

void QuestsTopic::setFetchFailed(bool failed)
{
    if (quests_.fetchFailed == failed)
        return;
    quests_.fetchFailed = failed;
    emit questFetchFailedChanged(failed);
}

void QuestsTopic::noteRead(const QDateTime& at)
{
    quests_.fetchedAt = at;
    setFetchFailed(false);
}

void QuestsTopic::applyQuest(const QuestSnapshot& snapshot)
{
    const std::optional<QuestParticipation> before = quests_.quest ? quests_.quest->participation : std::nullopt;
    const bool changed = quests_.quest != snapshot;
    quests_.quest = snapshot;
    const std::optional<QuestCampaign>& campaign = snapshot.campaign;
    const bool tab = campaign && campaign->tab;
    const std::optional<QString> title = campaign ? campaign->tabTitle : std::nullopt;
    const bool save = tab != questTab_ || title != questTabTitle_;
    questTab_ = tab;
    questTabTitle_ = title;
    const std::optional<QuestParticipation>& after = snapshot.participation;
    if (before && after && after->state != before->state && after->state != QuestState::unknown)
        quests_.badgePending = true;
    log(QStringLiteral("quest state=") + (after ? after->stateWord : QStringLiteral("-")) +
        QStringLiteral(" attempt=") + QString::number(after ? after->attempt : 0) + QStringLiteral(" rev=") +
        QString::number(campaign ? campaign->rev : 0) + QStringLiteral(" tab=") +
        (tab ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" status=") +
        (campaign ? questStatusName(campaign->status) : QStringLiteral("none")));
    if (save)
        settings_.persistSettings();
    if (changed)
        emit questChanged();
    if (save)
        emit questTabChanged(tab);
    host_.changed();
}

void QuestsTopic::onQuestRevChanged(const HeartbeatSubRevChange& change)
{
    // The first revision of a run only tells where the count stands.
    if (!change.oldRev || *change.oldRev == change.newRev)
        return;
    startDetachedTask(refreshQuest(QStringLiteral("пульс"), true), QStringLiteral("quest refresh"));
}

void QuestsTopic::noteQuestScreenOpened()
{
    const std::optional<QuestCampaign> campaign = quests_.quest ? quests_.quest->campaign : std::nullopt;
    if (campaign)
        host_.noteUiScreen(QStringLiteral("quest"),
                           Json{{"questId", campaign->id.toStdString()}, {"rev", campaign->rev}});
    const bool unseenCampaign =
        campaign && campaign->tabBadge != QuestBadgeKind::none && questBadgeRev_ != campaign->rev;
    if (quests_.badgePending || unseenCampaign) {
        quests_.badgePending = false;
        if (unseenCampaign) {
            questBadgeRev_ = campaign->rev;
            settings_.persistSettings();
        }
        QPointer<QuestsTopic> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->host_.changed();
            },
            Qt::QueuedConnection);
    }
    startDetachedTask(refreshQuest(QStringLiteral("вкладка")), QStringLiteral("quest refresh"));
}

void QuestsTopic::noteQuestClick(const QString& button, std::optional<int> index, std::optional<QString> result)
{
    const int count = std::min(questClicks_.value(button, 0) + 1, kClickCap);
    questClicks_[button] = count;
    const std::optional<QuestSnapshot>& quest = quests_.quest;
    Json data = Json::object();
    if (quest && quest->campaign) {
        data["questId"] = quest->campaign->id.toStdString();
        data["rev"] = quest->campaign->rev;
    }
    if (quest && quest->participation)
        data["state"] = quest->participation->stateWord.toStdString();
    if (index)
        data["i"] = *index;
    if (result)
        data["result"] = result->toStdString();
    data["n"] = count;
    host_.noteUiClick(button, QStringLiteral("quest"), data);
    settings_.persistSettings();
}

void QuestsTopic::noteQuestStyleIssue(const QString& part)
{
    log(QStringLiteral("quest style=low_contrast part=") + part);
}

QCoro::Task<QuestActionResult> QuestsTopic::startQuest()
{
    noteQuestClick(QStringLiteral("quest_start"));
    QCoro::Task<QuestActionResult> running = runQuestAction(QStringLiteral("quest_start"), false, {});
    co_return co_await std::move(running);
}

QCoro::Task<QuestActionResult> QuestsTopic::submitQuest(QuestTextMap answers)
{
    noteQuestClick(QStringLiteral("quest_submit"));
    QCoro::Task<QuestActionResult> running = runQuestAction(QStringLiteral("quest_submit"), true, std::move(answers));
    co_return co_await std::move(running);
}

QCoro::Task<QuestActionResult> QuestsTopic::runQuestAction(QString name, bool submit, QuestTextMap answers)
{
    const std::optional<QString> token = account_.session().clientToken;
    if (!token) {
        log(name + QStringLiteral(" skipped: нет сессии"));
        co_return QuestActionResult::notAvailable();
    }
    const std::optional<QuestSnapshot>& quest = quests_.quest;
    if (!quest || !quest->campaign) {
        log(name + QStringLiteral(" skipped: нет акции"));
        co_return QuestActionResult::notAvailable();
    }
    QPointer<QuestsTopic> self(this);
    const QString questId = quest->campaign->id;
    const int attempt = quest->participation ? quest->participation->attempt : 1;
    std::shared_ptr<QuestApiClient> api = questApi();

    std::optional<QuestSnapshot> snapshot;
    std::optional<QuestApiError> refusal;
    std::exception_ptr failure;
    try {
        QCoro::Task<QuestSnapshot> calling =
            submit ? api->submit(*token, attempt, questId, std::move(answers)) : api->start(*token, questId);
        snapshot = co_await std::move(calling);
    } catch (const QuestApiError& e) {
        refusal = e;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return QuestActionResult::notAvailable();
    if (snapshot) {
        noteRead(host_.nowUtc());
        applyQuest(*snapshot);
        // The participation changed by the user's own action: no badge for it.
        quests_.badgePending = false;
        log(name + QStringLiteral(" ok"));
        co_return QuestActionResult::success();
    }
    if (refusal) {
        log(name + QLatin1Char(' ') + QString::number(refusal->http()) + QLatin1Char(' ') + refusal->code());
        if (refusal->staleState())
            startDetachedTask(refreshQuest(name, true), QStringLiteral("quest refresh"));
        co_return QuestActionResult::refused(*refusal);
    }
    log(name + QStringLiteral(" failed: ") + errorTypeName(failure));
    co_return QuestActionResult::notAvailable();
}

QCoro::Task<std::optional<QString>> QuestsTopic::openQuestUrl(QString url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const bool wellFormed = parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
                            !parsed.host().isEmpty() && parsed.userInfo().isEmpty() &&
                            (parsed.port() == -1 || parsed.port() == 443);
    if (!wellFormed) {
        log(QStringLiteral("quest link rejected: bad form"));
        co_return QStringLiteral("quest_link_bad");
    }
    const QString host = parsed.host();
    QPointer<QuestsTopic> self(this);
    bool opened = false;
    try {
        QCoro::Task<bool> opening = ports_.openUrlPort(url);
        opened = co_await std::move(opening);
    } catch (...) {
        opened = false;
    }
    if (!self)
        co_return std::nullopt;
    log((opened ? QStringLiteral("quest link launched: ") : QStringLiteral("quest link launch failed: ")) + host);
    if (opened)
        co_return std::nullopt;

    std::exception_ptr failure;
    try {
        QCoro::Task<> copying = withTimeLimit(ports_.setClipboardPort(url), kClipboardLimit, ports_.timerFactoryPort);
        co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        log(QStringLiteral("quest link copy failed: ") + errorTypeName(failure));
        co_return QStringLiteral("quest_link_failed");
    }
    log(QStringLiteral("quest link copied: ") + host);
    co_return QStringLiteral("quest_link_copied");
}

bool QuestsTopic::friendsQuestOpen() const
{
    const std::optional<QuestSnapshot>& quest = quests_.quest;
    return quest && quest->campaign && quest->campaign->id == kFriendsQuest;
}

std::optional<QString> QuestsTopic::friendsTabTitle() const
{
    if (!questTab_ || !friendsQuestOpen())
        return std::nullopt;
    return questTabTitle_.value_or(Strings(prefs_.language()).get(QStringLiteral("quest_title")));
}

// ---- referrals ----------------------------------------------------------------------------

QCoro::Task<> QuestsTopic::refreshReferral(QString source, bool force)
{
    if (quests_.referralLoading)
        co_return;
    const SessionOperationContext context = account_.captureSessionOperation();
    if (!context.clientToken) {
        if (quests_.referral || quests_.referralFailed) {
            forgetReferral();
            host_.changed();
        }
        co_return;
    }
    if (!force && readIsRecent(quests_.referralFetchedAt, host_.nowUtc()))
        co_return;
    QPointer<QuestsTopic> self(this);
    quests_.referralLoading = true;
    emit referralChanged();
    host_.changed();
    std::shared_ptr<ReferralApiClient> api = referralApi();

    QCoro::Task<ReferralState> fetching = api->fetch(*context.clientToken);
    QCoro::Task<TokenRead<ReferralState>> reading = readWithToken(std::move(fetching));
    TokenRead<ReferralState> read = co_await std::move(reading);
    const std::optional<ReferralState>& state = read.value;
    const bool tokenRefused = read.tokenRefused;
    const std::exception_ptr failure = read.failure;
    if (!self)
        co_return;
    quests_.referralLoading = false;
    if (!account_.sessionContextIsCurrent(context)) {
        emit referralChanged();
        host_.changed();
        co_return;
    }
    if (state) {
        quests_.referral = *state;
        quests_.referralFetchedAt = host_.nowUtc();
        quests_.referralFailed = false;
        const std::function number = [](const std::optional<int>& n) { return n ? QString::number(*n) : QStringLiteral("-"); };
        log(QStringLiteral("referral ok invited=") + number(state->invited) + QStringLiteral(" earned=") +
            number(state->daysEarned) + QStringLiteral(" canBind=") +
            (state->canBind ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (tokenRefused) {
        quests_.referral.reset();
        quests_.referralFetchedAt.reset();
        quests_.referralFailed = true;
        log(QStringLiteral("referral fail 401 src=") + source);
    } else {
        quests_.referralFailed = true;
        QString code = errorTypeName(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const ReferralApiError& e) {
            code = e.code();
        } catch (...) {
        }
        log(QStringLiteral("referral fail ") + code + QStringLiteral(" src=") + source);
    }
    emit referralChanged();
    host_.changed();
}

void QuestsTopic::forgetReferral()
{
    quests_.referral.reset();
    quests_.referralFailed = false;
    quests_.referralFetchedAt.reset();
    quests_.referralAutoStarted = false;
    account_.setPendingInvite(std::nullopt);
    emit referralChanged();
}

QCoro::Task<ReferralClaimResult> QuestsTopic::claimReferralCode(QString code)
{
    const SessionOperationContext context = account_.captureSessionOperation();
    if (!context.clientToken) {
        log(QStringLiteral("referral_claim unavailable (нет сессии) src=tab"));
        co_return ReferralClaimResult::notAvailable();
    }
    QCoro::Task<ReferralClaimResult> claiming =
        claimReferral(*context.clientToken, context, std::move(code), QStringLiteral("tab"));
    co_return co_await std::move(claiming);
}

QCoro::Task<std::optional<ReferralClaimResult>> QuestsTopic::claimPendingInvite()
{
    const std::optional<PendingInvite> invite = account_.takePendingInvite();
    if (!invite)
        co_return std::nullopt;
    const std::optional<QString> token = account_.session().clientToken;
    if (!token || !account_.sessionContextIsCurrent(invite->context)) {
        log(QStringLiteral("referral_claim skipped: сессия сменилась src=register"));
        co_return std::nullopt;
    }
    QCoro::Task<ReferralClaimResult> claiming =
        claimReferral(*token, invite->context, invite->code, QStringLiteral("register"));
    const ReferralClaimResult result = co_await std::move(claiming);
    co_return result;
}

QCoro::Task<ReferralClaimResult> QuestsTopic::claimReferral(QString token, SessionOperationContext context,
                                                              QString code, QString source)
{
    QPointer<QuestsTopic> self(this);
    std::shared_ptr<ReferralApiClient> api = referralApi();
    ReferralClaimResult result = ReferralClaimResult::success();
    try {
        QCoro::Task<> claiming = api->claim(std::move(token), std::move(code));
        co_await std::move(claiming);
    } catch (const ReferralApiError& e) {
        result = ReferralClaimResult::refused(e);
    } catch (...) {
        if (self)
            log(QStringLiteral("referral_claim unavailable (") + currentExceptionTypeName() + QStringLiteral(") src=") +
                source);
        result = ReferralClaimResult::notAvailable();
    }
    if (!self)
        co_return result;
    log(QStringLiteral("referral_claim ") + result.logWord() + QStringLiteral(" src=") + source);
    const bool bound = result.error && (result.error->code() == QLatin1String("already_bound") ||
                                        result.error->code() == QLatin1String("bind_window_closed"));
    if (account_.sessionContextIsCurrent(context) && ((!result.unavailable && !result.error) || bound))
        startDetachedTask(refreshReferral(QStringLiteral("привязка"), true), QStringLiteral("referral refresh"));
    co_return result;
}

void QuestsTopic::noteReferralShared()
{
    const std::optional<QuestSnapshot>& quest = quests_.quest;
    if (quests_.referralAutoStarted || !account_.session().clientToken || !friendsQuestOpen() || !quest ||
        !quest->participation || quest->participation->state != QuestState::available)
        return;
    quests_.referralAutoStarted = true;
    startDetachedTask(ignoreResult(runQuestAction(QStringLiteral("quest_start_auto"), false, {})),
                      QStringLiteral("quest start"));
}

QCoro::Task<bool> QuestsTopic::copyToClipboard(QString text, QString what)
{
    QPointer<QuestsTopic> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> copying =
            withTimeLimit(ports_.setClipboardPort(std::move(text)), kClipboardLimit, ports_.timerFactoryPort);
        co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    if (self)
        log(QStringLiteral("copy ") + what + QStringLiteral(" failed: ") + errorTypeName(failure));
    co_return false;
}

// ---- the poll -----------------------------------------------------------------------------

QCoro::Task<std::optional<PollStatus>> QuestsTopic::fetchPoll()
{
    const std::optional<QString> token = account_.session().clientToken;
    if (!token)
        co_return std::nullopt;
    QPointer<QuestsTopic> self(this);
    std::shared_ptr<PollApiClient> api = pollApi();
    try {
        QCoro::Task<PollStatus> fetching = api->fetch(*token);
        const PollStatus status = co_await std::move(fetching);
        co_return status;
    } catch (...) {
        if (self)
            log(QStringLiteral("poll fetch failed: ") + currentExceptionTypeName());
    }
    co_return std::nullopt;
}

QCoro::Task<> QuestsTopic::answerPoll(QString answer)
{
    QPointer<QuestsTopic> self(this);
    std::shared_ptr<SecureStorage> storage = host_.storage();
    const QString key = SessionKeys::pollPending;
    // Kept until the server took it, so a failed send goes again at the next start.
    try {
        QCoro::Task<bool> keeping =
            account_.enqueueSessionStorage([storage, key, answer] { return writeKey(storage, key, answer); });
        co_await std::move(keeping);
    } catch (...) {
    }
    if (!self)
        co_return;
    const std::optional<QString> token = account_.session().clientToken;
    if (!token)
        co_return;
    const QString osHeader = lifecycle_.osHeader();
    const QString os = osHeader.isEmpty() ? QStringLiteral("macOS") : QStringLiteral("macOS ") + osHeader;
    std::shared_ptr<PollApiClient> api = pollApi();
    std::exception_ptr failure;
    try {
        QCoro::Task<> sending = api->submit(answer, *token, os);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("poll answer queued: ") + errorTypeName(failure));
        co_return;
    }
    try {
        QCoro::Task<bool> clearing =
            account_.enqueueSessionStorage([storage, key] { return removeKey(storage, key); });
        co_await std::move(clearing);
    } catch (...) {
    }
}

void QuestsTopic::flushPendingPollAnswer()
{
    if (!account_.session().clientToken)
        return;
    startDetachedTask(sendPendingPollAnswer(), QStringLiteral("poll answer"));
}

QCoro::Task<> QuestsTopic::sendPendingPollAnswer()
{
    QPointer<QuestsTopic> self(this);
    std::shared_ptr<SecureStorage> storage = host_.storage();
    std::optional<QString> pending;
    try {
        QCoro::Task<std::optional<QString>> reading = storage->read(SessionKeys::pollPending);
        pending = co_await std::move(reading);
    } catch (...) {
        co_return;
    }
    if (!self || !pending || pending->trimmed().isEmpty())
        co_return;
    QCoro::Task<> answering = answerPoll(pending->trimmed());
    co_await std::move(answering);
}
