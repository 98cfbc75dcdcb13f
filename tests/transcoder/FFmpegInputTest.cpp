// Opening the inputs of a task: records, decoder contexts, per-stream input
// options, the seek with its timestamp offset, errors, attachments.
#include <fstream>
#include <sstream>

#include "transcoder/SetupFixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

using InputFile = TSetup;

// Reads the whole file byte for byte. A file that cannot be opened gives an empty text, the same
// as an empty file.
std::string FileText(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

}  // namespace

TEST_F(InputFile, RecordsOfTwoInputs) {
    AVFormatContext* Seen = nullptr;
    // A value no count can have, so that a callback that was not called shows up.
    int64_t StreamsWhenSeen = -1;
    // Runs for both inputs and overwrites the values, so the checks below see those of the second
    // one.
    Task.OnFileOpened = [&](TObject* Sender, AVFormatContext* Ctx) {
        EXPECT_EQ(Sender, &Task);
        Seen = Ctx;
        StreamsWhenSeen = Task.InputStreams.Count();
    };
    ASSERT_EQ(In(Fixture("clip.mkv")), 0) << Task.LastErrorText;
    ASSERT_EQ(In(Fixture("clip.avi")), 1) << Task.LastErrorText;
    EXPECT_EQ(Seen, Task.InputFiles[1]->Ctx.get());
    EXPECT_EQ(StreamsWhenSeen, 2);  // called before the second input's streams were added

    ASSERT_EQ(Task.InputStreams.Count(), 4);
    const TInputFile& Second = *Task.InputFiles[1];
    EXPECT_EQ(Second.FirstStreamIndex, 2);
    EXPECT_EQ(Second.StreamCount, 2);
    // Two streams per file: stream 3 belongs to file 3 / 2 = 1 and is its stream 3 % 2 = 1.
    for (int I = 0; I < 4; ++I) {
        const TInputStream& Ist = InStream(I);
        SCOPED_TRACE(I);
        EXPECT_EQ(Ist.FileIndex, I / 2);
        EXPECT_EQ(Ist.Stream, Task.InputFiles[I / 2]->Ctx->streams[I % 2]);
        EXPECT_EQ(Ist.Discard, 1);
        // No output uses the streams yet, so the demuxer is told to drop their packets as well.
        EXPECT_EQ(Ist.Stream->discard, AVDISCARD_ALL);
        EXPECT_NE(Ist.BufferPool, nullptr);
        // From here on the values stand for options that were not given: a scale of 1.0 leaves
        // timestamps as they are, and -1 leaves the choice to the engine.
        EXPECT_EQ(Ist.TsScale, 1.0);
        EXPECT_EQ(Ist.ReinitFilters, -1);
        EXPECT_EQ(Ist.FilterInRescaleDeltaLast, AV_NOPTS_VALUE);
        ASSERT_NE(Ist.CodecContext, nullptr);
        EXPECT_EQ(Ist.CodecContext->codec_id, Ist.Stream->codecpar->codec_id);
        // The decoder needs the stream's time base to read the timestamps of the packets it is
        // sent.
        EXPECT_EQ(Ist.CodecContext->pkt_timebase.den, Ist.Stream->time_base.den);
    }
    const TInputStream& Video = InStream(0);
    EXPECT_STREQ(Video.Decoder->name, "h264");
    // The input's current format, against which a change is noticed later. The vector's type is
    // spelled out because a pixel format is an enumerator, not an int.
    EXPECT_EQ(std::vector({Video.ResampleWidth, Video.ResampleHeight, Video.ResamplePixFmt}),
              std::vector<int>({320, 240, AV_PIX_FMT_YUV420P}));
    EXPECT_EQ(Video.CodecContext->width, 320);
    EXPECT_EQ(Video.TopFieldFirst, -1);
    EXPECT_EQ(Video.FrameRate.num, 0);
    const TInputStream& Audio = InStream(3);
    EXPECT_STREQ(Audio.Decoder->name, "mp3float");
    EXPECT_EQ(std::vector({Audio.ResampleSampleRate, Audio.ResampleChannels}), std::vector({44100, 2}));
    EXPECT_EQ(Audio.ResampleChannelLayout.nb_channels, 2);

    // Without -ss the offset takes the file's own start away.
    for (const auto& File : Task.InputFiles)
        EXPECT_EQ(File->TsOffset, File->Ctx->start_time == AV_NOPTS_VALUE ? 0 : -File->Ctx->start_time);
    // The longest input counts. Without -ss the durations go in whole.
    EXPECT_EQ(Task.MaxInputDuration,
              std::max(Task.InputFiles[0]->Ctx->duration, Task.InputFiles[1]->Ctx->duration));
}

TEST_F(InputFile, StartTimeSeeksAndOffsetsTimestamps) {
    const struct {
        const char* Options;
        bool CopyTs;
    } Cases[] = {{"-ss 1 -itsoffset 0.25", false}, {"-ss 1 -itsoffset 0.25 -copyts", true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        // A task per case, since -copyts is a setting of the task and would stay on.
        TTestTask T;
        TFileOptionScope Scope(T);
        ASSERT_EQ(T.OpenInputFile(Scope.Context(), C.Options, Fixture("clip.mpg"), {}), 0) << T.LastErrorText;
        AVFormatContext* Ctx = T.InputFiles[0]->Ctx.get();
        ASSERT_NE(Ctx->start_time, AV_NOPTS_VALUE);
        ASSERT_GT(Ctx->start_time, 0);  // a program stream starts late
        // The seek target counts from the file's own start. With a start of 500000 the offset is
        // 250000 - 1500000 = -1250000, so the picture at 1.5 s in the file comes out at 0.25 s.
        // With -copyts just the -itsoffset remains.
        EXPECT_EQ(T.InputFiles[0]->TsOffset, C.CopyTs ? 250000 : 250000 - (1000000 + Ctx->start_time));
        // What -ss skips no longer counts towards the duration; both are in microseconds.
        EXPECT_EQ(T.MaxInputDuration, Ctx->duration - 1000000);
    }
}

TEST_F(InputFile, StreamParametersGoToRawDemuxers) {
    // The last -ar wins whatever its specifier; -ac only reaches a forced demuxer that takes it.
    ASSERT_EQ(In(Fixture("tone.wav"), "-f s16le -ar 22050 -ar:a:1 44100 -ac 1"), 0) << Task.LastErrorText;
    // Forced to s16le, the file is read as bare samples, so rate and channel count come from the
    // options and not from its header.
    const AVCodecParameters* Par = InStream(0).Stream->codecpar;
    EXPECT_EQ(Par->sample_rate, 44100);
    EXPECT_EQ(Par->ch_layout.nb_channels, 1);
}

TEST_F(InputFile, PerStreamInputOptions) {
    ASSERT_EQ(
        In(Fixture("clip.mkv"),
           "-c:v h264 -itsscale:a 2.5 -top 1 -r:v 30000/1001 -reinit_filter:v 0 -tag:a 0x55 -tag:v avc1"),
        0)
        << Task.LastErrorText;
    AVFormatContext* Ctx = Task.InputFiles[0]->Ctx.get();
    // -c:v sets the codec id on the format context for the whole type; audio had no such option
    // and stays open.
    EXPECT_EQ(Ctx->video_codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(Ctx->audio_codec_id, AV_CODEC_ID_NONE);
    const TInputStream &Video = InStream(0), &Audio = InStream(1);
    // -itsscale:a touches the audio alone; the video keeps the neutral 1.0.
    EXPECT_EQ(std::vector({Video.TsScale, Audio.TsScale}), std::vector({1.0, 2.5}));
    EXPECT_EQ(Video.TopFieldFirst, 1);
    EXPECT_EQ(std::vector({Video.FrameRate.num, Video.FrameRate.den}), std::vector({30000, 1001}));
    EXPECT_EQ(std::vector({Video.ReinitFilters, Audio.ReinitFilters}), std::vector({0, -1}));
    // A tag written as a number is taken as that number, while four letters such as avc1 are
    // packed into a character code.
    EXPECT_EQ(Audio.Stream->codecpar->codec_tag, 0x55u);
    EXPECT_EQ(Video.Stream->codecpar->codec_tag, FourCC('a', 'v', 'c', '1'));
}

TEST_F(InputFile, GuessedChannelLayout) {
    // A plain WAV header gives a channel count without a layout.
    ASSERT_EQ(In(Fixture("tone.wav")), 0) << Task.LastErrorText;
    const AVCodecContext* Dec = InStream(0).CodecContext.get();
    // Whether a layout comes with the file is up to the library's demuxer. If it does, there is
    // nothing to guess and the test has no subject.
    if (InStream(0).Stream->codecpar->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        GTEST_SKIP() << "the demuxer gives this file a layout";
    // Two channels are guessed as stereo, and the guess goes into the decoder context, not into
    // the stream's parameters.
    EXPECT_EQ(Dec->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(Dec->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
    EXPECT_TRUE(Log.Has(llWarning, "Guessed Channel Layout for  Input Stream #0.0 : stereo"));
}

// An opening fails in one of two ways: a missing file or unknown format returns a code, while
// wrong option values and options that the demuxer did not take raise. -s reaches the demuxer as
// video_size, which is why the message names that.
TEST_F(InputFile, Errors) {
    const struct {
        const char* Options;
        std::string File;
        int Result;        // 0: raises
        std::string Text;  // LastErrorText or the exception's message
    } Cases[] = {
        {"-f nosuch", Fixture("clip.mkv"), AVERROR(EINVAL), "Unknown input format: \"nosuch\""},
        {"", Fixture("missing.mkv"), AVERROR(ENOENT), Fixture("missing.mkv") + ": No such file or directory"},
        {"-c:v nosuch", Fixture("clip.mkv"), 0, "Unknown decoder \"nosuch\""},
        {"-c:a mpeg4", Fixture("clip.mkv"), 0, "Invalid decoder type \"mpeg4\""},
        {"-s 320x240", Fixture("clip.mkv"), 0, "Option video_size not found."},
        {"-r:v 25x", Fixture("clip.mkv"), 0, "Error parsing framerate 25x."},
        {"-c:v", Fixture("clip.mkv"), 0, "Unknown decoder \"\""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        TTestTask T;
        TFileOptionScope Scope(T);
        // Starts with a value that no row expects, so a call that raises where a code is due
        // cannot pass.
        int Result = 1;
        const std::string Message =
            Raised([&] { Result = T.OpenInputFile(Scope.Context(), C.Options, C.File, {}); });
        if (C.Result) {
            EXPECT_EQ(Result, C.Result);
            EXPECT_EQ(T.LastErrorText, C.Text);
            // The log gathers over the cases, but the two returned texts differ, so one cannot
            // stand in for the other.
            EXPECT_TRUE(Log.Has(llFatal, C.Text));
        } else {
            EXPECT_EQ(Message, C.Text);
        }
        // A failed input leaves nothing behind, not even the streams it had added.
        EXPECT_EQ(T.InputFiles.Count(), 0);
        EXPECT_EQ(T.InputStreams.Count(), 0);
    }
}

TEST_F(InputFile, LeftoverDemuxerOptionWithoutStrictness) {
    Task.StrictOptions = false;
    ASSERT_EQ(In(Fixture("clip.mkv"), "-s 320x240"), 0);
    // The same option raises in the table above. Without strictness the file opens and the text
    // stays behind as a note.
    EXPECT_EQ(Task.LastErrorText, "Option video_size not found.");
}

TEST_F(InputFile, OutputFileAllowed) {
    const std::string Existing = Path("existing.bin");
    // The temporary stream closes at the end of the statement, so the file exists from here on.
    std::ofstream(Existing) << "x";
    const struct {
        std::string Options;
        std::string Name;
        // -n wins over -y. A network address is not looked up at all, and "file:" is taken off
        // before the look at the disk.
        bool Allowed;
    } Cases[] = {
        {"", Path("new.bin"), true},
        {"", Existing, false},
        {"-y", Existing, true},
        {"-y -n", Existing, false},
        {"", "http://example.invalid/x", true},
        {"", "file:" + Existing, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options + " " + C.Name);
        TParsed P(C.Options);
        EXPECT_EQ(P.Task.OutputFileAllowed(C.Name), C.Allowed);
        // The message shows the name as it was given, with its "file:" prefix where there was one.
        EXPECT_EQ(P.Task.LastErrorText, C.Allowed ? "" : "File \"" + C.Name + "\" already exists. Ignore.");
    }
}

// An attachment written by an output is read back and dumped by an input.
TEST_F(InputFile, AttachmentsAreWrittenAndDumped) {
    const std::string Note = Path("note.txt");
    std::ofstream(Note) << "attached text";
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    // The Matroska muxer wants a MIME type for an attachment, hence the metadata option for the
    // attachment stream.
    ASSERT_EQ(Out("attached.mkv", "-map 0:v -c copy -attach " + Note + " -metadata:s:t mimetype=text/plain"),
              0)
        << Task.LastErrorText;
    {
        // What the engine does for a copied stream, with its first picture.
        AVFormatContext* Ctx = Task.OutputFiles[0]->Ctx.get();
        AVStream* Source = InStream(0).Stream;
        // Parameters and time base must be set before the header is written, since the muxer takes
        // them from the stream there.
        av::avcodec_parameters_copy(Ctx->streams[0]->codecpar, Source->codecpar);
        Ctx->streams[0]->time_base = Source->time_base;
        ASSERT_GE(av::avformat_write_header(Ctx, nullptr), 0);
        TPacketPtr Packet(av::av_packet_alloc());
        // Drops packets until the first one of stream 0. The loop ends with that packet still
        // filled, so it must not be released here.
        while (av::av_read_frame(Task.InputFiles[0]->Ctx.get(), Packet.get()) >= 0 &&
               Packet->stream_index != 0)
            av::av_packet_unref(Packet.get());
        // Writing the header may change the output stream's time base, so the timestamps are
        // converted after it.
        av::av_packet_rescale_ts(Packet.get(), Source->time_base, Ctx->streams[0]->time_base);
        // The muxer takes over the packet's reference, so no release follows.
        ASSERT_GE(av::av_interleaved_write_frame(Ctx, Packet.get()), 0);
        ASSERT_GE(av::av_write_trailer(Ctx), 0);
        // The file takes its name as at the end of a run.
        std::string Error;
        ASSERT_TRUE(PublishOutput(Task.OutputFiles[0]->Place, Error)) << Error;
        // The file bears its final name now, so the record lets go of the temporary one before it
        // is cleared.
        Task.OutputFiles[0]->Place.TempPath.clear();
        Task.OutputFiles.Clear();
    }

    // The tag "note.txt" has no folder, so the dump lands in the current one. That is a setting of
    // the whole process and is put back at the end.
    std::filesystem::current_path(Dir);
    TTestTask Reader;
    // Opens the same file again as a further input of Reader, so the result grows from call to
    // call and is compared with GE.
    auto Open = [&](const std::string& Options) {
        TFileOptionScope Scope(Reader);
        return Reader.OpenInputFile(Scope.Context(), Options, Path("attached.mkv"), {});
    };
    ASSERT_GE(Open("-dump_attachment:t " + Path("dumped.txt")), 0) << Reader.LastErrorText;
    EXPECT_EQ(FileText(Dir / "dumped.txt"), "attached text");
    // Without a name the stream's "filename" tag names the file; an existing one stays.
    std::filesystem::remove(Note);
    ASSERT_GE(Open("-dump_attachment:t \"\""), 0);
    EXPECT_EQ(FileText(Note), "attached text");
    // Different content, so that a file left alone can be told from one written again.
    std::ofstream(Note) << "kept";
    ASSERT_GE(Open("-dump_attachment:t \"\""), 0);
    EXPECT_EQ(FileText(Note), "kept");
    // An existing file does not make the opening fail; the refusal shows in the text alone.
    EXPECT_EQ(Reader.LastErrorText, "File \"note.txt\" already exists. Ignore.");
    // -y stays set in Reader, so this step has to come after the one that expects the file to be
    // kept.
    ASSERT_GE(Open("-y -dump_attachment:t \"\""), 0);
    EXPECT_EQ(FileText(Note), "attached text");
    std::filesystem::current_path(CORVANE_ARTIFACT_DIR);
}
