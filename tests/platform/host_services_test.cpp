// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_services.h"

#include <gtest/gtest.h>

namespace archvane::platform {
namespace {

// Keeps each line as its own entry, so tests can check how many were written as well as their
// text.
struct MemoryLog : SystemLog {
    std::vector<std::string> lines;
    void writeLine(const std::string& line) override { lines.push_back(line); }
};

TEST(NSLogTest, ReplacesPlaceholdersInOrder) {
    // A format, its arguments and the expected line. Substituted text is not scanned again, a
    // placeholder without an argument becomes (null), and a lone percent sign at the end stays as
    // it is.
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {"Couldn't read nvram property list (64-bit): %@",
         {"bad data"},
         "Couldn't read nvram property list (64-bit): bad data"},
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"100%% %@", {"%@"}, "100% %@"},  // an argument is not read as a format
        {"%@", {}, "(null)"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) {
        MemoryLog log;
        NSLog(log, c.format, c.arguments);
        // Stops the test before the index below could read from an empty list.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line) << c.format;
    }
}

TEST(AssertionHandlerTest, LogsThenRaisesNamingMethodObjectFileAndLine) {
    MemoryLog log;
    AssertionHandler handler(log);
    // The handler has to leave by throwing; reaching FAIL means that it returned. An exception of
    // another type passes this catch and fails the test in the framework.
    try {
        handler.handleFailureInMethod("outputOfTaskWithLaunchPath:arguments:", "<ArchvanePref>",
                                      "ArchvanePref.cpp", 42,
                                      "Looks like we're out of pipes. Oh no!");
        FAIL() << "the handler returned";
    } catch (const InternalInconsistencyException& failure) {
        EXPECT_EQ(failure.method(), "outputOfTaskWithLaunchPath:arguments:");
        EXPECT_EQ(failure.object(), "<ArchvanePref>");
        EXPECT_EQ(failure.file(), "ArchvanePref.cpp");
        EXPECT_EQ(failure.line(), 42);
        EXPECT_EQ(failure.description(), "Looks like we're out of pipes. Oh no!");
        ASSERT_EQ(log.lines.size(), 1u);
        // Log and exception carry the same text, so either one is enough to find the place,
        // written as file:line.
        EXPECT_EQ(log.lines[0], failure.what());
        EXPECT_NE(log.lines[0].find("ArchvanePref.cpp:42"), std::string::npos);
    }
}

}  // namespace
}  // namespace archvane::platform
