// The controller's functions of the server's content documents.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

struct ContentDoc;
enum class ContentAction;

class ContentFacade : public FacadeBase<ContentFacade> {
public:
    QCoro::Task<bool> openContentUrl(QString url);
    void dismissContent(const ContentDoc& doc);
    void logContentClick(const QString& slot, const QString& blockId);
    std::optional<QString> siteDirectUrl() const;
    void openSiteDirect();
    std::optional<QString> tgTabTitle() const;
    std::optional<QString> siteTitle() const;
    std::optional<ContentDoc> serverDoc(const QString& slot) const;
    std::optional<ContentDoc> tgDoc() const;
    std::optional<ContentDoc> siteDoc() const;
    std::optional<ContentDoc> device2Doc() const;
    bool tgTabVisible() const;
    bool siteVisible() const;
    bool device2Visible() const;

    // The "paywall" document when it has at least one block.
    std::optional<ContentDoc> paywallDoc() const;
    void noteServerDocAction(const QString& slot, ContentAction action);
    void noteServerDocOpened(const QString& slot);
    void noteTgScreenOpened();

protected:
    ContentFacade() = default;
    ~ContentFacade() = default;
    ContentFacade(const ContentFacade&) = delete;
    ContentFacade& operator=(const ContentFacade&) = delete;
};
