// The kinds of file the support chat accepts, each with its size limit,
// decided from the file's bytes alone; and the file name a server-given
// attachment is saved under.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

enum class ChatFileKind { png, jpeg, webp, pdf, docx, xlsx, txt, mp4 };

qint64 maxBytes(ChatFileKind kind);

// Ordered: above none is a problem, above tooLarge is unsupported.
enum class ChatFileProblem { none, tooLarge, unsupported };

struct ChatFileCheck {
    ChatFileProblem problem = ChatFileProblem::none;
    std::optional<ChatFileKind> kind;   // none when unsupported
    std::optional<qint64> limit;        // tooLarge only

    friend bool operator==(const ChatFileCheck&, const ChatFileCheck&) = default;
};

std::optional<ChatFileKind> sniffChatFile(const QByteArray& bytes);
// The verdict on a whole file.
ChatFileCheck checkChatFile(const QByteArray& bytes);
// The limit the file's kind will have, from its first bytes (64 are read);
// none when the head already shows an unsupported file.
std::optional<qint64> chatFileLimitByHead(const QByteArray& head);
// A name safe to save on disk: no folders, no control or direction marks,
// no reserved device name, an extension that matches the type.
QString safeChatFileName(const std::optional<QString>& name, const QString& mime);
