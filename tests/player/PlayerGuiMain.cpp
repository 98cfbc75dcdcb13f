// The player's window tests: each test program draws on an X display of its
// own, so that no other window lies over what it reads back.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

#include "PrivateServers.h"

int main(int argc, char** argv) {
    bool Listing = false;
    for (int I = 1; I < argc; ++I) Listing |= std::strcmp(argv[I], "--gtest_list_tests") == 0;
    std::unique_ptr<corvane::test::TPrivateDisplay> Display;
    std::unique_ptr<QApplication> App;
    if (!Listing) {
        Display = std::make_unique<corvane::test::TPrivateDisplay>();
        if (!Display->Running()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        App = std::make_unique<QApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
