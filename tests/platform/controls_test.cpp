// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/controls.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace archvane::platform {
namespace {

// Records the actions it receives.
struct RecordingResponder : Responder {
    // Selectors in order of arrival. The argument is dropped, so a test that cares about the
    // sender needs a responder of its own.
    std::vector<std::string> actions;
    bool performAction(const std::string& selector, const Argument&) override {
        actions.push_back(selector);
        return true;
    }
};

// Moves the selection to row 1, back to row 0, then to two positions outside the grid. Target and
// action are both set, so an action sent along the way would be recorded; the empty list at the
// end is what shows that selection by code is silent.
TEST(MatrixTest, SelectionByCodeSendsNoActionAndKeepsOneRowOn) {
    Matrix matrix;
    RecordingResponder target;
    matrix.setTarget(&target);
    matrix.setAction("switchCPUArchitecture:");

    matrix.selectCellAtRow(1, 0);
    EXPECT_EQ(matrix.selectedRow(), 1);
    EXPECT_EQ(matrix.cellAtRow(1, 0)->state(), kOnState);
    EXPECT_EQ(matrix.cellAtRow(0, 0)->state(), kOffState);
    // Turning one row on has to turn the other off, as with radio buttons.
    matrix.selectCellAtRow(0, 0);
    EXPECT_EQ(matrix.cellAtRow(1, 0)->state(), kOffState);
    matrix.selectCellAtRow(2, 0);  // out of range: nothing changes
    matrix.selectCellAtRow(0, 1);
    EXPECT_EQ(matrix.selectedRow(), 0);
    EXPECT_TRUE(target.actions.empty());
    // A position outside the grid yields null, so a caller has to test the pointer before using it
    // for an index it has not checked.
    EXPECT_EQ(matrix.cellAtRow(0, 1), nullptr);
}

TEST(MatrixTest, UserPickOfEnabledCellSelectsThenSendsAction) {
    Matrix matrix;
    RecordingResponder target;
    matrix.setTarget(&target);
    matrix.setAction("switchCPUArchitecture:");
    // Not a row number, so it would still stand here if the action never arrived.
    int selectedWhenSent = -1;
    // Reads the selection while the action is being delivered. Looking at the matrix after
    // userPick returns could not tell whether the selection changed before or after the send.
    struct : Responder {
        Matrix* matrix = nullptr;
        int* seen = nullptr;
        bool performAction(const std::string&, const Argument& argument) override {
            // The argument is a variant that must hold the sender as a Control pointer; std::get
            // throws if it holds another alternative.
            EXPECT_EQ(std::get<Control*>(argument), matrix);
            *seen = matrix->selectedRow();
            return true;
        }
    } observer;
    observer.matrix = &matrix;
    observer.seen = &selectedWhenSent;
    // Replaces the recording target, so the pick below reports to the observer.
    matrix.setTarget(&observer);

    EXPECT_TRUE(matrix.userPick(1));
    EXPECT_EQ(selectedWhenSent, 1);
}

TEST(MatrixTest, DisabledCellCannotBePickedUntilGroupEnablesIt) {
    Matrix matrix;
    RecordingResponder target;
    matrix.setTarget(&target);
    matrix.setAction("switchCPUArchitecture:");
    matrix.selectCellAtRow(0, 0);

    // Disabling the group reaches down to the cells, which is why both of them report it.
    matrix.setEnabled(false);
    EXPECT_FALSE(matrix.cellAtRow(0, 0)->isEnabled());
    EXPECT_FALSE(matrix.cellAtRow(1, 0)->isEnabled());
    EXPECT_FALSE(matrix.userPick(1));

    matrix.setEnabled(true);
    // One cell is off while its group is on: the pick is refused and the selection stays on row 0.
    matrix.cellAtRow(1, 0)->setEnabled(false);
    EXPECT_FALSE(matrix.userPick(1));
    EXPECT_EQ(matrix.selectedRow(), 0);
    EXPECT_TRUE(target.actions.empty());

    matrix.setEnabled(true);  // the group's setEnabled enables every cell again
    EXPECT_TRUE(matrix.userPick(1));
    // One entry in all, so the two refused picks sent nothing.
    EXPECT_EQ(target.actions, std::vector<std::string>{"switchCPUArchitecture:"});
}

TEST(ControlTest, ObserversSeeEveryChangeAndCanBeRemoved) {
    TextField label;
    int calls = 0;
    // The lambda counts through a reference to the local, and the token is the handle needed to
    // take it off again.
    auto token = label.addObserver([&] { ++calls; });
    label.setStringValue("x");
    label.setHidden(true);
    // Clearing with nullopt reads back as an empty string and counts as the third change, after
    // the text and the hidden flag.
    label.setStringValue(std::nullopt);
    EXPECT_EQ(label.stringValue(), "");
    EXPECT_EQ(calls, 3);
    label.removeObserver(token);
    label.setHidden(false);
    EXPECT_EQ(calls, 3);
}

TEST(ButtonTest, PressSendsActionOnlyWhenEnabled) {
    Button button;
    RecordingResponder target;
    button.setTarget(&target);
    button.setAction("reboot:");
    EXPECT_TRUE(button.userPress());
    button.setEnabled(false);
    EXPECT_FALSE(button.userPress());
    EXPECT_EQ(target.actions.size(), 1u);
}

// An authority that accepts one name and password and can be told that a
// grant lapsed.
struct ScriptedAuthority : Authority {
    // Id of the next grant; it moves on only after a success.
    std::uint64_t next = 1;
    // Ids of the grants still in force. Tests empty it directly to play a lapse.
    std::vector<std::uint64_t> live;
    std::vector<std::string> passwordsSeenAfterReturn;
    // Checks the pair first and wipes the password second, because the wipe destroys what the
    // check reads. The caller's string keeps its length but holds only NUL characters, whatever
    // the outcome.
    AuthorizationResult authorize(const AuthorizationRights&, const std::string& user,
                                  std::string& password) override {
        bool ok = user == "admin" && password == "secret";
        password.assign(password.size(), '\0');
        if (!ok) return {AuthorizationOutcome::Denied, {}, "Sorry, incorrect name or password."};
        // Stored before the increment in the return below, so the recorded and returned ids agree:
        // the first grant is 1 in both places, and next becomes 2.
        live.push_back(next);
        return {AuthorizationOutcome::Succeeded, AuthorizationRef{next++}, {}};
    }
    // Looks the id up on each call, so a grant removed from the list stops counting at once.
    bool isAuthorized(AuthorizationRef ref, const std::string& right) override {
        return right == kAuthorizationRightAdmin &&
               std::find(live.begin(), live.end(), ref.id) != live.end();
    }
    void free(AuthorizationRef ref) override { std::erase(live, ref.id); }
    std::vector<std::string> administrators() override { return {"admin"}; }
};

struct RecordingDelegate : AuthorizationViewDelegate {
    // Both callbacks share one list, so their relative order can be checked too.
    std::vector<std::string> calls;
    void authorizationViewDidAuthorize(AuthorizationView&) override {
        calls.push_back("authorize");
    }
    void authorizationViewDidDeauthorize(AuthorizationView&) override {
        calls.push_back("deauthorize");
    }
};

TEST(AuthorizationViewTest, UnlockLockAndLapseTellTheDelegate) {
    ScriptedAuthority authority;
    AuthorizationView view(authority);
    RecordingDelegate delegate;
    view.setDelegate(&delegate);

    std::string password = "secret";
    // Without rights the attempt ends as Failed, distinct from the Denied that a wrong password
    // brings further down.
    EXPECT_EQ(view.userUnlock("admin", password).outcome, AuthorizationOutcome::Failed)
        << "no rights yet";
    view.setAuthorizationRights({{kAuthorizationRightAdmin, {}, 0}});

    password = "wrong";
    EXPECT_EQ(view.userUnlock("admin", password).outcome, AuthorizationOutcome::Denied);
    EXPECT_FALSE(view.isAuthorized());
    // npos means that no character other than NUL is left.
    EXPECT_EQ(password.find_first_not_of('\0'), std::string::npos);

    // The previous attempt wiped the string, so it has to be filled again before each try.
    password = "secret";
    auto result = view.userUnlock("admin", password);
    ASSERT_EQ(result.outcome, AuthorizationOutcome::Succeeded);
    EXPECT_EQ(view.authorization()->authorizationRef(), result.ref);
    view.updateStatus();  // still holds
    EXPECT_TRUE(view.isAuthorized());

    view.userLock();
    EXPECT_FALSE(view.isAuthorized());
    EXPECT_TRUE(authority.live.empty()) << "locking frees the grant";

    password = "secret";
    view.userUnlock("admin", password);
    // Changes the authority behind the view's back; the updateStatus call that follows is what
    // makes the view notice.
    authority.live.clear();  // the grant lapses
    view.updateStatus();
    EXPECT_FALSE(view.isAuthorized());
    // Two pairs only: the failed attempts and the status check on a valid grant told the delegate
    // nothing.
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"authorize", "deauthorize", "authorize", "deauthorize"}));
}

TEST(AuthorizationViewTest, DisabledViewCannotBeUnlocked) {
    ScriptedAuthority authority;
    AuthorizationView view(authority);
    view.setAuthorizationRights({{kAuthorizationRightAdmin, {}, 0}});
    view.setEnabled(false);
    // Correct credentials and rights are in place, which leaves the disabled state as the reason
    // for the refusal. Here the password comes back empty, and no grant was made.
    std::string password = "secret";
    EXPECT_EQ(view.userUnlock("admin", password).outcome, AuthorizationOutcome::Failed);
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(authority.live.empty());
}

}  // namespace
}  // namespace archvane::platform
