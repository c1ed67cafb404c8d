#include "core/clash_api_endpoint.h"

#include "core/invalid_argument.h"

#include <QRegularExpression>

QString clashApiControllerForPort(int port)
{
    if (port < 1 || port > 65535)
        throw InvalidArgument(QStringLiteral("port"), QStringLiteral("must be within 1..65535"), QString::number(port));
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

bool isValidClashApiController(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^127\\.0\\.0\\.1:([1-9][0-9]{0,4})\\z"));
    const QRegularExpressionMatch m = pattern.match(text);
    return m.hasMatch() && m.captured(1).toInt() <= 65535;
}

QString requireValidClashApiController(const QString& text)
{
    if (!isValidClashApiController(text))
        throw InvalidArgument(QStringLiteral("clashApiController"),
                              QStringLiteral("must be canonical 127.0.0.1:<1..65535>"), text);
    return text;
}
