#include "ui/content/content_model.h"

#include "core/json_read.h"

#include <QRegularExpression>
#include <QStringView>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

// ---- actions ------------------------------------------------------------------------

inline namespace content_content_model {

struct ActionWord {
    ContentAction action;
    const char* wire;
};

constexpr ActionWord kActionWords[] = {
    {ContentAction::openPlans, "open_plans"},   {ContentAction::openPhone, "open_phone"},
    {ContentAction::openSupport, "open_support"}, {ContentAction::openProfile, "open_profile"},
    {ContentAction::copyKey, "copy_key"},       {ContentAction::tgAddProxy, "tg_add_proxy"},
    {ContentAction::openUrl, "open_url"},
};

}  // namespace content_content_model

QString contentActionWire(ContentAction action)
{
    for (const ActionWord& word : kActionWords)
        if (word.action == action)
            return QString::fromLatin1(word.wire);
    return {};
}

std::optional<ContentAction> contentActionFromWire(const QString& wire)
{
    for (const ActionWord& word : kActionWords)
        if (wire == QLatin1String(word.wire))
            return word.action;
    return std::nullopt;
}

// ---- documents ----------------------------------------------------------------------

QString ContentDoc::stateKey() const
{
    return id + QLatin1Char(':') + QString::number(ver);
}

std::optional<QString> ContentDoc::directUrl() const
{
    if (blocks.size() != 1)
        return std::nullopt;
    const auto* button = blocks.first()->as<ContentButtonBlock>();
    if (!button || button->action != ContentAction::openUrl)
        return std::nullopt;
    return button->url;
}

const ContentDoc* ContentBundle::doc(const QString& slot) const
{
    for (const auto& [name, doc] : docs)
        if (name == slot)
            return &doc;
    return nullptr;
}

QStringList ContentBundle::slotNames() const
{
    QStringList names;
    for (const auto& entry : docs)
        names << entry.first;
    return names;
}

// ---- the parser ---------------------------------------------------------------------

inline namespace content_content_model {

constexpr int kMaxSlots = 12;
constexpr int kMaxFeed = 20;
constexpr int kMaxBlocks = 40;
constexpr qsizetype kTextBudget = 32'768;
constexpr int kMinTtlS = 900;
constexpr int kMaxTtlS = 86'400;

const QRegularExpression& slotName()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,31}$"));
    return pattern;
}

const QRegularExpression& kindName()
{
    return slotName();   // the same shape
}

const QRegularExpression& blockIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._:-]{1,64}$"));
    return pattern;
}

bool dropped(char32_t c)
{
    return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x2028 && c <= 0x202E);
}

// Cleans by code point: control characters (tab and line feed stay), line
// and paragraph separators and the bidirectional overrides go; at most
// `max` code points are kept; the cut comes before the trim.
QString normalizeString(const QString& text, int max)
{
    QString out;
    int kept = 0;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (dropped(c))
            continue;
        if (kept == max)
            break;
        out += QString::fromUcs4(&c, 1);
        ++kept;
    }
    return out.trimmed();
}

std::optional<QString> requiredString(const Json* value, int max)
{
    if (!value || !value->is_string())
        return std::nullopt;
    QString cleaned = normalizeString(QString::fromStdString(value->get<std::string>()), max);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

std::optional<QString> optionalString(const Json* value)
{
    return requiredString(value, 80);
}

const Json* field(const Json& object, std::string_view key)
{
    return json_read::member(object, key);
}

std::optional<QString> wireText(const Json& object, std::string_view key)
{
    const Json* value = field(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// An integer, or a number whose fraction is zero; nothing else.
std::optional<qint64> asInt(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return static_cast<qint64>(std::min<std::uint64_t>(n, std::numeric_limits<qint64>::max()));
    }
    if (value->is_number_integer())
        return value->get<qint64>();
    if (!value->is_number_float())
        return std::nullopt;
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d)
        return std::nullopt;
    constexpr double kLimit = 9.2e18;
    if (d > kLimit || d < -kLimit)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QString> docId(const Json* value)
{
    if (value && value->is_number_integer())
        return QStringLiteral("d:") + QString::number(*asInt(value));
    return requiredString(value, 32);
}

std::optional<QDateTime> parseDate(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(value->get<std::string>()).trimmed(),
                                               Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return at.toUTC();
}

ContentTone toneOf(const Json& object)
{
    const std::optional<QString> tone = wireText(object, "tone");
    if (tone == QLatin1String("normal"))
        return ContentTone::normal;
    if (tone == QLatin1String("high"))
        return ContentTone::high;
    if (tone == QLatin1String("critical"))
        return ContentTone::critical;
    return ContentTone::low;
}

QString blockIdOf(const Json& object, const QString& kind, int position)
{
    const std::optional<QString> id = wireText(object, "id");
    if (id && blockIdPattern().match(*id).hasMatch())
        return *id;
    return kind + QLatin1Char('#') + QString::number(position);
}

qsizetype blockTextLength(const ContentBlock& block)
{
    switch (block.kind()) {
    case ContentBlockKind::title:
        return block.as<ContentTitleBlock>()->text.size();
    case ContentBlockKind::text:
        return block.as<ContentTextBlock>()->text.size();
    case ContentBlockKind::lead:
        return block.as<ContentLeadBlock>()->text.size();
    case ContentBlockKind::callout:
        return block.as<ContentCalloutBlock>()->text.size();
    case ContentBlockKind::button:
        return block.as<ContentButtonBlock>()->label.size();
    case ContentBlockKind::link:
        return block.as<ContentLinkBlock>()->label.size();
    case ContentBlockKind::list: {
        const auto* list = block.as<ContentListBlock>();
        qsizetype n = list->title ? list->title->size() : 0;
        for (const QString& item : list->items)
            n += item.size();
        return n;
    }
    case ContentBlockKind::steps: {
        qsizetype n = 0;
        for (const QString& item : block.as<ContentStepsBlock>()->items)
            n += item.size();
        return n;
    }
    case ContentBlockKind::keyField:
    case ContentBlockKind::divider:
        return 0;
    }
    return 0;
}

QStringList itemsOf(const Json& object, int maxItems, int maxLength, bool* isList)
{
    QStringList items;
    const Json* list = json_read::array(object, "items");
    *isList = list != nullptr;
    if (!list)
        return items;
    for (const Json& item : *list) {
        if (items.size() == maxItems)
            break;
        if (std::optional<QString> text = requiredString(&item, maxLength))
            items << *text;
    }
    return items;
}

struct LinkTarget {
    std::optional<ContentAction> action;
    std::optional<QString> url;
};

std::optional<LinkTarget> linkTarget(const Json& object)
{
    std::optional<QString> url = wireText(object, "url");
    if (url && url->isEmpty())
        url.reset();
    // An empty action is no action.
    const QString action = wireText(object, "action").value_or(QString());

    if (action == QLatin1String("open_url")) {
        if (url && isAllowedContentUrl(*url))
            return LinkTarget{ContentAction::openUrl, url};
        return std::nullopt;
    }
    if (!action.isEmpty() && !url) {
        if (const std::optional<ContentAction> known = contentActionFromWire(action))
            return LinkTarget{known, std::nullopt};
        return std::nullopt;
    }
    if (url && action.isEmpty()) {
        if (isAllowedContentUrl(*url))
            return LinkTarget{std::nullopt, url};
        return std::nullopt;
    }
    return std::nullopt;
}

template <typename T>
std::shared_ptr<T> made(const QString& id)
{
    auto block = std::make_shared<T>();
    block->id = id;
    return block;
}

ContentBlockPtr parseBlock(const Json& value, int position, QStringList& unknownKinds)
{
    if (!value.is_object())
        return nullptr;
    const std::optional<QString> kind = wireText(value, "kind");
    if (!kind || !kindName().match(*kind).hasMatch())
        return nullptr;
    const QString id = blockIdOf(value, *kind, position);

    if (*kind == QLatin1String("title")) {
        const auto text = requiredString(field(value, "text"), 120);
        if (!text)
            return nullptr;
        auto block = made<ContentTitleBlock>(id);
        block->text = *text;
        const Json* level = field(value, "level");
        block->level = level && level->is_number_integer() && asInt(level) == 2 ? 2 : 1;
        return block;
    }
    if (*kind == QLatin1String("text")) {
        const auto text = requiredString(field(value, "text"), 1'200);
        if (!text)
            return nullptr;
        auto block = made<ContentTextBlock>(id);
        block->text = *text;
        block->tone = wireText(value, "tone") == QLatin1String("muted") ? ContentTextTone::muted
                                                                         : ContentTextTone::normal;
        return block;
    }
    if (*kind == QLatin1String("lead")) {
        const auto text = requiredString(field(value, "text"), 300);
        if (!text)
            return nullptr;
        auto block = made<ContentLeadBlock>(id);
        block->text = *text;
        return block;
    }
    if (*kind == QLatin1String("steps")) {
        bool isList = false;
        const QStringList items = itemsOf(value, 12, 200, &isList);
        if (items.isEmpty())
            return nullptr;
        auto block = made<ContentStepsBlock>(id);
        block->items = items;
        return block;
    }
    if (*kind == QLatin1String("list")) {
        bool isList = false;
        const QStringList items = itemsOf(value, 8, 300, &isList);
        if (items.isEmpty())
            return nullptr;
        auto block = made<ContentListBlock>(id);
        block->title = optionalString(field(value, "title"));
        block->items = items;
        return block;
    }
    if (*kind == QLatin1String("button")) {
        const auto label = requiredString(field(value, "label"), 40);
        const std::optional<LinkTarget> target = linkTarget(value);
        if (!label || !target)
            return nullptr;
        auto block = made<ContentButtonBlock>(id);
        block->label = *label;
        block->url = target->url;
        block->action = target->action;
        block->primary = wireText(value, "style") == QLatin1String("primary");
        return block;
    }
    if (*kind == QLatin1String("link")) {
        const auto label = requiredString(field(value, "label"), 60);
        const std::optional<LinkTarget> target = linkTarget(value);
        if (!label || !target)
            return nullptr;
        auto block = made<ContentLinkBlock>(id);
        block->label = *label;
        block->url = target->url;
        block->action = target->action;
        return block;
    }
    if (*kind == QLatin1String("keyfield")) {
        if (wireText(value, "source") != QLatin1String("subUrl"))
            return nullptr;
        return made<ContentKeyFieldBlock>(id);
    }
    if (*kind == QLatin1String("divider"))
        return made<ContentDividerBlock>(id);
    if (*kind == QLatin1String("callout")) {
        const auto text = requiredString(field(value, "text"), 400);
        if (!text)
            return nullptr;
        auto block = made<ContentCalloutBlock>(id);
        block->text = *text;
        const std::optional<QString> tone = wireText(value, "tone");
        block->tone = tone == QLatin1String("info")     ? ContentCalloutTone::info
                      : tone == QLatin1String("danger") ? ContentCalloutTone::danger
                                                        : ContentCalloutTone::warn;
        return block;
    }
    if (!unknownKinds.contains(*kind))
        unknownKinds << *kind;
    return nullptr;
}

// No divider first, none after another, none last.
QList<ContentBlockPtr> collapseDividers(const QList<ContentBlockPtr>& blocks)
{
    QList<ContentBlockPtr> out;
    for (const ContentBlockPtr& block : blocks) {
        const bool divider = block->kind() == ContentBlockKind::divider;
        if (divider && (out.isEmpty() || out.last()->kind() == ContentBlockKind::divider))
            continue;
        out << block;
    }
    while (!out.isEmpty() && out.last()->kind() == ContentBlockKind::divider)
        out.removeLast();
    return out;
}

std::optional<ContentDoc> parseDoc(const Json& value, QStringList& unknownKinds)
{
    const Json* blocks = json_read::array(value, "blocks");
    if (!value.is_object() || !blocks)
        return std::nullopt;
    const std::optional<QString> id = docId(field(value, "id"));
    if (!id)
        return std::nullopt;

    ContentDoc doc;
    doc.id = *id;
    doc.ver = asInt(field(value, "ver")).value_or(0);

    QList<ContentBlockPtr> kept;
    qsizetype budget = kTextBudget;
    int position = 0;
    for (const Json& element : *blocks) {
        if (kept.size() == kMaxBlocks || budget <= 0)
            break;
        if (ContentBlockPtr block = parseBlock(element, position, unknownKinds)) {
            budget -= blockTextLength(*block);
            kept << std::move(block);
        }
        ++position;
    }

    doc.title = optionalString(field(value, "title"));
    doc.tone = toneOf(value);
    doc.createdAt = parseDate(field(value, "createdAt"));
    const Json* dismissible = field(value, "dismissible");
    doc.dismissible = dismissible && dismissible->is_boolean() && dismissible->get<bool>();
    doc.blocks = collapseDividers(kept);
    if (const std::optional<QString> day = wireText(value, "effectiveFrom"))
        doc.effectiveFrom = parseContentDay(*day);
    return doc;
}

}  // namespace content_content_model

std::optional<QDate> parseContentDay(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const QDate date(year, month, day);
    if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
        return std::nullopt;
    return date;
}

std::optional<ContentBundle> parseContentBody(const QString& text)
{
    if (text.size() > kContentBodyLimit)
        return std::nullopt;
    const std::optional<Json> parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& reply = *parsed;

    const std::optional<qint64> rev = asInt(field(reply, "rev"));
    if (!rev || *rev < 0)
        return std::nullopt;

    ContentBundle bundle;
    bundle.rev = *rev;
    const qint64 ttl = asInt(field(reply, "ttlS")).value_or(ContentBundle::kDefaultTtlS);
    bundle.ttlS = static_cast<int>(std::clamp<qint64>(ttl, kMinTtlS, kMaxTtlS));

    if (const Json* docs = json_read::object(reply, "docs")) {
        if (docs->size() > static_cast<size_t>(kMaxSlots))
            return std::nullopt;
        for (auto it = docs->begin(); it != docs->end(); ++it) {
            const QString slot = QString::fromStdString(it.key());
            if (!slotName().match(slot).hasMatch())
                continue;
            std::optional<ContentDoc> doc = parseDoc(it.value(), bundle.unknownKinds);
            if (doc && !doc->blocks.isEmpty())
                bundle.docs.append({slot, std::move(*doc)});
        }
    }
    if (const Json* feed = json_read::array(reply, "feed")) {
        for (const Json& element : *feed) {
            if (bundle.feed.size() == kMaxFeed)
                break;
            std::optional<ContentDoc> doc = parseDoc(element, bundle.unknownKinds);
            if (doc && !doc->blocks.isEmpty())
                bundle.feed << std::move(*doc);
        }
    }
    return bundle;
}
