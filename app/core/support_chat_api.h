// The client of the backend's support chat: the message feed, the read mark,
// sending a message (with attachment ids and an action report), uploading an
// attachment and downloading its bytes; with the chat's wire records, the
// id rules, the error decoding of the chat endpoints and the multipart body.
#pragma once

#include "core/api_http_bytes.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/support_gate.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The words of support's action buttons and of their results.
namespace ChatActionKinds {
inline constexpr auto modeFull = "mode_full";
inline constexpr auto modeBrowser = "mode_browser";
inline constexpr auto sendLogs = "send_logs";
inline constexpr auto openOffer = "open_offer";
bool isKnown(const QString& kind);
}  // namespace ChatActionKinds

namespace ChatActionResults {
inline constexpr auto done = "done";
inline constexpr auto unavailable = "unavailable";
inline constexpr auto failed = "failed";
bool isKnown(const QString& result);
}  // namespace ChatActionResults

struct ChatAttachment {
    QString id;
    qint64 bytes = 0;
    QString mime;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> name;   // only a non-empty text
    bool available = true;

    // Nothing when "id" is not text or any field has the wrong type. The id
    // itself is not checked here (the message lists check it).
    static std::optional<ChatAttachment> fromJson(const Json& value);
    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// One of support's buttons under a message.
struct ChatAction {
    QString id;
    QString kind;
    std::optional<QString> label;        // one line, at most 40 units
    std::optional<QString> done;         // the server's record that it already ran
    std::optional<QString> campaignId;   // "open_offer" only

    static bool isValidId(const QString& id);
    static std::optional<ChatAction> fromJson(const Json& value);
    friend bool operator==(const ChatAction&, const ChatAction&) = default;

private:
    static constexpr qsizetype kLabelLimit = 40;
    static constexpr qsizetype kCampaignLimit = 128;
};

struct ChatMessage {
    qint64 id = 0;
    QString author;
    QString text;
    QDateTime ts;
    QList<ChatAttachment> attachments;
    QList<ChatAttachment> files;   // shown as file plates, not pictures
    QList<ChatAction> actions;     // support's messages only

    bool fromUser() const { return author == QLatin1String("user"); }

    // Nothing when a required field is missing or malformed.
    static std::optional<ChatMessage> fromJson(const Json& value);
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct SentMessage {
    qint64 id = 0;
    QDateTime ts;

    static std::optional<SentMessage> fromJson(const Json& value);
};

// What the user's press on an action button came to, sent back to support
// with the next message. Every part is checked when it is built.
class ChatActionReport {
public:
    // Throws InvalidArgument naming the first bad part.
    ChatActionReport(QString id, QString kind, QString result, QString detail);

    const QString& kind() const { return kind_; }
    const QString& result() const { return result_; }
    const QString& detail() const { return detail_; }

    // Lower-case slug of at most 64 characters; the empty detail is valid.
    static bool isValidDetail(const QString& detail);
    // {"id", "kind", "result", "detail"}.
    Json toJson() const;
    friend bool operator==(const ChatActionReport&, const ChatActionReport&) = default;

private:
    QString id_;
    QString kind_;
    QString result_;
    QString detail_;
};

// The server has no attachment endpoints.
class AttachmentsUnavailable : public ApiError {
public:
    explicit AttachmentsUnavailable(int status);
};

// A page of the feed. `highestId` is the largest whole-number "id" of the
// reply, counting the elements that were skipped as malformed, so that the
// next poll moves past a message this build cannot read.
struct ChatMessagePage {
    QList<ChatMessage> messages;
    std::optional<qint64> highestId;
};

bool isValidAttachmentId(const QString& id);
// "tarnwick-" and 24 letters or digits from the system's secure source.
QString generateAttachmentBoundary();
// The one-part multipart body of an upload.
QByteArray buildAttachmentMultipart(const QByteArray& bytes, const QString& boundary,
                                    const std::optional<QString>& fileName);
// 60 s plus one second for each full 64 KiB.
Millis attachmentTimeoutFor(qint64 bytes);

// The support screen's client. Calls may overlap and may outlive the client;
// they share only the last gate seen.
class SupportChatApi {
public:
    static constexpr qsizetype kTextLimit = 2000;

    SupportChatApi(ApiHttpFunction http, ApiHttpBytesFunction httpBytes, QString baseUrl,
                   TimerFactory timers = defaultTimerFactory(), WallClock clock = defaultWallClock());

    QCoro::Task<ChatMessagePage> fetchMessages(QString token, qint64 afterId);
    // False when the server keeps no read marks (and for an id ≤ 0, sending nothing).
    QCoro::Task<bool> markRead(QString token, qint64 lastReadId);
    QCoro::Task<SentMessage> sendMessage(QString token, QString text, std::optional<ChatActionReport> action,
                                         QStringList attachmentIds);
    QCoro::Task<ChatAttachment> uploadAttachment(QString token, QByteArray bytes, std::optional<QString> fileName);
    QCoro::Task<QByteArray> fetchAttachmentBytes(QString token, QString id, qint64 expectedBytes = 0);

    // The last gate seen in a feed reply or a "support_disabled" refusal.
    std::optional<SupportGate> lastGate() const { return state_->lastGate; }

private:
    static constexpr qint64 kUploadLimit = 20'971'520;
    static constexpr qsizetype kAttachmentsLimit = 3;
    // The request body of sendMessage, after its argument checks.
    static QByteArray sendBody(const QString& text, const std::optional<ChatActionReport>& action,
                               const QStringList& attachmentIds);

    struct State {
        ApiHttpFunction http;
        ApiHttpBytesFunction httpBytes;
        QString baseUrl;
        TimerFactory timers;
        WallClock clock;
        std::optional<SupportGate> lastGate;
    };
    using StatePtr = std::shared_ptr<State>;

    static QCoro::Task<ChatMessagePage> fetchIn(StatePtr state, QString token, qint64 afterId);
    static QCoro::Task<bool> markIn(StatePtr state, QString token, qint64 lastReadId);
    static QCoro::Task<SentMessage> sendIn(StatePtr state, QString token, QByteArray body);
    static QCoro::Task<ChatAttachment> uploadIn(StatePtr state, QString token, QByteArray bytes,
                                                std::optional<QString> fileName);
    static QCoro::Task<QByteArray> downloadIn(StatePtr state, QString token, QString id, qint64 expectedBytes);

    // The reply's object for 2xx; every other reply throws its error.
    static Json decode(State& state, int status, const QString& body);
    static Json decodeBytes(State& state, int status, const QByteArray& body);

    StatePtr state_;
};
