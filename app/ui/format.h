// Numbers, dates and reasons as the screens show them, in Russian or English.
#pragma once

#include <QDateTime>
#include <QString>

// "1 234 567 ₽" with no-break spaces; negative values with U+2212.
QString formatRub(qint64 rubles);
// Decimal gigabytes without unit: one decimal with a comma below 10, else whole.
QString formatGb(qint64 bytes);
QString formatBytes(qint64 bytes);
QString formatSpeed(qint64 bytesPerSecond, bool russian);
QString formatFileSize(qint64 bytes, bool russian);
// "1 August 2026" / "1 августа 2026", in local time.
QString formatDate(const QDateTime& time, bool english);
QString formatDayMonth(const QDateTime& time, bool english, bool withYear = false);
// With the year only when it differs from the present local year.
QString formatShortDate(const QDateTime& time, bool english, const QDateTime& now = QDateTime::currentDateTime());

// The number with exactly `decimals` decimals, an exact tie rounding up.
QString fixedDecimals(double value, int decimals);

// A reason told inside a sentence of ours: trimmed, and ended with "." unless
// empty or already ended with ".", "!" or "?".
QString asSentence(const QString& text);
