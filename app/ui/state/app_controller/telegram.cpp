// The Telegram proxy: the local SOCKS proxy, its set-up button, the
// remembered port, the watch while connected and the restore window.
#include "ui/state/app_controller.h"

QCoro::Task<TelegramProxyAddOutcome> AppController::addTelegramProxy()
{
    co_return TelegramProxyAddOutcome{};
}

int AppController::telegramSocksPort() const
{
    return 0;
}

bool AppController::telegramProxyNoticeVisible() const
{
    return false;
}

QCoro::Task<int> AppController::ensureTelegramSocks(QString, std::optional<int>)
{
    co_return 0;
}

QCoro::Task<int> AppController::startTelegramSocks(std::optional<int>, QString)
{
    co_return 0;
}

void AppController::rememberTelegramProxy(int) {}

void AppController::setTgProxyConnecting(bool) {}

QCoro::Task<bool> AppController::connectForTelegramProxy()
{
    co_return false;
}

QCoro::Task<> AppController::startRememberedTelegramSocks()
{
    co_return;
}

QCoro::Task<> AppController::armTelegramRestoreWindow()
{
    co_return;
}

void AppController::armTelegramWatch()
{
    hub_.laterTopicCalls << QStringLiteral("armTelegramWatch");
}

void AppController::stopTelegramWatch()
{
    hub_.laterTopicCalls << QStringLiteral("stopTelegramWatch");
}

void AppController::resetTelegramSessions(const QString& reason)
{
    hub_.laterTopicCalls << QStringLiteral("resetTelegramSessions ") + reason;
}

void AppController::telegramTick() {}

QCoro::Task<> AppController::runTelegramCheck()
{
    co_return;
}

void AppController::reportTelegramProxy(const TelegramProxySnapshot&, bool) {}

void AppController::showTelegramFixedNotice() {}

void AppController::maybeRestoreTelegramSocks(const QList<TelegramConnection>&) {}

QCoro::Task<> AppController::runTelegramRestoreCheck()
{
    co_return;
}

void AppController::scheduleTelegramRestoreTick() {}

void AppController::noteTelegramSnapshotIssue(const QString&) {}

bool AppController::telegramRestoreSettled() const
{
    return false;
}
