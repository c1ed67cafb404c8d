// A process port that starts nothing: records every run and answers with
// scripted outcomes (per program, else the default), for services whose
// argument lists and outcome handling are what a test looks at.
#pragma once

#include "core/process_runner.h"

#include <QHash>
#include <QList>

struct RecordedRun {
    QString program;
    QStringList args;
    Millis limit{0};
    ProcessOptions options;
};

class FakeProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessOutcome> run(QString program, QStringList args, Millis limit, ProcessOptions options = {}) override
    {
        runs.append({program, args, limit, options});
        co_return outcomes.value(program, defaultOutcome);
    }

    static ProcessOutcome exited(int code)
    {
        ProcessOutcome o;
        o.started = true;
        o.exitCode = code;
        return o;
    }
    static ProcessOutcome timedOut()
    {
        ProcessOutcome o;
        o.started = true;
        o.timedOut = true;
        return o;
    }
    static ProcessOutcome notStarted(QString why = QStringLiteral("cannot start"))
    {
        ProcessOutcome o;
        o.error = std::move(why);
        return o;
    }

    ProcessOutcome defaultOutcome = exited(0);
    QHash<QString, ProcessOutcome> outcomes;
    QList<RecordedRun> runs;
};
