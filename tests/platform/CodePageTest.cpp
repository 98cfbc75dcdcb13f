/*
 * Checks the conversion between UTF-8 and the system's encoding, which depends on the process
 * locale. Each test first switches the locale through a scope object, whose destructor puts the
 * old one back.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/CodePage.h"

using namespace corvane;

// Switches the process locale for one test and restores it.
class LocaleScope {
  public:
    // The name is copied into a string before the next setlocale call, which may overwrite the
    // returned buffer.
    explicit LocaleScope(const char* Name) : FOld(std::setlocale(LC_ALL, nullptr)) {
        FOk = std::setlocale(LC_ALL, Name);
    }
    ~LocaleScope() { std::setlocale(LC_ALL, FOld.c_str()); }
    bool Ok() const { return FOk; }

  private:
    std::string FOld;
    bool FOk;
};

TEST(CodePage, UTF8LocaleKeepsText) {
    LocaleScope Locale("C.UTF-8");
    ASSERT_TRUE(Locale.Ok());
    bool Lossless = false;
    EXPECT_EQ(UTF8ToSystem("gr\xC3\xBC\xC3\x9F \xE6\x97\xA5", &Lossless), "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5");
    EXPECT_TRUE(Lossless);
}

TEST(CodePage, NarrowLocaleReplacesWhatItCannotHold) {
    LocaleScope Locale("C");  // plain ASCII
    // Starts at the opposite of the expected value, so the call has to write it. Replacement goes
    // by character, not byte: two bytes and three bytes each become one question mark.
    bool Lossless = true;
    EXPECT_EQ(UTF8ToSystem("a\xC3\xBC"
                           "b\xE6\x97\xA5"
                           "c",
                           &Lossless),
              "a?b?c");
    EXPECT_FALSE(Lossless);
    EXPECT_EQ(UTF8ToSystem("plain", &Lossless), "plain");
    EXPECT_TRUE(Lossless);
    EXPECT_EQ(SystemToUTF8("plain"), "plain");
}
