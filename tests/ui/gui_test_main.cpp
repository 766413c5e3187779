// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the window tests inside one QApplication with the program's look.
#include <gtest/gtest.h>

#include <QApplication>

#include "look.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();  // test discovery needs no display
    }
    QApplication app(argc, argv);
    orvalt::ConfigureApplication(app);
    return RUN_ALL_TESTS();
}
