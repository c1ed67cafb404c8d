// QProcess behind the process port. macOS system tools are named by their
// macOS paths everywhere in App; here they are mapped to the plain equivalent
// of this system, or reported unavailable with a clear error.
#pragma once

#include "core/process_runner.h"

#include <QHash>

#include <memory>
#include <variant>

struct HostCommand {
    QString program;
    QStringList args;
};

// What actually runs on this system for `program` with `args`, or the text
// saying why it cannot run here.
std::variant<HostCommand, QString> hostCommandFor(const QString& program, const QStringList& args);

class ProcessRunnerIo final : public ProcessRunner {
public:
    // `programOverrides` maps a program path to the executable that stands in
    // for it (tests point system tools at small scripts); overridden programs
    // run with their arguments unchanged.
    explicit ProcessRunnerIo(TimerFactory timers = defaultTimerFactory(),
                             QHash<QString, QString> programOverrides = {});

    QCoro::Task<ProcessOutcome> run(QString program, QStringList args, Millis limit,
                                    ProcessOptions options = {}) override;

private:
    TimerFactory timers_;
    QHash<QString, QString> programOverrides_;
};

// The process-wide runner App uses unless a caller is handed another.
std::shared_ptr<ProcessRunner> defaultProcessRunner();
