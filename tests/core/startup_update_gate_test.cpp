// The start-up update gate over a scripted engine, an in-memory attempt
// marker and fake timers.
#include "core/startup_update_gate.h"
#include "core/time_limit.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kSha = QString(64, 'a');

ReleaseDoc releaseOf(const QString& version, const QString& sha = kSha)
{
    ReleaseDoc doc;
    doc.version = version;
    doc.files = {ReleaseFile{QStringLiteral("Tarnwick-") + version + QStringLiteral(".dmg"), 100, sha}};
    return doc;
}

class FakeEngine : public StartupUpdateEngine {
public:
    explicit FakeEngine(FakeClock& clock) : clock_(clock) {}

    bool provisioned = true;
    UpdateState stateNow = UpdateState::idle;
    std::optional<QString> error;
    UpdateCheckOutcome outcome = UpdateCheckOutcome::noManifest;
    std::optional<ReleaseDoc> doc;
    // What a check finds, and how long it takes.
    std::optional<ReleaseDoc> offered = releaseOf(QStringLiteral("0.1.11"));
    Millis checkTakes{0};
    QList<bool> validations;   // answers in turn; then true
    QStringList calls;
    bool armed = false;

    bool signingProvisioned() const override { return provisioned; }
    QString currentVersion() const override { return QStringLiteral("0.1.10"); }
    UpdateState state() const override { return stateNow; }
    std::optional<QString> lastError() const override { return error; }
    UpdateCheckOutcome lastCheckOutcome() const override { return outcome; }
    std::optional<ReleaseDoc> releaseDoc() const override { return doc; }
    QCoro::Task<> restoreDownloaded() override
    {
        calls << QStringLiteral("restore");
        co_return;
    }
    QCoro::Task<> check() override
    {
        calls << QStringLiteral("check");
        if (checkTakes.count() > 0)
            co_await waitFor(clock_.timerFactory(), checkTakes);
        doc = offered;
        outcome = offered ? UpdateCheckOutcome::available : UpdateCheckOutcome::noManifest;
        if (offered && stateNow == UpdateState::idle)
            stateNow = UpdateState::available;
    }
    QCoro::Task<> download() override
    {
        calls << QStringLiteral("download");
        stateNow = UpdateState::readyToInstall;
        co_return;
    }
    QCoro::Task<> install() override
    {
        calls << QStringLiteral("install");
        co_return;
    }
    QCoro::Task<bool> validateReadyInstaller() override
    {
        calls << QStringLiteral("validate");
        const bool ok = validations.isEmpty() ? true : validations.takeFirst();
        if (!ok)
            stateNow = UpdateState::available;   // the manager forgets the image and offers the release again
        co_return ok;
    }
    void armSilentInstall() override { armed = true; }
    void disarmSilentInstall() override { armed = false; }

private:
    FakeClock& clock_;
};

struct GateRig {
    FakeClock clock;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(clock);
    std::optional<StartupUpdateAttempt> marker;
    bool readFails = false;
    bool writeFails = false;
    QStringList markerCalls;
    QStringList traces;
    std::unique_ptr<StartupUpdateGate> gate;

    GateRig() { make(true); }

    void make(bool rootsReady)
    {
        gate = std::make_unique<StartupUpdateGate>(
            engine, [this] { return read(); },
            [this](std::optional<StartupUpdateAttempt> m) { return write(std::move(m)); }, rootsReady,
            [this](const QString& line) { traces << line; }, clock.timerFactory());
    }
    QCoro::Task<std::optional<StartupUpdateAttempt>> read()
    {
        markerCalls << QStringLiteral("read");
        if (readFails)
            throw std::runtime_error("disk");
        co_return marker;
    }
    QCoro::Task<bool> write(std::optional<StartupUpdateAttempt> m)
    {
        markerCalls << (m ? QStringLiteral("write ") + m->targetVersion : QStringLiteral("delete"));
        if (writeFails)
            co_return false;
        marker = std::move(m);
        co_return true;
    }
    StartupUpdateResult run() { return runTask(gate->run()); }
    static QString line(const char* event, const char* reason = nullptr, const char* version = nullptr)
    {
        QString out = QStringLiteral("startup_update event=") + QLatin1String(event);
        if (reason)
            out += QStringLiteral(" reason=") + QLatin1String(reason);
        if (version)
            out += QStringLiteral(" version=") + QLatin1String(version);
        return out;
    }
};

struct Gate : ::testing::Test, GateRig {};

TEST_F(Gate, WithoutReleaseRootsItTracesOnceAndTouchesNothing)
{
    make(false);
    EXPECT_EQ(run(), (StartupUpdateResult{StartupUpdateOutcome::signedChannelNotReady, std::nullopt}));
    EXPECT_EQ(traces, QStringList{line("skip", "signed_channel_not_ready")});
    EXPECT_TRUE(markerCalls.isEmpty());
    EXPECT_TRUE(engine->calls.isEmpty());

    EXPECT_EQ(run().outcome, StartupUpdateOutcome::checkUnavailable);
    EXPECT_EQ(traces.last(), line("finish", "already_running"));
}

TEST_F(Gate, ThisBuildsManagerIsNotProvisioned)
{
    UpdateManager manager(nullptr, {}, {}, {}, nullptr, {}, {}, {}, {}, nullptr);
    QStringList lines;
    auto gate = StartupUpdateGate::forManager([&](const QString& l) { lines << l; }, manager, {}, {});
    EXPECT_EQ(runTask(gate.run()).outcome, StartupUpdateOutcome::signedChannelNotReady);
    EXPECT_EQ(lines, QStringList{line("skip", "signed_channel_not_ready")});
    EXPECT_EQ(manager.state(), UpdateState::idle);
}

TEST_F(Gate, AHandOffWritesTheMarkerAndReportsAnInstallerThatReturned)
{
    EXPECT_EQ(run(), (StartupUpdateResult{StartupUpdateOutcome::installerReturned, QStringLiteral("0.1.11")}));
    EXPECT_EQ(engine->calls, (QStringList{"restore", "check", "download", "validate", "install"}));
    EXPECT_EQ(marker, (StartupUpdateAttempt{QStringLiteral("0.1.10"), QStringLiteral("0.1.11"), kSha}));
    EXPECT_EQ(traces, (QStringList{line("start"), line("handoff", nullptr, "0.1.11"),
                                   line("finish", "installer_returned", "0.1.11")}));
    EXPECT_FALSE(engine->armed);
}

TEST_F(Gate, AMarkerOfTheRunningVersionIsDeleted)
{
    marker = StartupUpdateAttempt{QStringLiteral("0.1.9"), QStringLiteral("0.1.10"), kSha};
    EXPECT_EQ(run().outcome, StartupUpdateOutcome::installerReturned);
    EXPECT_EQ(markerCalls, (QStringList{"read", "delete", "write 0.1.11"}));
}

TEST_F(Gate, AMarkerThatCannotBeDeletedEndsAfterTheCheck)
{
    marker = StartupUpdateAttempt{QStringLiteral("0.1.9"), QStringLiteral("0.1.10"), kSha};
    writeFails = true;
    EXPECT_EQ(run(), (StartupUpdateResult{StartupUpdateOutcome::attemptMarkerUnavailable, QStringLiteral("0.1.11")}));
    EXPECT_EQ(engine->calls, (QStringList{"restore", "check"}));
    EXPECT_EQ(traces.last(), line("finish", "attempt_store_unavailable", "0.1.11"));
}

TEST_F(Gate, TheSameBytesAreNotHandedOverTwice)
{
    marker = StartupUpdateAttempt{QStringLiteral("0.1.10"), QStringLiteral("0.1.11"), kSha.toUpper()};
    EXPECT_EQ(run(),
              (StartupUpdateResult{StartupUpdateOutcome::previousAttemptDidNotAdvance, QStringLiteral("0.1.11")}));
    EXPECT_EQ(traces.last(), line("finish", "previous_attempt_same_bytes", "0.1.11"));
    EXPECT_FALSE(engine->calls.contains("download"));

    GateRig other;
    other.marker = StartupUpdateAttempt{QStringLiteral("0.1.10"), QStringLiteral("0.1.11"), QString(64, 'b')};
    EXPECT_EQ(other.run().outcome, StartupUpdateOutcome::installerReturned);
}

TEST_F(Gate, ACheckOverTwelveSecondsIsAbandoned)
{
    engine->checkTakes = 20'000ms;
    engine->armed = true;
    auto result = startTask(gate->run());
    clock.advanceStepwise(11'999ms);
    EXPECT_FALSE(result->done);
    clock.advanceStepwise(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return result->done; }));
    EXPECT_EQ(result->value->outcome, StartupUpdateOutcome::checkUnavailable);
    EXPECT_EQ(traces.last(), line("finish", "check_timeout"));
    EXPECT_FALSE(engine->armed);

    clock.advanceStepwise(10'000ms);   // the check ends late and changes nothing more
    drainPostedEvents();
    EXPECT_EQ(engine->calls, (QStringList{"restore", "check"}));
}

TEST_F(Gate, NoReleaseOrARefusalEndsBeforeArming)
{
    engine->offered.reset();
    EXPECT_EQ(run().outcome, StartupUpdateOutcome::noUpdate);
    EXPECT_EQ(traces.last(), line("finish", "no_update"));

    GateRig refused;
    refused.engine->offered.reset();
    refused.engine->error = QStringLiteral("update_verify_fail: badSignature");
    EXPECT_EQ(refused.run().outcome, StartupUpdateOutcome::checkUnavailable);
    EXPECT_EQ(refused.traces.last(), line("finish", "check_rejected"));
}

TEST_F(Gate, AKeptImageThatFailsValidationIsFetchedAgain)
{
    engine->stateNow = UpdateState::readyToInstall;
    engine->validations = {false, true};
    EXPECT_EQ(run().outcome, StartupUpdateOutcome::installerReturned);
    EXPECT_EQ(engine->calls, (QStringList{"restore", "check", "validate", "download", "validate", "install"}));
    EXPECT_EQ(traces, (QStringList{line("start"), line("payload", "verification_failed"),
                                   line("handoff", nullptr, "0.1.11"),
                                   line("finish", "installer_returned", "0.1.11")}));
}

TEST_F(Gate, APayloadThatNeverValidatesIsRejected)
{
    engine->stateNow = UpdateState::readyToInstall;
    engine->validations = {false, false};
    EXPECT_EQ(run(), (StartupUpdateResult{StartupUpdateOutcome::payloadRejected, QStringLiteral("0.1.11")}));
    EXPECT_EQ(traces, (QStringList{line("start"), line("payload", "verification_failed"),
                                   line("payload", "verification_failed")}));
    EXPECT_EQ(markerCalls, QStringList{"read"});
    EXPECT_FALSE(engine->armed);
}

TEST_F(Gate, AnUnreadableMarkerStopsBeforeTheDownload)
{
    readFails = true;
    EXPECT_EQ(run().outcome, StartupUpdateOutcome::attemptMarkerUnavailable);
    EXPECT_EQ(traces.at(1), line("state", "attempt_read_failed"));
    EXPECT_FALSE(engine->calls.contains("download"));
}

}  // namespace
