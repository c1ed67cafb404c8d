// The checks a client's core configuration passes before the core runs as root.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace helper::ConfigSanitizer {

// badClashSecret: the control API must carry a bearer secret, since every
// local user could otherwise drive the core that runs as root.
// tooDeep: nesting beyond Wire::maxNestingDepth, refused before it is parsed.
enum class FailureKind { forbiddenKey, forbiddenInbound, nonLoopbackListen, badClashController, notJSONObject, badClashSecret, tooDeep };

class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, QString payload);
    FailureKind kind;
    QString payload;
    // The text the server logs and sends back.
    QString description() const;
    const char* what() const noexcept override;

private:
    std::string what_;
};

// The document to write, compact with sorted keys; throws Failure. Member
// names are matched without regard to letter case ("Services" is
// "services"), since the core's reader may match them that way.
QByteArray sanitize(const QByteArray& bytes);

// The recursive key check; `at` is the location of `value`. The location
// text is built only for the key that is reported.
void scan(const nlohmann::json& value, const QString& at);

bool isLoopbackHostPort(const QString& text);

}  // namespace helper::ConfigSanitizer
