// The failures of a request to the privileged helper.
#pragma once

#include <QString>

#include <stdexcept>

class HelperUnavailable : public std::runtime_error {
public:
    explicit HelperUnavailable(QString message)
        : HelperUnavailable(QStringLiteral("HelperUnavailable: "), std::move(message))
    {
    }
    QString message;

protected:
    HelperUnavailable(const QString& typePrefix, QString text)
        : std::runtime_error((typePrefix + text).toStdString()), message(std::move(text))
    {
    }
};

// `linkLost`: the connection broke (true) or the helper only did not answer in time.
class HelperUnresponsive : public HelperUnavailable {
public:
    HelperUnresponsive(QString message, bool linkLost)
        : HelperUnavailable(QStringLiteral("HelperUnresponsive: "), std::move(message)), linkLost(linkLost)
    {
    }
    bool linkLost;
};
