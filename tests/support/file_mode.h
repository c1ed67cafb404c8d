// The permission bits of a path (of a link itself, not its target).
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

inline mode_t fileModeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}
