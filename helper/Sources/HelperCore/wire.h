// The helper's socket framing: one JSON object per line, both ways.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace helper {

// Objects with sorted keys at every level: the helper's replies are written
// in plain key order, whatever order the code built them in.
using WireJson = nlohmann::json;

namespace Wire {

inline constexpr int protocolVersion = 1;
inline constexpr qsizetype maxRequestBytes = 8'388'608;
inline constexpr qsizetype maxOutputLineBytes = 65'536;
// The deepest nesting of arrays and objects a request or a core
// configuration may have: deeper documents are refused before anything
// walks them recursively.
inline constexpr int maxNestingDepth = 256;

// Compact JSON with sorted keys, raw UTF-8, "/" as "\/", then one line feed.
// An object that cannot be serialised becomes the fixed "encode_failed" line.
QByteArray encode(const WireJson& object);
// The same with the top-level "id" member written as `rawId`, text that
// rawMember took from a request, in place of any "id" the object has.
QByteArray encode(const WireJson& object, const std::optional<QByteArray>& rawId);

// The object a line holds, or nothing for bad JSON, a non-object or nesting
// deeper than maxNestingDepth.
std::optional<WireJson> decode(const QByteArray& bytes);

// The value of a top-level member of a line that decode accepted, as the
// client wrote it: a number keeps its digits ("1e400", a 30-digit integer),
// only blanks between tokens are dropped and "\/" is written as "/". When
// a name occurs twice the last one counts, as in the decoded object.
std::optional<QByteArray> rawMember(const QByteArray& line, std::string_view name);

// Whether JSON text nests arrays and objects deeper than `limit` levels;
// one pass over the bytes, whatever the depth.
bool nestsDeeperThan(const QByteArray& text, int limit);

}  // namespace Wire

// Splits a byte stream into lines with a bound on the unterminated remainder.
class LineBuffer {
public:
    enum class Overflow { stop, truncate };

    LineBuffer(qsizetype limit, Overflow overflow) : limit_(limit), overflow_(overflow) {}

    std::vector<QByteArray> append(const QByteArray& bytes);
    std::optional<QByteArray> flush();
    bool overflowed() const { return overflowed_; }
    // The unterminated bytes held now.
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    QByteArray pending_;
    qsizetype limit_;
    Overflow overflow_;
    bool overflowed_ = false;
};

// The mark appended to a core output line cut at the limit.
inline constexpr char kTruncationMark[] = " \xE2\x80\xA6[\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xBE]";

}  // namespace helper
