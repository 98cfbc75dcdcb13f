// corvane-dvdclips OUTDIR [--long SECONDS]: writes the program streams and the
// subtitle picture that the DVD fixtures are authored from.
//   title1.mpg  6 s, 720x576 25 fps MPEG-2, AC-3 440 Hz (0x80) and MP2 880 Hz (0xC1)
//   title2.mpg  4 s, 720x576 25 fps MPEG-2, MP2 660 Hz (0xC0)
//   subtitle.png  a white box with a black frame on a transparent picture
// With --long, only long.mpg: SECONDS of 720x576 25 fps MPEG-2 at a DVD's
// usual rate with AC-3 440 Hz (0x80), for benchmarks.
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestClip.h"
#include "base/LibAVHolders.h"

using namespace corvane;
using corvane::fixtures::TClipRecipe;
using corvane::fixtures::WriteTestClip;

namespace {

bool Fail(const std::string& What) {
    std::fprintf(stderr, "corvane-dvdclips: %s\n", What.c_str());
    return false;
}

// Copies the streams of several single-stream files into one DVD program stream.
bool Mux(const std::vector<std::string>& Inputs, const std::string& Output) {
    std::vector<TInputFormatPtr> In;
    AVFormatContext* Raw = nullptr;
    if (av::avformat_alloc_output_context2(&Raw, nullptr, "dvd", Output.c_str()) < 0)
        return Fail("no dvd muxer");
    TOutputFormatPtr Out(Raw);
    for (const std::string& Name : Inputs) {
        AVFormatContext* I = nullptr;
        if (av::avformat_open_input(&I, Name.c_str(), nullptr, nullptr) < 0)
            return Fail("cannot open " + Name);
        In.emplace_back(I);
        if (av::avformat_find_stream_info(I, nullptr) < 0 || I->nb_streams != 1)
            return Fail("bad clip " + Name);
        AVStream* S = av::avformat_new_stream(Out.get(), nullptr);
        av::avcodec_parameters_copy(S->codecpar, I->streams[0]->codecpar);
        S->codecpar->codec_tag = 0;
        S->time_base = I->streams[0]->time_base;
    }
    if (av::avio_open(&Out->pb, Output.c_str(), AVIO_FLAG_WRITE) < 0) return Fail("cannot create " + Output);
    if (av::avformat_write_header(Out.get(), nullptr) < 0) return Fail("cannot write " + Output);
    // One packet waits per input; the earliest goes first.
    std::vector<TPacketPtr> Next;
    for (auto& I : In) {
        Next.emplace_back(av::av_packet_alloc());
        if (av::av_read_frame(I.get(), Next.back().get()) < 0) Next.back().reset();
    }
    for (;;) {
        int Best = -1;
        for (size_t K = 0; K < Next.size(); ++K) {
            if (!Next[K]) continue;
            if (Best < 0 || av::av_compare_ts(Next[K]->dts, In[K]->streams[0]->time_base, Next[Best]->dts,
                                              In[Best]->streams[0]->time_base) < 0)
                Best = static_cast<int>(K);
        }
        if (Best < 0) break;
        AVPacket* P = Next[Best].get();
        av::av_packet_rescale_ts(P, In[Best]->streams[0]->time_base, Out->streams[Best]->time_base);
        P->stream_index = Best;
        if (av::av_interleaved_write_frame(Out.get(), P) < 0) return Fail("cannot write " + Output);
        if (av::av_read_frame(In[Best].get(), P) < 0) Next[Best].reset();
    }
    return av::av_write_trailer(Out.get()) >= 0 || Fail("cannot finish " + Output);
}

// The muxer numbers each audio kind from 0, but on a DVD the number is shared
// by all kinds: moves every packet of stream From (and its system header
// entry) to stream To.
bool Renumber(const std::string& File, uint8_t From, uint8_t To) {
    std::fstream F(File, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> Data((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    auto* D = reinterpret_cast<uint8_t*>(Data.data());
    for (size_t Pack = 0; Pack + 2048 <= Data.size(); Pack += 2048) {
        uint8_t* P = D + Pack;
        if (P[0] || P[1] || P[2] != 1 || P[3] != 0xBA) return Fail(File + ": not a DVD program stream");
        size_t Pos = 14 + (P[13] & 7);
        while (Pos + 6 <= 2048 && !P[Pos] && !P[Pos + 1] && P[Pos + 2] == 1) {
            uint8_t* Packet = P + Pos;
            size_t Length = (Packet[4] << 8) | Packet[5];
            if (Packet[3] == From) Packet[3] = To;
            if (Packet[3] == 0xBB)  // the system header's stream list: 3 bytes per stream after 12
                for (size_t E = 12; E + 3 <= 6 + Length; E += 3)
                    if (Packet[E] == From) Packet[E] = To;
            Pos += 6 + Length;
        }
    }
    F.seekp(0);
    F.write(Data.data(), Data.size());
    return static_cast<bool>(F);
}

bool SubtitlePicture(const std::string& File) {
    const AVCodec* Png = av::avcodec_find_encoder(AV_CODEC_ID_PNG);
    TCodecContextPtr C(av::avcodec_alloc_context3(Png));
    C->width = 720;
    C->height = 576;
    C->pix_fmt = AV_PIX_FMT_RGBA;
    C->time_base = {1, 25};
    if (av::avcodec_open2(C.get(), Png, nullptr) < 0) return Fail("no png encoder");
    TFramePtr Picture(av::av_frame_alloc());
    Picture->width = 720;
    Picture->height = 576;
    Picture->format = AV_PIX_FMT_RGBA;
    av::av_frame_get_buffer(Picture.get(), 0);
    for (int Y = 0; Y < 576; ++Y) {
        uint32_t* Row = reinterpret_cast<uint32_t*>(Picture->data[0] + Y * Picture->linesize[0]);
        for (int X = 0; X < 720; ++X) {
            bool Box = X >= 200 && X < 520 && Y >= 460 && Y < 520;
            bool Frame = Box && (X < 206 || X >= 514 || Y < 466 || Y >= 514);
            Row[X] = !Box ? 0x00000000u : Frame ? 0xFF000000u : 0xFFFFFFFFu;  // RGBA in memory order
        }
    }
    TPacketPtr Packet(av::av_packet_alloc());
    if (av::avcodec_send_frame(C.get(), Picture.get()) < 0 ||
        av::avcodec_receive_packet(C.get(), Packet.get()) < 0)
        return Fail("cannot encode the subtitle picture");
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Packet->data), Packet->size);
    return true;
}

bool Clip(const std::string& Name, const std::string& Format, const std::string& Video,
          const std::string& Audio, double Seconds, double ToneHz, int64_t VideoBitRate = 4000000) {
    TClipRecipe Recipe;
    Recipe.FileName = Name;
    Recipe.Format = Format;
    Recipe.VideoCodec = Video;
    Recipe.AudioCodec = Audio;
    Recipe.Width = 720;
    Recipe.Height = 576;
    Recipe.SampleRate = 48000;
    Recipe.Seconds = Seconds;
    Recipe.ToneHz = ToneHz;
    Recipe.VideoBitRate = VideoBitRate;
    Recipe.GopSize = 10;  // 0.4 s: the chapter points at whole seconds fall on group starts
    std::string Error;
    return WriteTestClip(Recipe, Error) || Fail(Name + ": " + Error);
}

// One title of the given length: pictures and one AC-3 sound track.
bool LongTitle(const std::string& Dir, double Seconds) {
    const bool Ok = Clip(Dir + "long-video.mkv", "matroska", "mpeg2video", "", Seconds, 0, 6000000) &&
                    Clip(Dir + "long-ac3.ac3", "ac3", "", "ac3", Seconds, 440) &&
                    Mux({Dir + "long-video.mkv", Dir + "long-ac3.ac3"}, Dir + "long.mpg");
    for (const char* Part : {"long-video.mkv", "long-ac3.ac3"}) std::remove((Dir + Part).c_str());
    return Ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool Long = argc == 4 && std::strcmp(argv[2], "--long") == 0 && std::atof(argv[3]) > 0;
    if (argc != 2 && !Long) {
        std::fprintf(stderr, "usage: corvane-dvdclips OUTDIR [--long SECONDS]\n");
        return 2;
    }
    const std::string Dir = std::string(argv[1]) + "/";
    ::mkdir(argv[1], 0755);
    FFLogger()->SetLogLevel(llError);
    if (!FFLoader.LoadLibs(EncoderLibraries)) return Fail(FFLoader.LastErrorText()), 1;
    if (Long) return LongTitle(Dir, std::atof(argv[3])) ? 0 : 1;
    bool Ok = Clip(Dir + "t1-video.mkv", "matroska", "mpeg2video", "", 6, 0) &&
              Clip(Dir + "t1-ac3.ac3", "ac3", "", "ac3", 6, 440) &&
              Clip(Dir + "t1-mp2.mp2", "mp2", "", "mp2", 6, 880) &&
              Mux({Dir + "t1-video.mkv", Dir + "t1-ac3.ac3", Dir + "t1-mp2.mp2"}, Dir + "title1.mpg") &&
              Renumber(Dir + "title1.mpg", 0xC0, 0xC1) &&
              Clip(Dir + "t2-video.mkv", "matroska", "mpeg2video", "", 4, 0) &&
              Clip(Dir + "t2-mp2.mp2", "mp2", "", "mp2", 4, 660) &&
              Mux({Dir + "t2-video.mkv", Dir + "t2-mp2.mp2"}, Dir + "title2.mpg") &&
              SubtitlePicture(Dir + "subtitle.png");
    for (const char* Part : {"t1-video.mkv", "t1-ac3.ac3", "t1-mp2.mp2", "t2-video.mkv", "t2-mp2.mp2"})
        std::remove((Dir + Part).c_str());
    return Ok ? 0 : 1;
}
