// The signed release channel: fetches the key certificate and the release
// document, checks them with the release verifier and keeps the
// anti-rollback state, which only grows and is written only after the
// document that justifies it was verified.
#pragma once

#include "core/release_roots.h"
#include "core/release_verifier.h"
#include "core/sinks.h"
#include "core/trial_api.h"
#include "core/update_state.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The answer of a check: the verified release document.
struct SignedReleaseCheck {
    ReleaseDoc doc;
};

// The anti-rollback store as the signed channel holds it (the program hands
// in the state file's, platform/update_state_io).
using RollbackStateRead = std::function<QCoro::Task<RollbackState>()>;
using RollbackStateWrite = std::function<QCoro::Task<bool>(RollbackState)>;

class SignedUpdateChannel {
public:
    // The target words and the running version come from the client's
    // configuration, so the checks match what the requests asked for.
    SignedUpdateChannel(TrialApiClient client, LogSink log, std::vector<RsaPublicKey> roots,
                        RollbackStateRead readState, RollbackStateWrite writeState);

    // clockObserved: the server clock has learned the server's time; now: the
    // server-corrected time. Nothing when neither the server nor the disk has
    // a key certificate, or the server offers no release. Throws
    // ReleaseRejected, the errors of the two fetches, TypeError and FormatError.
    // The channel may go away while a check runs.
    QCoro::Task<std::optional<SignedReleaseCheck>> check(bool clockObserved, QDateTime now) const;

private:
    struct Parts {
        TrialApiClient client;
        LogSink log;
        ReleaseVerifier verifier;
        RollbackStateRead readState;
        RollbackStateWrite writeState;
    };
    static QCoro::Task<std::optional<SignedReleaseCheck>> run(std::shared_ptr<const Parts> parts, bool clockObserved,
                                                              QDateTime now);

    std::shared_ptr<const Parts> parts_;
};
