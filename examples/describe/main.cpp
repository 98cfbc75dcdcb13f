// A media describer on the kit's probe: opens each file and prints what it
// holds, from the probe's records (its information text is one call away:
// FileStreamInfo). Also builds with pkg-config alone:
//
//   c++ main.cpp $(pkg-config --cflags --libs corvane) -o corvane-describe
//   corvane-describe FILE...
#include <corvane/Corvane.h>

#include <cstdio>
#include <string>

using namespace corvane;

namespace {

std::string Seconds(int64_t Microseconds) {
    return Microseconds == NoPTSValue ? "unknown" : Format("%.3f s", Microseconds / 1e6);
}

void Describe(const TMediaInfo& Media) {
    std::printf("%s: %s (%s), %s, %s, %s\n", Media.FileName.c_str(), Media.FormatName.c_str(),
                Media.FormatLongName.c_str(), Seconds(Media.Duration).c_str(),
                SizeToText(Media.FileSize).c_str(),
                Media.BitRate > 0 ? Format("%d kbit/s", Media.BitRate / 1000).c_str() : "bit rate unknown");
    for (const auto& [Key, Value] : Media.Metadata) std::printf("  %s: %s\n", Key.c_str(), Value.c_str());
    for (const TChapterInfo& Chapter : Media.Chapters)
        std::printf("  chapter %s - %s %s\n", Seconds(Chapter.Start).c_str(), Seconds(Chapter.End).c_str(),
                    Chapter.Title.c_str());
    for (const TStreamInfo& S : Media.Streams) {
        std::string Line = Format("  #%d %s", S.Index, S.CodecName.empty() ? "unknown codec" : S.CodecName);
        switch (S.Kind) {
            case skVideo:
                Line = Format("%s video %dx%d, %.3f fps", Line, S.Width, S.Height, S.FrameRate);
                if (S.DisplayAspectNum) Line += Format(", %d:%d", S.DisplayAspectNum, S.DisplayAspectDen);
                break;
            case skAudio:
                Line = Format("%s audio %d Hz, %s", Line, S.SampleRate,
                              S.ChannelLayout.empty() ? Format("%d channels", S.Channels) : S.ChannelLayout);
                break;
            case skSubtitle:
                Line += " subtitles";
                break;
            default:
                Line += " data";
        }
        if (!S.Language.empty()) Line += " [" + S.Language + "]";
        std::printf("%s\n", Line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    // The probe needs the decoder libraries, found on the system at run time.
    if (!FFLoader.LoadLibs(DecoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }
    // "opendvd:" addresses need the DVD plug-in, installed with the kit; files do not.
    LoadDVDPlugIn("");

    int Status = 0;
    TFFDecoder Probe;
    for (int I = 1; I < argc; ++I) {
        if (Probe.OpenFile(argv[I]) < 0) {
            std::fprintf(stderr, "%s\n", Probe.LastErrorText().c_str());
            Status = 1;
            continue;
        }
        Describe(Probe.MediaInfo());
        Probe.CloseFile();
    }
    return Status;
}
