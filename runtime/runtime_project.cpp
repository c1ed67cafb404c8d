#include "runtime/runtime_project.h"

RuntimeProject::RuntimeProject(const QString& frameworksFolder)
{
    if (!frameworksFolder.isEmpty())
        appLibraryPath_ = frameworksFolder + QLatin1Char('/') + QLatin1String(kAppLibraryName);
}
