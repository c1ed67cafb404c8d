// The controller's side of the server content documents: the request
// environment of every fetch, the refetch a new heartbeat revision asks for,
// the guarded opener of content links, dismissal and the click log.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"

#include "tarnwick/build_settings.h"
#include "ui/content/content_model.h"

#include <QUrl>

namespace {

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
    env["lang"] = prefs().language() == AppLanguage::en ? "en" : "ru";
    env["ver"] = build_settings::kAppVersion;
    env["sub"] = accountStatusWord(account()).toStdString();
    env["token"] = clientToken() ? Json(clientToken()->toStdString()) : Json(nullptr);
    const std::optional<QString>& deviceId = accountTopic_->deviceId();
    env["hwid"] = deviceId ? Json(deviceId->toStdString()) : Json(nullptr);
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
    noteServerDocAction(QStringLiteral("site"), ContentAction::openUrl);
    startDetachedTask(ignoreResult(openContentUrl(*url)), QStringLiteral("content link"));
}

void AppController::dismissContent(const ContentDoc& doc)
{
    if (!noticesTopic_->dismissContent(doc.stateKey()))
        return;
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    notifyListeners();
}

// ---- documents of the slots ----------------------------------------------------------------

std::optional<ContentDoc> AppController::serverDoc(const QString& slot) const
{
    return content_->doc(slot);
}

std::optional<ContentDoc> AppController::tgDoc() const
{
    return serverDoc(QStringLiteral("tg"));
}

std::optional<ContentDoc> AppController::siteDoc() const
{
    return serverDoc(QStringLiteral("site"));
}

std::optional<ContentDoc> AppController::device2Doc() const
{
    return serverDoc(QStringLiteral("device2"));
}

bool AppController::tgTabVisible() const
{
    return tgDoc().has_value();
}

bool AppController::siteVisible() const
{
    return siteDoc().has_value();
}

bool AppController::device2Visible() const
{
    return device2Doc().has_value();
}

std::optional<QString> AppController::tgTabTitle() const
{
    const std::optional<ContentDoc> doc = tgDoc();
    return doc ? doc->title : std::nullopt;
}

std::optional<QString> AppController::siteTitle() const
{
    const std::optional<ContentDoc> doc = siteDoc();
    return doc ? doc->title : std::nullopt;
}

std::optional<QString> AppController::siteDirectUrl() const
{
    const std::optional<ContentDoc> doc = siteDoc();
    return doc ? doc->directUrl() : std::nullopt;
}

std::optional<ContentDoc> AppController::paywallDoc() const
{
    std::optional<ContentDoc> doc = serverDoc(QStringLiteral("paywall"));
    if (!doc || doc->blocks.isEmpty())
        return std::nullopt;
    return doc;
}

// ---- screen and button names -----------------------------------------------------------------

namespace {
namespace UiSlugs {

QString serverDocScreen(const QString& slot)
{
    return QStringLiteral("screen_") + slot;
}

QString serverDocButton(const QString& slot, ContentAction action)
{
    return slot + QLatin1Char('_') + contentActionWire(action);
}

}  // namespace UiSlugs
}  // namespace

void AppController::noteServerDocAction(const QString& slot, ContentAction action)
{
    noteUiClick(UiSlugs::serverDocButton(slot, action), UiSlugs::serverDocScreen(slot));
}

void AppController::noteServerDocOpened(const QString& slot)
{
    content_->onSlotOpened();
    noteUiScreen(UiSlugs::serverDocScreen(slot));
}

void AppController::noteTgScreenOpened()
{
    content_->onSlotOpened();
    noteUiScreen(QStringLiteral("tg"));
}

void AppController::logContentClick(const QString& slot, const QString& blockId)
{
    log(QStringLiteral("content click: slot=") + slot + QStringLiteral(" block=") + blockId);
}
