#include "core/image_sniff.h"

std::optional<SniffedImage> sniffImage(const QByteArray& bytes)
{
    static const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray kJpeg("\xff\xd8\xff", 3);
    if (bytes.startsWith(kPng))
        return SniffedImage::png;
    if (bytes.startsWith(kJpeg))
        return SniffedImage::jpeg;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return SniffedImage::webp;
    return std::nullopt;
}
