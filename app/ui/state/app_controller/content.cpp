// The controller's side of the server content documents: the request
// environment of every fetch, the refetch a new heartbeat revision asks for,
// the guarded opener of content links, dismissal and the click log.
#include "ui/state/app_controller.h"

#include "tarnwick/build_settings.h"
#include "ui/content/content_model.h"

#include <QUrl>

namespace {

constexpr int kDismissedLimit = 40;

QString accountStatusWord(const std::optional<AccountInfo>& account)
{
    return account ? accountStatusName(account->status) : QStringLiteral("none");
}

// The host a log line names a link by; "?" when the text is no URL with a host.
QString linkHost(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QStringLiteral("?");
    return parsed.host();
}

QCoro::Task<> ignoreResult(QCoro::Task<bool> task)
{
    co_await std::move(task);
}

}  // namespace

Json AppController::contentEnv() const
{
    Json env = Json::object();
    env["lang"] = prefs_.language == AppLanguage::en ? "en" : "ru";
    env["ver"] = build_settings::kAppVersion;
    env["sub"] = accountStatusWord(account_.account).toStdString();
    env["token"] = account_.clientToken ? Json(account_.clientToken->toStdString()) : Json(nullptr);
    env["hwid"] = account_.deviceId ? Json(account_.deviceId->toStdString()) : Json(nullptr);
    return env;
}

void AppController::onContentRevChanged(const HeartbeatSubRevChange& change)
{
    const qint64 held = content_->bundle().rev;
    // The first revision of the run that matches the cached documents needs no fetch.
    if (!change.oldRev && change.newRev == held)
        return;
    const QString previous = change.oldRev ? QString::number(*change.oldRev) : QStringLiteral("—");
    log(QStringLiteral("content: contentRev ") + previous + QStringLiteral(" → ") + QString::number(change.newRev) +
        QStringLiteral(" (кэш rev=") + QString::number(held) + QStringLiteral(") — перечитываю мимо TTL"));
    startDetachedTask(content_->refresh(), QStringLiteral("content refresh"));
}

QCoro::Task<bool> AppController::openContentUrl(QString url)
{
    const QString host = linkHost(url);
    if (!isAllowedContentUrl(url)) {
        log(QStringLiteral("content link blocked: ") + host);
        co_return false;
    }
    QPointer<AppController> self(this);
    bool opened = false;
    try {
        opened = co_await ports_.openUrlPort(url);
    } catch (...) {
        opened = false;
    }
    if (!self)
        co_return opened;
    log((opened ? QStringLiteral("content link launched: ") : QStringLiteral("content link launch failed: ")) + host);
    co_return opened;
}

void AppController::openSiteDirect()
{
    const std::optional<QString> url = siteDirectUrl();
    if (!url)
        return;
    noteUiClick(QStringLiteral("site_") + contentActionWire(ContentAction::openUrl),
                QStringLiteral("screen_site"));
    startDetachedTask(ignoreResult(openContentUrl(*url)), QStringLiteral("content link"));
}

void AppController::dismissContent(const ContentDoc& doc)
{
    const QString key = doc.stateKey();
    if (account_.contentDismissed.contains(key))
        return;
    account_.contentDismissed << key;
    while (account_.contentDismissed.size() > kDismissedLimit)
        account_.contentDismissed.removeFirst();
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    notifyListeners();
}

void AppController::logContentClick(const QString& slot, const QString& blockId)
{
    log(QStringLiteral("content click: slot=") + slot + QStringLiteral(" block=") + blockId);
}
