// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/authority.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_main.h"
#include "macsim/services.h"
#include "temp_machine.h"

namespace archvane::macsim::testing {
namespace {

using platform::AuthorizationOutcome;

// Sixteen bytes, of which the first eight are "correct ": DES crypt reads no further than that.
// The log test also searches for its first word, so the password's wording matters beyond this
// line.
const char* const kPassword = "correct horse 42";

platform::AuthorizationRights adminRights() {
    return {{platform::kAuthorizationRightAdmin, {}, 0}};
}

// The setting may also be a complete hash, since crypt reads the algorithm, cost and salt from its
// front. Hashing a password with its own hash as the setting therefore gives that hash back, which
// is how the tests check one. The result points into the local buffer, so it is copied out before
// returning, and a null result becomes "*", which no password hashes to.
std::string cryptWith(const char* password, const char* setting) {
    crypt_data data{};
    const char* hash = crypt_r(password, setting, &data);
    return hash ? hash : "*";
}

// A machine whose administrators cover the accepted hash schemes, refused ones and unusable
// entries, with an authority that runs on a clock the tests move by hand.
class AuthorityTest : public ::testing::Test {
  protected:
    // The machine and the authority are members and so exist before this runs. The tests thus rely
    // on the administrators being read when a password is checked, not when the authority is
    // built.
    void SetUp() override {
        base::Result<std::string> hashed = hashPassword(kPassword);
        ASSERT_TRUE(hashed);
        const std::string yescrypt = *hashed;
        ASSERT_EQ(yescrypt.rfind("$y$", 0), 0u) << yescrypt;
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // A cost of 0 asks for the scheme's default, and null random bytes let the library draw
        // the salt itself. For "$6$" the default is 5,000 rounds, a number the hash-counting tests
        // depend on.
        ASSERT_TRUE(crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting));
        // The md5 and des hashes are correct for kPassword, so refusing them shows that the scheme
        // is what counts. "locked" is a good hash behind a "!", and "number" is no string at all,
        // which ends in Failed instead of Denied.
        m_temp.configuration["Administrators"] = platform::PlistDictionary{
            {"admin", yescrypt},
            {"sha", cryptWith(kPassword, setting)},
            {"md5", cryptWith(kPassword, "$1$saltsalt$")},
            {"des", cryptWith(kPassword, "ab")},  // checks only "correct "
            {"star", "*"},
            {"bang", "!"},
            {"locked", "!" + yescrypt},
            {"empty", ""},
            {"number", 42},
        };
        m_temp.save();
    }

    // The password is taken by value because the authority empties the string it is given. The
    // helper checks that on each call, so refusals and failures are held to the wipe as well as
    // successes.
    platform::AuthorizationResult authorize(const std::string& user, std::string password,
                                            platform::AuthorizationRights rights = adminRights()) {
        platform::AuthorizationResult result = m_authority.authorize(rights, user, password);
        EXPECT_TRUE(password.empty()) << "the password was not wiped";
        return result;
    }

    TempMachine m_temp;
    Machine m_machine = m_temp.machine();
    // Time stands still unless a test moves it, so the five-minute timeout is tried without
    // waiting. It is declared before m_authority, whose clock reads it through `this`.
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    MacsimAuthority m_authority{m_machine, AuthorityOptions{.timeout = std::chrono::minutes(5),
                                                            .clock = [this] { return m_now; }}};
};

TEST_F(AuthorityTest, GrantsTheAdminRightForAGoodYescryptOrSha512Password) {
    for (const char* user : {"admin", "sha"}) {
        platform::AuthorizationResult result = authorize(user, kPassword);
        EXPECT_EQ(result.outcome, AuthorizationOutcome::Succeeded)
            << user << ": " << result.description;
        EXPECT_TRUE(result.ref);
        EXPECT_TRUE(m_authority.isAuthorized(result.ref, platform::kAuthorizationRightAdmin));
        // A grant covers the right that was asked for and does not extend to others.
        EXPECT_FALSE(m_authority.isAuthorized(result.ref, "system.preferences"));
    }
}

TEST_F(AuthorityTest, RefusesEveryoneElse) {
    // Several rows would pass a careless check. "correct mistake" shares its first eight bytes
    // with kPassword and so matches the DES hash, and "*" and "!" are given as passwords equal to
    // the stored text.
    struct Case {
        const char* user;
        // A std::string so that a row can hold a NUL: 16 bytes of the right password, the NUL and
        // an "x" make 18. Crypt stops at the NUL and would take the rest for correct, so the
        // refusal must come from looking at the full length.
        std::string password;
        AuthorizationOutcome outcome;
    } cases[] = {
        {"admin", "wrong", AuthorizationOutcome::Denied},
        {"admin", "correct horse 4", AuthorizationOutcome::Denied},
        {"admin", "correct horse 42 ", AuthorizationOutcome::Denied},
        {"admin", std::string("correct horse 42\0x", 18), AuthorizationOutcome::Denied},
        {"admin", "", AuthorizationOutcome::Denied},
        {"Admin", kPassword, AuthorizationOutcome::Denied},
        {"nobody", kPassword, AuthorizationOutcome::Denied},
        {"", kPassword, AuthorizationOutcome::Denied},
        {"md5", kPassword, AuthorizationOutcome::Denied},
        {"des", kPassword, AuthorizationOutcome::Denied},
        {"des", "correct mistake", AuthorizationOutcome::Denied},
        {"star", kPassword, AuthorizationOutcome::Denied},
        {"star", "*", AuthorizationOutcome::Denied},
        {"bang", "!", AuthorizationOutcome::Denied},
        {"locked", kPassword, AuthorizationOutcome::Denied},
        {"empty", "", AuthorizationOutcome::Denied},
        {"empty", kPassword, AuthorizationOutcome::Denied},
        {"number", kPassword, AuthorizationOutcome::Failed},
    };
    for (const Case& c : cases) {
        platform::AuthorizationResult result = authorize(c.user, c.password);
        EXPECT_EQ(result.outcome, c.outcome) << c.user << " / " << c.password;
        EXPECT_FALSE(result.ref) << c.user;
        // Rows that give the right password to an unusable entry are where a description could
        // repeat it.
        EXPECT_EQ(result.description.find(kPassword), std::string::npos);
    }
}

/// A correct hash of `password` with the given crypt_gensalt prefix and cost.
std::string hashWith(const char* prefix, unsigned long cost, const char* password) {
    // The setting carries both algorithm and cost into the hash, so a check of the hash costs what
    // was asked for here.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting)) return "*";
    return cryptWith(password, setting);
}

TEST_F(AuthorityTest, RefusesHashesDearerThanTheCeilingsEvenForTheRightPassword) {
    struct Case {
        const char* name;
        std::string hash;
        AuthorizationOutcome outcome;
    };
    // Each generated pair differs by a single step of cost and both hashes are correct for
    // kPassword, so the ceiling alone decides the outcome. The unreadable row has 86 characters
    // after its salt, the length of a real SHA-512 crypt digest, which leaves its rounds as the
    // odd part.
    const std::vector<Case> cases = {
        {"SHA-512 at the ceiling", hashWith("$6$", kMaxSha512Rounds, kPassword),
         AuthorizationOutcome::Succeeded},
        {"SHA-512 one round more", hashWith("$6$", kMaxSha512Rounds + 1, kPassword),
         AuthorizationOutcome::Denied},
        {"SHA-512 rounds unreadable", "$6$rounds=lots$saltsalt$" + std::string(86, 'a'),
         AuthorizationOutcome::Denied},
        {"yescrypt at the ceiling", hashWith("$y$", kMaxYescryptCost, kPassword),
         AuthorizationOutcome::Succeeded},
        {"yescrypt one cost more", hashWith("$y$", kMaxYescryptCost + 1, kPassword),
         AuthorizationOutcome::Denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole dictionary is replaced, so this is the machine's sole administrator and the
        // count below has no other hashes in it.
        m_temp.configuration["Administrators"] = platform::PlistDictionary{{"admin", c.hash}};
        m_temp.save();
        const std::size_t before = m_authority.passwordHashes();
        EXPECT_EQ(authorize("admin", kPassword).outcome, c.outcome) << c.hash;
        // A refused hash still costs one computation, the same as an accepted one, so the count
        // does not show which it was.
        EXPECT_EQ(m_authority.passwordHashes(), before + 1);
    }
}

TEST_F(AuthorityTest, ARefusalComputesTheSameHashesWhoeverItNamesAndASuccessOnlyItsOwn) {
    // The fixture's administrators with accepted hashes: admin (yescrypt at
    // the default cost) and sha (SHA-512 at 5,000 rounds).
    struct Case {
        const char* user;
        std::string password;
        // A success computes the named user's own hash, hence 1. A refusal computes one for each
        // of the two accepted hashes, hence 2, and this holds for unknown names, refused schemes
        // and the malformed "number" entry too. An empty password is turned away before any
        // hashing, hence 0.
        std::size_t hashes;
    } cases[] = {
        {"admin", kPassword, 1}, {"sha", kPassword, 1},    {"admin", "wrong", 2},
        {"sha", "wrong", 2},     {"nobody", kPassword, 2}, {"md5", kPassword, 2},
        {"star", kPassword, 2},  {"number", kPassword, 2}, {"admin", "", 0},
        {"nobody", "", 0},
    };
    for (const Case& c : cases) {
        // The counter runs on over the authority's lifetime, so each row compares a difference.
        const std::size_t before = m_authority.passwordHashes();
        (void)authorize(c.user, c.password);
        EXPECT_EQ(m_authority.passwordHashes() - before, c.hashes) << c.user << " / " << c.password;
    }
}

/// The algorithm and cost of a hash or setting: "$y$j75", "$6$rounds=5000".
std::string parametersOf(const std::string& setting) {
    // A "$6$" setting that names no rounds means 5,000, so it is spelled out to compare equal with
    // one that does.
    if (setting.starts_with("$6$") && !setting.starts_with("$6$rounds=")) return "$6$rounds=5000";
    // Cuts before the third "$". In "$y$j75$salt" the second is at index 2 and the third at 6,
    // which leaves "$y$j75".
    return setting.substr(0, setting.find('$', setting.find('$', 1) + 1));
}

/// What one check computed, as its hashes' parameters tell it: the yescrypt
/// costs, and the SHA-512 rounds in all.
struct Work {
    // A multiset, so that computing one cost twice differs from computing it once, while the order
    // of the hashes does not matter.
    std::multiset<std::string> yescrypt;
    // A sum, because the rounds of one check may be spread over several hashes.
    unsigned long sha512Rounds = 0;
    friend bool operator==(const Work&, const Work&) = default;
};

Work workOf(const std::vector<std::string>& hashes) {
    Work work;
    for (const std::string& parameters : hashes) {
        // The prefix "$6$rounds=" is ten characters long, so the number starts at index 10:
        // "$6$rounds=5000" adds 5000.
        if (parameters.starts_with("$6$rounds="))
            work.sha512Rounds += std::stoul(parameters.substr(10));
        else
            work.yescrypt.insert(parameters);
    }
    return work;
}

// GoogleTest prints a failed comparison through this operator, which it finds because it stands in
// the same namespace as Work.
std::ostream& operator<<(std::ostream& out, const Work& work) {
    for (const std::string& cost : work.yescrypt) out << cost << " ";
    return out << "SHA-512 " << work.sha512Rounds << " rounds";
}

// Work counted, not time: a refusal costs the same whoever it names (an
// unknown name, a name whose hash is refused, each administrator's wrong
// password): one hash at each yescrypt cost among the administrators' hashes
// (two at one cost count once), and as many SHA-512 rounds as the dearest
// SHA-512 hash has. So the time a refusal takes tells no name from another,
// however the administrators' costs differ. A success costs its own check.
TEST(AuthorityCostTest, EveryRefusalCostsTheSameWhoeverItNames) {
    char cost3[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$y$", 3, nullptr, 0, cost3, sizeof cost3));
    char cost1[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$y$", 1, nullptr, 0, cost1, sizeof cost1));
    TempMachine temp;
    temp.configuration["Administrators"] = platform::PlistDictionary{
        {"ann", cryptWith("ann's password", cost3)},
        {"bob", cryptWith("bob's password", cost1)},
        {"cid", cryptWith("cid's password", cost3)},
        {"old", cryptWith("old's password", "$6$saltsalt$")},
        {"sha", cryptWith("sha's password", "$6$rounds=20000$saltsalt$")},
        {"md5", cryptWith("md5's password", "$1$saltsalt$")},
    };
    temp.save();
    Machine machine = temp.machine();
    MacsimAuthority authority(machine);
    // Authorizing empties the password, so each check works on a copy. The hashes are read
    // straight afterwards, as they describe the latest check.
    auto check = [&](const std::string& user, const std::string& given) {
        std::string password = given;
        const AuthorizationOutcome outcome =
            authority.authorize(adminRights(), user, password).outcome;
        return std::pair{outcome, workOf(authority.lastCheckHashes())};
    };
    // ann and cid share a cost and count once, bob adds the other, and md5 adds nothing. The
    // rounds are the larger of old's 5,000 and sha's 20,000, so a refusal of old must make up the
    // 15,000 its own hash does not use.
    const Work refusal{{parametersOf(cost1), parametersOf(cost3)}, 20000};
    for (const char* user : {"ann", "bob", "cid", "old", "sha", "md5", "nobody"}) {
        SCOPED_TRACE(user);
        // Not empty on purpose: an empty password is refused without hashing and would show no
        // work.
        const auto [outcome, work] = check(user, "not the password");
        EXPECT_EQ(outcome, AuthorizationOutcome::Denied);
        EXPECT_EQ(work, refusal);
    }
    // No work for the other administrators is added once the user's own hash matches.
    EXPECT_EQ(check("bob", "bob's password"),
              std::pair(AuthorizationOutcome::Succeeded, Work{{parametersOf(cost1)}, 0}));
    EXPECT_EQ(check("old", "old's password"),
              std::pair(AuthorizationOutcome::Succeeded, Work{{}, 5000}));
}

// With one administrator, an unknown name is checked at the algorithm and
// cost of the administrator's own hash, however cheap or dear that is.
TEST(AuthorityCostTest, AnUnknownNameCostsWhatTheAdministratorsCheckCosts) {
    char cheap[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$y$", 1, nullptr, 0, cheap, sizeof cheap));
    char dear[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$y$", 7, nullptr, 0, dear, sizeof dear));
    // Two yescrypt costs far apart and two SHA-512 settings, the last of which leaves its rounds
    // to the default.
    const std::string settings[] = {cheap, dear, "$6$rounds=1000$saltsalt$", "$6$saltsalt$"};
    for (const std::string& setting : settings) {
        SCOPED_TRACE(setting);
        TempMachine temp;
        const std::string hash = cryptWith(kPassword, setting.c_str());
        // Without this, a setting that crypt rejects would leave the administrator with "*", and
        // the costs compared below would not be those of the setting.
        ASSERT_NE(hash, "*");
        temp.configuration["Administrators"] = platform::PlistDictionary{{"admin", hash}};
        temp.save();
        Machine machine = temp.machine();
        MacsimAuthority authority(machine);
        auto check = [&](const std::string& user) {
            std::string password = "not the password";
            (void)authority.authorize(adminRights(), user, password);
            return authority.lastCheckHashes();
        };
        const std::vector<std::string> known = check("admin");
        ASSERT_EQ(known.size(), 1u);
        EXPECT_EQ(known.front(), parametersOf(setting));
        // Compares the lists themselves, so the number of hashes must agree as well as their
        // algorithm and cost.
        EXPECT_EQ(check("nobody"), known);
        // One hash for each of the two checks, counted from the authority's creation.
        EXPECT_EQ(authority.passwordHashes(), 2u);
    }
}

// Crypt's limit of 512 bytes includes the closing NUL, which leaves 511 for the password. Both
// sides of that limit are tried, and a user is told the reason instead of a plain refusal.
TEST_F(AuthorityTest, APasswordLongerThanAnyAdministratorsCanBeIsRefusedAsSuch) {
    const platform::AuthorizationResult result = authorize("admin", std::string(512, 'p'));
    EXPECT_EQ(result.outcome, AuthorizationOutcome::Denied);
    EXPECT_EQ(result.description, "The password is longer than 511 bytes.");
    EXPECT_FALSE(hashPassword(std::string(512, 'p')));
    base::Result<std::string> longest = hashPassword(std::string(511, 'p'));
    ASSERT_TRUE(longest) << longest.error().message;
    // Hashing again with the result as the setting shows that a password of the full 511 bytes can
    // still be checked later.
    EXPECT_EQ(cryptWith(std::string(511, 'p').c_str(), longest->c_str()), *longest);
}

TEST_F(AuthorityTest, GrantsOnlyTheAdminRight) {
    using Rights = platform::AuthorizationRights;
    // No rights, a foreign right, and the admin right together with a foreign one. The last shows
    // that a request is refused as a whole and not granted in part, though the password is right.
    for (const Rights& rights :
         {Rights{}, Rights{{"system.preferences", {}, 0}},
          Rights{{platform::kAuthorizationRightAdmin, {}, 0}, {"system.login", {}, 0}}}) {
        EXPECT_EQ(authorize("admin", kPassword, rights).outcome, AuthorizationOutcome::Denied);
    }
    // Asking for the same right twice is no fault, so the check must look at each item and not at
    // the length of the list.
    Rights twice{{platform::kAuthorizationRightAdmin, {}, 0},
                 {platform::kAuthorizationRightAdmin, {}, 0}};
    EXPECT_EQ(authorize("admin", kPassword, twice).outcome, AuthorizationOutcome::Succeeded);
}

TEST_F(AuthorityTest, FailsClosedWhenTheMachineCannotBeRead) {
    // An unreadable file gives Failed, not Denied: nothing was learned about the password.
    m_temp.writeFile("/machine.plist", "broken");
    EXPECT_EQ(authorize("admin", kPassword).outcome, AuthorizationOutcome::Failed);
    EXPECT_TRUE(m_authority.administrators().empty());
    // Saving writes a well-formed file again, now without the administrators, and that counts as a
    // failure too.
    m_temp.configuration.erase("Administrators");
    m_temp.save();
    EXPECT_EQ(authorize("admin", kPassword).outcome, AuthorizationOutcome::Failed);
}

TEST_F(AuthorityTest, AGrantLapsesAtItsTimeoutAndWhenFreed) {
    platform::AuthorizationRef ref = authorize("admin", kPassword).ref;
    // The timeout is exclusive. One nanosecond short of five minutes the grant still holds, and at
    // exactly five minutes it is gone.
    m_now += std::chrono::minutes(5) - std::chrono::nanoseconds(1);
    EXPECT_TRUE(m_authority.isAuthorized(ref, platform::kAuthorizationRightAdmin));
    m_now += std::chrono::nanoseconds(1);
    EXPECT_FALSE(m_authority.isAuthorized(ref, platform::kAuthorizationRightAdmin));
    // The clock now stands at four minutes after the grant, where comparing times alone would
    // accept it again. The lapse must therefore have been recorded when it was noticed.
    m_now -= std::chrono::minutes(1);  // a lapsed grant stays lapsed
    EXPECT_FALSE(m_authority.isAuthorized(ref, platform::kAuthorizationRightAdmin));

    // A fresh grant at an unmoved clock, so freeing it is the sole reason for the refusal.
    platform::AuthorizationRef freed = authorize("admin", kPassword).ref;
    m_authority.free(freed);
    EXPECT_FALSE(m_authority.isAuthorized(freed, platform::kAuthorizationRightAdmin));
    EXPECT_FALSE(m_authority.isAuthorized({}, platform::kAuthorizationRightAdmin));
}

TEST_F(AuthorityTest, ListsAdministratorsInOrder) {
    // Sorted by name and not in the order SetUp gives them. Names are listed even when their entry
    // can never let anyone in, such as "star" or "number".
    std::vector<std::string> expected{"admin", "bang",   "des", "empty", "locked",
                                      "md5",   "number", "sha", "star"};
    EXPECT_EQ(m_authority.administrators(), expected);
}

TEST_F(AuthorityTest, LogsUserRightAndResultButNeverThePassword) {
    (void)authorize("admin", kPassword);
    (void)authorize("admin", "wrong password");
    std::string log = m_temp.readFile(kLogPath);
    EXPECT_NE(log.find("authorize user=admin right=system.privilege.admin result=succeeded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("authorize user=admin right=system.privilege.admin result=denied"),
              std::string::npos)
        << log;
    // One word from each password is enough to catch a partly logged one. It also means that the
    // log's own wording must do without "correct" and "wrong".
    EXPECT_EQ(log.find("correct"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
}

// Adds the services that launch tools to the authority fixture, so a test can get a grant and
// spend it on a child process.
class PrivilegedLaunchTest : public AuthorityTest {
  protected:
    std::int32_t launch(platform::AuthorizationRef ref, std::vector<std::string> arguments,
                        std::uint32_t flags = 0, const std::string& path = kToolPath) {
        return m_services.authorizationExecuteWithPrivileges(ref, path, flags, arguments);
    }
    // Lies inside the machine's root, so the child writes it by its host path and the test reads
    // it back as "/record".
    std::string recordFile() const { return (m_temp.root() / "record").string(); }
    bool recorded() const { return std::filesystem::exists(recordFile()); }

    // Built after the base's machine and authority, which it is given, and destroyed before them.
    MacsimServices m_services{m_machine, m_authority};
};

TEST_F(PrivilegedLaunchTest, RunsTheToolAsAdministratorWithAGrant) {
    platform::AuthorizationRef ref = authorize("admin", kPassword).ref;
    ASSERT_EQ(launch(ref, childArguments("env", {recordFile(), "boot-args=arch=x86_64"})),
              platform::kAuthorizationSuccess);
    std::optional<platform::ReapedChild> child = m_services.wait();
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->succeeded());
    EXPECT_GT(child->processId, 0);
    // The child sees the tool's path inside the machine as its argv0, not the temporary folder's
    // path, and it gets its argument unchanged with the second "=" intact.
    EXPECT_EQ(m_temp.readFile("/record"),
              "MACSIM_EUID=0\nargv0=/usr/bin/tool\narg=[boot-args=arch=x86_64]\n");
    // With its one child reaped, wait has nothing to return and must not block.
    EXPECT_EQ(m_services.wait(), std::nullopt);
    // The variable is for the child alone. If it were set in this process, later launches and
    // tests would inherit it.
    EXPECT_EQ(std::getenv(kEuidVariable), nullptr) << "the host's own environment changed";
}

TEST_F(PrivilegedLaunchTest, WaitReapsTheOldestChildFirstAndReportsHowItEnded) {
    platform::AuthorizationRef ref = authorize("admin", kPassword).ref;
    // Neither launch waits for its child, so the two may end in any order, yet the first launched
    // must be reported first.
    ASSERT_EQ(launch(ref, childArguments("exit", {"7"})), platform::kAuthorizationSuccess);
    ASSERT_EQ(launch(ref, childArguments("signal", {"9"})), platform::kAuthorizationSuccess);
    std::optional<platform::ReapedChild> first = m_services.wait();
    std::optional<platform::ReapedChild> second = m_services.wait();
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->processId, second->processId);
    EXPECT_TRUE(first->exited);
    // The status has two meanings: the exit code if `exited` is true, and otherwise the number of
    // the signal that ended the child.
    EXPECT_EQ(first->status, 7);
    EXPECT_FALSE(second->exited);
    EXPECT_EQ(second->status, SIGKILL);
    EXPECT_EQ(m_services.wait(), std::nullopt);
}

TEST_F(PrivilegedLaunchTest, RefusesAndRunsNothingWithoutALiveAdminGrant) {
    platform::AuthorizationRef good = authorize("admin", kPassword).ref;
    platform::AuthorizationRef freed = authorize("admin", kPassword).ref;
    m_authority.free(freed);
    MacsimAuthority other(m_machine);
    std::string password = kPassword;
    // Granted by a second authority over the same machine with the right password, so the refusal
    // below shows that a grant counts only with the authority that gave it.
    platform::AuthorizationRef foreign = other.authorize(adminRights(), "admin", password).ref;
    ASSERT_TRUE(foreign);

    // An empty reference is invalid, while one that names no live grant is denied. The rows about
    // flags and paths use the good grant, so that the reference cannot be what stops them.
    struct Case {
        const char* name;
        platform::AuthorizationRef ref;
        std::uint32_t flags;
        const char* path;
        std::int32_t status;
    } cases[] = {
        {"no reference", {}, 0, kToolPath, platform::kAuthorizationInvalidRef},
        {"never granted", {0x1234}, 0, kToolPath, platform::kAuthorizationDenied},
        {"freed", freed, 0, kToolPath, platform::kAuthorizationDenied},
        {"another authority's", foreign, 0, kToolPath, platform::kAuthorizationDenied},
        {"flags", good, 1, kToolPath, kAuthorizationInvalidFlags},
        {"missing tool", good, 0, "/usr/sbin/absent", platform::kAuthorizationToolExecuteFailure},
        {"outside the machine", good, 0, "/../usr/bin/tool",
         platform::kAuthorizationToolExecuteFailure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launch(c.ref, childArguments("env", {recordFile()}), c.flags, c.path), c.status)
            << c.name;
    }
    // Moved after the loop, because the rows above need the good grant to be alive.
    m_now += std::chrono::minutes(5);
    EXPECT_EQ(launch(good, childArguments("env", {recordFile()})), platform::kAuthorizationDenied)
        << "lapsed";
    // No child to reap and no record written: a refusal has to come before anything is started,
    // not just be reported in the status.
    EXPECT_EQ(m_services.wait(), std::nullopt);
    EXPECT_FALSE(recorded());
}

TEST(HashPasswordTest, MakesFreshYescryptHashesThatCheckOut) {
    base::Result<std::string> first = hashPassword("admin");
    base::Result<std::string> second = hashPassword("admin");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->rfind("$y$", 0), 0u);
    EXPECT_NE(*first, *second) << "the salt is not fresh";
    EXPECT_EQ(cryptWith("admin", first->c_str()), *first);
    // Crypt would stop at the NUL and hash "a" alone, so any password starting that way would
    // match. Such a password is refused instead of being shortened.
    EXPECT_FALSE(hashPassword(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace archvane::macsim::testing
