// A logger placed for a test that keeps every record it receives.
#pragma once

#include <corvane/FFLog.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

struct TLogRecord {
    TObject* Sender;
    TLogLevel Level;
    std::string Text;
};

class TLogCapture {
  public:
    // The handler keeps this object's address, which stays valid because the unique_ptr member and
    // the declared destructor rule out copying and moving.
    explicit TLogCapture(TLogLevel Level = llInfo) : FLogger(std::make_unique<TFFLogger>()) {
        FLogger->SetTriggerEventInMainThread(false);
        FLogger->SetLogLevel(Level);
        FLogger->SetOnLog([this](TObject* Sender, TThreadID, TLogLevel L, const std::string& Text) {
            Records.push_back({Sender, L, Text});
        });
    }
    // Sets llInfo whatever level the constructor was given; the logger still exists here, as
    // members go after this body.
    ~TLogCapture() { FLogger->SetLogLevel(llInfo); }

    // Whether a record at Level has exactly Text.
    bool Has(TLogLevel Level, const std::string& Text) const {
        for (const TLogRecord& R : Records)
            if (R.Level == Level && R.Text == Text) return true;
        return false;
    }
    // Matches the whole text at any level; to find part of a text, search Records.
    bool HasText(const std::string& Text) const {
        for (const TLogRecord& R : Records)
            if (R.Text == Text) return true;
        return false;
    }
    TFFLogger* Logger() const { return FLogger.get(); }

    std::vector<TLogRecord> Records;

  private:
    // Declared after Records and so destroyed first: the list its handler fills outlives it.
    std::unique_ptr<TFFLogger> FLogger;
};

}  // namespace corvane::testing
