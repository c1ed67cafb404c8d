#include "HelperCore/core_path.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace helper::CorePath {

QString sourceText(Source source)
{
    switch (source) {
    case Source::argument: return QStringLiteral("argument");
    case Source::bundle: return QStringLiteral("bundle");
    case Source::applications: return QStringLiteral("applications");
    }
    return {};
}

Resolved resolve(const std::optional<QString>& argument, const QString& executableDir,
                 const std::function<bool(const QString&)>& isExecutable)
{
    if (argument && !argument->isEmpty())
        return {*argument, Source::argument};
    const QString beside = executableDir + QStringLiteral("/tarnwick-core");
    if (isExecutable && isExecutable(beside))
        return {beside, Source::bundle};
    return {QString::fromLatin1(applicationsCore), Source::applications};
}

bool isExecutableFile(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(p.constData(), X_OK) == 0;
}

}  // namespace helper::CorePath
