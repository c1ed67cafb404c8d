#include "tarnwick_macos/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tarnwick_macos {

namespace {

bool needsQuotes(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

}  // namespace

std::optional<QString> DesktopEntry::execArgument(const QString& argument)
{
    bool quote = argument.isEmpty();
    QString inner;
    for (const QChar c : argument) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        if (needsQuotes(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        inner += c;
    }
    QString value = quote ? QLatin1Char('"') + inner + QLatin1Char('"') : argument;
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

std::optional<QString> DesktopEntry::execLine(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        const auto q = execArgument(argument);
        if (!q)
            return std::nullopt;
        quoted.append(*q);
    }
    return quoted.join(QLatin1Char(' '));
}

bool DesktopEntry::writeIfChanged(const QString& path, const QByteArray& text)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text)
        return true;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}

}  // namespace tarnwick_macos
