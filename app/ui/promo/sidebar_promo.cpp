#include "ui/promo/sidebar_promo.h"

#include "core/iso_time.h"
#include "tarnwick/build_settings.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace {

// ---- common value rules ----------------------------------------------------------

const Json* member(const Json& object, std::string_view key)
{
    return json_read::member(object, key);
}

// An integer; a finite float without a fraction counts as that integer.
std::optional<qint64> intOf(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return static_cast<qint64>(u);
        }
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9.0e18)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// `intOf` that treats a negative value as absent.
std::optional<qint64> indexOf(const Json* value)
{
    const std::optional<qint64> v = intOf(value);
    if (!v || *v < 0)
        return std::nullopt;
    return v;
}

std::optional<int> smallIndexOf(const Json* value)
{
    const std::optional<qint64> v = indexOf(value);
    if (!v || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

bool droppedCodePoint(char32_t c)
{
    return (c <= 0x1F && c != 0x0A) || c == 0x7F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text without the code points no promo text may carry; nothing else changes.
QString cleaned(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (!droppedCodePoint(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

qsizetype codePoints(const QString& text)
{
    return text.toUcs4().size();
}

// Cleaned, cut to `limit` code points and trimmed; empty counts as absent.
std::optional<QString> textOf(const Json* value, int limit)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString raw = QString::fromStdString(value->get<std::string>());
    QString out;
    int kept = 0;
    for (const char32_t c : raw.toUcs4()) {
        if (droppedCodePoint(c))
            continue;
        if (kept == limit)
            break;
        out.append(QString::fromUcs4(&c, 1));
        ++kept;
    }
    out = out.trimmed();
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// `textOf` on one line: every line feed becomes a blank.
std::optional<QString> lineOf(const Json* value, int limit)
{
    std::optional<QString> text = textOf(value, limit);
    if (text)
        text->replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

std::optional<QString> rawText(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QDateTime> timeOf(const Json* value)
{
    const std::optional<QString> text = rawText(value);
    if (!text)
        return std::nullopt;
    const std::optional<MicroTime> t = parseIsoDateTime(*text);
    if (!t)
        return std::nullopt;
    return dateTimeOf(*t);
}

bool isText(const Json* value, const char* expected)
{
    return value && value->is_string() && value->get<std::string>() == expected;
}

const QRegularExpression& slideIdPattern()
{
    static const QRegularExpression re(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,31}$"));
    return re;
}

const QRegularExpression& campaignIdPattern()
{
    static const QRegularExpression re(QStringLiteral("^oc_[a-z0-9]{1,40}$"));
    return re;
}

// ---- URLs ----------------------------------------------------------------------------

struct UrlParts {
    QString scheme;
    QString host;   // as written
    int port = -1;
};

// An absolute URI without fragment or user info, split into the parts the
// checks look at; the host is taken from the text as written, before any
// normalisation could turn a foreign host into ASCII.
std::optional<UrlParts> urlParts(const QString& text)
{
    if (text.contains(QLatin1Char('#')))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !text.mid(colon + 1).startsWith(QLatin1String("//")))
        return std::nullopt;
    const QString rest = text.mid(colon + 3);
    qsizetype end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString authority = rest.left(end);
    if (authority.contains(QLatin1Char('@')))
        return std::nullopt;
    QString host = authority;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = host.left(close + 1);
    } else if (const qsizetype portColon = host.lastIndexOf(QLatin1Char(':')); portColon >= 0) {
        host = host.left(portColon);
    }
    return UrlParts{url.scheme().toLower(), host, url.port()};
}

bool plainHost(const QString& host)
{
    if (host.isEmpty() || host.endsWith(QLatin1Char('.')) || host.contains(QLatin1Char('%')))
        return false;
    for (const QChar c : host) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// ---- rich text -----------------------------------------------------------------------

struct RawSpan {
    QString text;
    bool bold = false;
    const Json* link = nullptr;   // the raw wire value
    std::optional<int> n;
};

// Shared by every block of one dialog.
struct Budget {
    int links = 5;
    qsizetype text = 1'000;
};

constexpr int kMaxSpans = 20;
constexpr int kMaxLinkedSpanLength = 80;
constexpr int kMaxBlocks = 6;
constexpr int kMaxListItems = 7;
constexpr int kMaxSlides = 10;

std::optional<QList<RawSpan>> checkSpans(const Json* value, const QString& raw, int limit)
{
    if (!value || !value->is_array() || value->empty() || value->size() > kMaxSpans || codePoints(raw) > limit)
        return std::nullopt;
    QList<RawSpan> spans;
    QString joined;
    for (const Json& entry : *value) {
        if (!entry.is_object())
            return std::nullopt;
        const std::optional<QString> text = rawText(member(entry, "text"));
        if (!text || text->isEmpty())
            return std::nullopt;
        RawSpan span;
        span.text = *text;
        span.n = smallIndexOf(member(entry, "n"));
        const Json* link = member(entry, "link");
        if (link && !link->is_null()) {
            if (!span.n)
                return std::nullopt;
            span.link = link;
        }
        span.bold = json_read::boolean(entry, "bold").value_or(false);
        joined += *text;
        spans.append(std::move(span));
    }
    if (joined != raw)
        return std::nullopt;
    return spans;
}

PromoSpans buildSpans(const QList<RawSpan>& raw, Budget& budget)
{
    PromoSpans out;
    for (const RawSpan& r : raw) {
        PromoSpan span;
        span.text = cleaned(r.text);
        if (span.text.isEmpty())
            continue;
        span.bold = r.bold;
        if (r.link) {
            std::optional<PromoLink> link = PromoLink::fromWire(*r.link);
            if (link && codePoints(r.text) > kMaxLinkedSpanLength)
                link.reset();
            if (link && budget.links > 0) {
                --budget.links;
                span.link = std::move(link);
                span.n = r.n;
            }
        }
        out.append(std::move(span));
    }
    return out;
}

std::optional<PromoSpans> richText(const Json& object, int limit, Budget& budget)
{
    const Json* textValue = member(object, "text");
    const std::optional<QString> text = textOf(textValue, limit);
    if (!text)
        return std::nullopt;
    const QString raw = *rawText(textValue);
    if (const auto checked = checkSpans(member(object, "spans"), raw, limit)) {
        PromoSpans spans = buildSpans(*checked, budget);
        if (!spans.isEmpty())
            return spans;
    }
    return PromoSpans{PromoSpan{*text, false, std::nullopt, std::nullopt}};
}

std::optional<QList<PromoSpans>> richItems(const Json& object, int limit, Budget& budget)
{
    const Json* items = json_read::array(object, "items");
    if (!items)
        return std::nullopt;
    const Json* itemSpans = json_read::array(object, "itemSpans");
    if (itemSpans && itemSpans->size() != items->size())
        itemSpans = nullptr;

    struct Accepted {
        QString text;
        std::optional<QList<RawSpan>> spans;
    };
    QList<Accepted> accepted;
    bool spansValid = itemSpans != nullptr;
    for (std::size_t i = 0; i < items->size() && accepted.size() < kMaxListItems; ++i) {
        const Json& entry = (*items)[i];
        const std::optional<QString> text = textOf(&entry, limit);
        if (!text)
            continue;
        Accepted item{*text, std::nullopt};
        if (itemSpans) {
            item.spans = checkSpans(&(*itemSpans)[i], *rawText(&entry), limit);
            if (!item.spans)
                spansValid = false;
        }
        accepted.append(std::move(item));
    }
    if (accepted.isEmpty())
        return std::nullopt;

    QList<PromoSpans> out;
    for (const Accepted& item : accepted) {
        PromoSpans spans;
        if (spansValid)
            spans = buildSpans(*item.spans, budget);
        if (spans.isEmpty())
            spans = PromoSpans{PromoSpan{item.text, false, std::nullopt, std::nullopt}};
        out.append(std::move(spans));
    }
    return out;
}

qsizetype spansLength(const PromoSpans& spans)
{
    qsizetype n = 0;
    for (const PromoSpan& s : spans)
        n += s.text.size();
    return n;
}

qsizetype visibleLength(const PromoBlock& block)
{
    return std::visit(
        [](const auto& b) -> qsizetype {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, PromoHeading>) {
                return b.text.size();
            } else if constexpr (std::is_same_v<B, PromoLinkRow>) {
                return b.label.size();
            } else if constexpr (std::is_same_v<B, PromoDivider>) {
                return 0;
            } else if constexpr (std::is_same_v<B, PromoList>) {
                qsizetype n = b.title ? b.title->size() : 0;
                for (const PromoSpans& item : b.items)
                    n += spansLength(item);
                return n;
            } else {
                return spansLength(b.spans);
            }
        },
        block);
}

std::optional<PromoBlock> blockOf(const Json& value, Budget& budget)
{
    if (!value.is_object())
        return std::nullopt;
    const std::optional<QString> kind = rawText(member(value, "kind"));
    if (!kind)
        return std::nullopt;
    if (*kind == QLatin1String("title")) {
        const std::optional<QString> text = lineOf(member(value, "text"), 120);
        if (!text)
            return std::nullopt;
        return PromoHeading{*text};
    }
    if (*kind == QLatin1String("text")) {
        std::optional<PromoSpans> spans = richText(value, 1'200, budget);
        if (!spans)
            return std::nullopt;
        return PromoParagraph{std::move(*spans), false, isText(member(value, "tone"), "muted")};
    }
    if (*kind == QLatin1String("lead")) {
        std::optional<PromoSpans> spans = richText(value, 300, budget);
        if (!spans)
            return std::nullopt;
        return PromoParagraph{std::move(*spans), true, false};
    }
    if (*kind == QLatin1String("callout")) {
        std::optional<PromoSpans> spans = richText(value, 400, budget);
        if (!spans)
            return std::nullopt;
        return PromoCallout{std::move(*spans), promoCalloutToneFromWire(member(value, "tone"))};
    }
    if (*kind == QLatin1String("list")) {
        std::optional<QList<PromoSpans>> items = richItems(value, 300, budget);
        if (!items)
            return std::nullopt;
        return PromoList{std::move(*items), false, lineOf(member(value, "title"), 80)};
    }
    if (*kind == QLatin1String("steps")) {
        std::optional<QList<PromoSpans>> items = richItems(value, 200, budget);
        if (!items)
            return std::nullopt;
        return PromoList{std::move(*items), true, std::nullopt};
    }
    if (*kind == QLatin1String("divider"))
        return PromoDivider{};
    if (*kind == QLatin1String("link") || *kind == QLatin1String("button")) {
        const std::optional<QString> label = lineOf(member(value, "label"), *kind == QLatin1String("link") ? 60 : 40);
        if (!label)
            return std::nullopt;
        if (const Json* action = member(value, "action"); action && !isText(action, "open_url"))
            return std::nullopt;
        const std::optional<QString> url = rawText(member(value, "url"));
        if (!url || !isAllowedPromoUrl(*url))
            return std::nullopt;
        return PromoLinkRow{*label, PromoLink{*url, std::nullopt}, smallIndexOf(member(value, "n"))};
    }
    return std::nullopt;
}

QList<PromoBlock> collapseDividers(const QList<PromoBlock>& blocks)
{
    QList<PromoBlock> out;
    for (const PromoBlock& b : blocks) {
        const bool divider = std::holds_alternative<PromoDivider>(b);
        if (divider && (out.isEmpty() || std::holds_alternative<PromoDivider>(out.back())))
            continue;
        out.append(b);
    }
    while (!out.isEmpty() && std::holds_alternative<PromoDivider>(out.back()))
        out.removeLast();
    return out;
}

QList<PromoBlock> modalBlocks(const Json* value, Budget& budget)
{
    QList<PromoBlock> blocks;
    if (!value || !value->is_array())
        return blocks;
    for (const Json& entry : *value) {
        if (blocks.size() >= kMaxBlocks || budget.text <= 0)
            break;
        std::optional<PromoBlock> block = blockOf(entry, budget);
        if (!block)
            continue;
        budget.text -= visibleLength(*block);
        blocks.append(std::move(*block));
    }
    return collapseDividers(blocks);
}

}  // namespace

// ---- enumerations ------------------------------------------------------------------

PromoTileStyle promoTileStyleFromWire(const Json* value)
{
    return isText(value, "gift") ? PromoTileStyle::gift : PromoTileStyle::surface;
}

QString promoIconName(PromoIcon icon)
{
    static const char* const names[] = {"devices", "web",    "gift", "percent", "star",  "bolt",
                                        "shield",  "chat",   "tv",   "phone",   "router"};
    return QString::fromLatin1(names[static_cast<int>(icon)]);
}

QString promoScreenName(PromoScreen screen)
{
    static const char* const names[] = {"referral", "devices", "plans", "offer", "support", "tg"};
    return QString::fromLatin1(names[static_cast<int>(screen)]);
}

std::optional<PromoIcon> promoIconFromWire(const Json* value)
{
    const std::optional<QString> text = rawText(value);
    if (!text)
        return std::nullopt;
    for (int i = 0; i <= static_cast<int>(PromoIcon::router); ++i) {
        if (promoIconName(static_cast<PromoIcon>(i)) == *text)
            return static_cast<PromoIcon>(i);
    }
    return std::nullopt;
}

std::optional<PromoScreen> promoScreenFromWire(const Json* value)
{
    const std::optional<QString> text = rawText(value);
    if (!text)
        return std::nullopt;
    if (*text == QLatin1String("friends"))
        return PromoScreen::referral;
    for (int i = 0; i <= static_cast<int>(PromoScreen::tg); ++i) {
        if (promoScreenName(static_cast<PromoScreen>(i)) == *text)
            return static_cast<PromoScreen>(i);
    }
    return std::nullopt;
}

PromoCalloutTone promoCalloutToneFromWire(const Json* value)
{
    if (isText(value, "warn"))
        return PromoCalloutTone::warn;
    if (isText(value, "danger"))
        return PromoCalloutTone::danger;
    return PromoCalloutTone::info;
}

// ---- records -------------------------------------------------------------------------

std::optional<QString> PromoLink::host() const
{
    if (!url)
        return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

std::optional<PromoLink> PromoLink::fromWire(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* type = member(value, "type");
    if (isText(type, "url")) {
        const std::optional<QString> url = rawText(member(value, "url"));
        if (!url || !isAllowedPromoUrl(*url))
            return std::nullopt;
        return PromoLink{*url, std::nullopt};
    }
    if (isText(type, "screen")) {
        const std::optional<PromoScreen> screen = promoScreenFromWire(member(value, "screen"));
        if (!screen)
            return std::nullopt;
        return PromoLink{std::nullopt, *screen};
    }
    return std::nullopt;
}

bool PromoOpenModal::operator==(const PromoOpenModal& other) const
{
    if (!modal || !other.modal)
        return modal == other.modal;
    return *modal == *other.modal;
}

bool PromoModal::isEmpty() const
{
    if (title || !blocks.isEmpty())
        return false;
    for (const PromoButton& b : buttons) {
        if (!std::holds_alternative<PromoClose>(b.action))
            return false;
    }
    return true;
}

QList<PromoButton> PromoModal::actionButtons() const
{
    QList<PromoButton> out;
    for (const PromoButton& b : buttons) {
        if (out.size() == 2)
            break;
        if (!std::holds_alternative<PromoClose>(b.action))
            out.append(b);
    }
    return out;
}

bool SidebarPromoSlide::endedAt(const QDateTime& now) const
{
    return endsAt && !(now.toUTC() < *endsAt);
}

SidebarPromoSlide SidebarPromoSlide::copyWith(std::optional<QString> newTitle, std::optional<QString> newCampaignId,
                                              std::optional<QString> newText, std::optional<QString> newBadge,
                                              std::optional<QDateTime> newEndsAt) const
{
    SidebarPromoSlide copy = *this;
    copy.title = std::move(newTitle);
    copy.campaignId = std::move(newCampaignId);
    if (newText)
        copy.text = std::move(newText);
    if (newBadge)
        copy.badge = std::move(newBadge);
    if (newEndsAt)
        copy.endsAt = newEndsAt->toUTC();
    return copy;
}

// ---- parsing ---------------------------------------------------------------------------

std::optional<PromoAction> parsePromoAction(const Json& value, bool inModal)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* type = member(value, "type");
    if (isText(type, "screen") || isText(type, "url")) {
        std::optional<PromoLink> link = PromoLink::fromWire(value);
        if (!link)
            return std::nullopt;
        return PromoGo{std::move(*link)};
    }
    if (isText(type, "modal")) {
        if (inModal)
            return std::nullopt;
        const Json* modalValue = member(value, "modal");
        std::optional<PromoModal> modal = modalValue ? parsePromoModal(*modalValue) : std::nullopt;
        if (!modal)
            return std::nullopt;
        return PromoOpenModal{std::make_shared<const PromoModal>(std::move(*modal))};
    }
    if (isText(type, "close")) {
        if (!inModal)
            return std::nullopt;
        return PromoClose{};
    }
    return std::nullopt;
}

std::optional<PromoModal> parsePromoModal(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    Budget budget;
    PromoModal modal;
    modal.blocks = modalBlocks(member(value, "blocks"), budget);
    if (const Json* buttons = json_read::array(value, "buttons")) {
        int position = 0;
        for (const Json& entry : *buttons) {
            const int index = position++;
            if (!entry.is_object())
                continue;
            std::optional<QString> label = textOf(member(entry, "label"), 40);
            const Json* actionValue = member(entry, "action");
            std::optional<PromoAction> action =
                actionValue ? parsePromoAction(*actionValue, true) : std::nullopt;
            if (!label || !action)
                continue;
            label->replace(QLatin1Char('\n'), QLatin1Char(' '));
            modal.buttons.append(
                PromoButton{*label, std::move(*action), index, json_read::boolean(entry, "primary").value_or(false)});
        }
    }
    modal.title = lineOf(member(value, "title"), 60);
    if (modal.isEmpty())
        return std::nullopt;
    return modal;
}

std::optional<SidebarPromoSlide> parsePromoSlide(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    SidebarPromoSlide slide;
    const std::optional<QString> id = rawText(member(value, "id"));
    if (!id || !slideIdPattern().match(*id).hasMatch())
        return std::nullopt;
    slide.id = *id;

    const Json* kind = member(value, "kind");
    if (!kind || kind->is_null() || isText(kind, "card"))
        slide.kind = PromoKind::card;
    else if (isText(kind, "offer"))
        slide.kind = PromoKind::offer;
    else
        return std::nullopt;
    const bool card = slide.kind == PromoKind::card;

    slide.title = lineOf(member(value, "title"), 60);
    if (card && !slide.title)
        return std::nullopt;

    const Json* action = member(value, "action");
    if (!card && (!action || action->is_null())) {
        slide.action = PromoGo{PromoLink{std::nullopt, PromoScreen::offer}};
    } else {
        std::optional<PromoAction> parsed = action ? parsePromoAction(*action) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        slide.action = std::move(*parsed);
    }

    if (const std::optional<QString> campaign = rawText(member(value, "offerCampaign"));
        campaign && campaignIdPattern().match(*campaign).hasMatch())
        slide.offerCampaign = campaign;

    slide.ver = static_cast<int>(std::clamp<qint64>(intOf(member(value, "ver")).value_or(0),
                                                    std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    slide.style = promoTileStyleFromWire(member(value, "style"));
    slide.emoji = lineOf(member(value, "emoji"), 16);
    slide.icon = promoIconFromWire(member(value, "icon"));
    slide.text = lineOf(member(value, "text"), 120);
    if (card) {
        slide.badge = lineOf(member(value, "badge"), 12);
        slide.endsAt = timeOf(member(value, "endsAt"));
    }

    if (const Json* image = json_read::object(value, "image")) {
        const Json* fit = member(*image, "fit");
        const std::optional<QString> url = rawText(member(*image, "url"));
        // A "fit" of another type counts as absent, like every wrong-typed value.
        const bool fitOk = !fit || !fit->is_string() || isText(fit, "art");
        if (fitOk && url && isAllowedPromoImageUrl(*url))
            slide.imageUrl = url;
    }
    return slide;
}

std::optional<PromoFeed> parsePromoFeed(const QString& body)
{
    if (body.size() > kPromoFeedBodyLimit)
        return std::nullopt;
    const std::optional<Json> doc = json_read::parse(body.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    PromoFeed feed;
    const std::optional<qint64> rev = intOf(member(*doc, "rev"));
    if (!rev || *rev < 0)
        return std::nullopt;
    feed.rev = *rev;
    const Json* slides = json_read::array(*doc, "slides");
    if (!slides)
        return std::nullopt;
    QSet<QString> ids;
    for (const Json& entry : *slides) {
        if (feed.slides.size() == kMaxSlides)
            break;
        std::optional<SidebarPromoSlide> slide = parsePromoSlide(entry);
        if (!slide || ids.contains(slide->id)) {
            ++feed.rejected;
            continue;
        }
        ids.insert(slide->id);
        feed.slides.append(std::move(*slide));
    }
    const qint64 autoplay = intOf(member(*doc, "autoplayS")).value_or(0);
    feed.autoplayS = autoplay <= 0 ? 0 : static_cast<int>(std::clamp<qint64>(autoplay, 3, 30));
    feed.ttlS = static_cast<int>(std::clamp<qint64>(intOf(member(*doc, "ttlS")).value_or(3'600), 300, 86'400));
    return feed;
}

// ---- checks ------------------------------------------------------------------------------

const QStringList& promoWebDomains()
{
    // The service's own two web domains: the first two of the build's content hosts.
    static const QStringList domains = {QString::fromUtf8(build_settings::kContentHosts[0]),
                                        QString::fromUtf8(build_settings::kContentHosts[1])};
    return domains;
}

bool isAllowedPromoUrl(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() == 0x7F)
            return false;
    }
    const std::optional<UrlParts> parts = urlParts(text);
    if (!parts || (parts->scheme != QLatin1String("https") && parts->scheme != QLatin1String("http")))
        return false;
    return plainHost(parts->host);
}

bool isAllowedPromoImageUrl(const QString& text)
{
    const std::optional<UrlParts> parts = urlParts(text);
    if (!parts || parts->scheme != QLatin1String("https") || (parts->port != -1 && parts->port != 443))
        return false;
    if (!plainHost(parts->host))
        return false;
    const QString host = parts->host.toLower();
    for (const QString& domain : promoWebDomains()) {
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

bool promoEmojiSupported(const QString& text)
{
    static const QSet<char32_t> after12 = {0x1F6D6, 0x1F6D7, 0x1F6DC, 0x1F6DD, 0x1F6DE, 0x1F6DF, 0x1F6FB,
                                           0x1F6FC, 0x1F7F0, 0x1F90C, 0x1F972, 0x1F977, 0x1F978, 0x1F979,
                                           0x1F9A3, 0x1F9A4, 0x1F9AB, 0x1F9AC, 0x1F9AD, 0x1F9CB, 0x1F9CC};
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x1FA70 && c <= 0x1FAFF) {
            const bool early = (c <= 0x1FA73) || (c >= 0x1FA78 && c <= 0x1FA7A) || (c >= 0x1FA80 && c <= 0x1FA82) ||
                               (c >= 0x1FA90 && c <= 0x1FA95);
            if (!early)
                return false;
        }
        if (after12.contains(c))
            return false;
    }
    return true;
}
