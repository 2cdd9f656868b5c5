// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up keys on every kind of Mac: what starts with "3 2", "6 4" or
// no keys held, over what is stored for the next start, and what starts the
// time after, when nothing is held and nothing stored has changed.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "macsim/boot.h"
#include "macsim/machine.h"
#include "plist/property_list_io.h"
#include "test_machine.h"

namespace archvane::tools_test {
namespace {

namespace fs = std::filesystem;
using macsim::HeldKeys;
using platform::PlistDictionary;

/// What is stored for the next start, laid over what the profile made.
struct Stored {
    const char* name;
    std::optional<std::string> bootArgs;      // written over nvram.plist
    std::optional<std::string> bootFileArch;  // the boot configuration file, written anew
};
constexpr std::size_t kStoredCount = 5;
const std::array<Stored, kStoredCount> kStored = {{
    {"as the profile made it", std::nullopt, std::nullopt},
    {"boot-args arch=i386", "arch=i386", std::nullopt},
    {"boot-args arch=x86_64", "-v arch=x86_64", std::nullopt},
    {"boot file i386", std::nullopt, "i386"},
    {"boot file x86_64", std::nullopt, "x86_64"},
}};

/// A profile, whether its Mac can start the 64-bit kernel at all, and what
/// it starts with nothing held, for each of kStored in turn.
struct Row {
    const char* profile;
    bool starts64Bit;
    std::array<const char*, kStoredCount> asSet;
};
const Row kRows[] = {
    {"default", true, {"i386", "i386", "x86_64", "i386", "x86_64"}},
    {"macbook", false, {"i386", "i386", "i386", "i386", "i386"}},
    {"macbook-core-duo", false, {"i386", "i386", "i386", "i386", "i386"}},
    {"leopard", false, {"i386", "i386", "i386", "i386", "i386"}},
    {"no-64bit-kernel", false, {"i386", "i386", "i386", "i386", "i386"}},
    // Its boot configuration file names x86_64 and outranks boot-args.
    {"macpro-boot-plist", true, {"x86_64", "x86_64", "x86_64", "i386", "x86_64"}},
    {"boot-args-64bit", true, {"x86_64", "i386", "x86_64", "i386", "x86_64"}},
    {"xserve", true, {"x86_64", "i386", "x86_64", "i386", "x86_64"}},
    {"no-lipo", true, {"i386", "i386", "x86_64", "i386", "x86_64"}},
    {"no-systemsetup", true, {"i386", "i386", "x86_64", "i386", "x86_64"}},
};

/// machine.plist's hw.machine and the record of the last start.
struct Started {
    std::string running;
    std::optional<macsim::LastStart> last;
};

Started startedOf(const macsim::Machine& machine) {
    base::Result<PlistDictionary> configuration = machine.readConfiguration();
    if (!configuration) {
        ADD_FAILURE() << configuration.error().message;
        return {};
    }
    const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
    const std::string* running = sysctl && sysctl->dictionary()
                                     ? platform::findString(*sysctl->dictionary(), "hw.machine")
                                     : nullptr;
    return {running ? *running : "", macsim::readLastStart(*configuration)};
}

/// Everything stored that decides a start: the firmware variables, the boot
/// configuration file, and machine.plist less what a start records.
std::string storedState(const TestMachine& mac) {
    std::string state = archvane::testing::readFileIfAny(mac.file("/nvram.plist")) + "\n--\n" +
                        archvane::testing::readFileIfAny(mac.file(macsim::kBootConfigurationPath));
    plist::ParseResult parsed = plist::parseFile(mac.file("/machine.plist"));
    if (parsed && parsed->value.dictionary()) {
        PlistDictionary configuration = *parsed->value.dictionary();
        configuration.erase("LastStart");
        if (auto sysctl = configuration.find("Sysctl");
            sysctl != configuration.end() && sysctl->second.dictionary()) {
            PlistDictionary parameters = *sysctl->second.dictionary();
            parameters.erase("hw.machine");
            sysctl->second = platform::PlistValue(std::move(parameters));
        }
        state +=
            "\n--\n" + plist::serialize(platform::PlistValue(configuration), plist::Format::Xml);
    }
    return state;
}

TEST(HeldKeys, DecideThisStartAloneOnEveryProfileWhateverIsStored) {
    for (const Row& row : kRows) {
        for (std::size_t s = 0; s < kStoredCount; ++s) {
            const Stored& stored = kStored[s];
            SCOPED_TRACE(std::string(row.profile) + ", " + stored.name);
            TestMachine mac(row.profile);
            if (stored.bootArgs)
                writeFile(mac.file("/nvram.plist"),
                          plist::serialize(PlistDictionary{{"boot-args", *stored.bootArgs}},
                                           plist::Format::Xml));
            if (stored.bootFileArch) {
                fs::create_directories(mac.file(macsim::kBootConfigurationPath).parent_path());
                writeFile(
                    mac.file(macsim::kBootConfigurationPath),
                    plist::serialize(PlistDictionary{{"Kernel Architecture", *stored.bootFileArch}},
                                     plist::Format::Xml));
            }
            const std::string before = storedState(mac);
            base::Result<macsim::Machine> machine = macsim::Machine::open(mac.root());
            ASSERT_TRUE(machine) << machine.error().message;
            // One start after another on the same Mac, each pair a start with
            // the keys and the one after it.
            for (HeldKeys keys : {HeldKeys::SixFour, HeldKeys::None, HeldKeys::ThreeTwo}) {
                SCOPED_TRACE("keys \"" + std::string(macsim::keyNames(keys)) + "\"");
                const char* now = keys == HeldKeys::ThreeTwo ? "i386"
                                  : keys == HeldKeys::SixFour
                                      ? (row.starts64Bit ? "x86_64" : "i386")
                                      : row.asSet[s];
                base::Result<void> restarted = macsim::restartMachine(*machine, keys);
                ASSERT_TRUE(restarted) << restarted.error().message;
                const Started first = startedOf(*machine);
                EXPECT_EQ(first.running, now);
                ASSERT_TRUE(first.last);
                EXPECT_EQ(first.last->architecture, now);
                EXPECT_EQ(first.last->once, keys != HeldKeys::None) << first.last->reason;
                if (keys != HeldKeys::None) {
                    EXPECT_EQ(first.last->reason.rfind(
                                  "keys " + std::string(macsim::keyNames(keys)) + " held", 0),
                              0u)
                        << first.last->reason;
                }
                // Where the 64-bit kernel cannot start, "6 4" starts i386 and says why.
                if (keys == HeldKeys::SixFour && !row.starts64Bit) {
                    const std::string& why = first.last->reason;
                    EXPECT_TRUE(why.find("cannot start the 64-bit kernel") != std::string::npos ||
                                why.find("holds no 64-bit kernel") != std::string::npos)
                        << why;
                }
                EXPECT_EQ(storedState(mac), before)
                    << "a start with keys held changed the settings";

                // The start after, with nothing held, follows what is stored.
                ASSERT_TRUE(macsim::restartMachine(*machine));
                const Started second = startedOf(*machine);
                EXPECT_EQ(second.running, row.asSet[s]);
                ASSERT_TRUE(second.last);
                EXPECT_FALSE(second.last->once) << second.last->reason;
                EXPECT_EQ(storedState(mac), before);
            }
        }
    }
}

}  // namespace
}  // namespace archvane::tools_test
