#include "core_log.h"

#include <QDateTime>

#include <cstdio>
#include <optional>

namespace {

const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "PANIC"};

void writeOut(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Whoever reads the pipe must see each line as it happens.
    std::fflush(stream);
}

}  // namespace

CoreLog::CoreLog(const QString& level, bool timestamp, bool disabled)
    : threshold_(levelOf(level).value_or(Level::info)), timestamp_(timestamp), disabled_(disabled)
{
}

std::optional<CoreLog::Level> CoreLog::levelOf(const QString& word)
{
    const QString upper = word.toUpper();
    for (int i = 0; i < 7; ++i)
        if (upper == QLatin1String(kNames[i]))
            return static_cast<Level>(i);
    if (upper == QLatin1String("WARNING"))
        return Level::warn;
    return std::nullopt;
}

QString CoreLog::stamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int a = std::abs(offset);
    return QStringLiteral("%1%2%3 %4")
        .arg(sign)
        .arg(a / 60, 2, 10, QLatin1Char('0'))
        .arg(a % 60, 2, 10, QLatin1Char('0'))
        .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void CoreLog::line(Level level, const QString& text)
{
    if (disabled_ || level < threshold_)
        return;
    write(level, text);
}

void CoreLog::always(Level level, const QString& text)
{
    write(level, text);
}

void CoreLog::raw(const QString& text, bool toStderr)
{
    writeOut(toStderr ? stderr : stdout, text);
}

void CoreLog::write(Level level, const QString& text)
{
    const QString word = QString::fromLatin1(kNames[static_cast<int>(level)]);
    writeOut(stdout, timestamp_ ? stamp() + QLatin1Char(' ') + word + QLatin1Char(' ') + text : word + QLatin1Char(' ') + text);
}
