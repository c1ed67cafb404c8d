#include "core/format_error.h"
#include "core/release_roots.h"
#include "core/release_verifier.h"
#include "release_key_fixtures.h"
#include "tarnwick/build_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const ReleaseTarget kTarget{"macos-legacy", "universal", "stable", "0.1.10"};

ReleaseVerifier verifier()
{
    return ReleaseVerifier({rootA().publicKey(), rootB().publicKey()}, kTarget);
}

// "accepted", or the refusal's text form.
std::string outcome(const std::function<void()>& step)
{
    try {
        step();
        return "accepted";
    } catch (const ReleaseRejected& e) {
        return e.what();
    }
}

// The refusal's text as what() gives it: a NUL in the detail ends it there.
std::string rejected(const char* reason, const QString& detail)
{
    const std::string text = (QStringLiteral("ReleaseRejected(%1): ").arg(QLatin1String(reason)) + detail).toStdString();
    return text.substr(0, text.find('\0'));
}

Json twoKeys()
{
    return Json::array({keyEntry("k1", releaseKey1()), keyEntry("k2", releaseKey2())});
}

QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// The certificate both release keys are listed in, read once.
const KeyCert& cert()
{
    static const KeyCert c = verifier().verifyKeyCert(text(keyCertEnvelope(keyCertDocument(1, twoKeys()), &rootA(), nullptr)), 0);
    return c;
}

ReleaseDoc verify(const Json& doc, const RollbackState& state = {}, bool clockObserved = true,
                  const QString& keyId = QStringLiteral("k1"), const TestSigningKey& key = releaseKey1())
{
    return verifier().verifyRelease(clockObserved, text(releaseEnvelope(doc, keyId, key)), cert(), kNow, state);
}

std::string releaseOutcome(const std::function<void(Json&)>& change)
{
    Json doc = releaseDocument();
    change(doc);
    return outcome([&] { verify(doc); });
}

Json file(const QString& path, int64_t size = 3, const char* sha = kAbcSha256)
{
    return Json{{"path", jsonText(path)}, {"size", size}, {"sha256", sha}};
}

}  // namespace

TEST(ReleaseRoots, WithoutRootsBothChecksRefuseBeforeReadingTheEnvelope)
{
    const ReleaseVerifier bare({}, kTarget);
    const auto notProvisioned = rejected("notProvisioned", "корни не вшиты в сборку (release_roots)");
    EXPECT_EQ(outcome([&] { bare.verifyKeyCert("not even json", 0); }), notProvisioned);
    EXPECT_EQ(outcome([&] { bare.verifyRelease(true, "not even json", cert(), kNow, {}); }), notProvisioned);
}

TEST(ReleaseRoots, SettingTextsAndTheSilentStartupRule)
{
    const QString a = rootA().modulusHex();
    const QString b = rootB().modulusHex();
    const auto roots = releaseRootsOf(a + ":65537; " + b.toUpper() + ":65537;;junk");
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].modulus, rootA().publicKey().modulus);
    EXPECT_EQ(roots[1].exponent, BigInt(65537));
    EXPECT_EQ(releaseRootModuliOf(" " + a + " :3;" + b + ":3"), (QStringList{a, b}));

    ASSERT_EQ(a.size(), 1024);
    const QString odd = QString(a).replace(1023, 1, QLatin1Char('f'));
    const QString other = QString(b).replace(1023, 1, QLatin1Char('1'));
    EXPECT_TRUE(releaseRootsReadyForSilentStartup({" " + odd, other + " "}));
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, odd.toUpper()}));          // the same root twice
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd}));                         // one root
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, other, QString(a)}));      // three roots
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, QString(other).replace(1023, 1, '2')}));   // even
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, QString(other).replace(0, 1, '7')}));      // below 8
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, other.left(1022) + "f"}));                 // short
    EXPECT_FALSE(releaseRootsReadyForSilentStartup({odd, QString(other).replace(5, 1, 'g')}));      // not hex
}

TEST(ReleaseRoots, ThisBuildHasNone)
{
    if (!QString::fromLatin1(build_settings::kReleaseRoots).isEmpty())
        GTEST_SKIP() << "built with release roots";
    EXPECT_TRUE(releaseRoots().empty());
    EXPECT_FALSE(releaseRootsReadyForSilentStartup());
}

TEST(KeyCertificate, OneFittingRootSignatureSuffices)
{
    const Json doc = keyCertDocument(1, twoKeys());
    const QByteArray bytes = jsonCompactBytes(doc);
    // sigA by a key that is no root, sigB by root B.
    const KeyCert c = verifier().verifyKeyCert(text(keyCertEnvelope(bytes, &releaseKey1(), &rootB())), 0);
    EXPECT_EQ(c.epoch, 1);
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[0].keyId, "k1");
    EXPECT_EQ(c.keyById("k2")->key.modulus, releaseKey2().publicKey().modulus);
    EXPECT_EQ(c.keyById("k3"), nullptr);

    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(text(keyCertEnvelope(bytes, nullptr, &rootA())), 0); }),
              "accepted");
    const auto unsignedByRoot = rejected("badSignature", "keycert не подписан ни одним корнем");
    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(text(keyCertEnvelope(bytes, &releaseKey1(), &releaseKey2())), 0); }),
              unsignedByRoot);
    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(text(keyCertEnvelope(bytes, nullptr, nullptr)), 0); }),
              unsignedByRoot);
    // A root's signature over other bytes does not fit.
    Json envelope = Json::parse(keyCertEnvelope(bytes, nullptr, nullptr).toStdString());
    envelope["sigA"] = jsonText(base64Of(rootA().sign(bytes + " ")));
    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(jsonCompact(envelope), 0); }), unsignedByRoot);
}

TEST(KeyCertificate, EpochEqualToTheKnownOneIsAcceptedALowerOneIsNot)
{
    const QString env = text(keyCertEnvelope(keyCertDocument(2, twoKeys()), &rootA(), nullptr));
    EXPECT_EQ(verifier().verifyKeyCert(env, 2).envelope, env);
    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(env, 3); }), rejected("epochRollback", "epoch=2 < известного 3"));
}

TEST(KeyCertificate, KeysAndRevocationsAreReadAsWritten)
{
    Json keys = twoKeys();
    keys.insert(keys.begin(), Json{{"alg", "RSA2048"}, {"keyId", "old"}});   // skipped, not refused
    keys[1]["notAfter"] = "2026-02-01T00:00:00+03:00";
    keys[2]["notAfter"] = "";
    const KeyCert c = verifier().verifyKeyCert(
        text(keyCertEnvelope(keyCertDocument(1, keys, Json::array({"k2", 7, nullptr})), &rootA(), nullptr)), 0);
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[0].notAfter, QDateTime(QDate(2026, 1, 31), QTime(21, 0), Qt::UTC));
    EXPECT_EQ(c.keys[1].notAfter, std::nullopt);
    EXPECT_EQ(c.revoked, QSet<QString>{"k2"});
}

struct CertCase {
    const char* name;
    std::function<void(Json& doc)> change;
    std::string expected;
};

// Cases show their name in test listings.
void PrintTo(const CertCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyCertificateRefusal : public ::testing::TestWithParam<CertCase> {};

TEST_P(KeyCertificateRefusal, NamesTheReasonAndDetail)
{
    Json doc = keyCertDocument(1, twoKeys());
    GetParam().change(doc);
    EXPECT_EQ(outcome([&] { verifier().verifyKeyCert(text(keyCertEnvelope(doc, &rootA(), nullptr)), 0); }),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, KeyCertificateRefusal,
    ::testing::Values(
        CertCase{"LowerCaseAlgLeavesNoKey",
                 [](Json& d) { d["keys"] = Json::array({keyEntry("k1", releaseKey1())}); d["keys"][0]["alg"] = "rsa4096-pkcs1-sha256"; },
                 rejected("badDocument", "в сертификате ключей нет ни одного ключа с alg=RSA4096-PKCS1-SHA256")},
        CertCase{"ShortModulus", [](Json& d) { d["keys"][1] = keyEntry("short", releaseKey2048()); },
                 rejected("badDocument", "модуль short: 2048 бит")},
        CertCase{"WrongType", [](Json& d) { d["type"] = "tarnwick.release"; },
                 rejected("wrongType", "type=tarnwick.release")},
        CertCase{"NoEpoch", [](Json& d) { d.erase("epoch"); }, rejected("badDocument", "epoch отсутствует")},
        CertCase{"NegativeEpoch", [](Json& d) { d["epoch"] = -1; }, rejected("badDocument", "epoch отсутствует")},
        CertCase{"NoIssuedAt", [](Json& d) { d.erase("issuedAt"); }, rejected("badDocument", "issuedAt отсутствует")},
        CertCase{"BadIssuedAt", [](Json& d) { d["issuedAt"] = "yesterday"; },
                 rejected("badDocument", "issuedAt=yesterday")},
        CertCase{"EmptyKeys", [](Json& d) { d["keys"] = Json::array(); },
                 rejected("badDocument", "keys пуст или не массив")},
        CertCase{"KeysNotAList", [](Json& d) { d["keys"] = "k1"; },
                 rejected("badDocument", "keys пуст или не массив")},
        CertCase{"KeyNotAnObject", [](Json& d) { d["keys"][1] = "k2"; }, rejected("badDocument", "keys[] не объект")},
        CertCase{"LongKeyId", [](Json& d) { d["keys"][0]["keyId"] = std::string(65, 'k'); },
                 rejected("badDocument", "keyId=" + QString(65, 'k'))},
        CertCase{"NumericKeyId", [](Json& d) { d["keys"][0]["keyId"] = 5; }, rejected("badDocument", "keyId=5")},
        CertCase{"NoModulus", [](Json& d) { d["keys"][0].erase("n"); },
                 rejected("badEnvelope", "keys[k1].n отсутствует")},
        CertCase{"NoExponent", [](Json& d) { d["keys"][0].erase("e"); }, rejected("badDocument", "e отсутствует")},
        CertCase{"BadKeyEnd", [](Json& d) { d["keys"][0]["notAfter"] = "soon"; },
                 rejected("badDocument", "keys[k1].notAfter=soon")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyCertificate, EnvelopeRefusals)
{
    const QByteArray bytes = jsonCompactBytes(keyCertDocument(1, twoKeys()));
    const Json good = Json::parse(keyCertEnvelope(bytes, &rootA(), nullptr).toStdString());
    const auto with = [&good](const char* key, Json value) {
        Json e = good;
        if (value.is_discarded())
            e.erase(key);
        else
            e[key] = std::move(value);
        return outcome([&e] { verifier().verifyKeyCert(jsonCompact(e), 0); });
    };
    EXPECT_EQ(with("alg", "RSA2048"), rejected("badAlg", "alg=RSA2048"));
    EXPECT_EQ(with("alg", Json(Json::value_t::discarded)), rejected("badAlg", "alg=null"));
    EXPECT_EQ(with("doc", Json(Json::value_t::discarded)), rejected("badEnvelope", "keycert.doc отсутствует"));
    EXPECT_EQ(with("doc", ""), rejected("badEnvelope", "keycert.doc отсутствует"));
    EXPECT_EQ(with("doc", 12), rejected("badEnvelope", "keycert.doc отсутствует"));
    EXPECT_EQ(with("doc", "a*b="), rejected("badEnvelope", "keycert.doc: illegal character"));
    EXPECT_EQ(with("sigB", ""), rejected("badEnvelope", "keycert.sigB отсутствует"));
    EXPECT_EQ(with("sigB", nullptr), "accepted");
    EXPECT_EQ(outcome([] { verifier().verifyKeyCert("[1]", 0); }), rejected("badDocument", "конверт keycert: не объект"));
    EXPECT_THAT(outcome([] { verifier().verifyKeyCert("{oops", 0); }),
                ::testing::StartsWith(rejected("badDocument", "конверт keycert: ")));
}

TEST(KeyCertificate, WrongJsonTypesAndForeignBytesAreNoRefusals)
{
    const auto verifyDoc = [](const QByteArray& bytes) {
        verifier().verifyKeyCert(text(keyCertEnvelope(bytes, &rootA(), nullptr)), 0);
    };
    Json doc = keyCertDocument(1, twoKeys());
    doc["epoch"] = "1";
    EXPECT_THROW(verifyDoc(jsonCompactBytes(doc)), TypeError);
    doc = keyCertDocument(1, twoKeys(), "k1");
    EXPECT_THROW(verifyDoc(jsonCompactBytes(doc)), TypeError);
    doc = keyCertDocument(1, twoKeys());
    doc["keys"][0]["e"] = "65537";
    EXPECT_THROW(verifyDoc(jsonCompactBytes(doc)), TypeError);
    EXPECT_THROW(verifyDoc(QByteArray("{\"type\":\"tarnwick.keycert\",\"x\":\"\xff\"}")), FormatError);
}

TEST(ReleaseDocument, AcceptedDocumentKeepsItsFields)
{
    Json doc = releaseDocument("0.2.0-beta", 4);
    doc["mandatory"] = true;
    doc["notes"] = "Fixes\n- one";
    doc["blobBase"] = "/cdn/blobs/";
    doc["delete"] = Json::array({"old/a.bin"});
    doc["files"].push_back(file("Payload\\x.dat", 5, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    doc.erase("kind");
    const ReleaseDoc r = verify(doc);
    EXPECT_EQ(r.seq, 4);
    EXPECT_EQ(r.kind, ReleaseKind::installer);
    EXPECT_EQ(r.version, "0.2.0-beta");
    EXPECT_EQ(r.issuedAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(r.mandatory);
    EXPECT_EQ(r.notes, "Fixes\n- one");
    EXPECT_EQ(r.blobBase, "/cdn/blobs/");
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[1].path, "Payload\\x.dat");
    EXPECT_EQ(r.files[1].sha256, kAbcSha256);
    EXPECT_FALSE(r.expired);

    const ReleaseDoc plain = verify(releaseDocument());
    EXPECT_EQ(plain.blobBase, "/app/v1/update/blob/");
    EXPECT_FALSE(plain.mandatory);
    EXPECT_EQ(plain.notes, "");
    doc = releaseDocument();
    doc["kind"] = "blobs";
    EXPECT_EQ(verify(doc).kind, ReleaseKind::blobs);
}

TEST(ReleaseDocument, SeqAndVersionRollback)
{
    EXPECT_EQ(outcome([] { verify(releaseDocument("0.1.11", 5), RollbackState{5, 1, std::nullopt}); }), "accepted");
    EXPECT_EQ(outcome([] { verify(releaseDocument("0.1.11", 4), RollbackState{5, 1, std::nullopt}); }),
              rejected("seqRollback", "seq=4 < minSeq=5"));
    EXPECT_EQ(outcome([] { verify(releaseDocument("0.1.11", 0)); }), rejected("badDocument", "seq=0"));
    EXPECT_EQ(releaseOutcome([](Json& d) { d.erase("seq"); }), rejected("badDocument", "seq=null"));
    EXPECT_EQ(outcome([] { verify(releaseDocument("0.1.10")); }),
              rejected("versionRollback", "предлагают 0.1.10 при установленной 0.1.10"));
    EXPECT_EQ(outcome([] { verify(releaseDocument("0.1.10-hotfix")); }),
              rejected("versionRollback", "предлагают 0.1.10-hotfix при установленной 0.1.10"));
    EXPECT_EQ(outcome([] { verify(releaseDocument("next")); }), rejected("badDocument", "invalid semver: next"));
}

TEST(ReleaseDocument, KeyEndDatesCountOnlyOnceTheServerClockWasObserved)
{
    Json keys = twoKeys();
    keys[0]["notAfter"] = "2026-02-01T00:00:00Z";
    const KeyCert expiring =
        verifier().verifyKeyCert(text(keyCertEnvelope(keyCertDocument(1, keys), &rootA(), nullptr)), 0);
    const QString env = text(releaseEnvelope(releaseDocument(), "k1", releaseKey1()));
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(false, env, expiring, kNow, {}); }), "accepted");
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(true, env, expiring, kNow, {}); }),
              rejected("keyExpired", "k1 до 2026-02-01T00:00:00.000Z"));
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(true, env, expiring, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC), {}); }),
              "accepted");
}

TEST(ReleaseDocument, APastEndMarksTheDocumentExpiredWithoutRefusingIt)
{
    Json doc = releaseDocument();
    doc["notAfter"] = "2026-02-01T00:00:00Z";
    EXPECT_TRUE(verify(doc).expired);
    EXPECT_FALSE(verify(doc, {}, /*clockObserved=*/false).expired);
}

TEST(ReleaseDocument, KeyAndEnvelopeRefusals)
{
    Json keys = twoKeys();
    const KeyCert revoking = verifier().verifyKeyCert(
        text(keyCertEnvelope(keyCertDocument(1, keys, Json::array({"k1"})), &rootA(), nullptr)), 0);
    const QString byK1 = text(releaseEnvelope(releaseDocument(), "k1", releaseKey1()));
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(true, byK1, revoking, kNow, {}); }), rejected("revokedKey", "k1"));
    EXPECT_EQ(outcome([] { verify(releaseDocument(), {}, true, "k9"); }), rejected("unknownKey", "k9"));
    EXPECT_EQ(outcome([] { verify(releaseDocument(), {}, true, "k1", releaseKey2()); }),
              rejected("badSignature", "подпись k1 не сошлась"));
    EXPECT_EQ(outcome([] { verify(releaseDocument(), {}, true, ""); }), rejected("badEnvelope", "keyId отсутствует"));

    Json envelope = Json::parse(byK1.toStdString());
    envelope.erase("sig");
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(true, jsonCompact(envelope), cert(), kNow, {}); }),
              rejected("badEnvelope", "release.sig отсутствует"));
    envelope["alg"] = "none";
    EXPECT_EQ(outcome([&] { verifier().verifyRelease(true, jsonCompact(envelope), cert(), kNow, {}); }),
              rejected("badAlg", "alg=none"));
    EXPECT_EQ(outcome([] { verifier().verifyRelease(true, "\"text\"", cert(), kNow, {}); }),
              rejected("badDocument", "конверт релиза: не объект"));
}

struct ReleaseCase {
    const char* name;
    std::function<void(Json& doc)> change;
    std::string expected;
};

// Cases show their name in test listings.
void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseRefusal : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseRefusal, NamesTheReasonAndDetail)
{
    EXPECT_EQ(releaseOutcome(GetParam().change), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ReleaseRefusal,
    ::testing::Values(
        ReleaseCase{"WrongType", [](Json& d) { d["type"] = "tarnwick.keycert"; },
                    rejected("wrongType", "type=tarnwick.keycert")},
        ReleaseCase{"UnknownKind", [](Json& d) { d["kind"] = "delta"; }, rejected("unknownKind", "kind=delta")},
        ReleaseCase{"WrongArch", [](Json& d) { d["arch"] = "arm64"; },
                    rejected("wrongTarget", "ждали macos-legacy/universal/stable, пришло macos-legacy/arm64/stable")},
        ReleaseCase{"NoChannel", [](Json& d) { d.erase("channel"); },
                    rejected("wrongTarget", "ждали macos-legacy/universal/stable, пришло macos-legacy/universal/null")},
        ReleaseCase{"NoVersion", [](Json& d) { d["version"] = 11; }, rejected("badDocument", "version отсутствует")},
        ReleaseCase{"BelowMinSupported", [](Json& d) { d["minSupported"] = "0.1.11"; },
                    rejected("belowMinSupported", "нужна минимум 0.1.11, установлена 0.1.10")},
        ReleaseCase{"MinSupportedMet", [](Json& d) { d["minSupported"] = "0.1.10"; }, "accepted"},
        ReleaseCase{"MinSupportedEmpty", [](Json& d) { d["minSupported"] = ""; }, "accepted"},
        ReleaseCase{"MinSupportedUnreadable", [](Json& d) { d["minSupported"] = "x.1"; },
                    rejected("badDocument", "invalid semver: x.1")},
        ReleaseCase{"NoNotAfter", [](Json& d) { d.erase("notAfter"); }, rejected("badDocument", "notAfter отсутствует")},
        ReleaseCase{"NoFiles", [](Json& d) { d["files"] = Json::array(); },
                    rejected("badDocument", "files пуст или не массив")},
        ReleaseCase{"FileNotAnObject", [](Json& d) { d["files"][0] = "Tarnwick.dmg"; },
                    rejected("badDocument", "files[] не объект")},
        ReleaseCase{"PathNotText", [](Json& d) { d["files"][0]["path"] = 1; }, rejected("badPath", "path не строка")},
        ReleaseCase{"NoSize", [](Json& d) { d["files"][0].erase("size"); },
                    rejected("badSize", "Tarnwick.dmg: size=null")},
        ReleaseCase{"ZeroSize", [](Json& d) { d["files"][0]["size"] = 0; }, rejected("badSize", "Tarnwick.dmg: size=0")},
        ReleaseCase{"SizeTooLarge", [](Json& d) { d["files"][0]["size"] = 209'715'201; },
                    rejected("badSize", "Tarnwick.dmg: size=209715201")},
        ReleaseCase{"LargestSize", [](Json& d) { d["files"][0]["size"] = 209'715'200; }, "accepted"},
        ReleaseCase{"SumTooLarge",
                    [](Json& d) {
                        d["files"] = Json::array({file("a.bin", 209'715'200), file("b.bin", 209'715'200),
                                                  file("c.bin", 209'715'200)});
                    },
                    rejected("badSize", "суммарно 629145600 байт")},
        ReleaseCase{"ShortHash", [](Json& d) { d["files"][0]["sha256"] = std::string(kAbcSha256).substr(1); },
                    rejected("badHash", "Tarnwick.dmg: " + QString::fromLatin1(kAbcSha256).mid(1))},
        ReleaseCase{"HashNotText", [](Json& d) { d["files"][0]["sha256"] = 7; }, rejected("badHash", "Tarnwick.dmg: 7")},
        ReleaseCase{"DeleteNotText", [](Json& d) { d["delete"] = Json::array({"a", 5}); },
                    rejected("badPath", "delete[] не строка")},
        ReleaseCase{"DeleteEscapes", [](Json& d) { d["delete"] = Json::array({"../etc"}); },
                    rejected("badPath", "../etc: точечный сегмент")},
        ReleaseCase{"DeleteNull", [](Json& d) { d["delete"] = nullptr; }, "accepted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseDocument, WrongJsonTypesAreNoRefusals)
{
    for (const auto& [key, value] : std::vector<std::pair<const char*, Json>>{
             {"seq", "1"}, {"mandatory", "true"}, {"notes", 1}, {"blobBase", 5}, {"delete", "a"}}) {
        Json doc = releaseDocument();
        doc[key] = value;
        EXPECT_THROW(verify(doc), TypeError) << key;
    }
    Json doc = releaseDocument();
    doc["files"][0]["size"] = "3";
    EXPECT_THROW(verify(doc), TypeError);
}

TEST(ReleaseDocument, PathRules)
{
    const QString longest = QString(196, 'a') + ".bin";   // 200 characters
    const struct {
        QString path;
        const char* word;   // null: accepted
    } cases[] = {
        {"a/b.bin", nullptr},
        {"bin\\x.dat", nullptr},
        {"updates/x", nullptr},
        {"comx.txt", nullptr},
        {"a/con1", nullptr},
        {longest, nullptr},
        {longest + "x", "длиннее 200"},
        {"", "пустой"},
        {QString("a") + QChar(0) + "b", "нулевой байт"},
        {"c:/x", "двоеточие"},
        {"/abs", "абсолютный"},
        {"\\abs", "абсолютный"},
        {"a//b", "пустой сегмент"},
        {"a/", "пустой сегмент"},
        {"../x", "точечный сегмент"},
        {"a/./b", "точечный сегмент"},
        {"dir./x", "хвостовой пробел или точка"},
        {"dir /x", "хвостовой пробел или точка"},
        {"con.txt", "зарезервированное имя"},
        {"a\\LPT9", "зарезервированное имя"},
        {"Aux", "зарезервированное имя"},
        {"update/x", "запретное имя"},
        {"STATE\\y", "запретное имя"},
        {"Tarnwick-Update.exe", "запретное имя"},
    };
    for (const auto& c : cases) {
        const std::string expected = c.word ? rejected("badPath", c.path + ": " + QString::fromUtf8(c.word)) : "accepted";
        EXPECT_EQ(releaseOutcome([&c](Json& d) { d["files"][0]["path"] = jsonText(c.path); }), expected)
            << c.path.toStdString();
        EXPECT_EQ(releaseOutcome([&c](Json& d) { d["delete"] = Json::array({jsonText(c.path)}); }), expected)
            << "delete " << c.path.toStdString();
    }
}

TEST(ReleaseDocument, FileCountLimit)
{
    const auto withFiles = [](int n) {
        return releaseOutcome([n](Json& d) {
            d["files"] = Json::array();
            for (int i = 0; i < n; ++i)
                d["files"].push_back(file(QStringLiteral("f%1.bin").arg(i), 1));
        });
    };
    EXPECT_EQ(withFiles(512), "accepted");
    EXPECT_EQ(withFiles(513), rejected("badDocument", "files: 513 записей"));
}

TEST(ReleaseDocument, BlobBaseRules)
{
    const struct {
        QString base;
        const char* words;
    } cases[] = {
        {"/app/v1/update/blob/", nullptr},
        {"/", nullptr},
        {"/" + QString(198, 'b') + "/", nullptr},
        {"/app/v1/update/blob", "не заканчивается слэшем"},
        {"app/", "не начинается со слэша"},
        {"", "не начинается со слэша"},
        {"//cdn.example/", "протокол-относительный URL"},
        {"/a/../b/", "содержит .."},
        {"/x?u=https://evil/", "абсолютный URL"},
        {"/" + QString(199, 'b') + "/", "слишком длинный"},
    };
    for (const auto& c : cases) {
        const std::string expected =
            c.words ? rejected("badBlobBase", c.base + ": " + QString::fromUtf8(c.words)) : "accepted";
        EXPECT_EQ(releaseOutcome([&c](Json& d) { d["blobBase"] = jsonText(c.base); }), expected) << c.base.toStdString();
    }
}

TEST(ReleaseDocument, VerifyFileFoldsThePathAndComparesSizeAndHash)
{
    Json doc = releaseDocument();
    doc["files"] = Json::array({file("other.bin"), file("payload/setup.exe")});
    const ReleaseDoc r = verify(doc);
    EXPECT_TRUE(r.verifyFile("abc", "Payload\\Setup.EXE"));
    EXPECT_TRUE(r.verifyFile("abc", "other.bin"));
    EXPECT_FALSE(r.verifyFile("abd", "payload/setup.exe"));    // one byte changed
    EXPECT_FALSE(r.verifyFile("abcd", "payload/setup.exe"));   // longer
    EXPECT_FALSE(r.verifyFile("abc", "payload/setup.exe2"));
    EXPECT_FALSE(r.verifyFile("abc", "setup.exe"));
}

TEST(ReleaseRejectedText, CarriesTheWireWord)
{
    const ReleaseRejected e(ReleaseRejection::badBlobBase, "x");
    EXPECT_EQ(e.wire(), "badBlobBase");
    EXPECT_STREQ(e.what(), "ReleaseRejected(badBlobBase): x");
    EXPECT_EQ(releaseRejectionName(ReleaseRejection::unknownKind), "unknownKind");
    EXPECT_EQ(releaseRejectionName(ReleaseRejection::notProvisioned), "notProvisioned");
}
