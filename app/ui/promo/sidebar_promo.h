// The sidebar's promotional tiles ("slides") as the backend's promo feed
// describes them, and the feed's parser. The feed comes from outside, so the
// parser never throws: a value of the wrong type counts as absent, a slide or
// block that breaks its rules is dropped without harming its neighbours, and
// only a feed whose top level is broken is refused as a whole. Every record
// here is an immutable value built by the parser.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

// ---- enumerations ------------------------------------------------------------------

enum class PromoKind { card, offer };
enum class PromoTileStyle { surface, gift };
enum class PromoIcon { devices, web, gift, percent, star, bolt, shield, chat, tv, phone, router };
enum class PromoScreen { referral, devices, plans, offer, support, tg };
enum class PromoCalloutTone { info, warn, danger };

// "gift" -> gift; anything else (absent included) -> surface.
PromoTileStyle promoTileStyleFromWire(const Json* value);
// The exact name; anything else -> none.
std::optional<PromoIcon> promoIconFromWire(const Json* value);
// The exact name, and "friends" for referral; anything else -> none.
std::optional<PromoScreen> promoScreenFromWire(const Json* value);
// "warn", "danger"; anything else -> info.
PromoCalloutTone promoCalloutToneFromWire(const Json* value);

QString promoIconName(PromoIcon icon);
QString promoScreenName(PromoScreen screen);

// ---- links and actions ---------------------------------------------------------------

// A screen of the app or an external URL: exactly one of the two is set.
struct PromoLink {
    std::optional<QString> url;
    std::optional<PromoScreen> screen;

    // The host of `url` when it parses; none for a screen link.
    std::optional<QString> host() const;

    // {"type": "url", "url"} or {"type": "screen", "screen"}; none otherwise.
    static std::optional<PromoLink> fromWire(const Json& value);

    bool operator==(const PromoLink&) const = default;
};

struct PromoModal;

// Opens a screen of the app or an external URL.
struct PromoGo {
    PromoLink link;
    bool operator==(const PromoGo&) const = default;
};
// Opens the promo dialog; never found inside a dialog.
struct PromoOpenModal {
    std::shared_ptr<const PromoModal> modal;
    bool operator==(const PromoOpenModal& other) const;
};
// Closes the dialog; found only on dialog buttons.
struct PromoClose {
    bool operator==(const PromoClose&) const = default;
};

using PromoAction = std::variant<PromoGo, PromoOpenModal, PromoClose>;

// ---- rich text and blocks ------------------------------------------------------------

// One run of rich text; `n` (the link's number for events) only with a link.
struct PromoSpan {
    QString text;
    bool bold = false;
    std::optional<PromoLink> link;
    std::optional<int> n;
    bool operator==(const PromoSpan&) const = default;
};
using PromoSpans = QList<PromoSpan>;

struct PromoHeading {
    QString text;
    bool operator==(const PromoHeading&) const = default;
};
struct PromoParagraph {
    PromoSpans spans;
    bool lead = false;
    bool muted = false;
    bool operator==(const PromoParagraph&) const = default;
};
struct PromoCallout {
    PromoSpans spans;
    PromoCalloutTone tone = PromoCalloutTone::info;
    bool operator==(const PromoCallout&) const = default;
};
struct PromoList {
    QList<PromoSpans> items;
    bool numbered = false;
    std::optional<QString> title;
    bool operator==(const PromoList&) const = default;
};
struct PromoLinkRow {
    QString label;
    PromoLink link;   // always a url link
    std::optional<int> n;
    bool operator==(const PromoLinkRow&) const = default;
};
struct PromoDivider {
    bool operator==(const PromoDivider&) const = default;
};

using PromoBlock = std::variant<PromoHeading, PromoParagraph, PromoCallout, PromoList, PromoLinkRow, PromoDivider>;

// ---- the dialog ----------------------------------------------------------------------

struct PromoButton {
    QString label;
    PromoAction action;   // PromoGo or PromoClose
    int index = 0;        // position in the wire array, skipped entries counted
    bool primary = false;
    bool operator==(const PromoButton&) const = default;
};

struct PromoModal {
    std::optional<QString> title;
    QList<PromoBlock> blocks;
    QList<PromoButton> buttons;

    // No title, no blocks and no button that does more than close.
    bool isEmpty() const;
    // The buttons that do more than close, at most the first two.
    QList<PromoButton> actionButtons() const;

    bool operator==(const PromoModal&) const = default;
};

// ---- slides and the feed --------------------------------------------------------------

// One tile of the promo feed.
struct SidebarPromoSlide {
    QString id;
    int ver = 0;
    PromoKind kind = PromoKind::card;
    PromoTileStyle style = PromoTileStyle::surface;
    std::optional<QString> emoji;
    std::optional<PromoIcon> icon;
    std::optional<QString> title;   // never none for a card
    std::optional<QString> text;
    std::optional<QString> badge;   // always none for an offer
    std::optional<QDateTime> endsAt;   // UTC; always none for an offer
    std::optional<QString> offerCampaign;
    std::optional<QString> imageUrl;
    // Set only when the live offer is resolved onto an offer slide.
    std::optional<QString> campaignId;
    PromoAction action = PromoGo{PromoLink{std::nullopt, PromoScreen::offer}};

    // True when the slide has an end and `now` is not before it.
    bool endedAt(const QDateTime& now) const;
    // A copy with `title` and `campaignId` taken from the arguments, and
    // `text`, `badge` and `endsAt` from the arguments where given.
    SidebarPromoSlide copyWith(std::optional<QString> title, std::optional<QString> campaignId,
                               std::optional<QString> text = std::nullopt,
                               std::optional<QString> badge = std::nullopt,
                               std::optional<QDateTime> endsAt = std::nullopt) const;

    bool operator==(const SidebarPromoSlide&) const = default;
};

struct PromoFeed {
    qint64 rev = 0;
    int ttlS = 3'600;
    int autoplayS = 0;   // 0: no autoplay, else 3..30
    QList<SidebarPromoSlide> slides;
    int rejected = 0;    // slide entries dropped

    bool operator==(const PromoFeed&) const = default;
};

inline constexpr qsizetype kPromoFeedBodyLimit = 65'536;   // UTF-16 units

std::optional<PromoFeed> parsePromoFeed(const QString& body);
std::optional<SidebarPromoSlide> parsePromoSlide(const Json& value);
std::optional<PromoAction> parsePromoAction(const Json& value, bool inModal = false);
std::optional<PromoModal> parsePromoModal(const Json& value);

// ---- checks ------------------------------------------------------------------------------

// The service's own web domains: slide art is loaded only from these (and their sub-domains).
const QStringList& promoWebDomains();

// Modal links, link rows and url actions: http or https, no blank or control
// character, no fragment, no user info, a plain ASCII host.
bool isAllowedPromoUrl(const QString& text);
// Slide art: https on port 443 from the service's own web domains.
bool isAllowedPromoImageUrl(const QString& text);
// Whether the emoji can be drawn by the oldest system the app runs on.
bool promoEmojiSupported(const QString& text);
