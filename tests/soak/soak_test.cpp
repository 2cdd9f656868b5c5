// SPDX-License-Identifier: GPL-3.0-or-later
// The host on a real simulated Mac, driven for a long time: 10,000 unlock
// and lock cycles, 1,000 switches between the two kernels. Whatever one
// cycle leaks (a descriptor of a pipe, a child left unreaped, a grant the
// authority keeps, log lines piling up) shows after thousands of them. The
// counts are compared with those after the first hundred cycles, when every
// lazily made structure (the module, libplist's and libcrypt's state, the
// allocator's arenas) exists already.
//
// What is checked is counts, never time.

#include <crypt.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "host/pane_host.h"
#include "host/run_loop.h"
#include "macsim/authority.h"
#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/services.h"
#include "macsim/tools/profiles.h"
#include "plist/property_list_io.h"
#include "tests/support/fake_services.h"
#include "tests/support/simulated_mac.h"
#include "tests/support/temporary_folder.h"

namespace archvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAdmin = "admin";
constexpr const char* kPassword = "soak-password";

/// Resident memory may grow by this much between the first hundred cycles
/// and the end without counting as a leak: glibc's allocator keeps freed
/// blocks in its arenas and gives pages back lazily, so the resident size
/// wanders by a few pages with the pattern of allocations. A leak of even
/// 100 bytes per cycle passes this after 10,000 cycles.
constexpr std::size_t kResidentSlack = std::size_t{1} << 20;

/// Under AddressSanitizer the resident size says nothing about leaks: freed
/// blocks wait in its quarantine (up to 256 MiB) before they are reused, so
/// it grows for a long while. Its leak check at exit covers leaks there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTellsLeaks = false;
#else
constexpr bool kResidentSizeTellsLeaks = true;
#endif

struct ProcessCounts {
    std::size_t descriptors = 0;
    std::size_t residentBytes = 0;
};

/// The open descriptors of this process (the one that reads the list
/// included, the same each time) and its resident memory.
ProcessCounts sample() {
    ProcessCounts counts;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.') ++counts.descriptors;
        ::closedir(folder);
    }
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0;
        unsigned long resident = 0;
        if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2)
            counts.residentBytes = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(statm);
    }
    return counts;
}

/// A SHA-512 hash with the fewest rounds libcrypt allows: the authority
/// accepts it like any other, and checking it takes a fraction of a
/// millisecond, where the default yescrypt hash takes tens.
std::string cheapHash(const char* password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 1000, nullptr, 0, setting, sizeof setting)) return {};
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password, setting, data.get());
    return hash && hash[0] == '$' ? std::string(hash) : std::string();
}

/// Whether this process has a child left, running or unreaped.
bool hasChildren() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

class SoakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path folder = testing::makeSimulatedMac(m_folder.path());
        giveAdministratorCheapHash(folder / macsim::kMachinePlistName);

        base::Result<macsim::Machine> opened = macsim::Machine::open(folder);
        ASSERT_TRUE(opened) << opened.error().message;
        m_machine = std::move(*opened);
        m_authority = std::make_unique<macsim::MacsimAuthority>(*m_machine);
        m_services = std::make_unique<macsim::MacsimServices>(*m_machine, *m_authority);
        base::Result<std::unique_ptr<host::PaneHost>> loaded =
            host::PaneHost::load(host::PaneHostOptions{.bundlePath = ARCHVANE_BUNDLE_DIR,
                                                       .system = *m_services,
                                                       .authority = *m_authority,
                                                       .alerts = m_alerts,
                                                       .onLogLine = {},
                                                       .languages = {"en"},
                                                       .echo = host::LogEcho::None});
        ASSERT_TRUE(loaded) << loaded.error().message;
        m_host = std::move(*loaded);
        ASSERT_TRUE(m_host->loadOutcome());
        m_lock = m_host->controlForOutlet("_authorizationView")->authorizationView();
        m_options = m_host->controlForOutlet("_switcherMatrix")->matrix();
        ASSERT_NE(m_lock, nullptr);
        ASSERT_NE(m_options, nullptr);
    }

    void TearDown() override {
        m_host.reset();
        m_services.reset();
        m_authority.reset();
    }

    static void giveAdministratorCheapHash(const fs::path& machinePlist) {
        plist::ParseResult parsed = plist::parseFile(machinePlist);
        ASSERT_TRUE(parsed && parsed->value.dictionary()) << parsed.error().message;
        platform::PlistDictionary configuration = *parsed->value.dictionary();
        const std::string hash = cheapHash(kPassword);
        ASSERT_FALSE(hash.empty());
        configuration["Administrators"] = platform::PlistDictionary{{kAdmin, hash}};
        std::ofstream out(machinePlist, std::ios::binary | std::ios::trunc);
        out << plist::serialize(platform::PlistValue(configuration), plist::Format::Xml);
        ASSERT_TRUE(out.good());
    }

    /// Unlocks as a person would; whether the lock opened.
    bool unlock() {
        std::string password = kPassword;
        platform::AuthorizationResult result;
        EXPECT_TRUE(m_host->dispatch([&] { result = m_lock->userUnlock(kAdmin, password); }));
        return result.outcome == platform::AuthorizationOutcome::Succeeded &&
               m_lock->isAuthorized() && m_options->isEnabled();
    }

    /// Locks as a person would; whether the lock closed.
    bool lock() {
        EXPECT_TRUE(m_host->dispatch([&] { m_lock->userLock(); }));
        return !m_lock->isAuthorized() && !m_options->isEnabled();
    }

    /// Picks `row` as a person would; whether the pane shows it and the
    /// machine, read afresh, starts that kernel next.
    bool pick(int row) {
        bool taken = false;
        EXPECT_TRUE(m_host->dispatch([&] { taken = m_options->userPick(row, 0); }));
        if (!taken || m_options->selectedRow() != row ||
            m_host->runLoop().pendingCount(platform::kDefaultRunLoopMode) != 0)
            return false;
        base::Result<macsim::BootInputs> inputs = macsim::readBootInputs(*m_machine);
        if (!inputs) return false;
        base::Result<macsim::BootChoice> choice = macsim::pickBootArchitecture(*inputs);
        return choice && choice->architecture == (row == 1 ? "x86_64" : "i386");
    }

    /// Where the counts stand once the first hundred rounds are done, and at
    /// the end; both are printed for the record.
    void expectFlat(const ProcessCounts& early, const char* what) {
        const ProcessCounts late = sample();
        std::printf("%s: descriptors %zu -> %zu, resident %zu KiB -> %zu KiB\n", what,
                    early.descriptors, late.descriptors, early.residentBytes / 1024,
                    late.residentBytes / 1024);
        EXPECT_EQ(late.descriptors, early.descriptors);
        if (kResidentSizeTellsLeaks) {
            EXPECT_LE(late.residentBytes, early.residentBytes + kResidentSlack);
        }
        EXPECT_FALSE(hasChildren());
        // Every round went as intended: nothing raised or failed into the log,
        // no alert was shown.
        EXPECT_TRUE(m_host->logLines().empty()) << m_host->logLines().front();
        EXPECT_EQ(m_alerts.count, 0);
    }

    archvane::testing::TemporaryFolder m_folder{"archvane-soak"};
    std::optional<macsim::Machine> m_machine;
    std::unique_ptr<macsim::MacsimAuthority> m_authority;
    std::unique_ptr<macsim::MacsimServices> m_services;
    fakes::FakeAlerts m_alerts;
    std::unique_ptr<host::PaneHost> m_host;
    platform::AuthorizationView* m_lock = nullptr;
    platform::Matrix* m_options = nullptr;
};

TEST_F(SoakTest, TenThousandUnlockLockCyclesLeaveDescriptorsAndMemoryFlat) {
    constexpr int kCycles = 10'000;
    constexpr int kWarmUp = 100;
    ProcessCounts early;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kWarmUp) early = sample();
        ASSERT_TRUE(unlock()) << "unlock " << cycle;
        ASSERT_TRUE(lock()) << "lock " << cycle;
    }
    expectFlat(early, "10000 unlock/lock cycles");
}

TEST_F(SoakTest, ThousandSwitchesLeaveDescriptorsAndMemoryFlat) {
    constexpr int kSwitches = 1'000;
    constexpr int kWarmUp = 100;
    ASSERT_TRUE(unlock());
    // The default machine starts i386 next: the first pick is the 64-bit
    // kernel, so every pick is a real switch.
    ASSERT_EQ(m_options->selectedRow(), 0);
    ProcessCounts early;
    for (int round = 0; round < kSwitches; ++round) {
        if (round == kWarmUp) early = sample();
        ASSERT_TRUE(pick(round % 2 == 0 ? 1 : 0)) << "switch " << round;
    }
    ASSERT_TRUE(lock());
    expectFlat(early, "1000 switches");
}

}  // namespace
}  // namespace archvane
