// SPDX-License-Identifier: GPL-3.0-or-later
// What runs each of archvane's commands (cli/commands.h): on the loaded pane,
// as a person would work it (unlock, pick, press, answer), and the version,
// which loads nothing. The program around them is cli/app.cpp.

#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/keeping_secrets.h"
#include "base/secrets.h"
#include "base/text.h"
#include "cli/hints.h"
#include "cli/job.h"
#include "cli/terminal.h"
#include "host/bundle_folder.h"
#include "host/run_loop.h"
#include "pane/names.h"
#include "platform/mac_paths.h"
#include "session/default_machine.h"
#include "session/machine_session.h"

#ifndef ARCHVANE_VERSION
#define ARCHVANE_VERSION "unknown"
#endif

namespace archvane::cli {

namespace fs = std::filesystem;

namespace {

/// "30", "0.5": a time limit in seconds, as the person gave it.
std::string secondsText(std::chrono::milliseconds limit) {
    std::string text = std::to_string(limit.count() / 1000);
    if (const long long rest = limit.count() % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

/// Why the unlocked pane rules out the option in `row`, in its own words:
/// its option's title names the kernel, and its warning says why, a
/// sentence of its own, only of the 64-bit option.
std::string whyRuledOut(Job& command, int row) {
    const host::ControlEntry* warning = command.outlet(pane::kRebootWarningTxt);
    if (row == pane::rowOfArchitecture("x86_64") && warning && warning->textField() &&
        !warning->control->isHidden() && !warning->textField()->stringValue().empty())
        return warning->textField()->stringValue();
    return command.words.text("The pane rules it out and shows no reason.");
}

/// Unlocks the lock as an administrator would; nothing on success.
std::optional<Outcome> unlock(Job& command) {
    const host::HostWords& words = command.words;
    const host::ControlEntry* entry = command.outlet(pane::kAuthorizationView);
    platform::AuthorizationView* lock = entry ? entry->authorizationView() : nullptr;
    if (!lock) return failed(words.text("The pane has no lock to unlock."));
    command.pane().updateStatus();
    if (!lock->isEnabled())
        return failed(words.text("The pane's lock is disabled: it cannot be unlocked."));
    if (lock->isAuthorized()) return std::nullopt;

    // From the first byte of the password read until the last copy is wiped,
    // no process of the same user can look into this one. A password from
    // standard input that is no terminal was read before the pane started
    // any tool.
    std::optional<base::NotDumpable> keepingTheSecret;
    std::string typed;
    std::string* given = &typed;
    if (command.passwordReadAhead) {
        if (!command.passwordReadAhead->outcome())
            return failed(command.passwordReadAhead->outcome().error().message);
        given = &command.passwordReadAhead->password();
    } else {
        keepingTheSecret.emplace();
        // A person types it (--password-stdin on a terminal is still a
        // person typing), so the prompt asks; the name is the caller's to
        // choose: written out, it cannot drive the terminal.
        const std::string prompt =
            words.format("Password for %1: ",
                         {base::escapeForTerminal(command.invocation.user, base::Percent::Kept)});
        if (base::Result<void> read = readPassword(prompt, typed, words); !read)
            return failed(read.error().message);
    }
    std::string& password = *given;

    platform::AuthorizationResult result;
    const std::size_t linesBefore = command.pane().logLines().size();
    const std::size_t launchesBefore = command.session.failedLaunches().size();
    const std::size_t unansweredBefore = command.session.unansweredRuns().size();
    host::EventOutcome event = command.pane().dispatch(
        [&] { result = lock->userUnlock(command.invocation.user, password); });
    base::wipe(password);  // the lock wipes it too; this is for every other path
    switch (result.outcome) {
        case platform::AuthorizationOutcome::Succeeded:
            break;
        case platform::AuthorizationOutcome::Denied:
        case platform::AuthorizationOutcome::Cancelled:
            return failed(words.format("Sorry, incorrect name or password for \"%1\".",
                                       {command.invocation.user}));
        case platform::AuthorizationOutcome::Failed: {
            // The lock opened, but the pane failed on the way (a tool that
            // cannot be started): what it raised is the reason.
            std::string why = result.description;
            if (why.empty() && !event) why = event.error().message;
            if (why.empty()) why = command.newLogLines(linesBefore);
            if (why.empty()) why = words.text("the pane gave no reason");
            return failed(words.format(
                "The unlock failed: %1. See what the machine's tools are with: macsim show %2",
                {why, command.session.machineFolder().string()}));
        }
    }
    if (!event)
        return failed(words.text("The pane failed while it was being unlocked (see its log)."));
    // A probe that could not be started answered no: what the pane shows of
    // this machine rests on an answer nobody gave.
    const std::vector<session::ToolRun> launches = command.session.failedLaunches();
    if (launches.size() > launchesBefore) {
        const session::ToolRun& launch = launches[launchesBefore];
        return failed(words.format(
            "The pane could not run %1 (%2), so it counted that question as answered no. See "
            "what the machine's tools are with: macsim show %3",
            {launch.command.front(), base::errnoText(launch.failure->code),
             command.session.machineFolder().string()}));
    }
    // So does a probe that was stopped at its time limit: it gave no answer.
    const std::vector<session::ToolRun> unanswered = command.session.unansweredRuns();
    if (unanswered.size() > unansweredBefore)
        return failed(words.format(
            "%1 did not answer within the %2 s it may take (--timeout), so the pane counted that "
            "question as answered no. See what the machine's tools are with: macsim show %3",
            {unanswered[unansweredBefore].command.front(),
             secondsText(command.invocation.toolTimeout),
             command.session.machineFolder().string()}));
    return std::nullopt;
}

}  // namespace

/// The pane as it loaded is all that status shows.
Outcome runStatus(Job&) {
    return {};
}

Outcome runCheck(Job& command) {
    if (auto refused = unlock(command)) return *refused;
    return {};
}

/// The words of boot-args, as the firmware splits them.
std::vector<std::string> wordsOf(const std::string& value) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < value.size()) {
        at = value.find_first_not_of(" \t\n\r\f\v", at);
        if (at == std::string::npos) break;
        const std::size_t end = std::min(value.find_first_of(" \t\n\r\f\v", at), value.size());
        found.push_back(value.substr(at, end - at));
        at = end;
    }
    return found;
}

/// When the words of boot-args before the switch did not fit beside the
/// kernel's in the firmware's value, the pane wrote the kernel's word alone:
/// the note that says which words went, or nothing when none did.
std::optional<std::string> droppedWordsNote(const std::optional<std::string>& before,
                                            const std::optional<std::string>& after,
                                            const std::string& kernelWord,
                                            const host::HostWords& words) {
    if (!before || !after) return std::nullopt;
    const std::vector<std::string> kept = wordsOf(*after);
    std::string dropped;
    for (const std::string& word : wordsOf(*before)) {
        // The pane's own kernel words are replaced, never kept.
        if (word.starts_with("arch=") || word.find("arch=i386") != std::string::npos ||
            word.find("arch=x86_64") != std::string::npos ||
            std::find(kept.begin(), kept.end(), word) != kept.end())
            continue;
        // A word of thousands of bytes is named by its start and its size.
        constexpr std::size_t kShownBytes = 24;
        std::string shown = word.size() > 2 * kShownBytes
                                ? words.format("%1 (%2 bytes)", {word.substr(0, kShownBytes) + "…",
                                                                 std::to_string(word.size())})
                                : word;
        dropped += (dropped.empty() ? "" : " ") + words.format("\"%1\"", {shown});
    }
    if (dropped.empty()) return std::nullopt;
    return words.format(
        "The other words of boot-args did not fit beside %1 in the %2 bytes the firmware holds, "
        "so %1 was written alone. Dropped: %3",
        {kernelWord, std::to_string(platform::kFirmwareValueLimit), dropped});
}

Outcome runSwitch(Job& command) {
    const host::HostWords& words = command.words;
    if (auto refused = unlock(command)) return *refused;
    const std::string& wanted = command.invocation.architecture;
    const int row = pane::rowOfArchitecture(wanted);
    platform::Matrix* matrix = command.optionGroup();
    if (!matrix) return failed(words.text("The pane has no option group."));
    platform::ButtonCell* cell = matrix->cellAtRow(row, 0);
    if (!matrix->isEnabled() || !cell->isEnabled())
        return failed(words.format("\"%1\" cannot be picked on this Mac. %2",
                                   {cell->title(), whyRuledOut(command, row)}));

    command.pane().updateStatus();
    const std::size_t runsBefore = command.session.privilegedRuns().size();
    const std::optional<std::string> bootArgsBefore = command.session.bootArgs();
    // A pick as a person makes it, and what the pane made of it; nothing
    // when it took.
    auto pick = [&](int pickedRow, const std::string& kernel) -> std::optional<Outcome> {
        bool picked = false;
        host::EventOutcome event =
            command.pane().dispatch([&] { picked = matrix->userPick(pickedRow, 0); });
        // dispatch ran the deferred calls due after the pick (a switch back
        // after a failed write among them); whatever is still due means the
        // loop did not settle.
        if (command.pane().runLoop().pendingCount(platform::kDefaultRunLoopMode) > 0)
            return failed(
                words.text("The pane's run loop did not settle after the pick (see its log)."));
        if (!picked) {
            // Checking the lock before the pick found the authorization
            // lapsed: the pane locked itself, and its option group no longer
            // takes picks.
            const host::ControlEntry* lockEntry = command.outlet(pane::kAuthorizationView);
            if (lockEntry && lockEntry->authorizationView() &&
                !lockEntry->authorizationView()->isAuthorized())
                return failed(
                    words.format("The authorization lapsed before %1 was picked, and the "
                                 "pane locked itself again: run the switch again to "
                                 "unlock anew.",
                                 {kernel}));
            return failed(words.format("The pick of %1 was not taken.", {kernel}));
        }
        if (!event) return failed(words.text("The pane failed while switching (see its log)."));
        if (matrix->selectedRow() != pickedRow)
            return failed(session::describeUndoneSwitch(command.session, kernel, bootArgsBefore,
                                                        runsBefore, words));
        return std::nullopt;
    };
    // Where nothing stored names a kernel the pane takes the one running now
    // for the next start, which after a one-time start (or on a machine whose
    // default is another) is not what the machine starts: the pane then shows
    // the wanted kernel selected, and a pick of what it shows writes nothing.
    // As a person would, the switch picks the other option first, and then
    // the wanted one, which writes it.
    const int other = static_cast<int>(pane::kRowArchitectures.size()) - 1 - row;
    if (matrix->selectedRow() == row && matrix->cellAtRow(other, 0)->isEnabled()) {
        base::Result<session::NextStart> next = command.session.nextStart();
        if (next && next->architecture != wanted) {
            const std::string detour = pane::kRowArchitectures[static_cast<std::size_t>(other)];
            if (auto refused = pick(other, detour)) return *refused;
            say(words.format(command.invocation.dryRun
                                 ? "The pane shows %1 (the kernel running now) while the machine "
                                   "would start %2 next, so the switch would pick %2 first and "
                                   "then %1; a dry run lists only what the pick of %2 writes."
                                 : "The pane showed %1 (the kernel running now) while the "
                                   "machine would start %2 next, so the switch picked %2 first "
                                   "and then %1.",
                             {wanted, detour}));
        }
    }
    if (auto refused = pick(row, wanted)) return *refused;
    // A dry run changed nothing, so the machine still starts what it did.
    if (command.invocation.dryRun) return {};

    // The pane shows the wanted option; check that the machine agrees: the
    // firmware's own pick for the next start, read back through its tool.
    base::Result<session::NextStart> next = command.session.nextStart();
    if (!next)
        return failed(
            words.format("Cannot read what the machine starts next: %1", {next.error().message}));
    if (next->architecture != wanted)
        return failed(
            words.format("The pane shows %1 selected, but the machine will start %2 next (%3).",
                         {wanted, next->architecture, next->reason}));
    if (std::optional<std::string> note =
            droppedWordsNote(bootArgsBefore, command.session.bootArgs(), "arch=" + wanted, words))
        say(*note);
    return {};
}

namespace {

/// Whether the kernel of a one-time start can start on this Mac: the
/// unlocked pane's verdict first (its option for that kernel, and the
/// warning that says why not), then the firmware's own pick with the keys
/// held, so that the restart never starts a kernel nobody asked for. The
/// refusal, or nothing.
std::optional<Outcome> refuseStartOnce(Job& command) {
    const host::HostWords& words = command.words;
    if (auto refused = unlock(command)) return *refused;
    const std::string& wanted = *command.invocation.once;
    const int row = pane::rowOfArchitecture(wanted);
    platform::Matrix* matrix = command.optionGroup();
    if (!matrix) return failed(words.text("The pane has no option group."));
    platform::ButtonCell* cell = matrix->cellAtRow(row, 0);
    if (!matrix->isEnabled() || !cell->isEnabled())
        return failed(words.format("\"%1\" cannot start on this Mac, not even once. %2",
                                   {cell->title(), whyRuledOut(command, row)}));
    base::Result<session::NextStart> start = command.session.nextStart(wanted);
    if (!start)
        return failed(
            words.format("Cannot read what the machine starts next: %1", {start.error().message}));
    if (start->architecture != wanted)
        return failed(
            words.format("The pane allows %1, but this Mac would start %2 (%3). Nothing was "
                         "restarted.",
                         {wanted, start->architecture, start->reason}));
    return std::nullopt;
}

}  // namespace

Outcome runRestart(Job& command) {
    const host::HostWords& words = command.words;
    const std::optional<std::string>& once = command.invocation.once;
    const host::ControlEntry* entry = command.outlet(pane::kRebootButton);
    platform::Button* button = entry ? entry->button() : nullptr;
    if (!button) return failed(words.text("The pane has no restart button."));
    if (!button->isEnabled()) return failed(words.text("The pane's restart button is disabled."));
    if (once) {
        if (auto refused = refuseStartOnce(command)) return *refused;
    }
    // A dry run presses nothing and asks nothing: the report says what the
    // restart would start.
    if (command.invocation.dryRun) return {};
    if (once) {
        // The pane's panel names the kernel of its setting, which is the
        // start after this one: the person is asked about this start, and
        // told what the firmware starts after it.
        const base::Result<session::NextStart> asSet = command.session.nextStart();
        command.alerts.askWithMessage(words.format(
            "Your computer will start the %1 kernel for this start only; the start after it "
            "follows the setting again (%2).",
            {*once, asSet ? asSet->architecture : words.text("unknown")}));
    }
    command.pane().updateStatus();
    std::size_t alertsBefore = command.alerts.alerts().size();
    const std::size_t runsBefore = command.session.scriptRuns().size();
    host::EventOutcome event = command.pane().dispatch([&] { button->userPress(); });
    if (!event) return failed(words.text("The pane failed while restarting (see its log)."));
    bool confirmed = false;
    for (std::size_t i = alertsBefore; i < command.alerts.alerts().size(); ++i) {
        const AlertRecord& alert = command.alerts.alerts()[i];
        if (alert.kind == AlertKind::Panel && !alert.buttons.empty() &&
            alert.answer == alert.buttons.front())
            confirmed = true;
    }
    if (confirmed && command.session.restartCount() == 0) {
        const std::vector<base::Result<void>> runs = command.session.scriptRuns();
        if (runs.size() == runsBefore || runs.back())
            return failed(words.text("The machine did not restart."));
        const base::Error& why = runs.back().error();
        return failed(
            words.format("The machine did not restart: %1. %2",
                         {why.message, restartHint(why, command.session.machineFolder(), words)}));
    }
    if (once && command.session.restartCount() > 0) {
        const std::optional<std::string> running = command.session.runningKernel();
        if (running != *once || !command.session.runningOnce())
            return failed(words.format("The machine started %1, not %2 this once.",
                                       {running.value_or(words.text("unknown")), *once}));
    }
    return {};
}

/// archvane version: the program's version and the pane bundle's.
int showVersion(const Invocation& invocation, const fs::path& programs,
                const host::HostWords& words) {
    std::printf("archvane %s\n", ARCHVANE_VERSION);
    fs::path bundlePath = invocation.pane ? *invocation.pane : session::defaultPaneBundle(programs);
    base::Result<std::unique_ptr<host::BundleFolder>> bundle =
        host::BundleFolder::open(bundlePath, host::BundleFolderOptions{});
    if (!bundle) {
        say(words.format("Cannot read the pane bundle: %1", {bundle.error().message}));
        return kExitFailed;
    }
    const platform::PlistValue* version =
        platform::find((*bundle)->infoDictionary(), "CFBundleVersion");
    const std::string* text = version ? version->string() : nullptr;
    const std::string line = bundlePath.filename().string() + " " +
                             (text ? *text : words.text("unknown")) + " (" + bundlePath.string() +
                             ")";
    std::printf("%s\n", base::escapeForTerminal(line, base::Percent::Kept).c_str());
    return kExitDone;
}

}  // namespace archvane::cli
