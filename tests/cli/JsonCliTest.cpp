// corvane probe --json and corvane titles --json: the documents follow the
// schema in docs/, and say what the texts say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"
#include "dvd/DamagedDisc.h"

using namespace corvane::test;
using nlohmann::json;

namespace {

const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";
const std::string Schema = std::string(CORVANE_SOURCE_DIR) + "/docs/corvane.schema.json";

// What the schema validator says of a document: "valid", or its errors.
std::string Validate(const std::string& Document) {
    TTempDir Dir;
    WriteWholeFile(Dir / "document.json", Document);
    // The trailing 2>&1 sends the validator's error output into the same pipe, so an interpreter
    // or script that fails to start also shows up in the returned text.
    const std::string Command = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tests/cli/validate-json.py " + Schema + " " + (Dir / "document.json") +
                                " 2>&1";
    std::FILE* Pipe = ::popen(Command.c_str(), "r");
    if (!Pipe) return "cannot run " + Command;
    std::string Said;
    char Buffer[4096];
    // fread gives 0 at the end of the output, which ends the loop. Append takes the count because
    // Buffer is not null-terminated.
    size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Said.append(Buffer, Got);
    ::pclose(Pipe);
    while (!Said.empty() && Said.back() == '\n') Said.pop_back();
    // With its trailing newlines gone, the answer can be compared with "valid" as a whole string.
    // Errors on several lines keep their inner line breaks.
    return Said;
}

// Splits at newlines and leaves them out. Only text ended by a newline counts as a line:
// "a\n\nb\n" gives "a", "" and "b", while "a\nb" gives just "a".
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Result;
    size_t Start = 0;
    for (size_t End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1)
        Result.push_back(Text.substr(Start, End - Start));
    return Result;
}

// The line of the text that begins with Prefix; empty when none.
std::string LineOf(const std::vector<std::string>& Text, const std::string& Prefix) {
    // Searching backwards from position 0 can match nowhere but at the start, so this is a
    // starts-with test. The first matching line wins.
    for (const std::string& Line : Text)
        if (Line.rfind(Prefix, 0) == 0) return Line;
    return {};
}

// Turns null into NaN, which is within no tolerance, so EXPECT_NEAR reports a failure where
// get<double>() would throw.
double Number(const json& Value) {
    return Value.is_number() ? Value.get<double>() : std::nan("");
}

// What the text says of a medium, held against its JSON description.
void ExpectSameFacts(const json& Medium, const std::string& Text) {
    // Medium is const, so operator[] adds no missing key: each key read below has to be in the
    // document, holding null where a value is unknown.
    const std::vector<std::string> L = Lines(Text);
    SCOPED_TRACE(Text);
    EXPECT_EQ(LineOf(L, "File Name: "), "File Name: " + Medium["file_name"].get<std::string>());
    EXPECT_EQ(LineOf(L, "Format Name: "), "Format Name: " + Medium["format_name"].get<std::string>());

    // "Duration: 00:00:06.005, start: 0.540000, bitrate: 953 kb/s"
    const std::string Summary = LineOf(L, "Duration: ");
    // All four fields must be read for the duration to count as known; "N/A" reads none, and then
    // the JSON must hold null. For 00:00:06.005 the sum is 6 + 5 / 1000.0 = 6.005. The fraction is
    // taken as milliseconds, so it needs three digits.
    int H, M, S, Ms;
    if (std::sscanf(Summary.c_str(), "Duration: %d:%d:%d.%d", &H, &M, &S, &Ms) == 4)
        EXPECT_NEAR(H * 3600 + M * 60 + S + Ms / 1000.0, Number(Medium["duration"]), 0.006);
    else
        EXPECT_TRUE(Medium["duration"].is_null());
    // ", start: " is 9 characters long, and stod stops at the comma after the number.
    if (const size_t Start = Summary.find(", start: "); Start != std::string::npos)
        EXPECT_NEAR(std::stod(Summary.substr(Start + 9)), Number(Medium["start_time"]), 1e-6);
    else
        EXPECT_TRUE(Medium["start_time"].is_null());
    // "N/A" is searched for from the bit rate onwards, so that one in an earlier field does not
    // count. Without a rate in the text, the JSON value is not checked.
    if (const size_t Rate = Summary.find(", bitrate: ");
        Rate != std::string::npos && Summary.find("N/A", Rate) == std::string::npos) {
        // The text has kilobits and the JSON bits per second. Integer division drops the rest, so
        // 953 kb/s agrees with 953000 to 953999.
        EXPECT_EQ(std::stoll(Summary.substr(Rate + 11)), Medium["bit_rate"].get<int64_t>() / 1000);
    }

    const json& Chapters = Medium["chapters"];
    for (size_t I = 0; I < Chapters.size(); ++I) {
        double Start = 0, End = 0;
        // The text counts chapters from 0 by position, whatever id or title they carry. The ": "
        // in the prefix keeps #1 from matching #10.
        const std::string Line = LineOf(L, "Chapter #" + std::to_string(I) + ": ");
        // %*d skips the chapter number without counting it, so 2 means that both times were read.
        // A missing line is empty and fails here.
        ASSERT_EQ(std::sscanf(Line.c_str(), "Chapter #%*d: start %lf, end %lf", &Start, &End), 2) << I;
        EXPECT_NEAR(Start, Number(Chapters[I]["start"]), 1e-6);
        EXPECT_NEAR(End, Number(Chapters[I]["end"]), 1e-6);
    }
    // The text must not go on past the JSON: with two chapters there, "Chapter #2: " must not be
    // found.
    EXPECT_EQ(LineOf(L, "Chapter #" + std::to_string(Chapters.size()) + ": "), "");

    // The space after the id keeps program 1 from matching program 10.
    for (const json& Program : Medium["programs"])
        EXPECT_NE(LineOf(L, "Program " + std::to_string(Program["id"].get<int>()) + " "), "");

    for (const json& Stream : Medium["streams"]) {
        const std::string Index = std::to_string(Stream["index"].get<int>());
        // What follows the index depends on the stream: "[" with an id, "(" with just a language,
        // "," with neither. Including that character also keeps stream 1 from matching stream 10.
        std::string Line = LineOf(L, "  Stream #" + Index + "[");
        if (Line.empty()) Line = LineOf(L, "  Stream #" + Index + "(");
        if (Line.empty()) Line = LineOf(L, "  Stream #" + Index + ",");
        SCOPED_TRACE(Line);
        ASSERT_NE(Line, "") << Index;
        // "  Stream #1[0x80](eng), 1/90000: ..."
        const size_t After = 10 + Index.size();
        // "  Stream #" is 10 characters long, so After is the position just behind the index. For
        // "  Stream #1[0x80](eng)" it is 11, the "]" is at 16, and the 4 characters from 12 on are
        // "0x80".
        const bool ShowsID = Line.size() > After && Line[After] == '[';
        // Checked both ways: an id shown in the text must be in the JSON, and a null id must not
        // be shown. Language and default flag below are checked only from the JSON to the text.
        EXPECT_EQ(ShowsID, !Stream["id"].is_null());
        if (ShowsID) {
            EXPECT_EQ(Line.substr(After + 1, Line.find(']', After) - After - 1), Stream["id"]);
        }
        if (!Stream["language"].is_null()) {
            EXPECT_NE(Line.find("(" + Stream["language"].get<std::string>() + ")"), std::string::npos);
        }
        EXPECT_NE(Line.find(", " + Stream["time_base"].get<std::string>() + ": "), std::string::npos);
        EXPECT_NE(Line.find(": " + Stream["description"].get<std::string>()), std::string::npos);
        if (Stream["disposition"]["default"].get<bool>()) {
            EXPECT_NE(Line.find(" (default)"), std::string::npos);
        }
        // The type is tested first, so that width is not looked up on other kinds of stream; the
        // last test expects the schema to refuse a width on sound.
        if (Stream["type"] == "video" && !Stream["width"].is_null()) {
            EXPECT_NE(Line.find(std::to_string(Stream["width"].get<int>()) + "x" +
                                std::to_string(Stream["height"].get<int>())),
                      std::string::npos);
        }
        if (Stream["type"] == "audio" && !Stream["sample_rate"].is_null()) {
            EXPECT_NE(Line.find(std::to_string(Stream["sample_rate"].get<int>()) + " Hz"), std::string::npos);
        }
    }
}

}  // namespace

// Files of many kinds, a DVD title, and a file that cannot be opened: one
// document that follows the schema, each medium saying what its text says.
TEST(CliJson, ProbeDocumentsFollowTheSchemaAndTheText) {
    const std::string Title =
        "opendvd:" + Image + "|Title=1,FromChapter=2,ToChapter=3,AudioID=128,SubtitleID=32";
    // Title has to stay last, because the DVD checks below take the medium at Files.size() - 1.
    const std::vector<std::string> Files = {Fixture("clip.mp4"),     Fixture("clip.mkv"),
                                            Fixture("clip.mpg"),     Fixture("programs.ts"),
                                            Fixture("chapters.mkv"), Fixture("subtitled.mkv"),
                                            Fixture("twoaudio.mkv"), Fixture("audio.wav"),
                                            Fixture("odd.png"),      Title};
    std::vector<std::string> Arguments{"probe", "--json"};
    Arguments.insert(Arguments.end(), Files.begin(), Files.end());
    // Goes into the arguments but not into Files, so the document holds one medium more than Files
    // and the loop over the texts leaves this one out.
    Arguments.push_back(Fixture("no-such-file.mkv"));
    const TRun Run = Corvane(Arguments);
    EXPECT_EQ(Run.ExitCode, 1);  // the missing file
    EXPECT_EQ(Run.Err, Fixture("no-such-file.mkv") + ": No such file or directory\n");
    EXPECT_EQ(Validate(Run.Out), "valid");

    const json Document = json::parse(Run.Out);
    const json& Media = Document["media"];
    // Fatal, since the loop below indexes Media by the positions in Files.
    ASSERT_EQ(Media.size(), Files.size() + 1);
    EXPECT_EQ(Media.back(), json({{"file_name", Fixture("no-such-file.mkv")},
                                  {"error", Fixture("no-such-file.mkv") + ": No such file or directory"}}));
    for (size_t I = 0; I < Files.size(); ++I) {
        // Each file is probed alone for its text, because LineOf takes the first match and would
        // mix up the lines of several media.
        const TRun Text = Corvane({"probe", Files[I]});
        ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
        ExpectSameFacts(Media[I], Text.Out);
    }

    // The DVD title's chapters, named as the disc numbers them, and its streams' ids.
    const json& Dvd = Media[Files.size() - 1];
    // Chapters 2 to 3 were asked for, so there are two entries: position 0 is the disc's chapter 2
    // and position 1 its chapter 3.
    ASSERT_EQ(Dvd["chapters"].size(), 2u);
    EXPECT_EQ(Dvd["chapters"][0]["title"], "Chapter 2");
    EXPECT_EQ(Dvd["chapters"][1]["id"], 3);
    EXPECT_EQ(Dvd["streams"][0]["id"], "0x1e0");
    EXPECT_EQ(Dvd["streams"][0]["frame_rate"], 25);
    EXPECT_EQ(Dvd["streams"][0]["display_aspect_ratio"], "4:3");
    EXPECT_EQ(Dvd["streams"][1]["channel_layout"], "stereo");
}

// The titles of the sample DVD, and of a damaged copy whose first two titles
// cannot be read: every title, with its reason when it cannot be read.
TEST(CliJson, TitlesDocumentsFollowTheSchemaAndTheListing) {
    const TRun Run = Corvane({"titles", "--json", Image});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Validate(Run.Out), "valid");
    const json Listing = json::parse(Run.Out);
    EXPECT_EQ(Listing["source"], Image);
    ASSERT_EQ(Listing["titles"].size(), 3u);
    const json& First = Listing["titles"][0];
    EXPECT_EQ(First["valid"], true);
    EXPECT_EQ(First["length"], 6.0);
    // Compared as a whole object, so an extra or missing key fails as well as a wrong value; the
    // order of the keys does not matter.
    EXPECT_EQ(First["video"], json({{"type", "MPEG-2"},
                                    {"id", "0xE0"},
                                    {"width", 720},
                                    {"height", 576},
                                    {"norm", "PAL"},
                                    {"aspect", "TV(4:3)"}}));
    ASSERT_EQ(First["audio"].size(), 2u);
    EXPECT_EQ(First["audio"][1]["id"], "0xC1");
    EXPECT_EQ(First["audio"][1]["language"], "de");
    EXPECT_EQ(First["audio"][1]["language_name"], "German");
    EXPECT_EQ(First["subtitles"][0]["id"], "0x20");
    // Three chapters of 2.0 add up to the title's length of 6.0.
    EXPECT_EQ(First["chapters"], json::parse(R"([{"number":1,"length":2.0},{"number":2,"length":2.0},
                                                 {"number":3,"length":2.0}])"));
    // A title without subtitles has an empty array, neither null nor a missing key.
    EXPECT_EQ(Listing["titles"][2]["subtitles"], json::array());

    // The text says the same, line by line.
    const std::vector<std::string> Text = Lines(Corvane({"titles", Image}).Out);
    EXPECT_EQ(LineOf(Text, "Title #2 "), "Title #2 Length: 6.00");
    // LineOf returns the first such line of the listing. The text counts audio streams from 0, so
    // #1 has the id and language of audio[1] above.
    EXPECT_EQ(LineOf(Text, "    Audio #1 "),
              "    Audio #1 Type[MPA], ID[0xC1], SampleRate[48000], Channels[2], Language[de, German]");

    TDamagedDisc Disc;
    Disc.Remove("VTS_01_0");
    const TRun Damaged = Corvane({"titles", "--json", Disc.Path()});
    // Titles that cannot be read do not make the command fail; they are reported in the document.
    ASSERT_EQ(Damaged.ExitCode, 0) << Damaged.Err;
    EXPECT_EQ(Validate(Damaged.Out), "valid");
    // Titles is a value, not a reference, because the parsed document is a temporary that is gone
    // after this statement.
    const json Titles = json::parse(Damaged.Out)["titles"];
    ASSERT_EQ(Titles.size(), 3u);
    // The whole object is compared, so an unreadable title carries its number and reason but no
    // length, video or other keys.
    EXPECT_EQ(
        Titles[0],
        json({{"number", 1}, {"valid", false}, {"reason", "VTS_01_0.IFO and VTS_01_0.BUP are missing"}}));
    EXPECT_EQ(Titles[2]["valid"], true);
    EXPECT_EQ(Titles[2]["audio"][0]["language"], "fr");
}

// The schema is strict: a document that strays from it is refused.
TEST(CliJson, TheSchemaRefusesWhatStrays) {
    const json Document = json::parse(Corvane({"probe", "--json", Fixture("clip.mkv")}).Out);
    // Each case breaks one rule in the document of a file that the first test also validates, so
    // the refusal comes from the change.
    const struct {
        const char* Name;
        std::function<void(json&)> Change;
    } Cases[] = {
        {"a time as text", [](json& D) { D["media"][0]["duration"] = "2.0"; }},
        {"an unknown key", [](json& D) { D["media"][0]["streams"][0]["bogus"] = 1; }},
        {"a picture size on sound",
         [](json& D) {
             // Goes through the streams by type, so the case does not depend on where the audio
             // stream stands.
             for (json& S : D["media"][0]["streams"])
                 if (S["type"] == "audio") S["width"] = 320;
         }},
        {"a stream id in upper case", [](json& D) { D["media"][0]["streams"][0]["id"] = "0X1E0"; }},
        {"a missing disposition",
         [](json& D) { D["media"][0]["streams"][0]["disposition"].erase("forced"); }},
    };
    for (const auto& C : Cases) {
        // A fresh copy for each case, or the changes would add up and an earlier one could cause
        // the refusal.
        json Changed = Document;
        C.Change(Changed);
        EXPECT_NE(Validate(Changed.dump()), "valid") << C.Name;
    }
}
