#include "ui/screens/content_tabs.h"

#include "ui/content/content_model.h"
#include "ui/state/app_controller/signals_facade.h"

bool openContentTab(ContentAction action, SignalsFacade& tabs)
{
    switch (action) {
    case ContentAction::openPlans:
        tabs.requestPlansTab();
        return true;
    case ContentAction::openPhone:
        tabs.requestMobileTab();
        return true;
    case ContentAction::openSupport:
        tabs.requestSupportTab();
        return true;
    default:
        return false;
    }
}
