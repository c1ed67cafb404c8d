#include "core/signed_update_channel.h"

namespace {

ReleaseTarget targetOf(const TrialApiClient::Config& config)
{
    return ReleaseTarget{config.identity.platformTag, QStringLiteral("universal"), config.updateChannel,
                         config.identity.appVersion};
}

}  // namespace

SignedUpdateChannel::SignedUpdateChannel(TrialApiClient client, LogSink log, std::vector<RsaPublicKey> roots,
                                         RollbackStateRead readState, RollbackStateWrite writeState)
{
    ReleaseVerifier verifier(std::move(roots), targetOf(client.config()));
    parts_ = std::make_shared<const Parts>(Parts{std::move(client), std::move(log), std::move(verifier),
                                                 std::move(readState), std::move(writeState)});
}

QCoro::Task<std::optional<SignedReleaseCheck>> SignedUpdateChannel::check(bool clockObserved, QDateTime now) const
{
    return run(parts_, clockObserved, std::move(now));
}

QCoro::Task<std::optional<SignedReleaseCheck>> SignedUpdateChannel::run(std::shared_ptr<const Parts> parts,
                                                                       bool clockObserved, QDateTime now)
{
    TrialApiClient client = parts->client;   // calls may outlive the channel; the client copy is cheap
    RollbackState state = co_await parts->readState();

    // Only an answer without a certificate falls back to the stored one; a
    // failed request fails the check.
    std::optional<QString> certText = co_await client.fetchKeyCert();
    if (!certText)
        certText = state.keyCertEnvelope;
    if (!certText) {
        emitLog(parts->log, QStringLiteral("signed update: сертификата ключей нет ни на сервере, ни на диске"));
        co_return std::nullopt;
    }

    const KeyCert cert = parts->verifier.verifyKeyCert(*certText, state.keyEpoch);
    // A verified certificate that differs from the stored one replaces it even
    // at the same epoch: a same-epoch reissue may revoke a key, and keeping
    // the older envelope would let that key sign again whenever the server
    // answers without a certificate. The epoch never drops here, because the
    // verifier refuses a lower one.
    if (state.keyEpoch < cert.epoch || state.keyCertEnvelope != cert.envelope) {
        state = state.copyWith(std::nullopt, cert.epoch, cert.envelope);
        co_await parts->writeState(state);   // a failed write only means the next check starts older
    }

    const std::optional<QString> releaseText = co_await client.fetchRelease();
    if (!releaseText)
        co_return std::nullopt;

    ReleaseDoc doc = parts->verifier.verifyRelease(clockObserved, *releaseText, cert, now, state);
    if (doc.expired) {
        emitLog(parts->log, QStringLiteral("signed update: документ релиза просрочен (notAfter=") +
                                doc.notAfter.toString(Qt::ISODateWithMs) + QLatin1Char(')'));
    }
    if (state.minSeq < doc.seq)
        co_await parts->writeState(state.copyWith(doc.seq));
    co_return SignedReleaseCheck{std::move(doc)};
}
