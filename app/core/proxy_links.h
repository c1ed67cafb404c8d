// Turns one share link of any supported scheme into a VlessLink, or rejects it
// with VlessParseException / UnsupportedTransportException.
#pragma once

#include "core/vless_link.h"

#include <QString>

#include <optional>

class ProxyLinks {
public:
    static VlessLink parse(const QString& link);
    // The link's scheme (lower-cased) when it is one the client reads.
    static std::optional<QString> supportedSchemeOf(const QString& link);

    // The pieces of a generic "scheme://userinfo@host:port/path?query#remark" link.
    struct UriParts {
        QString userInfo;
        QString host;
        int port = 0;
        bool portList = false;
        LinkQuery query;
        QString remark;
    };

    struct HostPort {
        QString host;
        int port = 0;
        bool portList = false;
    };

private:
    // Lenient base64 (standard or URL alphabet, padding optional) of UTF-8 text.
    static std::optional<QString> tryBase64(const QString& text);
    static UriParts split(const QString& link, std::optional<int> defaultPort = std::nullopt,
                          bool allowPortList = false);
    static int port(const QString& text);
    static HostPort hostPort(const QString& text, std::optional<int> defaultPort, bool allowPortList);
    static QString stripBrackets(const QString& host);
    static VlessLink parseVmess(const QString& link);
    static VlessLink parseTrojan(const QString& link);
    static VlessLink parseShadowsocks(const QString& link);
    static VlessLink parseHysteria2(const QString& link);
    static VlessLink parseTuic(const QString& link);
    static VlessLink parseAnyTls(const QString& link);
    static void requireTransport(const QString& headerType, const QString& network, const QString& protocol,
                                 const QString& security);
};
