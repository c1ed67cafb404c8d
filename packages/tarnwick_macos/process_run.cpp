#include "tarnwick_macos/process_run.h"

#include <QProcess>

#include <memory>

namespace tarnwick_macos {

QString ProcessResult::lastErrorLine() const
{
    const QList<QByteArray> lines = errorOutput.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromLocal8Bit(line);
    }
    return QString();
}

ProcessLauncher childProcessLauncher()
{
    return [](ProcessRequest request, std::function<void(ProcessResult)> done) {
        auto* process = new QProcess;
        auto finish = std::make_shared<std::function<void(ProcessResult)>>(std::move(done));
        QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
            ProcessResult result;
            result.started = true;
            result.exitStatus = status == QProcess::NormalExit ? code : -1;
            result.output = process->readAllStandardOutput();
            result.errorOutput = process->readAllStandardError();
            process->deleteLater();
            if (auto callback = std::exchange(*finish, nullptr))
                callback(std::move(result));
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;   // a crash still ends in finished()
            ProcessResult result;
            result.startError = process->errorString();
            process->deleteLater();
            if (auto callback = std::exchange(*finish, nullptr))
                callback(std::move(result));
        });
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(request.program, request.arguments);
    };
}

}  // namespace tarnwick_macos
