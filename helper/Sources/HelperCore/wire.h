// The helper's socket framing: one JSON object per line, both ways.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace helper {

// Objects with sorted keys at every level: the helper's replies are written
// in plain key order, whatever order the code built them in.
using WireJson = nlohmann::json;

namespace Wire {

inline constexpr int protocolVersion = 1;
inline constexpr qsizetype maxRequestBytes = 8'388'608;
inline constexpr qsizetype maxOutputLineBytes = 65'536;

// Compact JSON with sorted keys, raw UTF-8, "/" as "\/", then one line feed.
// An object that cannot be serialised becomes the fixed "encode_failed" line.
QByteArray encode(const WireJson& object);

// The object a line holds, or nothing for bad JSON or a non-object.
std::optional<WireJson> decode(const QByteArray& bytes);

}  // namespace Wire

// Splits a byte stream into lines with a bound on the unterminated remainder.
class LineBuffer {
public:
    enum class Overflow { stop, truncate };

    LineBuffer(qsizetype limit, Overflow overflow) : limit_(limit), overflow_(overflow) {}

    std::vector<QByteArray> append(const QByteArray& bytes);
    std::optional<QByteArray> flush();
    bool overflowed() const { return overflowed_; }

private:
    QByteArray pending_;
    qsizetype limit_;
    Overflow overflow_;
    bool overflowed_ = false;
};

// The mark appended to a core output line cut at the limit.
inline constexpr char kTruncationMark[] = " \xE2\x80\xA6[\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xBE]";

}  // namespace helper
