// The promo slot's door to the promo center. The slot's side sees the
// controller's records and the center's side the offer records, so the two
// meet only through these plain calls.
#pragma once

#include "ui/promo/promo_host.h"
#include "ui/promo/sidebar_promo.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class SidebarPromoCenter;

struct PromoSystemOfferFacts {
    PromoSystemOfferKind kind = PromoSystemOfferKind::any;
    std::optional<int> discountPercent;
};

class AppController;

// The center every promo view of `controller` shares.
SidebarPromoCenter& promoCenterInstance(AppController& controller);
QDateTime promoCenterNow(const SidebarPromoCenter& center);
QList<SidebarPromoSlide> promoCenterSlides(const SidebarPromoCenter& center, const PromoHost& host,
                                           const QDateTime& now);
std::optional<QByteArray> promoCenterImage(SidebarPromoCenter& center, const SidebarPromoSlide& slide);
std::optional<PromoSystemOfferFacts> promoCenterSystemOffer(const SidebarPromoCenter& center, const PromoHost& host,
                                                            const QDateTime& now);
int promoCenterAutoplayS(const SidebarPromoCenter& center);
bool promoCenterEventsEnabled(const SidebarPromoCenter& center);
void connectPromoCenter(SidebarPromoCenter& center, QObject* context, std::function<void()> onChange);
void attachPromoCenter(SidebarPromoCenter& center, std::shared_ptr<PromoHost> host);
void detachPromoCenter(SidebarPromoCenter& center, const std::shared_ptr<PromoHost>& host);
void promoCenterNoteShown(SidebarPromoCenter& center, const SidebarPromoSlide& slide, bool autoShown, int pos);
void promoCenterNoteClick(SidebarPromoCenter& center, const SidebarPromoSlide& slide);
void promoCenterHide(SidebarPromoCenter& center, const SidebarPromoSlide& slide, bool forGood);
QString promoCenterKeyOf(const SidebarPromoSlide& slide);
void promoCenterNoteButton(SidebarPromoCenter& center, const SidebarPromoSlide& slide, int index);
void promoCenterNoteLink(SidebarPromoCenter& center, const SidebarPromoSlide& slide, int n);
bool promoCenterScreenAvailable(const PromoHost& host, PromoScreen screen);
