// The sidebar's promotional tiles ("slides") as the backend's promo feed
// describes them.
#pragma once

#include <QString>

// One tile of the promo feed: its id and version.
struct SidebarPromoSlide {
    QString id;
    int ver = 0;
};
