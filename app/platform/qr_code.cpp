#include "platform/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

QrEncoding encodeQr(const QString& text)
{
    QrEncoding out;
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    // Version 0 asks for the smallest version that fits; case-sensitive 8-bit data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) {
        const int failure = errno;
        if (failure == ERANGE)
            out.tooLong = true;
        else
            out.error = QStringLiteral("qr encode failed: ") + QString::fromLocal8Bit(std::strerror(failure));
        return out;
    }
    QrSymbol symbol;
    symbol.version = code->version;
    symbol.width = code->width;
    symbol.modules.resize(qsizetype(code->width) * code->width);
    for (int i = 0; i < symbol.modules.size(); ++i)
        symbol.modules[i] = char(code->data[i] & 1);
    out.symbol = std::move(symbol);
    return out;
}
