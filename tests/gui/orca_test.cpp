// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a person who cannot see it hears it: archvane-gui beside
// Orca itself, driven from the keyboard with xdotool, and checked in what
// Orca speaks (each utterance is a line of its debug log). What is typed
// into the password field is never spoken; a refused password, the lock
// opening and closing, why an option cannot be picked, a pick's
// consequence and the kernel after a restart each are. run_with_orca.sh
// gives it the desktop, the buses, speech-dispatcher and Orca.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macsim/tools/profiles.h"

namespace archvane::gui {
namespace {

// The generous limit of every wait: a watchdog, not a timing claim. Each
// wait ends as soon as Orca has said what it waits for.
constexpr std::chrono::seconds kWatchdog(60);

// The administrator's password on the test's machines, and a wrong one.
constexpr const char* kPassword = "vqkz8";
constexpr const char* kWrongPassword = "zqxjw";

constexpr const char* kReason =
    "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.";

/// What Orca spoke, in order, read from its debug log as it grows. A line
/// `12:00:00.000000 - SPEECH OUTPUT: 'words'{voice}` is one utterance.
/// (Orca's lines reach the log as it writes them: run_with_orca.sh has it
/// write to a terminal.)
class OrcaSpeech {
  public:
    explicit OrcaSpeech(std::string log) : m_log(std::move(log)) {}

    /// Where what Orca says from now on begins.
    std::size_t mark() {
        readMore();
        return m_spoken.size();
    }

    /// What Orca said from `mark` on, as far as it is in the log now.
    std::vector<std::string> since(std::size_t mark) {
        readMore();
        return {m_spoken.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_spoken.size())),
                m_spoken.end()};
    }

    /// Waits until what Orca has said from `mark` on satisfies `enough`;
    /// false when the watchdog ran out first (the test has then failed,
    /// saying what Orca did say).
    bool waitUntil(std::size_t mark,
                   const std::function<bool(const std::vector<std::string>&)>& enough,
                   const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        for (;;) {
            const std::vector<std::string> said = since(mark);
            if (enough(said)) return true;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string said;
        for (const std::string& utterance : since(mark)) said += "  '" + utterance + "'\n";
        ADD_FAILURE() << "Orca never said " << what << "; it said:\n" << said;
        return false;
    }

    /// Waits until Orca has said something from `mark` on that `heard`
    /// accepts, and returns where it is; nothing when the watchdog ran out.
    std::optional<std::size_t> waitFor(std::size_t mark,
                                       const std::function<bool(const std::string&)>& heard,
                                       const std::string& what) {
        std::optional<std::size_t> found;
        waitUntil(
            mark,
            [&](const std::vector<std::string>& said) {
                for (std::size_t i = 0; i < said.size() && !found; ++i)
                    if (heard(said[i])) found = mark + i;
                return found.has_value();
            },
            what);
        return found;
    }

    /// Waits until Orca has said something from `mark` on that holds `words`.
    std::optional<std::size_t> waitForWords(std::size_t mark, const std::string& words) {
        return waitFor(
            mark, [&](const std::string& said) { return said.find(words) != std::string::npos; },
            "\"" + words + "\"");
    }

  private:
    void readMore() {
        std::ifstream in(m_log, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(m_read));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line Orca is still writing: read it whole next time
            m_read += line.size() + 1;
            // A terminal ends Orca's lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            take(line);
        }
    }

    void take(const std::string& line) {
        static constexpr std::string_view kSpoken = "SPEECH OUTPUT: '";
        const std::size_t start = line.find(kSpoken);
        if (start == std::string::npos) return;
        // The words end at the quote before the voice's description.
        const std::size_t voice = line.rfind('{');
        std::size_t end = voice == std::string::npos ? line.size() : voice;
        while (end > start && line[end - 1] == ' ') --end;
        if (end > start && line[end - 1] == '\'') --end;
        const std::size_t begin = start + kSpoken.size();
        m_spoken.push_back(end > begin ? line.substr(begin, end - begin) : std::string());
    }

    std::string m_log;
    std::size_t m_read = 0;  // bytes of whole lines taken
    std::vector<std::string> m_spoken;
};

bool contains(const std::string& said, const std::string& words) {
    return said.find(words) != std::string::npos;
}

/// The utterances that are one of the characters of `typed`, or hold a
/// stretch of it of three characters or more. (The test's passwords are
/// stretches of letters that no word Orca says holds.)
std::vector<std::string> typedCharactersIn(const std::vector<std::string>& spoken,
                                           const std::string& typed) {
    std::vector<std::string> found;
    for (const std::string& said : spoken) {
        std::string trimmed = said;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        bool leaks = trimmed.size() == 1 && typed.find(trimmed[0]) != std::string::npos;
        for (std::size_t i = 0; i + 3 <= typed.size() && !leaks; ++i)
            leaks = contains(said, typed.substr(i, 3));
        if (leaks) found.push_back(said);
    }
    return found;
}

/// The utterances of one character: what Orca echoes of each key typed
/// into a text field.
std::size_t characterEchoes(const std::vector<std::string>& spoken) {
    std::size_t count = 0;
    for (const std::string& said : spoken)
        if (QString::fromStdString(said).size() == 1) ++count;
    return count;
}

class OrcaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* log = std::getenv("ARCHVANE_ORCA_LOG");
        ASSERT_NE(log, nullptr) << "run this test with run_with_orca.sh";
        speech.emplace(log);
    }

    void TearDown() override {
        window.terminate();
        if (!window.waitForFinished(10000)) window.kill();
    }

    /// Starts archvane-gui, in English, on a machine made from `profile`
    /// (administrator admin, password kPassword), unlocked with --unlock
    /// when `unlock`.
    void openWindow(const std::string& profile, bool unlock) {
        macsim::CreateOptions options;
        options.folder = machines.path().toStdString() + "/" + profile;
        options.profile = profile;
        options.toolBinary = ARCHVANE_TEST_TOOL;
        options.adminName = "admin";
        options.adminPassword = kPassword;
        base::Result<void> made = macsim::makeMachineFromProfile(options);
        ASSERT_TRUE(made) << made.error().message;
        QStringList arguments = {"--machine", QString::fromStdString(options.folder.string()),
                                 "--pane", ARCHVANE_TEST_BUNDLE};
        if (unlock)
            arguments << "--unlock"
                      << "admin";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LANGUAGE", "en");
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedChannels);
        window.start(ARCHVANE_TEST_GUI_PROGRAM, arguments);
        ASSERT_TRUE(window.waitForStarted());
        if (unlock) {
            window.write((std::string(kPassword) + "\n").c_str());
            window.waitForBytesWritten();
        }
        window.closeWriteChannel();
    }

    /// Types as a person does, into whatever has the keyboard's focus.
    static void type(const std::string& text) { xdotool({"type", "--delay", "60", "--", text}); }
    /// Presses keys (xdotool's names: Return, Tab, BackSpace, space, Down).
    static void press(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"key", "--delay", "60"});
        xdotool(keys);
    }

    std::optional<OrcaSpeech> speech;
    QTemporaryDir machines;
    QProcess window;

  private:
    static void xdotool(const std::vector<std::string>& arguments) {
        QStringList words;
        for (const std::string& word : arguments) words << QString::fromStdString(word);
        QProcess xdotool;
        xdotool.start("xdotool", words);
        ASSERT_TRUE(xdotool.waitForFinished(static_cast<int>(kWatchdog.count()) * 1000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }
};

TEST_F(OrcaTest, ThePasswordIsNeverSpokenWhileTheRefusalTheLockAndTheReasonAre) {
    std::size_t mark = speech->mark();
    ASSERT_NO_FATAL_FAILURE(openWindow("macbook", false));
    // The focus starts on the lock.
    ASSERT_TRUE(speech->waitForWords(mark, "Unlock to make changes"));

    mark = speech->mark();
    press({"Return"});
    ASSERT_TRUE(speech->waitForWords(mark, "password text"));

    // A wrong password, typed with a slip taken back, and Return: Orca
    // echoes keys that reach the field and the character the slip took
    // away, none of it a character typed, and says the refusal as it shows.
    // (Orca hears a key only when it answers the desktop in time; on a
    // busy machine some echoes go unsaid, so the test waits for the
    // refusal, which Orca says after all of them, and asks for an echo,
    // not for each one.)
    mark = speech->mark();
    const std::string wrong = std::string(kWrongPassword) + "x";
    type(wrong);
    press({"BackSpace", "Return"});
    const std::optional<std::size_t> refusal =
        speech->waitForWords(mark, "Sorry, incorrect name or password for \"admin\".");
    ASSERT_TRUE(refusal);
    std::vector<std::string> typing = speech->since(mark);
    typing.resize(*refusal - mark);
    EXPECT_GE(characterEchoes(typing), 1u) << "Orca heard none of the keys";
    EXPECT_EQ(typedCharactersIn(typing, wrong), std::vector<std::string>{});

    // The right one: the lock opens, and where the focus goes (the option
    // that can be picked) Orca says why the other cannot.
    mark = speech->mark();
    type(kPassword);
    press({"Return"});
    const std::optional<std::size_t> reason = speech->waitForWords(mark, kReason);
    ASSERT_TRUE(reason);
    ASSERT_TRUE(speech->waitFor(
        mark, [](const std::string& said) { return contains(said, "Unlocked"); },
        "that the lock opened"));
    std::vector<std::string> spoken = speech->since(mark);
    spoken.resize(*reason - mark);
    EXPECT_EQ(typedCharactersIn(spoken, kPassword), std::vector<std::string>{});

    // Tab to the lock, Space: it closes, and says so.
    mark = speech->mark();
    press({"Tab", "Tab"});
    ASSERT_TRUE(speech->waitForWords(mark, "Lock to prevent further changes"));
    mark = speech->mark();
    press({"space"});
    EXPECT_TRUE(speech->waitFor(
        mark,
        [](const std::string& said) {
            return contains(said, "Locked") && !contains(said, "Unlocked") &&
                   !contains(said, "push button");
        },
        "that the lock closed"));
}

TEST_F(OrcaTest, APickSaysTheNextStartAndARestartTheRunningKernel) {
    std::size_t mark = speech->mark();
    ASSERT_NO_FATAL_FAILURE(openWindow("default", true));
    // Unlocked at start: the focus is on the checked option.
    ASSERT_TRUE(speech->waitForWords(mark, "32-bit kernel (i386)"));

    mark = speech->mark();
    press({"Down"});
    ASSERT_TRUE(speech->waitForWords(mark, "At the next start: x86_64 (a restart is pending)"));

    // Tab to Restart, Enter, and Enter again in the question: the new start.
    mark = speech->mark();
    press({"Tab"});
    ASSERT_TRUE(speech->waitForWords(mark, "Restart"));
    mark = speech->mark();
    press({"Return"});
    ASSERT_TRUE(speech->waitForWords(mark, "Are you sure you want to restart your computer?"));
    mark = speech->mark();
    press({"Return"});
    ASSERT_TRUE(speech->waitForWords(mark, "Now running: x86_64"));
}

}  // namespace
}  // namespace archvane::gui
