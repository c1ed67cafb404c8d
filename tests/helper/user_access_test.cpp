// The rules of who may use the helper and what one user may do to another's
// run, with the authorization service and the clock played by the test.
#include "HelperCore/user_access.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using helper::AuthorityAnswer;
using helper::FlushGate;
using helper::PeerUser;
using helper::UserAdmission;
namespace RunRules = helper::RunRules;

namespace {

// Answers what the test says, when the test says; records who was asked about.
class ScriptedAuthority final : public helper::UserAuthority {
public:
    void check(const PeerUser& peer, std::function<void(AuthorityAnswer)> done) override
    {
        asked.push_back(peer);
        waiting.push_back(std::move(done));
    }
    void answer(AuthorityAnswer::Kind kind, QString detail = {})
    {
        auto done = std::move(waiting.front());
        waiting.erase(waiting.begin());
        done(AuthorityAnswer{kind, std::move(detail)});
    }
    std::vector<PeerUser> asked;
    std::vector<std::function<void(AuthorityAnswer)>> waiting;
};

constexpr int kHelperRoot = 0;

PeerUser peer(int uid) { return PeerUser{4242, uid, uid, {}, 777}; }

struct AdmissionFixture {
    std::shared_ptr<ScriptedAuthority> authority = std::make_shared<ScriptedAuthority>();
    QStringList logged;
    QList<int> groupMembers;
    UserAdmission admission{authority, kHelperRoot, [this](const PeerUser& p) { return groupMembers.contains(p.uid); },
                            [this](const QString& line) { logged << line; }};
    std::optional<UserAdmission::Decision> decided;
    void admit(const PeerUser& p)
    {
        decided.reset();
        admission.admit(p, [this](UserAdmission::Decision d) { decided = d; });
    }
};

}  // namespace

TEST(UserAdmission, RootIsAdmittedWithoutAskingAndOthersWaitForTheAnswer)
{
    AdmissionFixture f;
    f.admit(peer(0));
    ASSERT_TRUE(f.decided);
    EXPECT_TRUE(f.decided->admitted);
    EXPECT_TRUE(f.authority->asked.empty());

    f.admit(peer(1000));
    EXPECT_FALSE(f.decided);
    ASSERT_EQ(f.authority->asked.size(), 1u);
    // The process is named to the service by pid, start time and uid.
    EXPECT_EQ(f.authority->asked[0].pid, 4242);
    EXPECT_EQ(f.authority->asked[0].startTime, 777u);
    EXPECT_EQ(f.authority->asked[0].uid, 1000);
    f.authority->answer(AuthorityAnswer::Kind::authorized);
    ASSERT_TRUE(f.decided);
    EXPECT_TRUE(f.decided->admitted);

    f.admit(peer(1001));
    f.authority->answer(AuthorityAnswer::Kind::refused, QStringLiteral("polkit would ask for authentication"));
    ASSERT_TRUE(f.decided);
    EXPECT_FALSE(f.decided->admitted);
    EXPECT_EQ(f.decided->reason, "not_authorized");
    EXPECT_EQ(f.decided->why, "uid 1001 not authorized for ru.tarnwick.mac.helper.control (polkit would ask for authentication)");
    // A refusal from a reachable service is final, whatever the group says.
    f.groupMembers << 1002;
    f.admit(peer(1002));
    f.authority->answer(AuthorityAnswer::Kind::refused, QStringLiteral("polkit refused"));
    EXPECT_FALSE(f.decided->admitted);
    EXPECT_TRUE(f.logged.isEmpty());
}

TEST(UserAdmission, WithoutTheServiceOnlyTheGroupIsAdmittedAndThatIsLoggedOnce)
{
    AdmissionFixture f;
    f.groupMembers << 1000;
    f.admit(peer(1000));
    f.authority->answer(AuthorityAnswer::Kind::unreachable, QStringLiteral("no system bus"));
    EXPECT_TRUE(f.decided->admitted);
    f.admit(peer(1001));
    f.authority->answer(AuthorityAnswer::Kind::unreachable, QStringLiteral("no system bus"));
    EXPECT_FALSE(f.decided->admitted);
    EXPECT_EQ(f.decided->reason, "not_authorized");
    EXPECT_EQ(f.decided->why, "uid 1001 is not in group tarnwick and polkit is not reachable");
    EXPECT_EQ(f.logged, QStringList{"polkit not reachable (no system bus): admitting only root and members of group tarnwick"});
}

TEST(UserAdmission, AnUnprivilegedHelpersOwnUserIsAdmittedAndAnUnknownProcessIsNot)
{
    auto authority = std::make_shared<ScriptedAuthority>();
    UserAdmission admission(authority, 1000, {}, {});
    std::optional<UserAdmission::Decision> decided;
    admission.admit(peer(1000), [&](UserAdmission::Decision d) { decided = d; });
    EXPECT_TRUE(decided && decided->admitted);
    // Without a pid and start time there is no process to ask about.
    PeerUser unknown = peer(1001);
    unknown.startTime.reset();
    admission.admit(unknown, [&](UserAdmission::Decision d) { decided = d; });
    EXPECT_FALSE(decided->admitted);
    EXPECT_TRUE(authority->asked.empty());
    // A root helper's own user is root: nobody else gets in by that rule.
    UserAdmission rootHelper(authority, 0, {}, {});
    rootHelper.admit(peer(1000), [&](UserAdmission::Decision d) { decided = d; });
    EXPECT_EQ(authority->asked.size(), 1u);
}

TEST(RunRules, ConnectionCaps)
{
    struct Case { std::size_t open, ofUid; bool trusted, refused; };
    for (const Case& c : {Case{0, 0, false, false}, Case{10, 7, false, false}, Case{10, 8, false, true},
                          Case{63, 0, false, false}, Case{64, 0, false, true}, Case{40, 30, true, false},
                          Case{64, 64, true, true}}) {
        const auto refusal = RunRules::connectionRefusal(c.open, c.ofUid, c.trusted);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.open << " " << c.ofUid << " " << c.trusted;
        EXPECT_EQ(refusal.value_or(QStringLiteral("too_many_connections")), "too_many_connections");
    }
    EXPECT_TRUE(RunRules::trustedUser(0, 0));
    EXPECT_TRUE(RunRules::trustedUser(1000, 1000));
    EXPECT_FALSE(RunRules::trustedUser(1000, 0));
    EXPECT_FALSE(RunRules::trustedUser(1001, 1000));
}

TEST(RunRules, WhoMayStopOrTakeOverARun)
{
    using Stop = RunRules::Stop;
    struct Case { int uid; std::optional<int> runUid; bool ownerConnected; Stop stop; bool takeOver; };
    for (const Case& c : {Case{1000, 1000, true, Stop::allowed, true}, Case{1000, 1000, false, Stop::allowed, true},
                          Case{0, 1000, true, Stop::allowed, true}, Case{1001, 1000, true, Stop::refused, false},
                          Case{1001, 1000, false, Stop::whenOwnerAway, false}, Case{1001, std::nullopt, false, Stop::refused, false},
                          Case{-1, 1000, false, Stop::refused, false}}) {
        EXPECT_EQ(RunRules::mayStop(c.uid, c.runUid, c.ownerConnected), c.stop) << c.uid;
        EXPECT_EQ(RunRules::mayTakeOver(c.uid, c.runUid), c.takeOver) << c.uid;
    }
}

TEST(FlushGate, OnePassPerSecond)
{
    std::chrono::milliseconds now{5000};
    FlushGate gate([&now] { return now; });
    EXPECT_TRUE(gate.tryPass());
    now += 999ms;
    EXPECT_FALSE(gate.tryPass());
    now += 1ms;   // exactly a second after the last pass
    EXPECT_TRUE(gate.tryPass());
    EXPECT_FALSE(gate.tryPass());
}
