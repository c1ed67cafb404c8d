#include "core/wire_redactor.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <vector>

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
    // Most texts hold no profile path at all: a plain search for what each
    // pattern cannot match without spares the pattern.
    QString out = text;
    if (out.contains(u':') && out.contains(QLatin1String("users"), Qt::CaseInsensitive))
        out = replaceProfileNames(out, driveProfilePath());
    if (out.contains(QLatin1String("/Users")) || out.contains(QLatin1String("/home")))
        out = replaceProfileNames(out, homeProfilePath());
    return out;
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
    // Every line that leaves the machine passes here, most of them holding
    // no secret, and a case-blind search for each marker is the costly part.
    // Masking only ever takes characters away and puts in none of ":", "/"
    // or "=": a marker ending in "://" is looked for only when the text holds
    // "://", and one ending in "x=" only when some "=" in the text follows an
    // "x" (in either case).
    static const std::vector<QString> markers = [] {
        std::vector<QString> out;
        for (const char* marker : kMarkers)
            out.push_back(QString::fromLatin1(marker));
        return out;
    }();
    const bool scheme = text.contains(QLatin1String("://"));
    bool beforeEquals[128] = {};
    for (qsizetype i = text.indexOf(u'='); i > 0; i = text.indexOf(u'=', i + 1)) {
        const char16_t c = text.at(i - 1).toLower().unicode();
        if (c < 128)
            beforeEquals[c] = true;
    }
    QString out = text;
    for (const QString& marker : markers) {
        if (marker.endsWith(QLatin1String("://")) && !scheme)
            continue;
        if (marker.endsWith(u'=')) {
            const char16_t c = marker.at(marker.size() - 2).toLower().unicode();
            if (c < 128 && !beforeEquals[c])
                continue;
        }
        out = maskFrom(std::move(out), marker);
    }
    if (out.contains(u'"'))
        out = maskJsonCredentials(std::move(out));
    return endpoints.redactHosts(out);
}
