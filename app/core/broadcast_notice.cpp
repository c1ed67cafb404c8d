#include "core/broadcast_notice.h"

#include "core/iso_time.h"
#include "core/text_cut.h"
#include "core/content_links.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace {

template <typename E, std::size_t N>
std::optional<E> fromWords(const Json& word, const std::array<E, N>& values)
{
    if (!word.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(word.get<std::string>());
    for (const E v : values)
        if (wire(v) == text)
            return v;
    return std::nullopt;
}

constexpr std::array kTones{BroadcastTone::info, BroadcastTone::warn, BroadcastTone::danger, BroadcastTone::good};
constexpr std::array kSpanTones{BroadcastSpanTone::neutral, BroadcastSpanTone::accent, BroadcastSpanTone::good,
                                BroadcastSpanTone::warn,    BroadcastSpanTone::danger, BroadcastSpanTone::muted};
constexpr std::array kRepeats{BroadcastRepeat::once, BroadcastRepeat::everyLaunch, BroadcastRepeat::daily};
constexpr std::array kActions{BroadcastAction::openUrl, BroadcastAction::offer, BroadcastAction::open};
constexpr std::array kScreens{BroadcastScreen::plans, BroadcastScreen::friends, BroadcastScreen::tg,
                              BroadcastScreen::devices, BroadcastScreen::support};

const Json kNull;

const Json& at(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    return v ? *v : kNull;
}

// Any string, control characters included: the cleaning rules decide what stays.
std::optional<QString> rawText(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

QList<BroadcastSpan> parseSpans(const Json& data)
{
    QList<BroadcastSpan> spans;
    const Json* list = json_read::array(data, "spans");
    if (!list)
        return spans;
    qsizetype budget = BroadcastNotice::kTextBudget;
    for (const Json& element : *list) {
        if (spans.size() >= BroadcastNotice::kMaxSpans || budget < 1)
            break;
        const auto text = element.is_object() ? rawText(at(element, "text")) : std::nullopt;
        if (!text)
            continue;
        QString value = QString(*text).remove(QLatin1Char('\r'));
        if (value.isEmpty())
            continue;
        if (value.size() > budget) {
            value = cutWithEllipsis(value, budget - 1);
            budget = 0;
        } else {
            budget -= value.size();
        }
        const Json& bold = at(element, "bold");
        spans.append(BroadcastSpan{value, broadcastSpanToneFromWire(at(element, "tone")),
                                   bold.is_boolean() && bold.get<bool>()});
    }
    const bool allBlank =
        std::all_of(spans.cbegin(), spans.cend(), [](const BroadcastSpan& s) { return s.text.trimmed().isEmpty(); });
    return allBlank ? QList<BroadcastSpan>{} : spans;
}

std::optional<BroadcastButton> parseButton(const Json& data)
{
    const Json* map = json_read::object(data, "button");
    if (!map)
        return std::nullopt;
    const auto label = rawText(at(*map, "label"));
    if (!label)
        return std::nullopt;
    BroadcastButton button;
    button.label = label->simplified();
    if (button.label.isEmpty() || button.label.size() > BroadcastNotice::kLabelLimit)
        return std::nullopt;
    const auto action = broadcastActionFromWire(at(*map, "action"));
    if (!action)
        return std::nullopt;
    button.action = *action;
    switch (*action) {
    case BroadcastAction::openUrl: {
        const QString url = rawText(at(*map, "url")).value_or(QString()).trimmed();
        if (url.isEmpty() || !isAllowedContentUrl(url))
            return std::nullopt;
        button.url = url;
        break;
    }
    case BroadcastAction::offer: {
        const QString id = rawText(at(*map, "campaignId")).value_or(QString()).trimmed();
        if (id.isEmpty() || id.size() > BroadcastNotice::kCampaignLimit)
            return std::nullopt;
        button.campaignId = id;
        break;
    }
    case BroadcastAction::open:
        button.screen = broadcastScreenFromWire(at(*map, "screen"));
        if (!button.screen)
            return std::nullopt;
        break;
    }
    return button;
}

QString isoOrDash(const std::optional<QDateTime>& t)
{
    return t ? isoUtcText(*t) : QStringLiteral("—");
}

QDateTime utc(const QDateTime& t)
{
    return t.toUTC();
}

// Freshest: a later candidate wins only with a creation time later than the
// kept one's (or the kept one has none).
std::optional<BroadcastNotice> freshest(const QList<BroadcastNotice>& notices,
                                        const std::function<bool(const BroadcastNotice&)>& due)
{
    std::optional<BroadcastNotice> kept;
    for (const BroadcastNotice& n : notices) {
        if (!due(n))
            continue;
        if (!kept || (n.createdAt && (!kept->createdAt || *kept->createdAt < *n.createdAt)))
            kept = n;
    }
    return kept;
}

// Adds `id` at the end unless held; the oldest go beyond the cap.
bool addCapped(QStringList& list, const QString& id, int cap)
{
    if (list.contains(id))
        return false;
    list.append(id);
    while (list.size() > cap)
        list.removeFirst();
    return true;
}

}  // namespace

std::optional<QDateTime> noticeTime(const Json& value)
{
    const auto text = rawText(value);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const auto at = parseIsoDateTime(text->trimmed());
    if (!at)
        return std::nullopt;
    return dateTimeOf(*at);
}

// ---- words ------------------------------------------------------------------------

QString wire(BroadcastTone v)
{
    static const std::array<QString, 4> words{"info", "warn", "danger", "good"};
    return words[std::size_t(v)];
}

QString wire(BroadcastSpanTone v)
{
    static const std::array<QString, 6> words{"neutral", "accent", "good", "warn", "danger", "muted"};
    return words[std::size_t(v)];
}

QString wire(BroadcastDisplay v)
{
    return v == BroadcastDisplay::modal ? QStringLiteral("modal") : QStringLiteral("banner");
}

QString wire(BroadcastRepeat v)
{
    static const std::array<QString, 3> words{"once", "every_launch", "daily"};
    return words[std::size_t(v)];
}

QString wire(BroadcastAction v)
{
    static const std::array<QString, 3> words{"open_url", "offer", "open"};
    return words[std::size_t(v)];
}

QString wire(BroadcastScreen v)
{
    static const std::array<QString, 5> words{"plans", "friends", "tg", "devices", "support"};
    return words[std::size_t(v)];
}

BroadcastTone broadcastToneFromWire(const Json& word)
{
    return fromWords(word, kTones).value_or(BroadcastTone::info);
}

BroadcastSpanTone broadcastSpanToneFromWire(const Json& word)
{
    return fromWords(word, kSpanTones).value_or(BroadcastSpanTone::neutral);
}

BroadcastDisplay broadcastDisplayFromWire(const Json& word)
{
    return word.is_string() && word == "modal" ? BroadcastDisplay::modal : BroadcastDisplay::banner;
}

BroadcastRepeat broadcastRepeatFromWire(const Json& word)
{
    return fromWords(word, kRepeats).value_or(BroadcastRepeat::once);
}

std::optional<BroadcastAction> broadcastActionFromWire(const Json& word)
{
    return fromWords(word, kActions);
}

std::optional<BroadcastScreen> broadcastScreenFromWire(const Json& word)
{
    return fromWords(word, kScreens);
}

// ---- the notice --------------------------------------------------------------------

QList<BroadcastNotice> BroadcastNotice::parseList(const Json& answer)
{
    QList<BroadcastNotice> out;
    QSet<QString> seen;
    if (const Json* notices = json_read::array(answer, "notices"))
        for (const Json& element : *notices)
            if (auto notice = parseElement(element); notice && !seen.contains(notice->id)) {
                seen.insert(notice->id);
                out.append(*notice);
            }
    return out;
}

std::optional<BroadcastNotice> BroadcastNotice::parseElement(const Json& element)
{
    if (!element.is_object() || at(element, "kind") != "broadcast")
        return std::nullopt;
    BroadcastNotice notice;
    notice.id = rawText(at(element, "id")).value_or(QString()).trimmed();
    if (notice.id.isEmpty())
        return std::nullopt;
    const Json* data = json_read::object(element, "data");
    if (!data)
        return std::nullopt;
    const auto title = rawText(at(*data, "title"));
    if (!title)
        return std::nullopt;
    notice.title = title->simplified();
    if (notice.title.isEmpty())
        return std::nullopt;
    if (notice.title.size() > kTitleLimit)
        notice.title = cutWithEllipsis(notice.title, kTitleLimit - 1);
    notice.spans = parseSpans(*data);
    if (notice.spans.isEmpty())
        return std::nullopt;
    notice.category = rawText(at(element, "category")).value_or(QString()).trimmed();
    notice.createdAt = noticeTime(at(element, "createdAt"));
    notice.tone = broadcastToneFromWire(at(*data, "tone"));
    notice.display = broadcastDisplayFromWire(at(*data, "display"));
    notice.until = noticeTime(at(*data, "until"));
    notice.repeat = broadcastRepeatFromWire(at(*data, "repeat"));
    notice.button = parseButton(*data);
    return notice;
}

Json BroadcastNotice::toWire() const
{
    Json out = Json::object();
    out["id"] = jsonText(id);
    out["kind"] = "broadcast";
    if (!category.isEmpty())
        out["category"] = jsonText(category);
    if (createdAt)
        out["createdAt"] = jsonText(isoUtcText(*createdAt));
    Json data = Json::object();
    data["title"] = jsonText(title);
    Json spanList = Json::array();
    for (const BroadcastSpan& span : spans) {
        Json s = Json::object();
        s["text"] = jsonText(span.text);
        if (span.tone != BroadcastSpanTone::neutral)
            s["tone"] = jsonText(wire(span.tone));
        if (span.bold)
            s["bold"] = true;
        spanList.push_back(std::move(s));
    }
    data["spans"] = std::move(spanList);
    data["tone"] = jsonText(wire(tone));
    data["display"] = jsonText(wire(display));
    if (until)
        data["until"] = jsonText(isoUtcText(*until));
    data["repeat"] = jsonText(wire(repeat));
    if (button) {
        Json b = Json::object();
        b["label"] = jsonText(button->label);
        b["action"] = jsonText(wire(button->action));
        if (button->url)
            b["url"] = jsonText(*button->url);
        if (button->campaignId)
            b["campaignId"] = jsonText(*button->campaignId);
        if (button->screen)
            b["screen"] = jsonText(wire(*button->screen));
        data["button"] = std::move(b);
    }
    out["data"] = std::move(data);
    return out;
}

bool BroadcastNotice::sameAs(const BroadcastNotice& other) const
{
    return toWire().dump() == other.toWire().dump();
}

bool BroadcastNotice::expiredAt(const QDateTime& now) const
{
    return until && !(utc(now) < *until);
}

QString BroadcastNotice::plainText() const
{
    QString out;
    for (const BroadcastSpan& span : spans)
        out += span.text;
    return out;
}

QString BroadcastNotice::toString() const
{
    return QStringLiteral("broadcast id=") + id + QStringLiteral(" display=") + wire(display) +
           QStringLiteral(" repeat=") + wire(repeat) + QStringLiteral(" tone=") + wire(tone) +
           QStringLiteral(" button=") + (button ? wire(button->action) : QStringLiteral("—")) +
           QStringLiteral(" until=") + isoOrDash(until);
}

// ---- the store ---------------------------------------------------------------------

QDateTime StoredBroadcast::keepUntil() const
{
    return notice.until ? *notice.until : receivedAt.addSecs(kKeepSecs);
}

bool StoredBroadcast::goneAt(const QDateTime& now) const
{
    return !(utc(now) < keepUntil());
}

qsizetype BroadcastStore::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (entries_[i].notice.id == id)
            return i;
    return -1;
}

bool BroadcastStore::put(const BroadcastNotice& notice, const QDateTime& now, const std::optional<QString>& owner)
{
    const qsizetype i = indexOf(notice.id);
    std::optional<QString> resolved = owner;
    if (!resolved && i >= 0 && !sealed_)
        resolved = entries_[i].owner;
    StoredBroadcast entry{notice, utc(now), resolved};
    bool changed = true;
    if (i >= 0) {
        changed = resolved != entries_[i].owner || !notice.sameAs(entries_[i].notice);
        entries_[i] = std::move(entry);
    } else {
        entries_.append(std::move(entry));
    }
    trim();
    return changed;
}

std::optional<StoredBroadcast> BroadcastStore::operator[](const QString& id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return entries_[i];
}

bool BroadcastStore::removeWhere(const std::function<bool(const StoredBroadcast&)>& test)
{
    return entries_.removeIf(test) > 0;
}

bool BroadcastStore::prune(const QDateTime& now)
{
    return removeWhere([&now](const StoredBroadcast& e) { return e.goneAt(now); });
}

bool BroadcastStore::seal()
{
    const bool removed = removeWhere([](const StoredBroadcast& e) { return !e.owner; });
    const bool wasSealed = sealed_;
    sealed_ = !entries_.isEmpty();
    return removed || wasSealed != sealed_;
}

bool BroadcastStore::adopt(const QString& owner)
{
    bool changed = removeWhere([&owner](const StoredBroadcast& e) { return e.owner && *e.owner != owner; });
    for (StoredBroadcast& e : entries_)
        if (!e.owner) {
            e.owner = owner;
            changed = true;
        }
    const bool wasSealed = std::exchange(sealed_, false);
    return changed || wasSealed;
}

void BroadcastStore::trim()
{
    while (entries_.size() > kCap) {
        const auto sortTime = [](const StoredBroadcast& e) { return e.notice.createdAt.value_or(e.receivedAt); };
        qsizetype oldest = 0;
        for (qsizetype i = 1; i < entries_.size(); ++i)
            if (sortTime(entries_[i]) < sortTime(entries_[oldest]))
                oldest = i;
        entries_.removeAt(oldest);
    }
}

Json BroadcastStore::toJson() const
{
    Json out = Json::array();
    for (const StoredBroadcast& e : entries_) {
        Json item = Json::object();
        item["at"] = jsonText(isoUtcText(e.receivedAt));
        if (e.owner)
            item["o"] = jsonText(*e.owner);
        item["n"] = e.notice.toWire();
        out.push_back(std::move(item));
    }
    return out;
}

void BroadcastStore::restore(const Json& stored, const QDateTime& now, bool sealed)
{
    entries_.clear();
    sealed_ = false;
    if (!stored.is_array())
        return;
    const QDateTime latest = utc(now).addSecs(86'400);
    for (const Json& element : stored) {
        if (!element.is_object())
            continue;
        const auto received = noticeTime(at(element, "at"));
        if (!received || latest < *received)
            continue;
        const auto notice = BroadcastNotice::parseElement(at(element, "n"));
        if (!notice)
            continue;
        std::optional<QString> owner = rawText(at(element, "o"));
        if (owner && owner->isEmpty())
            owner.reset();
        StoredBroadcast entry{*notice, *received, owner};
        if (const qsizetype i = indexOf(notice->id); i >= 0)
            entries_[i] = std::move(entry);
        else
            entries_.append(std::move(entry));
    }
    prune(now);
    trim();
    if (sealed)
        seal();
}

// ---- the ledger --------------------------------------------------------------------

std::optional<QDateTime> BroadcastLedger::shownAt(const QString& id) const
{
    for (const auto& [key, time] : shown_)
        if (key == id)
            return time;
    return std::nullopt;
}

bool BroadcastLedger::modalDue(const BroadcastNotice& notice, const QDateTime& now) const
{
    if (notice.display != BroadcastDisplay::modal)
        return false;
    if (notice.expiredAt(now) || never_.contains(notice.id))
        return false;
    const auto shown = shownAt(notice.id);
    switch (notice.repeat) {
    case BroadcastRepeat::once:
        return !shown;
    case BroadcastRepeat::everyLaunch:
        return true;
    case BroadcastRepeat::daily: {
        if (!shown)
            return true;
        const qint64 since = shown->secsTo(utc(now));
        return since >= kDailySecs || since <= -kDailySecs;
    }
    }
    return false;
}

bool BroadcastLedger::bannerDue(const BroadcastNotice& notice, const QDateTime& now) const
{
    if (notice.expiredAt(now) || never_.contains(notice.id) || hidden_.contains(notice.id))
        return false;
    if (notice.display == BroadcastDisplay::modal)
        return !shownAt(notice.id);
    return true;
}

void BroadcastLedger::noteModalShown(const QString& id, const QDateTime& time)
{
    shown_.removeIf([&id](const auto& entry) { return entry.first == id; });
    shown_.append({id, utc(time)});
    while (shown_.size() > kCap)
        shown_.removeFirst();
}

bool BroadcastLedger::markNeverAgain(const QString& id)
{
    return addCapped(never_, id, kCap);
}

bool BroadcastLedger::hideBanner(const QString& id)
{
    return addCapped(hidden_, id, kCap);
}

bool BroadcastLedger::markBannerReported(const QString& id)
{
    return addCapped(reported_, id, kCap);
}

bool BroadcastLedger::isEmpty() const
{
    return shown_.isEmpty() && never_.isEmpty() && hidden_.isEmpty() && reported_.isEmpty();
}

Json BroadcastLedger::toJson() const
{
    Json out = Json::object();
    if (!shown_.isEmpty()) {
        Json shown = Json::object();
        for (const auto& [id, time] : shown_)
            shown[id.toStdString()] = jsonText(isoUtcText(time));
        out["shown"] = std::move(shown);
    }
    if (!never_.isEmpty())
        out["never"] = jsonTextArray(never_);
    if (!hidden_.isEmpty())
        out["hidden"] = jsonTextArray(hidden_);
    if (!reported_.isEmpty())
        out["reported"] = jsonTextArray(reported_);
    return out;
}

void BroadcastLedger::restore(const Json& stored)
{
    *this = BroadcastLedger();
    if (!stored.is_object())
        return;
    if (const Json* shown = json_read::object(stored, "shown"))
        for (const auto& [key, value] : shown->items()) {
            const QString id = QString::fromStdString(key);
            if (const auto time = noticeTime(value); time && !id.isEmpty())
                noteModalShown(id, *time);
        }
    const auto readList = [&stored](std::string_view key, QStringList& into) {
        if (const Json* list = json_read::array(stored, key))
            for (const Json& element : *list)
                if (const auto id = rawText(element); id && !id->isEmpty())
                    addCapped(into, *id, kCap);
    };
    readList("never", never_);
    readList("hidden", hidden_);
    readList("reported", reported_);
}

std::optional<BroadcastNotice> pickBroadcastModal(const QList<BroadcastNotice>& notices,
                                                  const BroadcastLedger& ledger, const QDateTime& now)
{
    return freshest(notices, [&](const BroadcastNotice& n) { return ledger.modalDue(n, now); });
}

std::optional<BroadcastNotice> pickBroadcastBanner(const QList<BroadcastNotice>& notices,
                                                   const BroadcastLedger& ledger, const QDateTime& now)
{
    return freshest(notices, [&](const BroadcastNotice& n) { return ledger.bannerDue(n, now); });
}
