// The controller functions of the server's content documents: each forwards
// to the notices topic, which keeps their dismissal with the bell list's marks.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/notices_topic.h"

QCoro::Task<bool> ContentFacade::openContentUrl(QString url)
{
    return self().noticesTopic_->openContentUrl(std::move(url));
}

void ContentFacade::openSiteDirect()
{
    self().noticesTopic_->openSiteDirect();
}

void ContentFacade::dismissContent(const ContentDoc& doc)
{
    self().noticesTopic_->dismissContent(doc);
}

std::optional<ContentDoc> ContentFacade::serverDoc(const QString& slot) const
{
    return self().noticesTopic_->serverDoc(slot);
}

std::optional<ContentDoc> ContentFacade::tgDoc() const
{
    return self().noticesTopic_->tgDoc();
}

std::optional<ContentDoc> ContentFacade::siteDoc() const
{
    return self().noticesTopic_->siteDoc();
}

std::optional<ContentDoc> ContentFacade::device2Doc() const
{
    return self().noticesTopic_->device2Doc();
}

bool ContentFacade::tgTabVisible() const
{
    return self().noticesTopic_->tgTabVisible();
}

bool ContentFacade::siteVisible() const
{
    return self().noticesTopic_->siteVisible();
}

bool ContentFacade::device2Visible() const
{
    return self().noticesTopic_->device2Visible();
}

std::optional<QString> ContentFacade::tgTabTitle() const
{
    return self().noticesTopic_->tgTabTitle();
}

std::optional<QString> ContentFacade::siteTitle() const
{
    return self().noticesTopic_->siteTitle();
}

std::optional<QString> ContentFacade::siteDirectUrl() const
{
    return self().noticesTopic_->siteDirectUrl();
}

std::optional<ContentDoc> ContentFacade::paywallDoc() const
{
    return self().noticesTopic_->paywallDoc();
}

void ContentFacade::noteServerDocAction(const QString& slot, ContentAction action)
{
    self().noticesTopic_->noteServerDocAction(slot, action);
}

void ContentFacade::noteServerDocOpened(const QString& slot)
{
    self().noticesTopic_->noteServerDocOpened(slot);
}

void ContentFacade::noteTgScreenOpened()
{
    self().noticesTopic_->noteTgScreenOpened();
}

void ContentFacade::logContentClick(const QString& slot, const QString& blockId)
{
    self().noticesTopic_->logContentClick(slot, blockId);
}
