/*
 * Checks Format's output for its conversions, widths and precisions, and that a format string that
 * does not fit its arguments throws EConvertError.
 */
#include <corvane/Format.h>
#include <gtest/gtest.h>

#include <cstdint>

using corvane::Format;

TEST(Format, FollowsTheKitsConventions) {
    struct Case {
        std::string Got, Want;
    };
    // The strings are formatted while this array is built, so an unexpected exception ends the
    // test before the first comparison. 1.005 gives 1.00 because the nearest double lies just
    // below it.
    const Case Cases[] = {
        {Format("%x", 255), "FF"},
        {Format("[%.8x]", 0xF3C), "[00000F3C]"},
        {Format("%x", -1), "FFFFFFFF"},  // a negative int prints in its own width
        {Format("%x", int64_t{-1}), "FFFFFFFFFFFFFFFF"},
        {Format("%.2d:%.2d:%.2d.%.3d", 1, 2, 3, 45), "01:02:03.045"},
        {Format("%.3d", -5), "-005"},
        {Format("%d Byte", int64_t{1024}), "1024 Byte"},
        {Format("%u", 4000000000u), "4000000000"},
        {Format("%f", 1.0), "1.00"},  // two decimals without a precision
        {Format("%.4f", 3.14159), "3.1416"},
        {Format("%.2f GB", 1.005), "1.00 GB"},
        {Format("%n", 1234567.891), "1,234,567.89"},
        {Format("%-16s|", "title"), "title           |"},
        {Format("%6s|%-4d|", "ab", 7), "    ab|7   |"},
        {Format("%.3s", "abcdef"), "abc"},
        {Format("100%% of %s", "it"), "100% of it"},
        {Format("%*d", 4, 7), "   7"},
        {Format("%p", reinterpret_cast<const void*>(uintptr_t{0xAB})), "00000000000000AB"},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want);
}

TEST(Format, RejectsMismatchedOrMissingArguments) {
    // Arguments are not converted to suit the format: even an int for %f is refused. A missing
    // argument, an unknown conversion letter and a lone percent sign at the end throw the same
    // exception.
    EXPECT_THROW(Format("%d", "text"), corvane::EConvertError);
    EXPECT_THROW(Format("%s", 5), corvane::EConvertError);
    EXPECT_THROW(Format("%f", 5), corvane::EConvertError);
    EXPECT_THROW(Format("%d %d", 5), corvane::EConvertError);
    EXPECT_THROW(Format("%q", 5), corvane::EConvertError);
    EXPECT_THROW(Format("trailing %"), corvane::EConvertError);
}
