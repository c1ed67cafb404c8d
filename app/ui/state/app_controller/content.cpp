// The controller's side of the server content documents: the request
// environment of every fetch, the refetch a new heartbeat revision asks for,
// the guarded opener of content links, dismissal and the click log.
#include "ui/state/app_controller/notices_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"

#include "core/content_links.h"
#include "core/heartbeat.h"
#include "tarnwick/build_settings.h"
#include "ui/content/content_model.h"
#include "ui/content/content_store.h"

#include <QPointer>
#include <QUrl>

inline namespace app_controller_content {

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

}  // namespace app_controller_content

Json NoticesTopic::contentEnv() const
{
    Json env = Json::object();
    env["lang"] = prefs_.language() == AppLanguage::en ? "en" : "ru";
    env["ver"] = build_settings::kAppVersion;
    env["sub"] = accountStatusWord(account_.account()).toStdString();
    const std::optional<QString> token = account_.session().clientToken;
    env["token"] = token ? Json(token->toStdString()) : Json(nullptr);
    const std::optional<QString> deviceId = account_.deviceId();
    env["hwid"] = deviceId ? Json(deviceId->toStdString()) : Json(nullptr);
    return env;
}

void NoticesTopic::onContentRevChanged(const HeartbeatSubRevChange& change)
{
    const qint64 held = host_.content().bundle().rev;
    // The first revision of the run that matches the cached documents needs no fetch.
    if (!change.oldRev && change.newRev == held)
        return;
    const QString previous = change.oldRev ? QString::number(*change.oldRev) : QStringLiteral("—");
    log(QStringLiteral("content: contentRev ") + previous + QStringLiteral(" → ") + QString::number(change.newRev) +
        QStringLiteral(" (кэш rev=") + QString::number(held) + QStringLiteral(") — перечитываю мимо TTL"));
    startDetachedTask(host_.content().refresh(), QStringLiteral("content refresh"));
}

QCoro::Task<bool> NoticesTopic::openContentUrl(QString url)
{
    const QString host = linkHost(url);
    if (!isAllowedContentUrl(url)) {
        log(QStringLiteral("content link blocked: ") + host);
        co_return false;
    }
    QPointer<NoticesTopic> self(this);
    bool opened = false;
    try {
        opened = co_await ports_.openUrlPort(url);
    } catch (...) {
        opened = false;
    }
    if (!self)
        co_return opened;
    log((opened ? QStringLiteral("content link launched: ") : QStringLiteral("content link launch failed: ")) + host);
    if (!opened)
        shell_.tellNotOpened(NotOpened{NotOpened::What::link, url});
    co_return opened;
}

void NoticesTopic::openSiteDirect()
{
    const std::optional<QString> url = siteDirectUrl();
    if (!url)
        return;
    noteServerDocAction(QStringLiteral("site"), ContentAction::openUrl);
    startDetachedTask(ignoreResult(openContentUrl(*url)), QStringLiteral("content link"));
}

void NoticesTopic::onContentChanged()
{
    emit contentDocsChanged();
    // A tab a broadcast's button opens may have come or gone with them.
    emit homeBroadcastChanged();
    emit noticesChanged();
}

void NoticesTopic::dismissContent(const ContentDoc& doc)
{
    if (!dismissContent(doc.stateKey()))
        return;
    settings_.persistSettings();
    emit contentDocsChanged();
    emit noticesChanged();
}

// ---- documents of the slots ----------------------------------------------------------------

std::optional<ContentDoc> NoticesTopic::serverDoc(const QString& slot) const
{
    return host_.content().doc(slot);
}

std::optional<ContentDoc> NoticesTopic::tgDoc() const
{
    return serverDoc(QStringLiteral("tg"));
}

std::optional<ContentDoc> NoticesTopic::siteDoc() const
{
    return serverDoc(QStringLiteral("site"));
}

std::optional<ContentDoc> NoticesTopic::device2Doc() const
{
    return serverDoc(QStringLiteral("device2"));
}

bool NoticesTopic::tgTabVisible() const
{
    return tgDoc().has_value();
}

bool NoticesTopic::siteVisible() const
{
    return siteDoc().has_value();
}

bool NoticesTopic::device2Visible() const
{
    return device2Doc().has_value();
}

std::optional<QString> NoticesTopic::tgTabTitle() const
{
    const std::optional<ContentDoc> doc = tgDoc();
    return doc ? doc->title : std::nullopt;
}

std::optional<QString> NoticesTopic::siteTitle() const
{
    const std::optional<ContentDoc> doc = siteDoc();
    return doc ? doc->title : std::nullopt;
}

std::optional<QString> NoticesTopic::siteDirectUrl() const
{
    const std::optional<ContentDoc> doc = siteDoc();
    return doc ? doc->directUrl() : std::nullopt;
}

std::optional<ContentDoc> NoticesTopic::paywallDoc() const
{
    std::optional<ContentDoc> doc = serverDoc(QStringLiteral("paywall"));
    if (!doc || doc->blocks.isEmpty())
        return std::nullopt;
    return doc;
}

// ---- screen and button names -----------------------------------------------------------------

inline namespace app_controller_content {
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
}  // namespace app_controller_content

void NoticesTopic::noteServerDocAction(const QString& slot, ContentAction action)
{
    host_.noteUiClick(UiSlugs::serverDocButton(slot, action), UiSlugs::serverDocScreen(slot), Json::object());
}

void NoticesTopic::noteServerDocOpened(const QString& slot)
{
    host_.content().onSlotOpened();
    host_.noteUiScreen(UiSlugs::serverDocScreen(slot), Json::object());
}

void NoticesTopic::noteTgScreenOpened()
{
    host_.content().onSlotOpened();
    host_.noteUiScreen(QStringLiteral("tg"), Json::object());
}

void NoticesTopic::logContentClick(const QString& slot, const QString& blockId)
{
    log(QStringLiteral("content click: slot=") + slot + QStringLiteral(" block=") + blockId);
}
