// SPDX-License-Identifier: GPL-3.0-or-later
// The window's tests need a QApplication; listing them (test discovery)
// does not, so it works without any display.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
