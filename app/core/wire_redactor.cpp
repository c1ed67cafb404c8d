#include "core/wire_redactor.h"

#include <QRegularExpression>

#include <array>

namespace {

constexpr std::array<const char*, 20> kMarkers = {
    // proxy link schemes
    "vless://", "vmess://", "trojan://", "ss://", "ssr://", "hysteria://", "hysteria2://", "hy2://", "tuic://",
    "anytls://",
    // credentials
    "Bearer ", "token=", "access_token=", "apiKey=", "api_key=", "password=", "secret=", "subUrl=", "sub_url=",
    "key_fp="};

// The same credentials as they appear in a JSON document or a dump of one:
// a quoted key, a colon with or without blanks, and an opening quote.
const QRegularExpression kJsonCredential(
    QStringLiteral(R"re("(?:password|secret|token|access_token|clientToken|subUrl)"[ \t]*:[ \t]*")re"),
    QRegularExpression::CaseInsensitiveOption);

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

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// Masks text[a, end) and answers where the search goes on.
qsizetype maskValue(QString& text, qsizetype a, qsizetype end)
{
    const qsizetype n = end - a;
    if (n > kShortValue) {
        text.replace(a + kKeptPrefix, n - kKeptPrefix, kMask);
        return a + kKeptPrefix + kMask.size();
    }
    if (n > 0) {
        // A short secret is still a secret: hide all of it rather than
        // leave a value of up to 8 characters readable.
        text.replace(a, n, kMask);
        return a + kMask.size();
    }
    return a;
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
        from = maskValue(text, a, end);
    }
    return text;
}

// A JSON string value runs to its closing quote: blanks and commas belong to
// it, escaped quotes do not end it.
QString maskJsonCredentials(QString text)
{
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch m = kJsonCredential.match(text, from);
        if (!m.hasMatch())
            break;
        const qsizetype a = m.capturedEnd();
        qsizetype end = a;
        while (end < text.size() && text.at(end) != u'"' && !isLineEnd(text.at(end)))
            end += text.at(end) == u'\\' && end + 1 < text.size() && !isLineEnd(text.at(end + 1)) ? 2 : 1;
        from = maskValue(text, a, std::min(end, text.size()));
    }
    return text;
}

}  // namespace

QString redactWireLine(const QString& text, const BackendEndpoints& endpoints)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    for (const char* marker : kMarkers)
        out = maskFrom(std::move(out), QString::fromLatin1(marker));
    out = maskJsonCredentials(std::move(out));
    return endpoints.redactHosts(out);
}
