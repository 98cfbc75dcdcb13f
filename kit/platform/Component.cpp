#include <corvane/Component.h>

namespace corvane {

TObject::~TObject() = default;

}  // namespace corvane
