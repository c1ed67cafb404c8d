// The checks a client's core configuration passes before the core runs as root.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace helper::ConfigSanitizer {

enum class FailureKind { forbiddenKey, forbiddenInbound, nonLoopbackListen, badClashController, notJSONObject };

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, QString payload);
    FailureKind kind;
    QString payload;
    // The text the server logs and sends back.
    QString description() const;
};

// The document to write, compact with sorted keys; throws Failure.
QByteArray sanitize(const QByteArray& bytes);

bool isLoopbackHostPort(const QString& text);

}  // namespace helper::ConfigSanitizer
