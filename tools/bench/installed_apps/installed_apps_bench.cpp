// How long the installed-applications scan takes over 600 generated desktop
// entries, each with its own PNG icon in the icon theme, against a bare
// listing of the same folders (the floor any scan pays). Prints the medians
// and the ratio last.
#include "tarnwick_macos/installed_apps.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick_macos;

namespace {

constexpr int kEntries = 600;
constexpr int kRounds = 7;

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// Half the entries in the user's folder, half one folder down in the system's.
InstalledAppsSettings generate(const QString& root)
{
    InstalledAppsSettings s;
    s.roots = {root + QStringLiteral("/user/applications"), root + QStringLiteral("/system/applications")};
    s.iconFolders = {root + QStringLiteral("/user/icons"), root + QStringLiteral("/system/icons")};
    s.home = root + QStringLiteral("/home");
    s.mountInfo = root + QStringLiteral("/mountinfo");
    s.locale = QStringLiteral("ru_RU");
    for (int i = 0; i < kEntries; ++i) {
        const QString name = QStringLiteral("app%1").arg(i, 3, 10, QLatin1Char('0'));
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(QColor::fromHsv(i % 360, 200, 200));
        const QString iconPath = root + QStringLiteral("/system/icons/hicolor/128x128/apps/") + name + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(iconPath).absolutePath());
        icon.save(iconPath, "PNG");
        const QString entryPath = i % 2 == 0 ? s.roots[0] + QLatin1Char('/') + name + QStringLiteral(".desktop")
                                             : s.roots[1] + QStringLiteral("/group") + QString::number(i % 10) + QLatin1Char('/') + name
                                                   + QStringLiteral(".desktop");
        write(entryPath, "[Desktop Entry]\nType=Application\nName=App " + name.toUtf8() + "\nName[ru]=Программа " + name.toUtf8()
                             + "\nExec=/usr/bin/" + name.toUtf8() + " %U\nIcon=" + name.toUtf8() + "\n");
    }
    write(s.mountInfo, "27 1 254:0 / / rw - ext4 /dev/vda rw\n");
    return s;
}

// The floor: every entry of the same folders listed, nothing read.
int bareListing(const InstalledAppsSettings& s)
{
    int count = 0;
    for (const QString& root : s.roots) {
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
    }
    return count;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const InstalledAppsSettings settings = generate(dir.path());
    std::vector<double> scan, bare;
    int found = 0, listed = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        listed = bareListing(settings);
        bare.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        found = int(InstalledApps::gather(settings, {}).size());
        scan.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("entries found: %d (listing saw %d)\n", found, listed);
    std::printf("bare listing: %.2f ms (median of %d)\n", median(bare), kRounds);
    std::printf("scan: %.2f ms (median of %d)\n", median(scan), kRounds);
    std::printf("ratio scan/bare: %.1f\n", median(scan) / std::max(median(bare), 0.001));
    return found == kEntries ? 0 : 1;
}
