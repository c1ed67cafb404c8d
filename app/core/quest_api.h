// Quests: a campaign the backend runs for its users (a task, a report form,
// a review and a reward in days), the account's part in it, and the client
// of the three quest endpoints. A campaign also carries its own look (the
// style records below) and a light markup for bold and accented words in its
// intro and task. Everything here is a pure function of the reply text; the
// client holds only its configuration, so calls may overlap and may outlive
// it.
//
// Lengths are UTF-16 code units and every limit is inclusive; a text cut to a
// limit never keeps half of a surrogate pair.
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// --- Style and markup ---------------------------------------------------------

// 0xRRGGBB, no alpha.
using QuestColor = quint32;

// The wire word of every value is its name.
enum class QuestTextSize { sm, md, lg, xl };
enum class QuestWeight { normal, medium, bold };   // font weight 400, 500, 700
enum class QuestAlign { center, left };
enum class QuestCtaKind { filled, tonal, outlined };
enum class QuestCtaSize { md, lg };
enum class QuestAnim { none, pulse, glow, shine };
enum class QuestAnimSpeed { slow, normal, fast };   // a cycle of 2,600, 1,600, 950 ms

// The look of one text part of a campaign; every field is absent unless the
// server set it to a usable value.
struct QuestPartStyle {
    std::optional<QuestColor> color;
    std::optional<QuestColor> colorDark;
    std::optional<QuestColor> bg;
    std::optional<QuestColor> bgDark;
    std::optional<QuestColor> accent;
    std::optional<QuestColor> accentDark;
    std::optional<QuestTextSize> size;
    std::optional<double> scale;   // 0.8..1.6
    std::optional<QuestWeight> weight;
    std::optional<QuestAlign> align;

    bool operator==(const QuestPartStyle&) const = default;
};

struct QuestStyle {
    QuestPartStyle title;
    QuestPartStyle intro;
    QuestPartStyle task;

    bool operator==(const QuestStyle&) const = default;
};

// The look and motion of one call-to-action button.
struct QuestCtaStyle {
    std::optional<QString> text;   // one line, at most 40 units
    std::optional<QuestColor> bg;
    std::optional<QuestColor> fg;
    std::optional<QuestColor> bgDark;
    std::optional<QuestColor> fgDark;
    QuestCtaKind kind = QuestCtaKind::filled;
    QuestCtaSize size = QuestCtaSize::md;
    QuestAnim anim = QuestAnim::none;
    QuestAnimSpeed animSpeed = QuestAnimSpeed::normal;
    int animRepeat = 0;   // -1: for 60 s; 0: no motion; else that many cycles (at most 60)

    // Nothing that changes the button's look; motion speed and repeat alone do not count.
    bool isEmpty() const;
    bool operator==(const QuestCtaStyle&) const = default;
};

// The start button and the report's submit button; an absent one keeps the screen's default.
struct QuestCta {
    std::optional<QuestCtaStyle> start;
    std::optional<QuestCtaStyle> submit;

    bool operator==(const QuestCta&) const = default;
};

// One run of marked-up text; `text` is never empty.
struct QuestSpan {
    QString text;
    bool bold = false;
    bool accent = false;

    bool operator==(const QuestSpan&) const = default;
};

// "**" toggles bold and "==" toggles accent. A marker opens only when the
// same marker occurs again later; a closing marker is honoured as it comes,
// so the two may nest and overlap.
QList<QuestSpan> parseQuestRich(const QString& text);
// The text without markup.
QString stripQuestRich(const QString& text);
// At most three distinct web addresses of the text (markup removed), in the
// order found; only a lower-case "http" or "https" scheme is found, and
// trailing sentence punctuation is not part of an address.
QList<QString> questTextUrls(const QString& text);
// An http or https URL without whitespace whose host has a dot.
bool looksLikeHttpUrl(const QString& text);
// The contrast ratio of two colours, 1 to 21.
double questContrast(QuestColor a, QuestColor b);

// --- Campaign model -------------------------------------------------------------

// Text entries in the order received; a key appears once.
class QuestTextMap {
public:
    QuestTextMap() = default;
    QuestTextMap(std::initializer_list<std::pair<QString, QString>> items);

    // Replaces the value of a key already present, in place.
    void insert(const QString& key, const QString& value);
    std::optional<QString> value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }
    bool isEmpty() const { return items_.isEmpty(); }
    qsizetype size() const { return items_.size(); }
    const QList<std::pair<QString, QString>>& items() const { return items_; }

    bool operator==(const QuestTextMap&) const = default;

private:
    QList<std::pair<QString, QString>> items_;
};

enum class QuestStatus { active, paused, ended };   // only active lets the user act
enum class QuestBadgeKind { none, dot, fresh };
enum class QuestFieldKind { text, multiline, url };
enum class QuestState { available, started, submitted, approved, rejected, unknown };

struct QuestLink {
    QString label;
    QUrl url;   // https with a host
    bool operator==(const QuestLink&) const = default;
};

// One field of the report form.
struct QuestField {
    QString key;   // ^[a-z0-9_]{1,32}$
    QuestFieldKind kind = QuestFieldKind::text;
    QString label;
    bool required = false;
    int maxLen = 500;   // 1..4,000
    std::optional<QString> placeholder;
    bool operator==(const QuestField&) const = default;
};

struct QuestCampaign {
    QString id;
    int rev = 0;
    QuestStatus status = QuestStatus::paused;
    bool tab = false;
    std::optional<QString> tabTitle;
    QString title;
    QString reward;
    QString intro;
    QString task;
    QList<QuestLink> links;
    std::optional<QString> reviewNote;
    QList<QuestField> form;
    QuestStyle style;
    QuestCta cta;
    std::optional<QDateTime> endsAt;   // UTC
    QuestBadgeKind tabBadge = QuestBadgeKind::none;
    std::optional<int> slotsLeft;   // absent: no limit
    std::optional<QString> introRich;
    std::optional<QString> taskRich;
    QuestTextMap texts;   // "queued", "approved", "rejected", "formEmpty", "paused"

    // The server text that replaces one of the screen's own, or nothing.
    std::optional<QString> textFor(const QString& key) const;
    bool endedByClock(const QDateTime& now) const;
    // Active, not past its end, and with a slot left (or no limit).
    bool acceptsNow(const QDateTime& now) const;
    bool operator==(const QuestCampaign&) const = default;
};

struct QuestReward {
    std::optional<int> days;   // at least 1
    std::optional<QDateTime> until;
    bool operator==(const QuestReward&) const = default;
};

struct QuestParticipation {
    QuestState state = QuestState::available;
    QString stateWord = QStringLiteral("-");   // as received, for the log
    int attempt = 1;
    std::optional<QDateTime> submittedAt;
    QuestTextMap report;
    std::optional<QString> message;   // the reviewer's
    std::optional<QuestReward> reward;
    bool operator==(const QuestParticipation&) const = default;
};

// The answer of every quest endpoint: a campaign with the account's part in
// it, or neither when there is no current campaign.
struct QuestSnapshot {
    std::optional<QuestCampaign> campaign;
    std::optional<QuestParticipation> participation;
    bool operator==(const QuestSnapshot&) const = default;
};

// Nothing when the text is not a JSON object; the empty snapshot when it has
// no usable "quest".
std::optional<QuestSnapshot> parseQuestBody(const QString& text);

// The local check of a report: field key -> "required", "too_long" or
// "invalid_url" for each field that fails, in the order of the fields.
QuestTextMap validateQuestReport(const QList<QuestField>& fields, const QuestTextMap& answers);

// --- Errors and results -----------------------------------------------------------

// A refusal by the quest endpoints, with the server's message and its
// verdicts per form field.
class QuestApiError : public ApiError {
public:
    QuestApiError(QString code, int http, std::optional<QString> message, QuestTextMap fields);

    int http() const { return status(); }
    const std::optional<QString>& message() const { return message_; }
    const QuestTextMap& fields() const { return fields_; }
    // The client's picture of the quest is out of date and must be read again.
    bool staleState() const;

private:
    std::optional<QString> message_;
    QuestTextMap fields_;
};

// The outcome of a start or a submit as the screen gets it.
struct QuestActionResult {
    bool unavailable = false;
    std::optional<QuestApiError> error;

    static QuestActionResult success() { return {}; }
    static QuestActionResult notAvailable() { return {true, std::nullopt}; }
    static QuestActionResult refused(QuestApiError error) { return {false, std::move(error)}; }
};

// --- The client ------------------------------------------------------------------

class QuestApiClient {
public:
    // `baseUrl` is the https origin of the primary API host.
    QuestApiClient(ApiHttpFunction http, QString baseUrl, TimerFactory timers = defaultTimerFactory(),
                   Millis timeout = kApiAttemptLimit);

    // Without a token no header is sent at all.
    QCoro::Task<QuestSnapshot> fetch(std::optional<QString> token);
    QCoro::Task<QuestSnapshot> start(QString token, QString questId);
    // `report`: field key -> answer, sent in its order.
    QCoro::Task<QuestSnapshot> submit(QString token, int attempt, QString questId, QuestTextMap report);

private:
    QCoro::Task<QuestSnapshot> post(QString token, QString action, Json body);

    ApiHttpFunction http_;
    QString baseUrl_;
    TimerFactory timers_;
    Millis timeout_;
};
