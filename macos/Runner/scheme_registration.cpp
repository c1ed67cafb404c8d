#include "Runner/scheme_registration.h"

#include "tarnwick_macos/desktop_entry.h"
#include "tarnwick_macos/native_paths.h"

#include <QFile>
#include <QList>

namespace tarnwick_macos {

namespace {

constexpr qint64 kMaxMimeappsBytes = 1024 * 1024;

bool isGroupHeader(const QByteArray& line)
{
    return line.trimmed().startsWith('[');
}

QByteArray keyOf(const QByteArray& line)
{
    const int eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.left(eq).trimmed();
}

}  // namespace

std::optional<QByteArray> SchemeRegistration::desktopEntry(const QString& program, const QString& icon)
{
    const auto exec = DesktopEntry::execLine({program});
    if (!exec || icon.contains(QLatin1Char('\n')) || icon.contains(QLatin1Char('\r')))
        return std::nullopt;
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tarnwick\n";
    text += "Exec=" + exec->toUtf8() + " %u\n";
    if (!icon.isEmpty())
        text += "Icon=" + icon.toUtf8() + "\n";
    // X11 docks match the window to this entry (and its icon) by its class.
    text += "StartupWMClass=Tarnwick\n";
    text += "Terminal=false\n";
    text += "Categories=Network;\n";
    text += "MimeType=" + QByteArray(kSchemeType) + ";\n";
    return text;
}

QByteArray SchemeRegistration::withDefaultHandler(const QByteArray& mimeapps)
{
    const QByteArray wanted = QByteArray(kSchemeType) + '=' + kDesktopFileName;
    QList<QByteArray> lines = mimeapps.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the split of the final line break

    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == "[Default Applications]") {
            group = i;
            break;
        }
    }
    if (group < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append("[Default Applications]");
        lines.append(wanted);
    } else {
        qsizetype end = group + 1;
        while (end < lines.size() && !isGroupHeader(lines[end]))
            ++end;
        bool replaced = false;
        for (qsizetype i = group + 1; i < end; ++i) {
            if (keyOf(lines[i]) == kSchemeType) {
                lines[i] = wanted;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // After the group's last entry, before the blank lines that part it from the next.
            qsizetype at = end;
            while (at > group + 1 && lines[at - 1].trimmed().isEmpty())
                --at;
            lines.insert(at, wanted);
        }
    }
    return lines.join('\n') + '\n';
}

std::optional<QString> SchemeRegistration::systemEntry(const QString& program, const QStringList& dataFolders)
{
    for (const QString& folder : dataFolders) {
        const QString path = folder + QStringLiteral("/applications/") + QLatin1String(kDesktopFileName);
        if (DesktopEntry::execProgram(path) == program)
            return path;
    }
    return std::nullopt;
}

bool SchemeRegistration::registerHandler(const QString& program)
{
    const auto data = NativePaths::dataHome();
    const auto config = NativePaths::configHome();
    const QString icon = DesktopEntry::bundleIcon(program);
    const auto entry = desktopEntry(program, icon);
    if (!data || !config || !entry)
        return false;
    const QString userEntry = *data + QStringLiteral("/applications/") + QLatin1String(kDesktopFileName);
    bool ok = true;
    if (systemEntry(program, NativePaths::systemDataFolders())) {
        if (DesktopEntry::execProgram(userEntry) == program)
            ok = QFile::remove(userEntry);
    } else {
        ok = DesktopEntry::writeIfChanged(userEntry, *entry);
    }

    const QString mimeappsPath = *config + QStringLiteral("/mimeapps.list");
    QFile mimeapps(mimeappsPath);
    QByteArray current;
    if (mimeapps.open(QIODevice::ReadOnly)) {
        if (mimeapps.size() > kMaxMimeappsBytes)
            return false;   // not ours to rewrite in part
        current = mimeapps.readAll();
        mimeapps.close();
    } else if (mimeapps.exists()) {
        return false;
    }
    ok = DesktopEntry::writeIfChanged(mimeappsPath, withDefaultHandler(current)) && ok;
    return ok;
}

}  // namespace tarnwick_macos
