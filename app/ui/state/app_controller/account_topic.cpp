// The account topic's own plumbing: its construction and the background
// steps it starts.
#include "ui/state/app_controller/account_topic.h"

#include "core/billing_api.h"
#include "core/shared_task.h"
#include "ui/state/plans.h"

AccountTopic::AccountTopic(Host host, const AppControllerPorts& ports, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports)
{
}

AccountTopic::~AccountTopic() = default;

void AccountTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

bool AccountTopic::sessionIs(const SessionOperationContext& context) const
{
    const SessionOperationContext session = host_.session();
    return session.sessionEpoch == context.sessionEpoch && session.clientToken == context.clientToken;
}
