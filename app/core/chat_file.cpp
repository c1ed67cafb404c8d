#include "core/chat_file.h"

#include "core/image_sniff.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace {

constexpr qint64 kImageLimit = 8'388'608;
constexpr qint64 kTextLimit = 5'242'880;
constexpr qint64 kDocumentLimit = 20'971'520;

quint64 uintAt(const QByteArray& b, qint64 at, int width)
{
    quint64 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b[at + i]);
    return v;
}

// Little-endian reads, each checked against the buffer's length first.
std::optional<quint64> u16(const QByteArray& b, qint64 at)
{
    return at >= 0 && at + 2 <= b.size() ? std::optional(uintAt(b, at, 2)) : std::nullopt;
}
std::optional<quint64> u32(const QByteArray& b, qint64 at)
{
    return at >= 0 && at + 4 <= b.size() ? std::optional(uintAt(b, at, 4)) : std::nullopt;
}
std::optional<quint64> u64(const QByteArray& b, qint64 at)
{
    return at >= 0 && at + 8 <= b.size() ? std::optional(uintAt(b, at, 8)) : std::nullopt;
}

bool isPdf(const QByteArray& b)
{
    return b.startsWith("%PDF-");
}

bool isZip(const QByteArray& b)
{
    return b.startsWith(QByteArray("PK\x03\x04", 4));
}

bool isMp4(const QByteArray& b)
{
    static const std::array<const char*, 14> kBrands = {"isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42",
                                                         "avc1", "M4V ", "dash", "mmp4", "3gp4", "3gp5", "3gp6"};
    if (b.size() < 12 || b.mid(4, 4) != "ftyp")
        return false;
    const QByteArray brand = b.mid(8, 4);
    for (const char* known : kBrands) {
        if (brand == known)
            return true;
    }
    return false;
}

bool isText(const QByteArray& b)
{
    if (b.isEmpty())
        return false;
    for (const char ch : b) {
        const auto c = static_cast<quint8>(ch);
        if (!((c >= 9 && c <= 13) || c == 27 || c >= 32))
            return false;
    }
    return true;
}

struct Directory {
    quint64 count = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

std::optional<Directory> centralDirectory(const QByteArray& b)
{
    const qint64 length = b.size();
    if (length < 22)
        return std::nullopt;
    const qint64 lowest = std::max<qint64>(0, length - 22 - 65'535);
    qint64 record = -1;
    for (qint64 at = length - 22; at >= lowest; --at) {
        if (u32(b, at) == 0x06054B50u) {
            record = at;
            break;
        }
    }
    if (record < 0)
        return std::nullopt;
    Directory d{*u16(b, record + 10), *u32(b, record + 12), *u32(b, record + 16)};
    if (d.count == 0xFFFF || d.size == 0xFFFFFFFFu || d.offset == 0xFFFFFFFFu) {
        const qint64 locator = record - 20;
        if (locator < 0 || u32(b, locator) != 0x07064B50u)
            return std::nullopt;
        const quint64 at = *u64(b, locator + 8);
        if (at > static_cast<quint64>(length) || static_cast<quint64>(length) - at < 56)
            return std::nullopt;
        const auto zip64 = static_cast<qint64>(at);
        if (u32(b, zip64) != 0x06064B50u)
            return std::nullopt;
        d = Directory{*u64(b, zip64 + 32), *u64(b, zip64 + 40), *u64(b, zip64 + 48)};
    }
    const auto len = static_cast<quint64>(length);
    // Unsigned values past the signed range count as negative.
    constexpr quint64 kSigned = static_cast<quint64>(INT64_MAX);
    if (d.count > kSigned || d.size > kSigned || d.offset > kSigned || d.offset > len || d.size > len - d.offset)
        return std::nullopt;
    return d;
}

std::optional<ChatFileKind> officeKind(const QByteArray& b)
{
    const auto dir = centralDirectory(b);
    if (!dir)
        return std::nullopt;
    const qint64 end = static_cast<qint64>(dir->offset + dir->size);
    const qint64 length = b.size();
    qint64 at = static_cast<qint64>(dir->offset);
    bool docx = false;
    bool xlsx = false;
    for (quint64 i = 0; i < dir->count; ++i) {
        if (at + 46 > end || at + 46 > length || u32(b, at) != 0x02014B50u)
            return std::nullopt;
        const auto nameLength = static_cast<qint64>(*u16(b, at + 28));
        const auto extraLength = static_cast<qint64>(*u16(b, at + 30));
        const auto commentLength = static_cast<qint64>(*u16(b, at + 32));
        if (at + 46 + nameLength > end || at + 46 + nameLength > length)
            return std::nullopt;
        const QByteArray name = b.mid(at + 46, nameLength);
        if (name == "word/document.xml")
            docx = true;
        else if (name == "xl/workbook.xml")
            xlsx = true;
        at += 46 + nameLength + extraLength + commentLength;
    }
    if (docx)
        return ChatFileKind::docx;
    if (xlsx)
        return ChatFileKind::xlsx;
    return std::nullopt;
}

// --- File names ----------------------------------------------------------------

QStringList allowedExtensions(const QString& mime)
{
    const QString type = mime.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type == QLatin1String("application/pdf"))
        return {QStringLiteral("pdf")};
    if (type == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return {QStringLiteral("docx")};
    if (type == QLatin1String("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))
        return {QStringLiteral("xlsx")};
    if (type == QLatin1String("text/plain"))
        return {QStringLiteral("txt"), QStringLiteral("log")};
    if (type == QLatin1String("video/mp4"))
        return {QStringLiteral("mp4")};
    if (type == QLatin1String("image/png"))
        return {QStringLiteral("png")};
    if (type == QLatin1String("image/jpeg"))
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return {QStringLiteral("bin")};
}

bool droppedCodePoint(char32_t c)
{
    static const QString kReserved = QStringLiteral("<>:\"/\\|?*");
    if (c < 128 && kReserved.contains(QChar(static_cast<char16_t>(c))))
        return true;
    return c < 32 || (c >= 127 && c <= 159) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString trimDotsAndSpaces(const QString& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    const auto strip = [](QChar c) { return c.isSpace() || c == QLatin1Char('.'); };
    while (from < to && strip(s[from]))
        ++from;
    while (to > from && strip(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

bool reservedDeviceName(const QString& stem)
{
    const QString base = stem.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList kNames = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                       QStringLiteral("NUL")};
    if (kNames.contains(base))
        return true;
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9');
}

}  // namespace

qint64 maxBytes(ChatFileKind kind)
{
    switch (kind) {
    case ChatFileKind::png:
    case ChatFileKind::jpeg:
    case ChatFileKind::webp:
        return kImageLimit;
    case ChatFileKind::txt:
        return kTextLimit;
    case ChatFileKind::pdf:
    case ChatFileKind::docx:
    case ChatFileKind::xlsx:
    case ChatFileKind::mp4:
        break;
    }
    return kDocumentLimit;
}

std::optional<ChatFileKind> sniffChatFile(const QByteArray& bytes)
{
    if (const auto image = sniffImage(bytes)) {
        switch (*image) {
        case SniffedImage::png:
            return ChatFileKind::png;
        case SniffedImage::jpeg:
            return ChatFileKind::jpeg;
        case SniffedImage::webp:
            return ChatFileKind::webp;
        }
    }
    if (isPdf(bytes))
        return ChatFileKind::pdf;
    if (isZip(bytes))
        return officeKind(bytes);
    if (isMp4(bytes))
        return ChatFileKind::mp4;
    if (isText(bytes))
        return ChatFileKind::txt;
    return std::nullopt;
}

ChatFileCheck checkChatFile(const QByteArray& bytes)
{
    const auto kind = sniffChatFile(bytes);
    if (!kind)
        return {ChatFileProblem::unsupported, std::nullopt, std::nullopt};
    if (bytes.size() > maxBytes(*kind))
        return {ChatFileProblem::tooLarge, kind, maxBytes(*kind)};
    return {ChatFileProblem::none, kind, std::nullopt};
}

std::optional<qint64> chatFileLimitByHead(const QByteArray& head)
{
    if (sniffImage(head))
        return kImageLimit;
    // A zip's kind shows only in its central directory, at the end.
    if (isPdf(head) || isZip(head) || isMp4(head))
        return kDocumentLimit;
    if (isText(head))
        return kTextLimit;
    return std::nullopt;
}

QString safeChatFileName(const std::optional<QString>& name, const QString& mime)
{
    const QStringList allowed = allowedExtensions(mime);
    QString text = name.value_or(QString());
    const qsizetype slash = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        text = text.mid(slash + 1);

    QString kept;
    for (const char32_t c : text.toUcs4()) {
        if (!droppedCodePoint(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    kept = trimDotsAndSpaces(kept.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                                 .join(QLatin1Char(' ')));

    QString stem = kept;
    QString extension = QStringLiteral(".") + allowed.first();
    const QString lower = kept.toLower();
    for (const QString& ext : allowed) {
        if (lower.endsWith(QLatin1Char('.') + ext)) {
            const qsizetype dot = kept.lastIndexOf(QLatin1Char('.'));
            stem = kept.left(dot);
            extension = kept.mid(dot);
            break;
        }
    }
    stem = trimDotsAndSpaces(stem);
    if (stem.isEmpty())
        stem = QStringLiteral("file");
    if (reservedDeviceName(stem))
        stem.prepend(QLatin1Char('_'));

    const qsizetype room = 120 - extension.size();
    const QList<uint> points = stem.toUcs4();
    if (points.size() > room) {
        stem = trimDotsAndSpaces(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                                                   std::max<qsizetype>(room, 0)));
        if (stem.isEmpty())
            stem = QStringLiteral("file");
    }
    return stem + extension;
}
