// Handing links, folders and files to the operating system: every hand-off
// runs the system tool "/usr/bin/open" with a short argument list and a time
// limit, and reports its outcome as a value.
#pragma once

#include "core/process_runner.h"
#include "platform/process_runner_io.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

enum class MacOpenStatus { opened, failed, timedOut, notStarted };

struct MacOpenResult {
    MacOpenStatus status = MacOpenStatus::notStarted;
};

inline const QString kMacOpenTool = QStringLiteral("/usr/bin/open");
constexpr Millis kMacOpenLimit{8000};

QCoro::Task<MacOpenResult> runMacOpen(QStringList arguments,
                                      std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

// The empty text and a text beginning with "-" are refused (notStarted): the
// tool would read them as an option.
QCoro::Task<MacOpenResult> macOpenLink(QString link, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

// Null unless the path is absolute; "-R" and the path to reveal, else the path.
std::optional<QStringList> macPathArguments(const QString& path, bool reveal = false);

QCoro::Task<bool> macRevealFile(QString path, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
// A tool still running at its limit counts as opened: the folder is on its way.
QCoro::Task<bool> macOpenFolder(QString path, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

std::optional<QString> macBrowserBundleId(const QString& browser);
std::optional<QStringList> macBrowserOpenArguments(const QString& browser, const QString& address,
                                                   const QString& profile);
