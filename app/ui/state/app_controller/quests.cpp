// The controller's side of quests, referrals and the "tv_update" poll: the
// quest read and its cache, the quest tab and its badge, the quest actions
// and click counts, quest links opened safely, the referral read and claims,
// and poll answers that survive a failed send until the next start.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/quests_topic.h"

#include "core/error_text.h"
#include "core/time_limit.h"
#include "core/type_name.h"

#include <QUrl>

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

// ---- the clients --------------------------------------------------------------------------

std::shared_ptr<QuestApiClient> AppController::questApi()
{
    return questsTopic_->questApi();
}

std::shared_ptr<ReferralApiClient> AppController::referralApi()
{
    return questsTopic_->referralApi();
}

std::shared_ptr<PollApiClient> AppController::pollApi()
{
    return questsTopic_->pollApi();
}

// ---- the quest ----------------------------------------------------------------------------

QCoro::Task<> AppController::refreshQuest(QString source, bool force)
{
    if (questsTopic_->loading())
        co_return;
    if (!force && readIsRecent(questsTopic_->fetchedAt(), nowUtc()))
        co_return;
    QPointer<AppController> self(this);
    // An answer read for another session is not this account's quest.
    const SessionOperationContext context = captureSessionOperation();
    const std::optional<QString> token = clientToken();
    questsTopic_->setLoading(true);
    std::shared_ptr<QuestApiClient> api = questApi();

    QCoro::Task<QuestSnapshot> fetching = api->fetch(token);
    QCoro::Task<TokenRead<QuestSnapshot>> reading = readWithToken(std::move(fetching));
    TokenRead<QuestSnapshot> read = co_await std::move(reading);
    const std::optional<QuestSnapshot>& snapshot = read.value;
    const bool tokenRefused = read.tokenRefused;
    const std::exception_ptr failure = read.failure;
    if (!self)
        co_return;
    questsTopic_->setLoading(false);
    if (!sessionContextIsCurrent(context)) {
        log(QStringLiteral("quest fetch dropped: сессия сменилась (") + source + QLatin1Char(')'));
        notifyListeners();
        co_return;
    }
    if (snapshot) {
        questsTopic_->noteRead(nowUtc());
        applyQuest(*snapshot);
        co_return;
    }
    if (tokenRefused) {
        if (!token) {
            questsTopic_->dropQuest();
            notifyListeners();
        } else {
            questsTopic_->noteReadFailed();
        }
        co_return;
    }
    log(QStringLiteral("quest fetch failed (") + errorTypeName(failure) + QStringLiteral(", ") + source +
        QLatin1Char(')'));
    questsTopic_->noteReadFailed();
    notifyListeners();
}

void AppController::applyQuest(const QuestSnapshot& snapshot)
{
    const bool save = questsTopic_->applyQuest(snapshot);
    const std::optional<QuestCampaign>& campaign = snapshot.campaign;
    const bool tab = questsTopic_->questTab();
    const std::optional<QuestParticipation>& after = snapshot.participation;
    log(QStringLiteral("quest state=") + (after ? after->stateWord : QStringLiteral("-")) +
        QStringLiteral(" attempt=") + QString::number(after ? after->attempt : 0) + QStringLiteral(" rev=") +
        QString::number(campaign ? campaign->rev : 0) + QStringLiteral(" tab=") +
        (tab ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" status=") +
        (campaign ? questStatusName(campaign->status) : QStringLiteral("none")));
    if (save)
        startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    notifyListeners();
}

void AppController::onQuestRevChanged(const HeartbeatSubRevChange& change)
{
    // The first revision of a run only tells where the count stands.
    if (!change.oldRev || *change.oldRev == change.newRev)
        return;
    startDetachedTask(refreshQuest(QStringLiteral("пульс"), true), QStringLiteral("quest refresh"));
}

bool AppController::questBadge() const
{
    return questsTopic_->badge();
}

void AppController::noteQuestScreenOpened()
{
    const std::optional<QuestSnapshot>& quest = questsTopic_->quest();
    const std::optional<QuestCampaign> campaign = quest ? quest->campaign : std::nullopt;
    if (campaign)
        noteUiScreen(QStringLiteral("quest"),
                     Json{{"questId", campaign->id.toStdString()}, {"rev", campaign->rev}});
    if (const QuestsTopic::BadgeSeen seen = questsTopic_->noteBadgeSeen(); seen.wasLit) {
        if (seen.revSeen)
            startDetachedTask(saveSettings(), QStringLiteral("settings save"));
        QPointer<AppController> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->notifyListeners();
            },
            Qt::QueuedConnection);
    }
    startDetachedTask(refreshQuest(QStringLiteral("вкладка")), QStringLiteral("quest refresh"));
}

void AppController::noteQuestClick(const QString& button, std::optional<int> index, std::optional<QString> result)
{
    const int count = questsTopic_->noteClick(button);
    const std::optional<QuestSnapshot>& quest = questsTopic_->quest();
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
    noteUiClick(button, QStringLiteral("quest"), data);
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
}

void AppController::noteQuestStyleIssue(const QString& part)
{
    log(QStringLiteral("quest style=low_contrast part=") + part);
}

QCoro::Task<QuestActionResult> AppController::startQuest()
{
    noteQuestClick(QStringLiteral("quest_start"));
    QCoro::Task<QuestActionResult> running = runQuestAction(QStringLiteral("quest_start"), false, {});
    co_return co_await std::move(running);
}

QCoro::Task<QuestActionResult> AppController::submitQuest(QuestTextMap answers)
{
    noteQuestClick(QStringLiteral("quest_submit"));
    QCoro::Task<QuestActionResult> running = runQuestAction(QStringLiteral("quest_submit"), true, std::move(answers));
    co_return co_await std::move(running);
}

QCoro::Task<QuestActionResult> AppController::runQuestAction(QString name, bool submit, QuestTextMap answers)
{
    const std::optional<QString> token = clientToken();
    if (!token) {
        log(name + QStringLiteral(" skipped: нет сессии"));
        co_return QuestActionResult::notAvailable();
    }
    const std::optional<QuestSnapshot>& quest = questsTopic_->quest();
    if (!quest || !quest->campaign) {
        log(name + QStringLiteral(" skipped: нет акции"));
        co_return QuestActionResult::notAvailable();
    }
    QPointer<AppController> self(this);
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
        questsTopic_->noteRead(nowUtc());
        applyQuest(*snapshot);
        questsTopic_->dropPendingBadge();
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

QCoro::Task<std::optional<QString>> AppController::openQuestUrl(QString url)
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
    QPointer<AppController> self(this);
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

bool AppController::friendsQuestOpen() const
{
    const std::optional<QuestSnapshot>& quest = questsTopic_->quest();
    return quest && quest->campaign && quest->campaign->id == kFriendsQuest;
}

std::optional<QString> AppController::friendsTabTitle() const
{
    if (!questsTopic_->questTab() || !friendsQuestOpen())
        return std::nullopt;
    return questsTopic_->questTabTitle().value_or(strings().get(QStringLiteral("quest_title")));
}

// ---- referrals ----------------------------------------------------------------------------

QCoro::Task<> AppController::refreshReferral(QString source, bool force)
{
    if (questsTopic_->referralLoading())
        co_return;
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken) {
        if (questsTopic_->referral() || questsTopic_->referralFailed()) {
            forgetReferral();
            notifyListeners();
        }
        co_return;
    }
    if (!force && readIsRecent(questsTopic_->referralFetchedAt(), nowUtc()))
        co_return;
    QPointer<AppController> self(this);
    questsTopic_->setReferralLoading(true);
    notifyListeners();
    std::shared_ptr<ReferralApiClient> api = referralApi();

    QCoro::Task<ReferralState> fetching = api->fetch(*context.clientToken);
    QCoro::Task<TokenRead<ReferralState>> reading = readWithToken(std::move(fetching));
    TokenRead<ReferralState> read = co_await std::move(reading);
    const std::optional<ReferralState>& state = read.value;
    const bool tokenRefused = read.tokenRefused;
    const std::exception_ptr failure = read.failure;
    if (!self)
        co_return;
    questsTopic_->setReferralLoading(false);
    if (!sessionContextIsCurrent(context)) {
        notifyListeners();
        co_return;
    }
    if (state) {
        questsTopic_->noteReferral(*state, nowUtc());
        const std::function number = [](const std::optional<int>& n) { return n ? QString::number(*n) : QStringLiteral("-"); };
        log(QStringLiteral("referral ok invited=") + number(state->invited) + QStringLiteral(" earned=") +
            number(state->daysEarned) + QStringLiteral(" canBind=") +
            (state->canBind ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (tokenRefused) {
        questsTopic_->noteReferralFailed(true);
        log(QStringLiteral("referral fail 401 src=") + source);
    } else {
        questsTopic_->noteReferralFailed(false);
        QString code = errorTypeName(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const ReferralApiError& e) {
            code = e.code();
        } catch (...) {
        }
        log(QStringLiteral("referral fail ") + code + QStringLiteral(" src=") + source);
    }
    notifyListeners();
}

void AppController::forgetReferral()
{
    questsTopic_->forgetReferral();
    accountTopic_->setPendingInvite(std::nullopt);
}

QCoro::Task<ReferralClaimResult> AppController::claimReferralCode(QString code)
{
    const SessionOperationContext context = captureSessionOperation();
    if (!context.clientToken) {
        log(QStringLiteral("referral_claim unavailable (нет сессии) src=tab"));
        co_return ReferralClaimResult::notAvailable();
    }
    QCoro::Task<ReferralClaimResult> claiming =
        claimReferral(*context.clientToken, context, std::move(code), QStringLiteral("tab"));
    co_return co_await std::move(claiming);
}

QCoro::Task<std::optional<ReferralClaimResult>> AppController::claimPendingInvite()
{
    const std::optional<PendingInvite> invite = accountTopic_->takePendingInvite();
    if (!invite)
        co_return std::nullopt;
    if (!clientToken() || !sessionContextIsCurrent(invite->context)) {
        log(QStringLiteral("referral_claim skipped: сессия сменилась src=register"));
        co_return std::nullopt;
    }
    QCoro::Task<ReferralClaimResult> claiming =
        claimReferral(*clientToken(), invite->context, invite->code, QStringLiteral("register"));
    const ReferralClaimResult result = co_await std::move(claiming);
    co_return result;
}

QCoro::Task<ReferralClaimResult> AppController::claimReferral(QString token, SessionOperationContext context,
                                                              QString code, QString source)
{
    QPointer<AppController> self(this);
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
    if (sessionContextIsCurrent(context) && ((!result.unavailable && !result.error) || bound))
        startDetachedTask(refreshReferral(QStringLiteral("привязка"), true), QStringLiteral("referral refresh"));
    co_return result;
}

void AppController::noteReferralShared()
{
    const std::optional<QuestSnapshot>& quest = questsTopic_->quest();
    if (questsTopic_->referralAutoStarted() || !clientToken() || !friendsQuestOpen() || !quest ||
        !quest->participation || quest->participation->state != QuestState::available)
        return;
    questsTopic_->noteReferralAutoStarted();
    startDetachedTask(ignoreResult(runQuestAction(QStringLiteral("quest_start_auto"), false, {})),
                      QStringLiteral("quest start"));
}

QCoro::Task<bool> AppController::copyToClipboard(QString text, QString what)
{
    QPointer<AppController> self(this);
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

QCoro::Task<std::optional<PollStatus>> AppController::fetchPoll()
{
    const std::optional<QString> token = clientToken();
    if (!token)
        co_return std::nullopt;
    QPointer<AppController> self(this);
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

QCoro::Task<> AppController::answerPoll(QString answer)
{
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> storage = storage_;
    const QString key = SessionKeys::pollPending;
    // Kept until the server took it, so a failed send goes again at the next start.
    try {
        QCoro::Task<bool> keeping =
            enqueueSessionStorage([storage, key, answer] { return writeKey(storage, key, answer); });
        co_await std::move(keeping);
    } catch (...) {
    }
    if (!self)
        co_return;
    const std::optional<QString> token = clientToken();
    if (!token)
        co_return;
    const QString os = lifecycle().osHeader().isEmpty() ? QStringLiteral("macOS")
                                                     : QStringLiteral("macOS ") + lifecycle().osHeader();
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
        QCoro::Task<bool> clearing = enqueueSessionStorage([storage, key] { return removeKey(storage, key); });
        co_await std::move(clearing);
    } catch (...) {
    }
}

void AppController::flushPendingPollAnswer()
{
    if (!clientToken())
        return;
    startDetachedTask(sendPendingPollAnswer(), QStringLiteral("poll answer"));
}

QCoro::Task<> AppController::sendPendingPollAnswer()
{
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> storage = storage_;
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
