// The content request: a conditional GET of the documents of the client's
// slots. Every outcome is a result, never an exception: the content service
// decides what a failure means for its schedule.
#pragma once

#include "core/timers.h"
#include "core/trial_api.h"
#include "ui/content/content_model.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

enum class ContentFetchKind { ok, notModified, failed };

struct ContentFetchResult {
    ContentFetchKind kind = ContentFetchKind::failed;
    QString body;                     // only for ok
    std::optional<QString> etag;
    std::optional<qint64> retryAfterS;
    QString error;                    // empty for ok and notModified

    friend bool operator==(const ContentFetchResult&, const ContentFetchResult&) = default;
};

// The slots the client asks for, in the order they are sent.
const QStringList& contentSlots();

class ContentApi {
public:
    struct Options {
        ApiHttpFunction http;
        QString baseUrl;   // the backend's primary base; the pipeline moves the host
        TimerFactory timers = defaultTimerFactory();
        QString platformTag;   // the build's tag ("macos-legacy") when empty
        QString version;       // the build's version when empty
    };

    explicit ContentApi(Options options);

    QCoro::Task<ContentFetchResult> fetch(std::optional<QString> etag, std::optional<QString> hwid, QString lang,
                                          std::optional<QString> token);

private:
    static constexpr Millis kTimeLimit{15'000};
    static inline const QString kPath = QStringLiteral("/app/v1/content");

    // What a reply of `status` with `headers` and `body` means.
    static ContentFetchResult interpret(int status, const QMap<QString, QString>& headers, const QString& body);
    Options options_;
};
