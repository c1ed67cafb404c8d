#include "core/quest_api.h"

#include "core/iso_time.h"
#include "core/api_client_rules.h"
#include "core/text_cut.h"

#include <QRegularExpression>

#include <array>
#include <climits>
#include <cmath>

namespace {

// --- Value readers ------------------------------------------------------------

QString trimmedEnd(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

std::optional<QString> limited(QString text, qsizetype max)
{
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() > max)
        text = trimmedEnd(cutUtf16(text, max));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Single-line text: whitespace runs to one blank, trimmed.
std::optional<QString> str(const Json* value, qsizetype max)
{
    const auto text = rawJsonString(value);
    if (!text)
        return std::nullopt;
    return limited(text->simplified(), max);
}

// Multi-line text: CR LF to LF, trimmed.
std::optional<QString> multiLineText(const Json* value, qsizetype max)
{
    auto text = rawJsonString(value);
    if (!text)
        return std::nullopt;
    text->replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return limited(text->trimmed(), max);
}

std::optional<QDateTime> date(const Json* value)
{
    const auto text = rawJsonString(value);
    if (!text)
        return std::nullopt;
    const auto parsed = parseIsoDateTime(text->trimmed());
    if (!parsed)
        return std::nullopt;
    return dateTimeOf(*parsed);
}

// A finite number truncated toward zero, or nothing.
std::optional<double> truncated(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double v = value->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return std::trunc(v);
}

std::optional<int> nonNegInt(const Json* value)
{
    const auto v = truncated(value);
    if (!v || *v < 0)
        return std::nullopt;
    return static_cast<int>(std::min(*v, static_cast<double>(INT_MAX)));
}

bool flag(const Json* value)
{
    return value && value->is_boolean() && value->get<bool>();
}

const Json* at(const Json& object, const char* key)
{
    return json_read::member(object, key);
}

// The enumeration value whose wire word is the text exactly.
template <typename E, std::size_t N>
std::optional<E> byWord(const Json* value, const std::array<const char*, N>& words)
{
    const auto text = rawJsonString(value);
    if (!text)
        return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        if (*text == QLatin1String(words[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<const char*, 4> kTextSizeWords{"sm", "md", "lg", "xl"};
constexpr std::array<const char*, 3> kWeightWords{"normal", "medium", "bold"};
constexpr std::array<const char*, 2> kAlignWords{"center", "left"};
constexpr std::array<const char*, 3> kCtaKindWords{"filled", "tonal", "outlined"};
constexpr std::array<const char*, 2> kCtaSizeWords{"md", "lg"};
constexpr std::array<const char*, 4> kAnimWords{"none", "pulse", "glow", "shine"};
constexpr std::array<const char*, 3> kAnimSpeedWords{"slow", "normal", "fast"};

// --- Style readers -------------------------------------------------------------

std::optional<QuestColor> color(const Json* value)
{
    const auto raw = rawJsonString(value);
    if (!raw)
        return std::nullopt;
    const QString text = raw->trimmed();
    if (text.size() != 7 || !text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    bool ok = false;
    const uint rgb = text.mid(1).toUInt(&ok, 16);
    if (!ok || rgb > 0xFFFFFFu)
        return std::nullopt;
    return rgb;
}

std::optional<double> scale(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double v = value->get<double>();
    if (!std::isfinite(v) || v <= 0)
        return std::nullopt;
    return std::clamp(v, 0.8, 1.6);
}

int repeat(const Json* value)
{
    const auto v = truncated(value);
    if (!v)
        return 0;
    if (*v < 0)
        return -1;
    return static_cast<int>(std::min(*v, 60.0));
}

QuestPartStyle parsePartStyle(const Json* value)
{
    QuestPartStyle part;
    if (!value || !value->is_object())
        return part;
    part.color = color(at(*value, "color"));
    part.colorDark = color(at(*value, "colorDark"));
    part.bg = color(at(*value, "bg"));
    part.bgDark = color(at(*value, "bgDark"));
    part.accent = color(at(*value, "accent"));
    part.accentDark = color(at(*value, "accentDark"));
    part.size = byWord<QuestTextSize>(at(*value, "size"), kTextSizeWords);
    part.scale = scale(at(*value, "scale"));
    part.weight = byWord<QuestWeight>(at(*value, "weight"), kWeightWords);
    part.align = byWord<QuestAlign>(at(*value, "align"), kAlignWords);
    return part;
}

QuestStyle parseStyle(const Json* value)
{
    if (!value || !value->is_object())
        return {};
    return {parsePartStyle(at(*value, "title")), parsePartStyle(at(*value, "intro")),
            parsePartStyle(at(*value, "task"))};
}

std::optional<QuestCtaStyle> parseCtaStyle(const Json* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    QuestCtaStyle cta;
    cta.text = str(at(*value, "text"), 40);
    cta.bg = color(at(*value, "bg"));
    cta.fg = color(at(*value, "fg"));
    cta.bgDark = color(at(*value, "bgDark"));
    cta.fgDark = color(at(*value, "fgDark"));
    cta.kind = byWord<QuestCtaKind>(at(*value, "kind"), kCtaKindWords).value_or(QuestCtaKind::filled);
    cta.size = byWord<QuestCtaSize>(at(*value, "size"), kCtaSizeWords).value_or(QuestCtaSize::md);
    cta.anim = byWord<QuestAnim>(at(*value, "anim"), kAnimWords).value_or(QuestAnim::none);
    cta.animSpeed = byWord<QuestAnimSpeed>(at(*value, "animSpeed"), kAnimSpeedWords).value_or(QuestAnimSpeed::normal);
    cta.animRepeat = repeat(at(*value, "animRepeat"));
    if (cta.isEmpty())
        return std::nullopt;
    return cta;
}

QuestCta parseCta(const Json* value)
{
    if (!value || !value->is_object())
        return {};
    return {parseCtaStyle(at(*value, "start")), parseCtaStyle(at(*value, "submit"))};
}

// --- Campaign readers -------------------------------------------------------------

const QRegularExpression kFieldKeyRe(QStringLiteral("^[a-z0-9_]{1,32}$"));
const QRegularExpression kUrlRe(QStringLiteral(R"(https?://[^\s<>"'«»()\[\]{}]+)"),
                                QRegularExpression::UseUnicodePropertiesOption);
const QStringList kServerTextKeys = {QStringLiteral("queued"), QStringLiteral("approved"), QStringLiteral("rejected"),
                                     QStringLiteral("formEmpty"), QStringLiteral("paused")};

constexpr int kMaxLinks = 4;
constexpr int kMaxFields = 8;

QList<QuestLink> parseLinks(const Json* value)
{
    QList<QuestLink> links;
    if (!value || !value->is_array())
        return links;
    for (const Json& item : *value) {
        if (links.size() >= kMaxLinks)
            break;
        if (!item.is_object())
            continue;
        const auto label = str(at(item, "label"), 40);
        const auto raw = rawJsonString(at(item, "url"));
        if (!label || !raw)
            continue;
        const QUrl url(raw->trimmed());
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
            continue;
        links.append({*label, url});
    }
    return links;
}

QList<QuestField> parseFields(const Json* value)
{
    QList<QuestField> fields;
    const Json* list = value ? json_read::array(*value, "fields") : nullptr;
    if (!list)
        return fields;
    for (const Json& item : *list) {
        if (fields.size() >= kMaxFields)
            break;
        if (!item.is_object())
            continue;
        const auto key = rawJsonString(at(item, "key"));
        const auto label = str(at(item, "label"), 80);
        if (!key || !label)
            continue;
        QuestField field;
        field.key = key->trimmed();
        if (!kFieldKeyRe.match(field.key).hasMatch())
            continue;
        if (std::any_of(fields.cbegin(), fields.cend(), [&](const QuestField& f) { return f.key == field.key; }))
            continue;
        field.label = *label;
        if (const auto maxLen = truncated(at(item, "maxLen")))
            field.maxLen = static_cast<int>(std::clamp(*maxLen, 1.0, 4000.0));
        const auto kind = rawJsonString(at(item, "kind"));
        field.kind = kind == QLatin1String("url")         ? QuestFieldKind::url
                     : kind == QLatin1String("multiline") ? QuestFieldKind::multiline
                                                          : QuestFieldKind::text;
        field.required = flag(at(item, "required"));
        field.placeholder = str(at(item, "placeholder"), 120);
        fields.append(field);
    }
    return fields;
}

QuestTextMap parseTexts(const Json* value)
{
    QuestTextMap texts;
    if (!value || !value->is_object())
        return texts;
    for (const auto& [key, item] : value->items()) {
        const QString name = QString::fromStdString(key);
        if (!kServerTextKeys.contains(name))
            continue;
        if (auto text = multiLineText(&item, 200))
            texts.insert(name, *text);
    }
    return texts;
}

std::optional<QuestCampaign> parseCampaign(const Json& value)
{
    QuestCampaign c;
    const auto id = str(at(value, "id"), 64);
    if (!id)
        return std::nullopt;
    c.id = *id;
    c.rev = nonNegInt(at(value, "rev")).value_or(0);
    const auto status = rawJsonString(at(value, "status"));
    c.status = status == QLatin1String("active")  ? QuestStatus::active
               : status == QLatin1String("ended") ? QuestStatus::ended
                                                  : QuestStatus::paused;
    c.tab = flag(at(value, "tab"));
    c.tabTitle = str(at(value, "tabTitle"), 24);
    c.title = str(at(value, "title"), 80).value_or(QString());
    c.reward = str(at(value, "reward"), 120).value_or(QString());
    c.intro = multiLineText(at(value, "intro"), 4000).value_or(QString());
    c.task = multiLineText(at(value, "task"), 4000).value_or(QString());
    c.links = parseLinks(at(value, "links"));
    c.reviewNote = str(at(value, "reviewNote"), 200);
    c.form = parseFields(at(value, "form"));
    c.style = parseStyle(at(value, "style"));
    c.cta = parseCta(at(value, "cta"));
    c.endsAt = date(at(value, "endsAt"));
    const auto badge = rawJsonString(at(value, "tabBadge"));
    c.tabBadge = badge == QLatin1String("dot")   ? QuestBadgeKind::dot
                 : badge == QLatin1String("new") ? QuestBadgeKind::fresh
                                                 : QuestBadgeKind::none;
    c.slotsLeft = nonNegInt(at(value, "slotsLeft"));
    c.introRich = multiLineText(at(value, "introRich"), 4000);
    c.taskRich = multiLineText(at(value, "taskRich"), 4000);
    c.texts = parseTexts(at(value, "texts"));
    return c;
}

QuestParticipation parseParticipation(const Json& value)
{
    QuestParticipation p;
    const QString word = rawJsonString(at(value, "state")).value_or(QString()).trimmed();
    static const QStringList kStates = {QStringLiteral("available"), QStringLiteral("started"),
                                        QStringLiteral("submitted"), QStringLiteral("approved"),
                                        QStringLiteral("rejected")};
    if (word.isEmpty())
        p.state = QuestState::available;
    else if (const auto index = kStates.indexOf(word); index >= 0)
        p.state = static_cast<QuestState>(index);
    else
        p.state = QuestState::unknown;
    p.stateWord = word.isEmpty() ? QStringLiteral("-") : word;
    p.attempt = std::max(nonNegInt(at(value, "attempt")).value_or(1), 1);
    p.submittedAt = date(at(value, "submittedAt"));
    if (const Json* report = at(value, "report"); report && report->is_object()) {
        for (const auto& [key, item] : report->items()) {
            if (item.is_string())
                p.report.insert(QString::fromStdString(key), QString::fromStdString(item.get<std::string>()));
        }
    }
    p.message = multiLineText(at(value, "message"), 2000);
    if (const Json* reward = at(value, "reward"); reward && reward->is_object()) {
        QuestReward r;
        if (const auto days = nonNegInt(at(*reward, "days")); days && *days > 0)
            r.days = days;
        r.until = date(at(*reward, "until"));
        p.reward = r;
    }
    return p;
}

// The error of a refusing answer.
QuestApiError refusalOf(int status, const QString& body)
{
    const Json object = jsonObjectOf(body).value_or(Json::object());
    const QString error = rawJsonString(at(object, "error")).value_or(QString()).trimmed();
    const QString code = error.isEmpty() ? QStringLiteral("http_%1").arg(status) : error;
    QuestTextMap fields;
    if (const Json* given = json_read::object(object, "fields")) {
        for (const auto& [key, item] : given->items()) {
            const QString verdict = rawJsonString(&item).value_or(QString()).trimmed();
            if (!verdict.isEmpty())
                fields.insert(QString::fromStdString(key), verdict);
        }
    }
    return QuestApiError(code, status, str(at(object, "message"), 500), std::move(fields));
}

// The answer of any quest endpoint: a snapshot, or the failure it stands for.
QuestSnapshot decodeAnswer(const HttpResult& result, const QString& label)
{
    if (result.status >= 200 && result.status <= 299) {
        auto snapshot = parseQuestBody(result.body);
        if (!snapshot)
            throw UpstreamError(label + QStringLiteral(": invalid body"));
        return std::move(*snapshot);
    }
    if (result.status == 401)
        throw InvalidToken::withBody(QStringLiteral("quest: invalid token"), result.body);
    throw refusalOf(result.status, result.body);
}

}  // namespace

// --- Style and markup -------------------------------------------------------------

bool QuestCtaStyle::isEmpty() const
{
    return !text && !bg && !fg && !bgDark && !fgDark && kind == QuestCtaKind::filled && size == QuestCtaSize::md &&
           anim == QuestAnim::none;
}

QList<QuestSpan> parseQuestRich(const QString& text)
{
    static const QString kBold = QStringLiteral("**");
    static const QString kAccent = QStringLiteral("==");
    QList<QuestSpan> spans;
    QString buffer;
    bool bold = false;
    bool accent = false;
    const auto flush = [&] {
        if (!buffer.isEmpty()) {
            spans.append({buffer, bold, accent});
            buffer.clear();
        }
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const bool room = text.size() - i >= 2;
        const bool atBold = room && QStringView(text).sliced(i, 2) == kBold;
        const bool atAccent = room && QStringView(text).sliced(i, 2) == kAccent;
        if (!atBold && !atAccent) {
            buffer.append(text.at(i));
            ++i;
            continue;
        }
        const QString& marker = atBold ? kBold : kAccent;
        bool& on = atBold ? bold : accent;
        if (!on && text.indexOf(marker, i + 2) < 0) {
            // An opening marker without a partner is plain text; the next unit is looked at afresh.
            buffer.append(text.at(i));
            ++i;
            continue;
        }
        flush();
        on = !on;
        i += 2;
    }
    flush();
    return spans;
}

QString stripQuestRich(const QString& text)
{
    QString out;
    for (const QuestSpan& span : parseQuestRich(text))
        out += span.text;
    return out;
}

QList<QString> questTextUrls(const QString& text)
{
    static const QString kTrailing = QStringLiteral(".,;:!?");
    QList<QString> urls;
    auto it = kUrlRe.globalMatch(stripQuestRich(text));
    while (it.hasNext() && urls.size() < 3) {
        QString url = it.next().captured(0);
        while (!url.isEmpty() && kTrailing.contains(url.back()))
            url.chop(1);
        if (looksLikeHttpUrl(url) && !urls.contains(url))
            urls.append(url);
    }
    return urls;
}

bool looksLikeHttpUrl(const QString& text)
{
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    const QUrl url(text);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty() &&
           url.host().contains(QLatin1Char('.'));
}

double questContrast(QuestColor a, QuestColor b)
{
    const auto luminance = [](QuestColor rgb) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// --- Campaign model ----------------------------------------------------------------

QuestTextMap::QuestTextMap(std::initializer_list<std::pair<QString, QString>> items)
{
    for (const auto& [key, value] : items)
        insert(key, value);
}

void QuestTextMap::insert(const QString& key, const QString& value)
{
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    items_.append({key, value});
}

std::optional<QString> QuestTextMap::value(const QString& key) const
{
    for (const auto& [k, v] : items_) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

std::optional<QString> QuestCampaign::textFor(const QString& key) const
{
    return texts.value(key);
}

bool QuestCampaign::endedByClock(const QDateTime& now) const
{
    return endsAt && now.toUTC() > *endsAt;
}

bool QuestCampaign::acceptsNow(const QDateTime& now) const
{
    return status == QuestStatus::active && !endedByClock(now) && (!slotsLeft || *slotsLeft > 0);
}

std::optional<QuestSnapshot> parseQuestBody(const QString& text)
{
    const auto body = jsonObjectOf(text);
    if (!body)
        return std::nullopt;
    const Json* quest = json_read::object(*body, "quest");
    if (!quest)
        return QuestSnapshot{};
    auto campaign = parseCampaign(*quest);
    if (!campaign)
        return QuestSnapshot{};
    const Json* participation = json_read::object(*body, "participation");
    return QuestSnapshot{std::move(campaign), parseParticipation(participation ? *participation : Json::object())};
}

QuestTextMap validateQuestReport(const QList<QuestField>& fields, const QuestTextMap& answers)
{
    QuestTextMap verdicts;
    for (const QuestField& field : fields) {
        const QString answer = answers.value(field.key).value_or(QString()).trimmed();
        if (answer.isEmpty()) {
            if (field.required)
                verdicts.insert(field.key, QStringLiteral("required"));
        } else if (answer.size() > field.maxLen) {
            verdicts.insert(field.key, QStringLiteral("too_long"));
        } else if (field.kind == QuestFieldKind::url && !looksLikeHttpUrl(answer)) {
            verdicts.insert(field.key, QStringLiteral("invalid_url"));
        }
    }
    return verdicts;
}

// --- Errors --------------------------------------------------------------------------

QuestApiError::QuestApiError(QString code, int http, std::optional<QString> message, QuestTextMap fields)
    : ApiError(QStringLiteral("QuestApiError"), QStringLiteral("quest: HTTP %1 %2").arg(http).arg(code), code, http,
               Json::object()),
      message_(std::move(message)), fields_(std::move(fields))
{
}

bool QuestApiError::staleState() const
{
    return code() == QLatin1String("state_conflict") || code() == QLatin1String("quest_not_active") ||
           code() == QLatin1String("quest_not_found");
}

// --- The client ------------------------------------------------------------------------

QuestApiClient::QuestApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers, Millis timeout)
    : http_(std::move(http)), baseUrl_(std::move(baseUrl)), timers_(std::move(timers)), timeout_(timeout)
{
}

QCoro::Task<QuestSnapshot> QuestApiClient::fetch(std::optional<QString> token)
{
    const QString label = QStringLiteral("GET /quest");
    const HttpHeaders headers = token ? bearerHeaders(*token) : HttpHeaders();
    // Only copies cross the wait: the client may be gone when the answer comes.
    const HttpResult result =
        co_await limitedApiCall(http_, QStringLiteral("GET"), QUrl(baseUrl_ + QStringLiteral("/app/v1/quest")),
                                headers, std::nullopt, timers_, timeout_, label + QStringLiteral(" timed out"));
    co_return decodeAnswer(result, label);
}

QCoro::Task<QuestSnapshot> QuestApiClient::start(QString token, QString questId)
{
    Json body = Json::object();
    body["questId"] = jsonText(questId);
    co_return co_await post(std::move(token), QStringLiteral("start"), std::move(body));
}

QCoro::Task<QuestSnapshot> QuestApiClient::submit(QString token, int attempt, QString questId, QuestTextMap report)
{
    Json answers = Json::object();
    for (const auto& [key, value] : report.items())
        answers[key.toStdString()] = jsonText(value);
    Json body = Json::object();
    body["questId"] = jsonText(questId);
    body["attempt"] = attempt;
    body["report"] = std::move(answers);
    co_return co_await post(std::move(token), QStringLiteral("submit"), std::move(body));
}

QCoro::Task<QuestSnapshot> QuestApiClient::post(QString token, QString action, Json body)
{
    const QString label = QStringLiteral("POST /quest/") + action;
    const HttpResult result = co_await limitedApiCall(
        http_, QStringLiteral("POST"), QUrl(baseUrl_ + QStringLiteral("/app/v1/quest/") + action),
        jsonBearerHeaders(token), jsonCompact(body), timers_, timeout_, label + QStringLiteral(" timed out"));
    co_return decodeAnswer(result, label);
}
