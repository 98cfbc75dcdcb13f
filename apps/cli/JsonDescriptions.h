// The machine-readable descriptions of `corvane probe --json` and `corvane
// titles --json`: the facts of the texts as JSON, laid down by
// docs/corvane.schema.json. Numbers are JSON numbers, times are seconds,
// unknown values are null, ids are written as the texts write them.
#pragma once

#include <corvane/DVDListing.h>
#include <corvane/FFDecode.h>

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::cli {

// One described medium.
nlohmann::ordered_json MediaJson(const TMediaInfo& Info);
// A medium that could not be opened: its name and why.
nlohmann::ordered_json MediaErrorJson(const std::string& FileName, const std::string& Error);
// A listed DVD source: every title, the readable ones with their streams and chapters.
nlohmann::ordered_json TitlesJson(const TDVDListing& Listing);
// The document as it is printed: indented, invalid UTF-8 in tags replaced.
std::string JsonText(const nlohmann::ordered_json& Document);

}  // namespace corvane::cli
