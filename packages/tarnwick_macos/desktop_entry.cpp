#include "tarnwick_macos/desktop_entry.h"

#include "tarnwick_macos/native_paths.h"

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

QString DesktopEntry::value(const QByteArray& text, const QByteArray& key)
{
    bool inMain = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return QString();
}

std::optional<QString> DesktopEntry::execProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString exec = value(file.read(64 * 1024), "Exec");
    if (exec.isEmpty())
        return std::nullopt;
    // The string rule first ("\\" is one backslash), then the Exec rule.
    exec.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (!exec.startsWith(QLatin1Char('"')))
        return exec.section(QLatin1Char(' '), 0, 0);
    QString word;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('"'))
            return word;
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
            ++i;
        word += exec[i];
    }
    return std::nullopt;   // the quote never closes
}

QString DesktopEntry::bundleIcon(const QString& program, const QStringList& dataFolders)
{
    // Largest first: a desktop scales a lone file down, never well up.
    static const int kSizes[] = {512, 256, 128, 64, 48, 32, 24, 22, 16};
    const QString file = QStringLiteral("/apps/") + QLatin1String(kIconName) + QStringLiteral(".png");
    for (const QString& folder : dataFolders)
        for (const int n : kSizes)
            if (QFileInfo::exists(folder + QStringLiteral("/icons/hicolor/%1x%1").arg(n) + file))
                return QLatin1String(kIconName);
    const QString bundle = QFileInfo(program).absolutePath();
    for (const int n : kSizes) {
        const QString icon = bundle + QStringLiteral("/icons/%1x%1").arg(n) + file;
        if (QFileInfo::exists(icon))
            return icon;
    }
    return QString();
}

QString DesktopEntry::bundleIcon(const QString& program)
{
    QStringList folders = NativePaths::systemDataFolders();
    if (const auto home = NativePaths::dataHome())
        folders.prepend(*home);
    return bundleIcon(program, folders);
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
