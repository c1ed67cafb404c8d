// The app log file: the controller's log lines go to "app.log" in the logs
// folder through one bounded writer per process (2 MiB per file, three files).
#pragma once

#include "platform/process_runner_io.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

constexpr qint64 kAppLogMaxFileBytes = 2'097'152;
constexpr int kAppLogMaxFiles = 3;
constexpr int kAppLogMaxLineUnits = 65'536;

// logs + "/app.log"; nothing without a home folder.
std::optional<QString> appLogPath();

// The record a line becomes: cut to 65,536 UTF-16 code units (then marked
// " [log_record_truncated]"), UTF-8, ended by a line feed.
QByteArray appLogRecord(const QString& line);

// Adds one line and returns at once; without a home folder the line is not written.
void appendAppLog(const QString& line);

// Completes when every line added before it is on disk or thrown away.
QCoro::Task<> flushAppLog();

// Shows the logs folder in the file manager; false when there is none or it
// could not be shown.
QCoro::Task<bool> openLogsFolder(std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
