#include "session_seed.h"

#include "core/iso_time.h"
#include "core/json_read.h"
#include "ui/state/app_controller/account_session_state.h"

namespace {

const QString kMePath = QStringLiteral("/app/v1/me");

}  // namespace

QString meBodyOf(const AccountInfo& account, const std::optional<QString>& subUrl)
{
    Json me = Json::object();
    me["accountId"] = account.accountId.toStdString();
    me["status"] = accountStatusName(account.status).toStdString();
    me["daysLeft"] = account.daysLeft;
    const auto text = [&me](const char* key, const std::optional<QString>& value) {
        if (value)
            me[key] = value->toStdString();
    };
    const auto date = [&me](const char* key, const std::optional<QDateTime>& value) {
        if (value)
            me[key] = isoUtcText(*value).toStdString();
    };
    date("expireAt", account.expiry);
    text("subUrl", subUrl);
    if (account.deviceLimit)
        me["deviceLimit"] = *account.deviceLimit;
    if (account.devicesUsed)
        me["devicesUsed"] = *account.devicesUsed;
    if (account.autoRenew)
        me["autoRenew"] = *account.autoRenew;
    text("planTitle", account.planTitle);
    text("planCode", account.planCode);
    text("supportCode", account.serverSupportCode);
    if (account.trafficUsedBytes)
        me["trafficUsedBytes"] = *account.trafficUsedBytes;
    if (account.trafficLimitGb)
        me["trafficLimitGb"] = *account.trafficLimitGb;
    date("trafficResetAt", account.trafficResetAt);
    return QString::fromStdString(me.dump());
}

void answerMe(ControllerHarness& h, const AccountInfo& account, const std::optional<QString>& subUrl)
{
    const QString body = meBodyOf(account, subUrl);
    h.api[kMePath] = [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
}

void restoreSeededSession(ControllerHarness& h, const SeededSession& seed)
{
    QMap<QString, QString>& items = h.storage->items;
    items.insert(SessionKeys::clientToken, seed.token);
    if (seed.subUrl)
        items.insert(SessionKeys::subUrl, *seed.subUrl);
    if (seed.email) {
        items.insert(SessionKeys::accountEmail, *seed.email);
        items.insert(SessionKeys::accountEmailVerified, seed.emailVerified ? QStringLiteral("1") : QStringLiteral("0"));
    }
    items.insert(seed.stored);
    if (seed.me) {
        const QString body = *seed.me;
        h.api[kMePath] = [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
    } else if (seed.account) {
        answerMe(h, *seed.account, seed.subUrl);
    }
    h.run(h.restoreSession());
}

void restoreSessionWithoutAccount(ControllerHarness& h, const QString& token, const std::optional<QString>& subUrl)
{
    if (!subUrl)
        h.storage->items.remove(SessionKeys::subUrl);
    whileMeAnswers(h, HttpResult{400, QStringLiteral(R"({"code": "bad"})"), {}},
                   [&] { restoreSeededSession(h, {.token = token, .subUrl = subUrl}); });
}

void whileMeAnswers(ControllerHarness& h, const HttpResult& answer, const std::function<void()>& step)
{
    const auto before = h.api.find(kMePath) == h.api.end() ? std::nullopt : std::optional(h.api.value(kMePath));
    h.api[kMePath] = [answer] { return AppControllerPorts::answer(answer); };
    step();
    if (before)
        h.api[kMePath] = *before;
    else
        h.api.remove(kMePath);
}

void restoreSignedIn(ControllerHarness& h, const AccountInfo& account)
{
    SeededSession seed;
    seed.account = account;
    restoreSeededSession(h, seed);
}

void restoreSignedIn(ControllerHarness& h, const QString& token, const QString& me,
                     const QMap<QString, QString>& stored)
{
    restoreSeededSession(h, {.token = token, .me = me, .stored = stored});
}

void rereadAccount(ControllerHarness& h, const AccountInfo& account)
{
    if (!h.accountTopic().session().clientToken) {
        restoreSignedIn(h, account);
        return;
    }
    answerMe(h, account, h.accountTopic().session().subscriptionUrl);
    h.run(h->refreshAccount());
}

QString sessionAnswerOf(const QString& token, const QString& accountId, const std::optional<QString>& subUrl,
                        AccountStatus status)
{
    Json answer = Json::object();
    answer["clientToken"] = token.toStdString();
    answer["accountId"] = accountId.toStdString();
    answer["status"] = accountStatusName(status).toStdString();
    answer["daysLeft"] = 7;
    if (subUrl)
        answer["subUrl"] = subUrl->toStdString();
    answer["trial"] = Json{{"granted", true}};
    return QString::fromStdString(answer.dump());
}

void answerNewSession(ControllerHarness& h, const QString& token, const QString& accountId,
                      const std::optional<QString>& subUrl, AccountStatus status)
{
    const QString body = sessionAnswerOf(token, accountId, subUrl, status);
    const auto answer = [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
    h.api[QStringLiteral("/app/v1/login")] = answer;
    h.api[QStringLiteral("/app/v1/trial")] = answer;
}

QCoro::Task<bool> signInWithEmail(ControllerHarness& h, const QString& email)
{
    return h->loginWithEmail(email, QStringLiteral("pw"));
}
