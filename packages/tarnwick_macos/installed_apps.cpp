#include "tarnwick_macos/installed_apps.h"

#include "tarnwick_macos/app_mover.h"
#include "tarnwick_macos/native_paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

constexpr int kIconSide = 64;
constexpr qint64 kMaxEntryBytes = 256 * 1024;
// Theme sizes tried for an icon, the closest larger ones first.
const char* const kIconSizes[] = {"64x64", "72x72", "96x96", "128x128", "256x256", "512x512", "48x48", "32x32", "24x24", "16x16"};

// The values of the [Desktop Entry] group, escapes undone.
QHash<QString, QString> readEntryGroup(const QString& path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    bool inGroup = false;
    for (const QByteArray& raw : file.read(kMaxEntryBytes).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inGroup || eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(eq).trimmed());
        if (values.contains(key))
            continue;   // the first value of a key counts
        QString value;
        const QString text = QString::fromUtf8(line.mid(eq + 1).trimmed());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
                const QChar next = text[++i];
                value += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('n') ? QChar('\n')
                       : next == QLatin1Char('t') ? QChar('\t') : next == QLatin1Char('r') ? QChar('\r') : next;
            } else {
                value += text[i];
            }
        }
        values.insert(key, value);
    }
    return values;
}

bool isTrue(const QHash<QString, QString>& values, const char* key)
{
    return values.value(QString::fromLatin1(key)).trimmed() == QLatin1String("true");
}

// The program of an Exec value: its first argument, quotes removed.
QString execProgram(const QString& exec)
{
    QString program;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size())
                program += exec[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                program += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c.isSpace()) {
            if (!program.isEmpty())
                break;
        } else {
            program += c;
        }
    }
    return program;
}

QString localizedName(const QHash<QString, QString>& values, const QString& locale)
{
    QStringList keys;
    if (!locale.isEmpty()) {
        const QString bare = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        keys << QStringLiteral("Name[%1]").arg(bare);
        if (bare.contains(QLatin1Char('_')))
            keys << QStringLiteral("Name[%1]").arg(bare.section(QLatin1Char('_'), 0, 0));
    }
    keys << QStringLiteral("Name");
    for (const QString& key : keys) {
        const QString value = values.value(key).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

std::optional<QString> findIconFile(const InstalledAppsSettings& settings, const QString& icon)
{
    if (icon.isEmpty())
        return std::nullopt;
    if (QDir::isAbsolutePath(icon))
        return QFileInfo(icon).isFile() ? std::optional<QString>(icon) : std::nullopt;
    if (icon.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString png = icon + QStringLiteral(".png");
    for (const QString& folder : settings.iconFolders) {
        for (const char* size : kIconSizes) {
            const QString candidate = folder + QStringLiteral("/hicolor/") + QLatin1String(size) + QStringLiteral("/apps/") + png;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
        // The pixmaps folder holds its icons directly.
        if (QFileInfo(folder + QLatin1Char('/') + png).isFile())
            return folder + QLatin1Char('/') + png;
    }
    return std::nullopt;
}

// Mount points of attached disk images.
QStringList imageMounts(const QString& mountInfo)
{
    QStringList mounts;
    for (const MountEntry& entry : MountEntry::readTable(mountInfo))
        if (entry.loopBacked())
            mounts << entry.mountPoint;
    return mounts;
}

bool under(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

std::optional<QVariantMap> describeEntry(const InstalledAppsSettings& settings, const QString& path, const QString& id,
                                        const QHash<QString, QString>& values)
{
    if (values.value(QStringLiteral("Type")).trimmed() != QLatin1String("Application"))
        return std::nullopt;
    if (isTrue(values, "Hidden") || isTrue(values, "NoDisplay"))
        return std::nullopt;
    const QString exec = values.value(QStringLiteral("Exec"));
    if (exec.contains(QLatin1String("--app-id=")))   // a browser's shortcut to a web app
        return std::nullopt;
    QString name = localizedName(values, settings.locale);
    if (name.isEmpty())
        name = InstalledApps::displayName(path);
    QVariantMap entry{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}, {QStringLiteral("running"), false},
                      {QStringLiteral("bundleId"), id}};
    const QString program = execProgram(exec);
    if (!program.isEmpty())
        entry.insert(QStringLiteral("executable"), QFileInfo(program).fileName());
    if (const auto icon = InstalledApps::iconPNG(settings, values.value(QStringLiteral("Icon")).trimmed()))
        entry.insert(QStringLiteral("icon"), *icon);
    return entry;
}

}  // namespace

InstalledAppsSettings InstalledAppsSettings::defaults()
{
    InstalledAppsSettings s;
    QStringList dataFolders;
    if (const auto dataHome = NativePaths::dataHome())
        dataFolders << *dataHome;
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dataFolders << QDir::cleanPath(dir);
    for (const QString& folder : dataFolders) {
        s.roots << folder + QStringLiteral("/applications");
        s.iconFolders << folder + QStringLiteral("/icons");
    }
    s.iconFolders << QStringLiteral("/usr/share/pixmaps");
    s.home = NativePaths::home().value_or(QString());
    s.locale = QLocale().name();
    return s;
}

QStringList InstalledApps::bundles(const QString& folder, int depth)
{
    if (depth < 1)
        return {};
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    names.removeIf([](const QString& name) { return name.startsWith(QLatin1Char('.')); });
    // By character code, as the entries' own names sort.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    QStringList found;
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(name).suffix().toLower() == QLatin1String("desktop"))
            found << path;
        else if (QFileInfo(path).isDir())
            found << bundles(path, depth - 1);
    }
    return found;
}

QString InstalledApps::displayName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.toLower().endsWith(QLatin1String(".desktop")))
        return name.left(name.size() - 8);
    return name;
}

std::optional<QByteArray> InstalledApps::iconPNG(const InstalledAppsSettings& settings, const QString& icon)
{
    const auto file = findIconFile(settings, icon);
    if (!file)
        return std::nullopt;
    QImage source;
    if (!source.load(*file) || source.isNull())
        return std::nullopt;
    QImage canvas(kIconSide, kIconSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        const QImage scaled = source.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage((kIconSide - scaled.width()) / 2, (kIconSide - scaled.height()) / 2, scaled);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

std::optional<QVariantMap> InstalledApps::describe(const InstalledAppsSettings& settings, const QString& path, const QString& id)
{
    return describeEntry(settings, path, id, readEntryGroup(path));
}

QList<InstalledApps::Running> InstalledApps::runningPrograms(const InstalledAppsSettings& settings)
{
    const QStringList images = imageMounts(settings.mountInfo);
    QList<Running> running;
    QSet<QString> seen;
    for (const OwnProcess& process : ownProcesses(settings.procRoot)) {
        const QString& folder = process.folder;
        const QString exe = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        if (exe.isEmpty() || seen.contains(exe))
            continue;
        bool listed = under(exe, settings.home);
        for (const QString& mount : images)
            listed = listed || under(exe, mount);
        if (!listed)
            continue;
        seen.insert(exe);
        QFile comm(folder + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        running.append(Running{exe, name.isEmpty() ? QFileInfo(exe).fileName() : name});
    }
    return running;
}

QVariantList InstalledApps::gather(const InstalledAppsSettings& settings, const QList<Running>& running)
{
    QVariantList list;
    QSet<QString> seenIds;
    QSet<QString> programs;   // what the scanned entries start
    for (const QString& root : settings.roots) {
        for (const QString& path : bundles(root, 2)) {
            if (list.size() >= settings.limit)
                break;
            // The desktop-file id: the path below the folder, "/" written "-".
            const QString id = path.mid(root.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id))
                continue;   // the user's entry shadows the system's
            seenIds.insert(id);
            const QHash<QString, QString> values = readEntryGroup(path);
            const auto entry = describeEntry(settings, path, id, values);
            if (!entry)
                continue;
            const QString program = execProgram(values.value(QStringLiteral("Exec")));
            if (QDir::isAbsolutePath(program)) {
                const QString resolved = QFileInfo(program).canonicalFilePath();
                programs.insert(resolved.isEmpty() ? QDir::cleanPath(program) : resolved);
            }
            list.append(*entry);
        }
    }
    QSet<QString> seenPrograms;
    for (const Running& app : running) {
        if (list.size() >= settings.limit)
            break;
        if (programs.contains(app.path) || seenPrograms.contains(app.path))
            continue;   // already found by the scan
        seenPrograms.insert(app.path);
        list.append(QVariantMap{{QStringLiteral("path"), app.path},
                                {QStringLiteral("name"), app.name},
                                {QStringLiteral("running"), true},
                                {QStringLiteral("executable"), QFileInfo(app.path).fileName()}});
    }
    return list;
}

}  // namespace tarnwick_macos
