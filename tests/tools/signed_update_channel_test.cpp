// The signed release channel over real HTTPS against the backend double's
// update documents, with the fixture keys as roots and release keys and the
// anti-rollback state in a private home's "update.json".
#include "account_backend.h"
#include "core/release_key_fixtures.h"
#include "core/signed_update_channel.h"
#include "platform/app_paths.h"
#include "platform/update_state_io.h"

#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;

inline namespace signed_update_channel_test_local {

QCoro::Task<bool> refuseWrite(RollbackState)
{
    co_return false;
}

Json twoKeys()
{
    return Json::array({keyEntry("k1", releaseKey1()), keyEntry("k2", releaseKey2())});
}

QByteArray certificate(int64_t epoch, Json keys = twoKeys(), Json revoked = nullptr)
{
    return keyCertEnvelope(keyCertDocument(epoch, std::move(keys), std::move(revoked)), &rootA(), nullptr);
}

QByteArray release(int64_t seq, const QString& keyId = QStringLiteral("k1"),
                   const TestSigningKey& key = releaseKey1(), const QString& version = QStringLiteral("0.1.11"))
{
    return releaseEnvelope(releaseDocument(version, seq), keyId, key);
}

// The time the checks run at; the documents are valid from 2026-01-01 to 2026-12-31.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

struct SignedChannel : ::testing::Test, AccountBackend {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    QStringList log;
    int writes = 0;

    void SetUp() override { ASSERT_TRUE(start()); }

    SignedUpdateChannel channel(std::vector<RsaPublicKey> roots = {rootA().publicKey(), rootB().publicKey()},
                                RollbackStateWrite write = {})
    {
        if (!write)
            write = [this](RollbackState s) {
                ++writes;
                return writeRollbackState(std::move(s));
            };
        return SignedUpdateChannel(
            trialApi(), [this](const QString& line) { log.append(line); }, std::move(roots), readRollbackState,
            std::move(write));
    }

    std::optional<SignedReleaseCheck> check(bool clockObserved = true)
    {
        return runTask(channel().check(clockObserved, kNow));
    }
    std::string refusal(bool clockObserved = true)
    {
        return describe(failureOf(channel().check(clockObserved, kNow)));
    }

    RollbackState stored() { return runTask(readRollbackState()); }
    int releaseRequests() const { return int(server.requestsTo("GET", "/app/v1/update/release").size()); }
};

}  // namespace signed_update_channel_test_local

TEST_F(SignedChannel, WithoutRootsRefusesBeforeReadingTheEnvelope)
{
    account.keys = "not an envelope";
    account.release = release(1);
    EXPECT_EQ(describe(failureOf(channel({}).check(true, kNow))),
              "ReleaseRejected(notProvisioned): корни не вшиты в сборку (release_roots)");
    EXPECT_EQ(releaseRequests(), 0);
    EXPECT_EQ(writes, 0);
}

TEST_F(SignedChannel, NoCertificateOnTheServerOrOnDiskAnswersNothing)
{
    account.release = release(1);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(log, QStringList{"signed update: сертификата ключей нет ни на сервере, ни на диске"});
    EXPECT_EQ(releaseRequests(), 0);
    EXPECT_FALSE(QFile::exists(AppPaths::stateDir() + "/update.json"));
}

TEST_F(SignedChannel, AnAcceptedReleaseRaisesTheStoredEpochAndSeq)
{
    account.keys = certificate(2);
    account.release = release(7);
    const auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->doc.version, "0.1.11");
    EXPECT_EQ(answer->doc.seq, 7);
    EXPECT_TRUE(answer->doc.verifyFile("abc", "Tarnwick.dmg"));
    EXPECT_EQ(stored(), (RollbackState{7, 2, QString::fromUtf8(*account.keys)}));
    EXPECT_EQ(server.requests().back().query, "build=macos-legacy&arch=universal&channel=stable&version=0.1.10");
    EXPECT_TRUE(log.isEmpty());

    // The same documents again change nothing; an older release is refused.
    writes = 0;
    ASSERT_TRUE(check());
    EXPECT_EQ(writes, 0);
    account.release = release(6);
    EXPECT_EQ(refusal(), "ReleaseRejected(seqRollback): seq=6 < minSeq=7");
    account.keys = certificate(1);
    EXPECT_EQ(refusal(), "ReleaseRejected(epochRollback): epoch=1 < известного 2");
    EXPECT_EQ(stored().keyEpoch, 2);
}

TEST_F(SignedChannel, TheStoredStateGrowsOnlyAfterAVerifiedDocument)
{
    // A certificate no root signed: nothing is stored.
    account.keys = keyCertEnvelope(keyCertDocument(3, twoKeys()), &releaseKey1(), nullptr);
    account.release = release(9);
    EXPECT_EQ(refusal(), "ReleaseRejected(badSignature): keycert не подписан ни одним корнем");
    EXPECT_EQ(writes, 0);

    // A verified certificate is kept even when its release is then refused,
    // but the refused release's seq is not.
    account.keys = certificate(3);
    account.release = release(9, "k1", releaseKey2());
    EXPECT_EQ(refusal(), "ReleaseRejected(badSignature): подпись k1 не сошлась");
    EXPECT_EQ(stored(), (RollbackState{0, 3, QString::fromUtf8(*account.keys)}));

    account.release = release(9, "k1", releaseKey1(), "0.1.10");
    EXPECT_EQ(refusal(), "ReleaseRejected(versionRollback): предлагают 0.1.10 при установленной 0.1.10");
    EXPECT_EQ(stored().minSeq, 0);

    // No release on offer: nothing to answer, nothing more stored.
    account.release.reset();
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(stored().minSeq, 0);
}

TEST_F(SignedChannel, AnAbsentCertificateFallsBackToTheStoredOneAFailedRequestDoesNot)
{
    account.keys = certificate(1);
    account.release = release(2);
    ASSERT_TRUE(check());

    account.keys.reset();   // 404
    account.release = release(3, "k2", releaseKey2());
    const auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->doc.seq, 3);
    EXPECT_EQ(stored().minSeq, 3);

    server.answerOnce("GET", "/app/v1/update/keys", Answer::json(500, R"({"detail":"boom"})"));
    EXPECT_EQ(refusal(), "UpstreamError: keys HTTP 500");
}

TEST_F(SignedChannel, ASameEpochReissueThatRevokesAKeyIsKept)
{
    account.keys = certificate(1);
    account.release = release(1, "k1", releaseKey1());
    ASSERT_TRUE(check());

    // The server reissues epoch 1 with k1 revoked; a release by k2 passes.
    account.keys = certificate(1, twoKeys(), Json::array({"k1"}));
    account.release = release(2, "k2", releaseKey2());
    ASSERT_TRUE(check());
    EXPECT_EQ(stored(), (RollbackState{2, 1, QString::fromUtf8(*account.keys)}));

    // When the server later answers without a certificate, the revocation
    // still holds: k1 must not sign again.
    account.keys.reset();
    account.release = release(3, "k1", releaseKey1());
    EXPECT_EQ(refusal(), "ReleaseRejected(revokedKey): k1");
    EXPECT_EQ(stored().minSeq, 2);
}

TEST_F(SignedChannel, KeyEndDatesCountOnceTheServerClockHasBeenObserved)
{
    Json keys = twoKeys();
    keys[0]["notAfter"] = "2026-02-01T00:00:00Z";
    account.keys = certificate(1, keys);
    account.release = release(1);
    clock.setWall(kNow);   // the machine's clock is already past the key's end
    account.serverTime = kNow;

    // The first answers teach the clock, but this check began without it.
    ASSERT_FALSE(serverClock.observed());
    EXPECT_TRUE(runTask(channel().check(serverClock.observed(), serverClock.now())));
    ASSERT_TRUE(serverClock.observed());
    EXPECT_EQ(describe(failureOf(channel().check(serverClock.observed(), serverClock.now()))),
              "ReleaseRejected(keyExpired): k1 до 2026-02-01T00:00:00.000Z");
}

TEST_F(SignedChannel, AnExpiredReleaseIsAnsweredWithItsLogLine)
{
    account.keys = certificate(1);
    Json doc = releaseDocument("0.1.11", 4);
    doc["notAfter"] = "2026-02-01T00:00:00Z";
    account.release = releaseEnvelope(doc, "k1", releaseKey1());
    const auto answer = check();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->doc.expired);
    EXPECT_EQ(log, QStringList{"signed update: документ релиза просрочен (notAfter=2026-02-01T00:00:00.000Z)"});
    EXPECT_EQ(stored().minSeq, 4);

    log.clear();
    EXPECT_FALSE(check(/*clockObserved=*/false)->doc.expired);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SignedChannel, AFailedStateWriteStillAnswersAndTheNextCheckStartsOlder)
{
    account.keys = certificate(1);
    account.release = release(5);
    ASSERT_TRUE(runTask(channel({rootA().publicKey(), rootB().publicKey()}, refuseWrite).check(true, kNow)));
    EXPECT_EQ(stored(), RollbackState{});
    account.release = release(4);
    EXPECT_TRUE(check());   // seq 4 passes: the minimum was never stored
}

TEST_F(SignedChannel, WrongJsonTypesFailTheCheckWithoutARefusal)
{
    account.keys = certificate(1);
    Json doc = releaseDocument();
    doc["mandatory"] = "yes";
    account.release = releaseEnvelope(doc, "k1", releaseKey1());
    EXPECT_THROW(check(), TypeError);
    EXPECT_EQ(stored().minSeq, 0);
}

TEST_F(SignedChannel, AnOversizedDocumentIsRefusedBeforeDecoding)
{
    // One character over the limit of 8,388,608 Base64 characters.
    account.keys = R"({"alg":"RSA4096-PKCS1-SHA256","doc":")" + QByteArray(8'388'609, 'A') + R"("})";
    account.release = release(1);
    EXPECT_EQ(refusal(), "ReleaseRejected(badEnvelope): keycert.doc: 8388609 символов");
    EXPECT_EQ(writes, 0);
}
