// The controller's functions of the update orchestration.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

struct HeartbeatUpdateFlag;

class UpdatesFacade : public FacadeBase<UpdatesFacade> {
public:
    const std::optional<QString>& updateNotice() const;
    QCoro::Task<> checkUpdatesNow(QString source);
    bool hasUpdateNotice() const;
    void onPulseUpdateFlag(const HeartbeatUpdateFlag& flag);
    bool shouldAutoOfferUpdate() const;
    void updateDialogAccepted();
    void updateDialogDismissed();

protected:
    UpdatesFacade() = default;
    ~UpdatesFacade() = default;
    UpdatesFacade(const UpdatesFacade&) = delete;
    UpdatesFacade& operator=(const UpdatesFacade&) = delete;
};
