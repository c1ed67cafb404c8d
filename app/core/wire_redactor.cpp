#include "core/wire_redactor.h"

#include <array>

namespace {

constexpr std::array<const char*, 20> kMarkers = {
    // proxy link schemes
    "vless://", "vmess://", "trojan://", "ss://", "ssr://", "hysteria://", "hysteria2://", "hy2://", "tuic://",
    "anytls://",
    // credentials
    "Bearer ", "token=", "access_token=", "apiKey=", "api_key=", "password=", "secret=", "subUrl=", "sub_url=",
    "key_fp="};

// U+2026 followed by "secret": 7 characters.
const QString kMask = QStringLiteral("\u2026secret");
constexpr int kKeptPrefix = 4;
constexpr int kShortValue = 8;

bool isBoundary(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'"':
    case u'\'':
    case u'\u00AB':   // «
    case u'\u00BB':   // »
    case u',':
    case u';':
    // A value never runs on into the next line of a multi-line text.
    case u'\n':
    case u'\r':
        return true;
    default:
        return false;
    }
}

QString maskFrom(QString text, const QString& marker)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype p = text.indexOf(marker, from, Qt::CaseInsensitive);
        if (p < 0)
            break;
        const qsizetype a = p + marker.size();
        qsizetype end = a;
        while (end < text.size() && !isBoundary(text.at(end)))
            ++end;
        const qsizetype n = end - a;
        if (n > kShortValue) {
            text.replace(a + kKeptPrefix, n - kKeptPrefix, kMask);
            from = a + kKeptPrefix + kMask.size();
        } else if (n > 0) {
            // A short secret is still a secret: hide all of it rather than
            // leave a value of up to 8 characters readable.
            text.replace(a, n, kMask);
            from = a + kMask.size();
        } else {
            from = a;
        }
    }
    return text;
}

}  // namespace

QString redactReserveHosts(const QString& text, const QStringList& apiHosts)
{
    QString out = text;
    for (int position = 2; position <= 4 && position < apiHosts.size(); ++position) {
        const QString& host = apiHosts.at(position);
        if (host.isEmpty())
            continue;
        out.replace(host, QStringLiteral("reserve-") + QString::number(position));
    }
    return out;
}

QString redactWireLine(const QString& text, const QStringList& apiHosts)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const char* marker : kMarkers)
        out = maskFrom(std::move(out), QString::fromLatin1(marker));
    return redactReserveHosts(out, apiHosts);
}
