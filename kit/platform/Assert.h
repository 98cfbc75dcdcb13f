// Programming errors: an assertion whose message names the unit it belongs to.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

class EAssertionFailed : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Throws EAssertionFailed with "Message (Unit)" when Condition is false.
inline void Assert(bool Condition, std::string_view Message, const char* Unit) {
    if (!Condition) throw EAssertionFailed(std::string(Message) + " (" + Unit + ")");
}

}  // namespace corvane
