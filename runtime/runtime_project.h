// What the runtime runs: the App library inside a bundle's frameworks folder
// and the arguments its entry receives.
#pragma once

#include <QString>
#include <QStringList>

inline constexpr char kAppLibraryName[] = "libApp.so";

class RuntimeProject {
public:
    // The default project: <frameworks>/libApp.so. An empty folder gives a
    // project whose library cannot be found.
    explicit RuntimeProject(const QString& frameworksFolder);

    const QString& appLibraryPath() const { return appLibraryPath_; }

    // The arguments App's entry receives, in order.
    const QStringList& entrypointArguments() const { return entrypointArguments_; }
    void setEntrypointArguments(QStringList arguments) { entrypointArguments_ = std::move(arguments); }

private:
    QString appLibraryPath_;
    QStringList entrypointArguments_;
};
