// QR symbols from libqrencode: error correction M, the smallest version that
// holds the text, the whole text in 8-bit mode. Never throws.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct QrSymbol {
    int version = 0;
    int width = 0;           // modules per side: 4 × version + 17
    QByteArray modules;      // width × width, row by row; 1 = dark

    bool dark(int row, int column) const { return modules.at(row * width + column) != 0; }
};

struct QrEncoding {
    std::optional<QrSymbol> symbol;
    // No version holds the text.
    bool tooLong = false;
    // Any other failure of the generator, for the log; empty on success.
    QString error;
};

QrEncoding encodeQr(const QString& text);
