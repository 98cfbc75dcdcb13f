// Test programs with widgets: a QApplication lives for the whole run. Listing
// the cases (done at build time, without a display) needs none.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    bool Listing = false;
    for (int I = 1; I < argc; ++I) Listing |= std::strcmp(argv[I], "--gtest_list_tests") == 0;
    std::unique_ptr<QApplication> App;
    if (!Listing) App = std::make_unique<QApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
