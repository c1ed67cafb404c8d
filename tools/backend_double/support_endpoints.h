// The support endpoints of the backend double over one scripted
// conversation: the message feed (after an id, with the scripted "support"
// gate), sending (a send answers its id and time), the read mark,
// attachments (an upload's one multipart part is stored and can be
// downloaded by its id; an unknown id gets the unscripted 404), and the
// unauthenticated contacts reply.
//
// Every request with another bearer gets 401 with `revokedBody`. Tests
// script failures on top with BackendDouble::answerOnce and the answers
// below.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace backend_double {

class SupportEndpoints {
public:
    static constexpr auto kMessagesPath = "/app/v1/chat/messages";
    static constexpr auto kReadPath = "/app/v1/chat/read";
    static constexpr auto kAttachmentsPath = "/app/v1/chat/attachments";
    static constexpr auto kContactsPath = "/app/v1/contacts";

    // Registers the endpoints on `server`, which must outlive this object.
    explicit SupportEndpoints(BackendDouble& server);

    QString sessionToken = QStringLiteral("session-1");
    Json revokedBody = Json::parse(R"({"code": "invalid_token", "context": {"reason": "session_limit",
        "by": {"deviceName": "Work PC", "platform": "windows"}, "deviceLimit": 3}})");

    // The unauthenticated contacts reply.
    QByteArray contactsBody = R"({"telegram":{"url":"https://t.me/tarnwick_help","username":"@tarnwick_help",)"
                              R"("title":"Telegram"},"email":{"url":"mailto:help@tarnwick.test",)"
                              R"("address":"help@tarnwick.test","title":"E-mail"},"hours":"10:00-22:00",)"
                              R"("responseTime":"15 минут"})";

    // The feed, oldest first; a send appends the user's message.
    QList<Json> messages;
    // The "support" object of every feed reply; null: none.
    Json support;
    // The last read mark received; 0: none.
    qint64 lastReadId = 0;
    // The time a send answers and stamps: the moment of the send, as on the
    // real backend, unless a test fixes it here.
    QString sentAt;

    struct Upload {
        QString id;
        std::optional<QString> fileName;
        QByteArray bytes;
    };
    // Every stored upload, in order.
    QList<Upload> uploads;

    // A support message with the next id.
    Json addSupportMessage(const QString& text, Json actions = Json::array());
    // Stores `bytes` as a downloadable attachment.
    void addAttachment(const QString& id, const QByteArray& bytes);
    // A conversation to look at in the window: support's messages of
    // yesterday and of an hour ago with action chips, a file to save, a file
    // and a photo the server no longer keeps.
    void addDemoConversation();

    // Scripted refusals.
    static Answer supportDisabled(Json context);
    static Answer rateLimited(double retryAfterS);
    static Answer tooLargeHtml();
    static Answer errorCode(int status, const char* code);

private:
    std::optional<Answer> refusedToken(const RecordedRequest& request) const;
    Answer send(const RecordedRequest& request);
    Answer upload(const RecordedRequest& request);
    qint64 nextId() const;
    // The time stamp of a message sent now.
    QString stamp() const;

    BackendDouble& server_;
};

}  // namespace backend_double
