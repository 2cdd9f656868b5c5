// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/run_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace archvane::host {
namespace {

using platform::Argument;
using platform::kDefaultRunLoopMode;
using platform::Number;

/// Records each call; "again:" places another call from inside its own.
struct Recorder : platform::Responder {
    // Has to be set before "again:" or "forever:" runs, since both dereference it unchecked;
    // "note:" does without it.
    HostRunLoop* loop = nullptr;
    std::vector<std::string> calls;
    bool performAction(const std::string& selector, const Argument& argument) override {
        // -1 marks an argument that holds no number, such as the {} placed with "forever:";
        // std::get alone would throw on it.
        int value =
            std::holds_alternative<Number>(argument) ? std::get<Number>(argument).intValue() : -1;
        if (selector == "note:") {
            calls.push_back("note " + std::to_string(value));
        } else if (selector == "again:") {
            // The begin and end entries bracket the whole call, so anything run inside it would
            // show up between them.
            calls.push_back("begin " + std::to_string(value));
            // Placed before the nested settle below, so that this settle has a due call it could
            // wrongly run. Call 1 places 2, 2 places 3, and 3 places nothing, which ends the
            // chain.
            if (value < 3)
                loop->performSelector("again:", *this, Number{value + 1}, 0, {kDefaultRunLoopMode});
            // A settle asked for from inside a deferred call runs nothing.
            SettleResult nested = loop->runUntilIdle();
            calls.push_back("nested ran " + std::to_string(nested.ran));
            calls.push_back("end " + std::to_string(value));
        } else if (selector == "forever:") {
            loop->performSelector("forever:", *this, {}, 0, {kDefaultRunLoopMode});
        } else {
            // False means the selector is not known here; the loop turns that into an exception
            // whose text names the selector.
            return false;
        }
        return true;
    }
};

TEST(HostRunLoopTest, RunsDueCallsByOrderThenPlacementAndOnlyInTheirMode) {
    HostRunLoop loop;
    Recorder target;
    loop.performSelector("note:", target, Number{1}, 5, {kDefaultRunLoopMode});
    loop.performSelector("note:", target, Number{2}, 0, {"OtherMode"});
    loop.performSelector("note:", target, Number{3}, 0, {kDefaultRunLoopMode, "OtherMode"});
    loop.performSelector("note:", target, Number{4}, 5, {kDefaultRunLoopMode});
    loop.performSelector("note:", target, Number{5}, 0, {});  // no mode: never due
    EXPECT_TRUE(target.calls.empty());                        // nothing runs when placed

    // Call 3 has order 0 and goes first; 1 and 4 share order 5 and keep the order they were placed
    // in. Call 2 waits for "OtherMode" and call 5 has no mode to run in, so three run.
    SettleResult settled = loop.runUntilIdle();
    EXPECT_TRUE(settled.idle);
    EXPECT_EQ(settled.ran, 3u);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"note 3", "note 1", "note 4"}));
    EXPECT_EQ(loop.pendingCount(kDefaultRunLoopMode), 0u);
    // Only call 2 is left here: call 3 was placed in both modes, but running it in one took it out
    // of the other as well.
    EXPECT_EQ(loop.pendingCount("OtherMode"), 1u);

    target.calls.clear();
    EXPECT_EQ(loop.runUntilIdle().ran, 0u);  // each call runs once
    EXPECT_EQ(loop.runUntilIdle(100, "OtherMode").ran, 1u);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"note 2"}));
    // Without a mode the count takes in call 5, which no mode reaches.
    EXPECT_EQ(loop.pendingCount(), 1u);
}

TEST(HostRunLoopTest, ACallPlacedByADeferredCallRunsAfterItNeverInsideIt) {
    HostRunLoop loop;
    Recorder target;
    target.loop = &loop;
    loop.performSelector("again:", target, Number{1}, 0, {kDefaultRunLoopMode});
    SettleResult settled = loop.runUntilIdle();
    EXPECT_TRUE(settled.idle);
    EXPECT_EQ(settled.ran, 3u);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"begin 1", "nested ran 0", "end 1", "begin 2",
                                                      "nested ran 0", "end 2", "begin 3",
                                                      "nested ran 0", "end 3"}));
}

TEST(HostRunLoopTest, ACallThatKeepsPlacingItselfStopsAtTheLimit) {
    HostRunLoop loop;
    Recorder target;
    target.loop = &loop;
    loop.performSelector("forever:", target, {}, 0, {kDefaultRunLoopMode});
    SettleResult settled = loop.runUntilIdle(50);
    EXPECT_FALSE(settled.idle);
    EXPECT_EQ(settled.ran, 50u);
    // The fiftieth call placed one more before the limit stopped the loop, and that one is still
    // due.
    EXPECT_EQ(settled.leftDue, 1u);
}

TEST(HostRunLoopTest, RunsEachCallThroughTheRunnerAndReportsAnUnknownSelector) {
    std::vector<std::string> caught;
    // The runner receives each call as a function and must invoke it itself. Because it catches
    // inside, a failure never reaches the loop and the calls behind it go on.
    HostRunLoop loop([&caught](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& failure) {
            caught.push_back(failure.what());
        }
    });
    Recorder target;
    loop.performSelector("nothing:", target, {}, 0, {kDefaultRunLoopMode});
    loop.performSelector("note:", target, Number{7}, 0, {kDefaultRunLoopMode});
    // A call that failed counts as run, so both are in the number.
    EXPECT_EQ(loop.runUntilIdle().ran, 2u);
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_NE(caught[0].find("nothing:"), std::string::npos);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"note 7"}));  // the next call still ran

    // Without a runner the failure reaches the caller, and the loop can run again.
    HostRunLoop bare;
    bare.performSelector("nothing:", target, {}, 0, {kDefaultRunLoopMode});
    EXPECT_THROW((void)bare.runUntilIdle(), std::runtime_error);
    // Two things are checked by the count of 1: the loop no longer takes itself to be running,
    // which would make this settle a nested one that runs nothing, and the failed call has left
    // the queue, or it would throw again.
    bare.performSelector("note:", target, Number{8}, 0, {kDefaultRunLoopMode});
    EXPECT_EQ(bare.runUntilIdle().ran, 1u);
}

TEST(HostRunLoopTest, CancelAllDropsOnlyThatTargetsCalls) {
    HostRunLoop loop;
    Recorder first, second;
    loop.performSelector("note:", first, Number{1}, 0, {kDefaultRunLoopMode});
    loop.performSelector("note:", second, Number{2}, 0, {kDefaultRunLoopMode});
    // Both calls share selector, order and mode, so the target alone can tell them apart.
    loop.cancelAll(first);
    EXPECT_EQ(loop.runUntilIdle().ran, 1u);
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls, (std::vector<std::string>{"note 2"}));
}

}  // namespace
}  // namespace archvane::host
