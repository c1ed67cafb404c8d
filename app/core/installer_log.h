// Reading the installer log "setup.log" left by the last install: how it
// decodes, how it is classified, which version it installed, and the short
// tail that goes to the app log. Pure functions over its lines.
#pragma once

#include "core/update_notice.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

enum class InstallerLogOutcome {
    ok,        // success reported and the running version is at least the one installed
    okStale,   // success reported, but the program was not replaced or is older
    failed,    // no success, and a failure phrase occurs
    unknown,   // neither
};

QString wireOf(InstallerLogOutcome outcome);

// One taken log. The id changes whenever the file changes, so a batch keyed
// by it is sent once per log.
struct InstallerLogFile {
    QStringList lines;
    std::chrono::milliseconds age{0};
    qint64 bytes = 0;
    QString id;
    QDateTime modified;
};

// The bytes as text: UTF-16 little-endian after a leading FF FE (a last odd
// byte ignored), else UTF-8 with malformed sequences replaced.
QString decodeInnoLog(const QByteArray& bytes);
// Split at LF, CR and CRLF; a terminator at the very end adds no empty line.
QStringList splitLogLines(const QString& text);

// The last 40 non-blank lines, trailing blanks removed, Windows profile
// folders masked and long lines cut to 470 characters.
QStringList installerLogTail(const QStringList& lines);
// `running` is the version of this program.
InstallerLogOutcome classifyInstallerLog(const QStringList& lines,
                                         const QString& running = UpdateNoticePolicy::runningVersion());
std::optional<QString> installerLogTargetVersion(const QStringList& lines);
