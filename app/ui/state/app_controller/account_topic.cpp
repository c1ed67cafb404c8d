// The account topic's own plumbing: its construction and the background
// steps it starts.
#include "ui/state/app_controller/account_topic.h"

#include "core/shared_task.h"

AccountTopic::AccountTopic(Host host, const AppControllerPorts& ports, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports)
{
}

AccountTopic::~AccountTopic() = default;

void AccountTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

bool AccountTopic::sessionIs(int epoch, const QString& token) const
{
    const SessionOperationContext session = host_.session();
    return session.sessionEpoch == epoch && session.clientToken == token;
}
