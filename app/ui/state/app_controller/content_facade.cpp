// The controller functions of the server's content documents: each forwards
// to the notices topic, which keeps their dismissal with the bell list's marks.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/notices_topic.h"

QCoro::Task<bool> AppController::openContentUrl(QString url)
{
    return noticesTopic_->openContentUrl(std::move(url));
}

void AppController::openSiteDirect()
{
    noticesTopic_->openSiteDirect();
}

void AppController::dismissContent(const ContentDoc& doc)
{
    noticesTopic_->dismissContent(doc);
}

std::optional<ContentDoc> AppController::serverDoc(const QString& slot) const
{
    return noticesTopic_->serverDoc(slot);
}

std::optional<ContentDoc> AppController::tgDoc() const
{
    return noticesTopic_->tgDoc();
}

std::optional<ContentDoc> AppController::siteDoc() const
{
    return noticesTopic_->siteDoc();
}

std::optional<ContentDoc> AppController::device2Doc() const
{
    return noticesTopic_->device2Doc();
}

bool AppController::tgTabVisible() const
{
    return noticesTopic_->tgTabVisible();
}

bool AppController::siteVisible() const
{
    return noticesTopic_->siteVisible();
}

bool AppController::device2Visible() const
{
    return noticesTopic_->device2Visible();
}

std::optional<QString> AppController::tgTabTitle() const
{
    return noticesTopic_->tgTabTitle();
}

std::optional<QString> AppController::siteTitle() const
{
    return noticesTopic_->siteTitle();
}

std::optional<QString> AppController::siteDirectUrl() const
{
    return noticesTopic_->siteDirectUrl();
}

std::optional<ContentDoc> AppController::paywallDoc() const
{
    return noticesTopic_->paywallDoc();
}

void AppController::noteServerDocAction(const QString& slot, ContentAction action)
{
    noticesTopic_->noteServerDocAction(slot, action);
}

void AppController::noteServerDocOpened(const QString& slot)
{
    noticesTopic_->noteServerDocOpened(slot);
}

void AppController::noteTgScreenOpened()
{
    noticesTopic_->noteTgScreenOpened();
}

void AppController::logContentClick(const QString& slot, const QString& blockId)
{
    noticesTopic_->logContentClick(slot, blockId);
}
