#include "HelperCore/wire.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace helper {

namespace {

constexpr auto kStrict = WireJson::error_handler_t::strict;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

// The end of the string token that starts at the quote `p`, or nullptr.
const char* stringEnd(const char* p, const char* end)
{
    for (++p; p < end; ++p) {
        if (*p == '\\')
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return nullptr;
}

// Calls `visit(i)` for the bytes of JSON text that lie outside strings;
// `visit` gives the index to go on from, or a negative one to stop.
template <typename Visit>
void outsideStrings(const QByteArray& text, Visit visit)
{
    const char* begin = text.constData();
    const char* end = begin + text.size();
    for (qsizetype i = 0; i >= 0 && i < text.size();) {
        if (text.at(i) == '"') {
            const char* after = stringEnd(begin + i, end);
            i = after ? after - begin : text.size();
            continue;
        }
        i = visit(i);
    }
}

// The end of the value that starts at `p` in text the parser has accepted, or nullptr.
const char* valueEnd(const char* p, const char* end)
{
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return stringEnd(p, end);
    if (*p != '[' && *p != '{') {
        while (p < end && !isBlank(*p) && *p != ',' && *p != ']' && *p != '}')
            ++p;
        return p;
    }
    qsizetype depth = 0;
    while (p < end) {
        if (*p == '"') {
            p = stringEnd(p, end);
            if (!p)
                return nullptr;
            continue;
        }
        if (*p == '[' || *p == '{')
            ++depth;
        else if ((*p == ']' || *p == '}') && --depth == 0)
            return p + 1;
        ++p;
    }
    return nullptr;
}

// The value's text without blanks between tokens, with "\/" as a plain "/"
// so that encode's own escaping of "/" applies to it like to everything else.
QByteArray compact(const char* p, const char* end)
{
    QByteArray out;
    out.reserve(end - p);
    bool inString = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (!inString) {
            if (!isBlank(c))
                out.append(c);
            if (c == '"')
                inString = true;
            continue;
        }
        if (c == '\\' && p + 1 < end) {
            if (p[1] != '/')
                out.append(c);
            out.append(p[1]);
            ++p;
            continue;
        }
        out.append(c);
        if (c == '"')
            inString = false;
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the token is one number as JSON writes it:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const QByteArray& token)
{
    qsizetype i = 0;
    const qsizetype n = token.size();
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && isDigit(token.at(i)))
            ++i;
        return i > from;
    };
    if (i < n && token.at(i) == '-')
        ++i;
    if (i < n && token.at(i) == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && token.at(i) == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (token.at(i) == 'e' || token.at(i) == 'E')) {
        ++i;
        if (i < n && (token.at(i) == '+' || token.at(i) == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// The text with every number that a double cannot hold ("1e400", four
// hundred digits) written as 0.0, or nothing when it has none. The parser
// refuses such numbers; no request field takes a fraction, so 0.0 means to
// every command what the original would, and rawMember still sees the
// original text. Only well-formed numbers are rewritten: "1e400e5" is no
// number at all, stays as it is and makes the line bad JSON, so it can never
// be echoed back.
std::optional<QByteArray> finiteNumbers(const QByteArray& text)
{
    std::optional<QByteArray> out;
    qsizetype copied = 0;
    outsideStrings(text, [&](qsizetype i) -> qsizetype {
        const char c = text.at(i);
        if (c != '-' && (c < '0' || c > '9'))
            return i + 1;
        qsizetype end = i;
        while (end < text.size() && text.at(end) != '\0' && std::strchr("+-.0123456789eE", text.at(end)))
            ++end;
        const QByteArray token = text.mid(i, end - i);
        if (isJsonNumber(token) && std::isinf(std::strtod(token.toStdString().c_str(), nullptr))) {
            if (!out)
                out.emplace();
            out->append(text.mid(copied, i - copied)).append("0.0");
            copied = end;
        }
        return end;
    });
    if (out)
        out->append(text.mid(copied));
    return out;
}

bool nameIs(const char* p, const char* end, std::string_view name)
{
    const std::string_view token(p + 1, static_cast<size_t>(end - p - 2));
    if (token.find('\\') == std::string_view::npos)
        return token == name;
    const WireJson decoded = WireJson::parse(p, end, nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == name;
}

}  // namespace

namespace Wire {

QByteArray encode(const WireJson& object) { return encode(object, std::nullopt); }

QByteArray encode(const WireJson& object, const std::optional<QByteArray>& rawId)
{
    std::string text;
    try {
        if (!rawId || !object.is_object()) {
            text = object.dump(-1, ' ', false, kStrict);
        } else {
            // The members in key order, as dump writes them, with the
            // client's own "id" text in its place.
            text = "{";
            bool placed = false;
            auto member = [&text](const std::string& name, const std::string& value) {
                if (text.size() > 1)
                    text += ',';
                text += name;
                text += ':';
                text += value;
            };
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.key() == "id")
                    continue;
                if (!placed && it.key() > "id") {
                    member("\"id\"", rawId->toStdString());
                    placed = true;
                }
                member(WireJson(it.key()).dump(-1, ' ', false, kStrict), it.value().dump(-1, ' ', false, kStrict));
            }
            if (!placed)
                member("\"id\"", rawId->toStdString());
            text += '}';
        }
    } catch (const std::exception&) {
        return QByteArrayLiteral("{\"ok\":false,\"error\":\"encode_failed\"}\n");
    }
    // A "/" can only occur inside strings in JSON text, so escaping every one
    // of them keeps the document valid.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()) + 16);
    for (char c : text) {
        if (c == '/')
            out.append("\\/");
        else
            out.append(c);
    }
    out.append('\n');
    return out;
}

std::optional<WireJson> decode(const QByteArray& bytes)
{
    // Deep nesting is refused before parsing: copying or walking such a
    // value recursively would run out of stack.
    if (nestsDeeperThan(bytes, maxNestingDepth))
        return std::nullopt;
    WireJson value = WireJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (value.is_discarded()) {
        if (const auto finite = finiteNumbers(bytes))
            value = WireJson::parse(finite->constData(), finite->constData() + finite->size(), nullptr, false);
    }
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<QByteArray> rawMember(const QByteArray& line, std::string_view name)
{
    const char* end = line.constData() + line.size();
    // The parser passes over a byte order mark before the text; so does this.
    const char* p = skipBlanks(line.constData() + (line.startsWith("\xEF\xBB\xBF") ? 3 : 0), end);
    if (p >= end || *p != '{')
        return std::nullopt;
    std::optional<QByteArray> found;
    p = skipBlanks(p + 1, end);
    while (p < end && *p == '"') {
        const char* nameEnd = stringEnd(p, end);
        if (!nameEnd)
            return std::nullopt;
        const char* colon = skipBlanks(nameEnd, end);
        if (colon >= end || *colon != ':')
            return std::nullopt;
        const char* value = skipBlanks(colon + 1, end);
        const char* after = valueEnd(value, end);
        if (!after)
            return std::nullopt;
        if (nameIs(p, nameEnd, name))
            found = compact(value, after);
        p = skipBlanks(after, end);
        if (p < end && *p == ',')
            p = skipBlanks(p + 1, end);
    }
    return found;
}

bool nestsDeeperThan(const QByteArray& text, int limit)
{
    int depth = 0;
    bool deeper = false;
    outsideStrings(text, [&](qsizetype i) -> qsizetype {
        const char c = text.at(i);
        if (c == '[' || c == '{') {
            deeper = ++depth > limit;
            return deeper ? -1 : i + 1;
        }
        if ((c == ']' || c == '}') && depth > 0)
            --depth;
        return i + 1;
    });
    return deeper;
}

}  // namespace Wire

std::vector<QByteArray> LineBuffer::append(const QByteArray& bytes)
{
    std::vector<QByteArray> lines;
    if (overflowed_ && overflow_ == Overflow::stop)
        return lines;
    pending_.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n', start);
        if (nl < 0)
            break;
        QByteArray line = pending_.mid(start, nl - start);
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    if (start > 0)
        pending_.remove(0, start);
    if (pending_.size() > limit_) {
        if (overflow_ == Overflow::truncate) {
            lines.push_back(pending_.left(limit_) + QByteArray(kTruncationMark));
        } else {
            overflowed_ = true;
        }
        pending_.clear();
    }
    return lines;
}

std::optional<QByteArray> LineBuffer::flush()
{
    if (pending_.isEmpty())
        return std::nullopt;
    QByteArray rest = std::move(pending_);
    pending_.clear();
    return rest;
}

}  // namespace helper
