// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a screen reader on the desktop reads it: archvane-gui runs
// as a program of its own, with Qt's accessibility bridge on, and this test
// reads its tree from outside the process through libatspi and the AT-SPI
// registry, as Orca does. run_with_screen_reader.sh gives it a virtual X
// display and a session bus of its own.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macsim/tools/profiles.h"

namespace archvane::gui {
namespace {

// The generous limit of every wait: a watchdog, not a timing claim.
constexpr std::chrono::seconds kWatchdog(20);

/// One node of the tree as a screen reader has it.
struct Node {
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name;
    std::string description;
    bool sensitive = false;
    bool checked = false;
    bool showing = false;
};

std::string taken(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

Node read(AtspiAccessible* accessible) {
    Node node;
    node.role = atspi_accessible_get_role(accessible, nullptr);
    node.name = taken(atspi_accessible_get_name(accessible, nullptr));
    node.description = taken(atspi_accessible_get_description(accessible, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(accessible)) {
        node.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        g_object_unref(states);
    }
    return node;
}

/// Every node below `accessible`, depth first, itself first.
void walk(AtspiAccessible* accessible, std::vector<Node>& nodes, int depth = 0) {
    nodes.push_back(read(accessible));
    if (depth > 32) return;  // far deeper than the window's nesting
    const gint children = atspi_accessible_get_child_count(accessible, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr)) {
            walk(child, nodes, depth + 1);
            g_object_unref(child);
        }
    }
}

std::string describe(const std::vector<Node>& nodes) {
    std::string out;
    for (const Node& node : nodes) {
        gchar* role = atspi_role_get_name(node.role);
        out += taken(role) + " \"" + node.name + "\" (" + node.description + ")" +
               (node.sensitive ? " sensitive" : "") + (node.checked ? " checked" : "") +
               (node.showing ? " showing" : "") + "\n";
    }
    return out;
}

/// The tree of the desktop's application that process `pid` runs, once
/// `ready` holds for it; empty when it does not before the watchdog.
std::vector<Node> treeOf(qint64 pid, const std::function<bool(const std::vector<Node>&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<Node> nodes;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const gint count = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
        for (gint i = 0; i < count && nodes.empty(); ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid))
                walk(app, nodes);
            g_object_unref(app);
        }
        if (desktop) g_object_unref(desktop);
        if (!nodes.empty() && ready(nodes)) return nodes;
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(60) >= deadline)
            ADD_FAILURE() << "the tree of process " << pid << " as last seen:\n" << describe(nodes);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

const Node* find(const std::vector<Node>& nodes, AtspiRole role, const std::string& name) {
    for (const Node& node : nodes)
        if (node.role == role && node.name == name) return &node;
    return nullptr;
}

class ScreenReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(atspi_init(), 0) << "cannot reach the AT-SPI bus"; }
    static void TearDownTestSuite() { atspi_exit(); }

    /// Starts archvane-gui on a machine made from `profile`, unlocked with
    /// --unlock and the password on standard input when `unlock`, and
    /// returns its tree once its options are in it.
    std::vector<Node> openWindow(const std::string& profile, bool unlock) {
        macsim::CreateOptions options;
        options.folder = machine.path().toStdString() + "/" + profile;
        options.profile = profile;
        options.toolBinary = ARCHVANE_TEST_TOOL;
        options.adminName = "admin";
        options.adminPassword = "admin";
        if (base::Result<void> made = macsim::makeMachineFromProfile(options); !made) {
            ADD_FAILURE() << made.error().message;
            return {};
        }
        QStringList arguments = {"--machine", QString::fromStdString(options.folder.string()),
                                 "--pane", ARCHVANE_TEST_BUNDLE};
        if (unlock)
            arguments << "--unlock"
                      << "admin";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt's bridge to the desktop's accessibility bus, as it is on
        // whenever a screen reader runs.
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(ARCHVANE_TEST_GUI_PROGRAM, arguments);
        if (!window.waitForStarted()) {
            ADD_FAILURE() << "archvane-gui did not start";
            return {};
        }
        // Written out before the channel closes: nothing here runs Qt's
        // event loop, which would otherwise send it.
        if (unlock) {
            window.write("admin\n");
            window.waitForBytesWritten(static_cast<int>(kWatchdog.count() * 1000));
        }
        window.closeWriteChannel();
        return treeOf(window.processId(), [](const std::vector<Node>& nodes) {
            return find(nodes, ATSPI_ROLE_RADIO_BUTTON, "64-bit kernel (x86_64)") != nullptr;
        });
    }

    void TearDown() override {
        window.terminate();
        if (!window.waitForFinished(static_cast<int>(kWatchdog.count() * 1000))) window.kill();
    }

    QTemporaryDir machine;
    QProcess window;
};

TEST_F(ScreenReaderTest, TheLockedWindowHasItsNamesRolesAndStates) {
    const std::vector<Node> tree = openWindow("default", false);
    ASSERT_FALSE(tree.empty()) << "archvane-gui never showed its options on the AT-SPI bus";
    SCOPED_TRACE(describe(tree));
    const Node* frame = find(tree, ATSPI_ROLE_FRAME, "Archvane");
    ASSERT_NE(frame, nullptr) << "no frame named Archvane";
    struct Row {
        AtspiRole role;
        const char* name;
        bool sensitive;
        bool checked;
    };
    // Locked: the options say which one the Mac starts, and cannot be picked.
    for (const Row& row : {Row{ATSPI_ROLE_RADIO_BUTTON, "32-bit kernel (i386)", false, true},
                           Row{ATSPI_ROLE_RADIO_BUTTON, "64-bit kernel (x86_64)", false, false},
                           Row{ATSPI_ROLE_PUSH_BUTTON, "Restart…", true, false},
                           Row{ATSPI_ROLE_PUSH_BUTTON, "Unlock to make changes", true, false},
                           Row{ATSPI_ROLE_LABEL, "Now running: i386", true, false},
                           Row{ATSPI_ROLE_LABEL, "At the next start: i386", true, false}}) {
        SCOPED_TRACE(row.name);
        const Node* node = find(tree, row.role, row.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->sensitive, row.sensitive);
        EXPECT_EQ(node->checked, row.checked);
        EXPECT_TRUE(node->showing);
    }
    EXPECT_EQ(find(tree, ATSPI_ROLE_PUSH_BUTTON, "Unlock to make changes")->description, "Locked");
}

TEST_F(ScreenReaderTest, UnlockingTurnsTheOptionsSensitiveAndTheWarningSaysWhy) {
    struct Case {
        const char* profile;
        bool sixtyFourBitSensitive;
        const char* warning;  // null: none shows
    };
    for (const Case& c :
         {Case{"default", true, nullptr},
          Case{"macbook", false,
               "Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit "
               "kernel."}}) {
        SCOPED_TRACE(c.profile);
        const std::vector<Node> tree = openWindow(c.profile, true);
        ASSERT_FALSE(tree.empty()) << "archvane-gui never showed its options on the AT-SPI bus";
        SCOPED_TRACE(describe(tree));
        const Node* i386 = find(tree, ATSPI_ROLE_RADIO_BUTTON, "32-bit kernel (i386)");
        const Node* x86_64 = find(tree, ATSPI_ROLE_RADIO_BUTTON, "64-bit kernel (x86_64)");
        ASSERT_NE(i386, nullptr);
        ASSERT_NE(x86_64, nullptr);
        EXPECT_TRUE(i386->sensitive);
        EXPECT_TRUE(i386->checked);
        EXPECT_EQ(x86_64->sensitive, c.sixtyFourBitSensitive);
        const Node* lock = find(tree, ATSPI_ROLE_PUSH_BUTTON, "Lock to prevent further changes");
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->description, "Unlocked");
        if (c.warning) {
            const Node* warning = find(tree, ATSPI_ROLE_LABEL, c.warning);
            ASSERT_NE(warning, nullptr) << "no warning label";
            EXPECT_TRUE(warning->showing);
            EXPECT_EQ(x86_64->description, c.warning);  // why it cannot be picked
        }
        TearDown();
    }
}

}  // namespace
}  // namespace archvane::gui
