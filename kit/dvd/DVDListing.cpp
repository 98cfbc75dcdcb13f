/*
 * Reads every title of a DVD source through the plug-in and builds a text report together with
 * list rows that carry a default selection. ListDVDSource gets the count from EnumDVDTitles, then
 * fetches the titles one by one, and Describe adds the report lines. Each readable title gets a
 * heap block with its record and selection; the listing owns the blocks and the rows merely point
 * to them. DVDSelectionAddress turns such a selection into address text.
 */
#include <corvane/DVDAddress.h>
#include <corvane/DVDListing.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/Format.h>

#include <algorithm>
#include <cstring>

namespace corvane {

// The code may fill all four bytes without a terminating zero, so its length is bounded. ID 0x80
// with "en" reads "ID[0x80], en".
std::string DVDStreamColumn(int32_t ID, const char* LanguageCode) {
    return Format("ID[0x%x], %s", ID, std::string(LanguageCode, strnlen(LanguageCode, 4)));
}

std::string DVDSelectionAddress(const std::string& Source, const TDVDSelection& S) {
    dvd::TDVDAddress A;
    A.Source = Source;
    // Selections count titles from 0 and addresses from 1, so index 0 becomes Title=1.
    A.Title = S.TitleIndex + 1;
    A.FromChapter = S.FromChapter;
    A.ToChapter = S.ToChapter;
    A.AudioID = S.AudioID;
    A.SubtitleID = S.SubtitleID;
    A.AudioChannels = S.AudioChannels;
    A.Deinterlace = S.Deinterlace;
    A.DisableVideo = S.DisableVideo;
    return dvd::DVDAddressText(A);
}

namespace {

// Reads a fixed-size field that need not end in a zero.
std::string Text(const char* Field, size_t Size) {
    return std::string(Field, strnlen(Field, Size));
}

void Describe(int Index, const dvd::TDVDTitleRecord& R, std::vector<std::string>& Lines) {
    Lines.push_back(Format("Title #%d Length: %f", Index + 1, R.Length));
    Lines.push_back(Format("  Video Type[%s], ID[0x%x], Frame Size[%dx%d], Norm[%s], Aspect[%s]",
                           DVDStreamTypeName(R.VideoTypeCode), R.VideoID, R.Width, R.Height,
                           DVDNormName(R.Norm), DVDAspectName(R.Aspect)));
    Lines.push_back(Format("  AudioCount: %d", R.AudioCount));
    // The count comes from the plug-in's record, so it is capped at the array's size. The line
    // above still prints the count as given.
    for (int A = 0; A < std::min<int>(R.AudioCount, dvd::MaxAudioStreams); ++A) {
        const auto& E = R.Audio[A];
        Lines.push_back(
            Format("    Audio #%d Type[%s], ID[0x%x], SampleRate[%d], Channels[%d], Language[%s, %s]", A,
                   DVDStreamTypeName(E.TypeCode), E.ID, E.SampleRate, E.Channels, Text(E.LanguageCode, 4),
                   Text(E.LanguageName, 64)));
    }
    Lines.push_back(Format("  SubtitleCount: %d", R.SubtitleCount));
    for (int S = 0; S < std::min<int>(R.SubtitleCount, dvd::MaxSubtitleStreams); ++S) {
        const auto& E = R.Subtitles[S];
        Lines.push_back(Format("    Subtitle #%d Type[%s], ID[0x%x], Language[%s, %s]", S,
                               DVDStreamTypeName(E.TypeCode), E.ID, Text(E.LanguageCode, 4),
                               Text(E.LanguageName, 64)));
    }
    Lines.push_back(Format("  ChapterCount: %d", R.ChapterCount));
    // From 100 chapters up only the count is reported, without the single lengths.
    if (R.ChapterCount < 100)
        for (int C = 0; C < std::min<int>(R.ChapterCount, dvd::MaxChapterLengths); ++C)
            Lines.push_back(Format("    Chapter #%d Length: %f", C + 1, R.ChapterLengths[C]));
    Lines.push_back(R.Valid ? "  IsValid: True" : "  IsValid: False");
}

}  // namespace

bool ListDVDSource(const std::string& Source, TDVDListing& Listing, std::string* Reason) {
    const int Count = EnumDVDTitles(Source);
    if (Count <= 0) {
        // Index -1 stands for the source as a whole here. The reason may be empty when the plug-in
        // offers none.
        if (Reason) *Reason = DVDTitleErrorText(-1);
        return false;
    }
    // Built aside, so a failed call leaves the caller's listing untouched.
    TDVDListing L;
    L.Source = Source;
    L.Lines.push_back(Format("There are %d title(s) in %s", Count, Source));
    for (int I = 0; I < Count; ++I) {
        auto Block = std::make_unique<TDVDTitleBlock>();
        if (!GetDVDTitle(I, Block->Record)) {
            const std::string Why = DVDTitleErrorText(I);
            // An unreadable title keeps its row, with a null block, so that row numbers still
            // match title indexes. Blocks therefore may hold fewer entries than Items.
            L.Items.push_back({"Title #" + std::to_string(I + 1) + " is invalid", {}, nullptr, Why});
            L.Lines.push_back(Format("Calling DVDGetTitle(#%d) failed.", I));
            if (!Why.empty()) L.Lines.push_back("  Reason: " + Why);
            continue;
        }
        const dvd::TDVDTitleRecord& R = Block->Record;
        TDVDSelection& S = Block->Selection;
        S.TitleIndex = I;
        S.FromChapter = 1;
        // The default range is the whole title. For a record without chapters this gives 0, which
        // the address form accepts as ToChapter.
        S.ToChapter = R.ChapterCount;
        S.AudioID = R.AudioCount > 0 ? R.Audio[0].ID : 0;
        S.SubtitleID = R.SubtitleCount > 0 ? R.Subtitles[0].ID : 0;
        S.AudioChannels = 2;
        TDVDListItem Item;
        Item.Caption = Format("Title #%d Length: %f", I + 1, R.Length);
        // The second to fifth columns show the chapter range and stream choice just set in the
        // selection, so both places must change together.
        Item.Columns = {
            std::to_string(R.ChapterCount),
            "1",
            std::to_string(R.ChapterCount),
            R.AudioCount > 0 ? DVDStreamColumn(R.Audio[0].ID, R.Audio[0].LanguageCode) : "N/A",
            R.SubtitleCount > 0 ? DVDStreamColumn(R.Subtitles[0].ID, R.Subtitles[0].LanguageCode) : "N/A",
            "No"};
        // The block lives on the heap, so this pointer stays right when its owner moves into
        // L.Blocks and when the listing itself is moved to the caller.
        Item.Block = Block.get();
        Describe(I, R, L.Lines);
        L.Items.push_back(std::move(Item));
        L.Blocks.push_back(std::move(Block));
    }
    Listing = std::move(L);
    return true;
}

}  // namespace corvane
