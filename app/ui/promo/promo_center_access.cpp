#include "ui/promo/promo_center_access.h"

#include "ui/promo/promo_center.h"

#include <QHash>
#include <QPair>

SidebarPromoCenter& promoCenterInstance(AppController& controller)
{
    return SidebarPromoCenter::instance(controller);
}

QDateTime promoCenterNow(const SidebarPromoCenter& center)
{
    return center.now();
}

QList<SidebarPromoSlide> promoCenterSlides(const SidebarPromoCenter& center, const PromoHost& host,
                                           const QDateTime& now)
{
    return center.slidesFor(host, now);
}

std::optional<QByteArray> promoCenterImage(SidebarPromoCenter& center, const SidebarPromoSlide& slide)
{
    return center.imageOf(slide);
}

std::optional<PromoSystemOfferFacts> promoCenterSystemOffer(const SidebarPromoCenter& center, const PromoHost& host,
                                                            const QDateTime& now)
{
    const std::optional<PromoSystemOffer> offer = center.systemOfferOf(host, now);
    if (!offer)
        return std::nullopt;
    return PromoSystemOfferFacts{offer->kind, offer->offer.discountPercent()};
}

int promoCenterAutoplayS(const SidebarPromoCenter& center)
{
    return center.autoplayS();
}

bool promoCenterEventsEnabled(const SidebarPromoCenter& center)
{
    return center.eventsEnabled();
}

void connectPromoCenter(SidebarPromoCenter& center, QObject* context, std::function<void()> onChange)
{
    QObject::connect(&center, &SidebarPromoCenter::changed, context, std::move(onChange));
}

namespace {

// Slots attached per center and host: the navigation builds its new slot
// before it drops the old one, and the old one's leaving must not unbind the
// center from the controller the new one still shows.
QHash<QPair<const SidebarPromoCenter*, const PromoHost*>, int>& attachments()
{
    static QHash<QPair<const SidebarPromoCenter*, const PromoHost*>, int> counts;
    return counts;
}

}  // namespace

void attachPromoCenter(SidebarPromoCenter& center, std::shared_ptr<PromoHost> host)
{
    ++attachments()[qMakePair(&center, host.get())];
    center.attach(std::move(host));
}

void detachPromoCenter(SidebarPromoCenter& center, const std::shared_ptr<PromoHost>& host)
{
    const auto key = qMakePair<const SidebarPromoCenter*, const PromoHost*>(&center, host.get());
    int& count = attachments()[key];
    if (--count > 0)
        return;
    attachments().remove(key);
    center.detach(host);
}

void promoCenterNoteShown(SidebarPromoCenter& center, const SidebarPromoSlide& slide, bool autoShown, int pos)
{
    center.noteShown(slide, autoShown, pos);
}

void promoCenterNoteClick(SidebarPromoCenter& center, const SidebarPromoSlide& slide)
{
    center.noteClick(slide);
}

void promoCenterHide(SidebarPromoCenter& center, const SidebarPromoSlide& slide, bool forGood)
{
    center.hide(slide, forGood);
}

QString promoCenterKeyOf(const SidebarPromoSlide& slide)
{
    return SidebarPromoCenter::keyOf(slide);
}

void promoCenterNoteButton(SidebarPromoCenter& center, const SidebarPromoSlide& slide, int index)
{
    center.noteButton(slide, index);
}

void promoCenterNoteLink(SidebarPromoCenter& center, const SidebarPromoSlide& slide, int n)
{
    center.noteLink(slide, n);
}

bool promoCenterScreenAvailable(const PromoHost& host, PromoScreen screen)
{
    return SidebarPromoCenter::screenAvailable(host, screen);
}
