// The root of the kit's object model: every event sender is a TObject, and
// every non-visual component is a TComponent with an optional owner and a name.
#pragma once

#include <string>

namespace corvane {

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

  private:
    TComponent* FOwner;
    std::string FName;
};

}  // namespace corvane
