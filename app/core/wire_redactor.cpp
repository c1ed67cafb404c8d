#include "core/wire_redactor.h"

#include <QRegularExpression>

#include <algorithm>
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

const QRegularExpression& driveProfilePath()
{
    static const QRegularExpression re(QStringLiteral("([A-Za-z]:[\\\\/]+Users[\\\\/]+)[^\\\\/:*?\"<>|\\r\\n]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The home folders of macOS and of this platform; a user name holds no blank.
const QRegularExpression& homeProfilePath()
{
    static const QRegularExpression re(QStringLiteral("(?<![\\w./-])(/+(?:Users|home)/+)[^\\\\/:*?\"<>|\\s]+"));
    return re;
}

QString replaceProfileNames(const QString& text, const QRegularExpression& re)
{
    static const QString user = QStringLiteral("<user>");
    QString out;
    qsizetype last = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        out += m.captured(1) + user;
        last = m.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

}  // namespace

QString maskProfilePaths(const QString& text)
{
    return replaceProfileNames(replaceProfileNames(text, driveProfilePath()), homeProfilePath());
}

QString maskSecretValues(const QString& text, const QStringList& secrets)
{
    QStringList ordered;
    for (const QString& s : secrets)
        if (!s.isEmpty())
            ordered.append(s);
    // A value that holds another (a URL holding its token) goes first.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString& s : ordered)
        out.replace(s, kMask);
    return out;
}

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
