#include "runtime/app_lifecycle.h"

#include <algorithm>

namespace {
RuntimeAppDelegate* currentDelegate = nullptr;
}  // namespace

ApplicationLifecycleDelegate::~ApplicationLifecycleDelegate()
{
    // A plugin that goes first must not leave a dangling entry behind.
    if (currentDelegate)
        currentDelegate->removeApplicationLifecycleDelegate(this);
}

RuntimeAppDelegate::RuntimeAppDelegate(QObject* parent) : QObject(parent)
{
    currentDelegate = this;
}

RuntimeAppDelegate::~RuntimeAppDelegate()
{
    if (currentDelegate == this)
        currentDelegate = nullptr;
}

RuntimeAppDelegate* RuntimeAppDelegate::current()
{
    return currentDelegate;
}

void RuntimeAppDelegate::addApplicationLifecycleDelegate(ApplicationLifecycleDelegate* delegate)
{
    if (delegate && std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end())
        delegates_.push_back(delegate);
}

void RuntimeAppDelegate::removeApplicationLifecycleDelegate(ApplicationLifecycleDelegate* delegate)
{
    std::erase(delegates_, delegate);
}

bool RuntimeAppDelegate::openUrls(const QList<QUrl>& urls)
{
    // Copy: a delegate may register or leave while it handles the event.
    const auto delegates = delegates_;
    for (ApplicationLifecycleDelegate* d : delegates) {
        if (std::find(delegates_.begin(), delegates_.end(), d) == delegates_.end())
            continue;
        if (d->handleOpen(urls))
            return true;
    }
    return false;
}
