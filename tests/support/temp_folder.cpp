#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/tarnwick-test-XXXXXX")) {}

QString TempFolder::file(const QString& relative) const { return dir_.filePath(relative); }

QString TempFolder::write(const QString& relative, const QByteArray& content) const
{
    const QString p = file(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return p;
}

QByteArray TempFolder::read(const QString& relative) const
{
    QFile f(file(relative));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool TempFolder::exists(const QString& relative) const { return QFileInfo::exists(file(relative)); }
