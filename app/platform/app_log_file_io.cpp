#include "platform/app_log_file_io.h"

#include "platform/app_paths.h"
#include "platform/bounded_log_writer.h"
#include "platform/mac/mac_open.h"

#include <QDir>

namespace {

// Lives for the whole process: lines still queued at exit are lost unless
// flushAppLog() was awaited.
BoundedLogWriter*& appLogWriter()
{
    static BoundedLogWriter* writer = nullptr;
    return writer;
}

}  // namespace

std::optional<QString> appLogPath()
{
    return AppPaths::sub(AppPaths::logs(), QStringLiteral("app.log"));
}

QByteArray appLogRecord(const QString& line)
{
    QString text = line;
    if (text.size() > kAppLogMaxLineUnits)
        text = text.left(kAppLogMaxLineUnits) + QStringLiteral(" [log_record_truncated]");
    QByteArray record = text.toUtf8();
    record.append('\n');
    return record;
}

void appendAppLog(const QString& line)
{
    try {
        const auto path = appLogPath();
        if (!path)
            return;
        BoundedLogWriter*& writer = appLogWriter();
        if (!writer)
            writer = new BoundedLogWriter(*path, kAppLogMaxFileBytes, kAppLogMaxFiles);
        writer->add(appLogRecord(line));
    } catch (...) {
        // The app log must never fail the code that logs.
    }
}

QCoro::Task<> flushAppLog()
{
    BoundedLogWriter* writer = appLogWriter();
    if (!writer)
        co_return;
    co_await writer->flush();
}

QCoro::Task<bool> openLogsFolder(std::shared_ptr<ProcessRunner> runner)
{
    try {
        const auto folder = AppPaths::logs();
        if (!folder || !QDir().mkpath(*folder))
            co_return false;
        co_return co_await macOpenFolder(*folder, std::move(runner));
    } catch (...) {
        co_return false;
    }
}
