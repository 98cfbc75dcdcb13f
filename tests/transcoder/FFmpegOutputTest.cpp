// Opening the outputs of a task: the choice of streams (automatic, maps,
// complex-graph outputs), join mode, per-stream options, attachments,
// metadata and chapters, and what a failed output leaves.
#include <fstream>

#include "TestSupport.h"
#include "transcoder/SetupFixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

using OutputFile = TSetup;

// "file:stream" of each output stream's source ("-" for none).
std::vector<std::string> Sources(TCustomFFmpegOpt& Task) {
    // The position in the result is the position in Task.OutputStreams, which runs on across
    // output files. SourceIndex counts the same way over the input streams: with two inputs of two
    // streams each, SourceIndex 3 becomes "1:1".
    std::vector<std::string> Result;
    for (const auto& Ost : Task.OutputStreams) {
        // A stream fed by a complex graph, or one that holds an attachment, has SourceIndex -1, so
        // this test must come before the lookup below.
        if (Ost->SourceIndex < 0) {
            Result.push_back("-");
            continue;
        }
        const TInputStream& Ist = *Task.InputStreams[Ost->SourceIndex];
        Result.push_back(std::to_string(Ist.FileIndex) + ":" + std::to_string(Ist.Stream->index));
    }
    return Result;
}

// With flags 0 the lookup matches the whole key without regard to case. A missing key gives a text
// of its own, so a test can tell it from a key with an empty value.
std::string Tag(AVDictionary* Dict, const char* Key) {
    const AVDictionaryEntry* E = av::av_dict_get(Dict, Key, nullptr, 0);
    return E ? E->value : "(none)";
}

}  // namespace

TEST_F(OutputFile, AutomaticChoiceByPictureSizeAndChannels) {
    const struct {
        std::vector<const char*> Inputs;
        const char* Options;
        std::vector<std::string> Sources;
    } Cases[] = {
        {{"vga.mkv", "hd.mkv"}, "", {"1:0", "1:1"}},  // 1280x720 and six channels win
        {{"hd.mkv", "vga.mkv"}, "", {"0:0", "0:1"}},
        {{"vga.mkv", "vga.mkv"}, "", {"0:0", "0:1"}},  // equal: the first
        {{"vga.mkv", "hd.mkv"}, "-vn", {"1:1"}},
        {{"vga.mkv", "hd.mkv"}, "-an -sn", {"1:0"}},
        {{"tone.wav", "vga.mkv"}, "", {"1:0", "0:0"}},  // both stereo: the first
    };
    // A task keeps its inputs and outputs, so each case starts a new one; otherwise the file
    // numbers in the expected sources would shift from case to case.
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Inputs[0]) + " " + C.Inputs[1] + " " + C.Options);
        TTestTask T;
        for (const char* Name : C.Inputs) {
            // The scope lives for one pass of the loop, so every input is opened with a context of
            // its own, and the output below gets another.
            TFileOptionScope Scope(T);
            ASSERT_GE(T.OpenInputFile(Scope.Context(), "", Fixture(Name), {}), 0) << T.LastErrorText;
        }
        TFileOptionScope Scope(T);
        ASSERT_EQ(T.OpenOutputFile(Scope.Context(), C.Options, false, Path("out.mkv"), {}), 0)
            << T.LastErrorText;
        EXPECT_EQ(Sources(T), C.Sources);
        // Exactly the chosen input streams are read.
        for (const auto& Ist : T.InputStreams) {
            // The indexing below relies on every output stream having an input source. That holds
            // for these options, which use neither a graph nor an attachment.
            bool Used = false;
            for (const auto& Ost : T.OutputStreams)
                Used |= T.InputStreams[Ost->SourceIndex].get() == Ist.get();
            // The choice is recorded twice, in the task's own flag and in the field by which the
            // demuxer drops packets, and the two must agree. With "vga.mkv", "hd.mkv" and -vn,
            // stream 1:1 alone stays open and the other three are discarded.
            EXPECT_EQ(Ist->Discard, !Used);
            EXPECT_EQ(Ist->Stream->discard, Used ? AVDISCARD_NONE : AVDISCARD_ALL);
        }
    }
}

TEST_F(OutputFile, RecordsOfAnOutput) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(Out("out.avi", "-t 1.5 -fs 100000 -shortest -ss 0.5 -muxpreload 0.25 -muxdelay 0.5 -vtag xvid"),
              0)
        << Task.LastErrorText;
    const TOutputFile& File = *Task.OutputFiles[0];
    AVFormatContext* Ctx = File.Ctx.get();
    EXPECT_STREQ(Ctx->oformat->name, "avi");
    EXPECT_NE(Ctx->pb, nullptr);
    // Written under a temporary name beside it until the run has ended well.
    EXPECT_EQ(File.FileName, Path("out.avi"));
    EXPECT_EQ(File.Place.FinalPath, Path("out.avi"));
    // Only the directories are compared, since the test does not fix what the temporary name looks
    // like.
    EXPECT_EQ(std::filesystem::path(File.Place.TempPath).parent_path(),
              std::filesystem::path(Path("out.avi")).parent_path());
    EXPECT_TRUE(std::filesystem::exists(File.Place.TempPath));
    EXPECT_FALSE(std::filesystem::exists(Path("out.avi")));
    EXPECT_EQ(File.FirstStreamIndex, 0);
    // Times are given in seconds and kept in microseconds: -t 1.5 becomes 1500000 and -ss 0.5
    // becomes 500000. The -fs limit is taken as it stands, and the context's duration follows -t.
    EXPECT_EQ(std::vector({File.RecordingTime, File.StartTime, File.LimitFileSize, Ctx->duration}),
              std::vector<int64_t>({1500000, 500000, 100000, 1500000}));
    EXPECT_EQ(File.Shortest, 1);
    // The two mux delays end up in different places. -muxpreload 0.25 is passed on as an option
    // for the muxer, as text in microseconds, while -muxdelay 0.5 is set directly as a number in
    // the context.
    EXPECT_EQ(Tag(File.Opts.Get(), "preload"), "250000");
    EXPECT_EQ(Ctx->max_delay, 500000);
    EXPECT_EQ(Task.MaxRecordingTime, 1500000);

    ASSERT_EQ(Task.OutputStreams.Count(), 2);
    for (int I = 0; I < 2; ++I) {
        TOutputStream& Ost = OutStream(I);
        SCOPED_TRACE(I);
        EXPECT_EQ(Ost.FileIndex, 0);
        EXPECT_EQ(Ost.Index, I);
        EXPECT_EQ(Ost.Stream, Ctx->streams[I]);
        EXPECT_EQ(Ost.SourceIndex, I);
        EXPECT_EQ(Ost.SyncIst, &InStream(I));
        // INT64_MAX means no limit on frames and -1 means that -copypriorss was not given;
        // PerStreamOptions shows both being replaced by values from the options. Both last
        // timestamps start out unset.
        EXPECT_EQ(Ost.MaxFrames, INT64_MAX);
        EXPECT_EQ(Ost.CopyPriorStart, -1);
        EXPECT_EQ(std::vector({Ost.LastPts, Ost.LastDts}), std::vector({AV_NOPTS_VALUE, AV_NOPTS_VALUE}));
        EXPECT_EQ(std::vector({Ost.EncoderChosen, Ost.CodecContextNeedsClose}), std::vector({1, 1}));
        EXPECT_EQ(Ost.SwsFlags, SWS_BICUBIC);
        EXPECT_EQ(Ost.SwrFilterType, SWR_FILTER_TYPE_KAISER);
        EXPECT_EQ(Ost.SwrDitherScale, 1.0);
    }
    // The muxer's own codecs, with encoders of their defaults.
    EXPECT_STREQ(OutStream(0).Encoder->name, "mpeg4");
    EXPECT_EQ(Enc(0)->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(Enc(0)->codec_type, AVMEDIA_TYPE_VIDEO);
    // The tag from -vtag takes the place of the one the encoder or muxer would choose, while the
    // codec itself remains MPEG-4.
    EXPECT_EQ(Enc(0)->codec_tag, FourCC('x', 'v', 'i', 'd'));
    // Without -vf or -af a stream still gets a filter description: "null" for video and, below,
    // "anull" for audio, both of which pass frames through unchanged.
    EXPECT_EQ(OutStream(0).AvFilter, "null");
    EXPECT_EQ(Enc(1)->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(OutStream(1).AvFilter, "anull");
}

TEST_F(OutputFile, ExplicitMaps) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(In(Fixture("hd.mkv")), 1);
    // Maps are taken in order. A minus takes streams back out of earlier maps, so "-map 0 -map
    // -0:a" leaves 0:0. The order of the maps is the order of the output streams, the same input
    // stream may be mapped twice, and -vn drops video even where a map asked for it.
    const struct {
        const char* Options;
        std::vector<std::string> Sources;
    } Cases[] = {
        {"-map 0 -map -0:a", {"0:0"}},
        {"-map 1:a -map 0:v", {"1:1", "0:0"}},
        {"-map 0 -map 1:v -vn", {"0:1"}},
        {"-map 0:v -map 0:v:0", {"0:0", "0:0"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        // The cases share one task, so its stream list grows with each output. The count taken
        // before opening marks where the new streams begin, and the number of outputs so far gives
        // each file its own name.
        const int32_t First = Task.OutputStreams.Count();
        ASSERT_GE(Out(std::to_string(Task.OutputFiles.Count()) + ".mkv", C.Options), 0) << Task.LastErrorText;
        std::vector<std::string> Got = Sources(Task);
        EXPECT_EQ(std::vector(Got.begin() + First, Got.end()), C.Sources);
    }
    // A map with a sync stream synchronises against it.
    ASSERT_EQ(Out("sync.mkv", "-map 0:v,1:a"), 4);
    // InStream counts across files: clip.mkv holds streams 0 and 1 and hd.mkv holds 2 and 3, so
    // 1:a is stream 3. The four cases above are outputs 0 to 3, which makes this one output 4.
    EXPECT_EQ(Task.OutputStreams.Last()->SyncIst, &InStream(3));
}

TEST_F(OutputFile, ComplexGraphOutputsByLabelAndByType) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    {
        TFileOptionScope Scope(Task);
        ASSERT_EQ(Task.OpenOutputFile(Scope.Context(),
                                      "-filter_complex [0:v]scale=100:50[small] -map [small] -map 0:a", false,
                                      Path("label.mkv"), {}),
                  0)
            << Task.LastErrorText;
    }
    // The graph is given among the output's options, yet it belongs to the task and not to the
    // output file's record.
    ASSERT_EQ(Task.FilterGraphs.Count(), 1);
    TFilterGraph& Graph = *Task.FilterGraphs[0];
    ASSERT_EQ(Graph.Outputs.Count(), 1);
    TOutputFilter& Output = *Graph.Outputs[0];
    // The graph output and the output stream point at each other. No single input stream stands
    // behind the stream, hence the SourceIndex of -1.
    EXPECT_EQ(Output.Ost, &OutStream(0));
    EXPECT_EQ(OutStream(0).Filter, &Output);
    EXPECT_EQ(OutStream(0).SourceIndex, -1);
    EXPECT_EQ(Output.OutTmp, nullptr);
    // The filter was given no name in the graph text, so libavfilter made one from the filter's
    // name and its position in the graph: the scale filter at position 0.
    EXPECT_EQ(Output.Name, "Parsed_scale_0");
    ASSERT_NE(Output.Filter, nullptr);
    EXPECT_STREQ(Output.Filter->name, "output stream 0:0");
    EXPECT_EQ(Sources(Task), (std::vector<std::string>{"-", "0:1"}));
    // No output stream names 0:0 as its source, but the graph reads it, and this is what gets it
    // decoded.
    EXPECT_EQ(InStream(0).DecodingNeeded, 1);

    // An unlabelled video output takes the place of the automatic video choice, even with -vn.
    TTestTask T;
    {
        TFileOptionScope Scope(T);
        ASSERT_EQ(T.OpenInputFile(Scope.Context(), "", Fixture("clip.mkv"), {}), 0);
    }
    TFileOptionScope Scope(T);
    ASSERT_EQ(T.OpenOutputFile(Scope.Context(), "-filter_complex hflip -vn", false, Path("type.mkv"), {}), 0)
        << T.LastErrorText;
    // The graph's video comes first, without an input source, and the audio is still chosen
    // automatically. Thus -vn stops the choice of an input video stream but not the graph's
    // output.
    EXPECT_EQ(Sources(T), (std::vector<std::string>{"-", "0:1"}));
    EXPECT_EQ(T.OutputStreams[0]->Stream->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
}

TEST_F(OutputFile, JoinOfTwoInputs) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(In(Fixture("clip.avi")), 1);
    ASSERT_EQ(Out("joined.mkv", "", true), 0) << Task.LastErrorText;
    // A join makes one output file out of both inputs. The streams of the first input are set up
    // as usual, and those of the second are records that share the first ones' muxer streams and
    // encoders.
    EXPECT_TRUE(Task.Joined);
    EXPECT_EQ(Task.JoinStreamCount, 2);
    ASSERT_EQ(Task.OutputFiles.Count(), 2);
    // There is an output record for each input, but both hold the same format context, so just one
    // file is written.
    EXPECT_EQ(Task.OutputFiles[1]->Ctx, Task.OutputFiles[0]->Ctx);
    // FirstStreamIndex is a position in Task.OutputStreams: the first record's streams are 0 and
    // 1, so the second record starts at 2.
    EXPECT_EQ(Task.OutputFiles[1]->FirstStreamIndex, 2);
    EXPECT_EQ(Sources(Task), (std::vector<std::string>{"0:0", "0:1", "1:0", "1:1"}));
    for (int I = 0; I < 2; ++I) {
        TOutputStream &First = OutStream(I), &Copy = OutStream(I + 2);
        EXPECT_EQ(Copy.FileIndex, 1);
        EXPECT_EQ(Copy.Index, First.Index);
        EXPECT_EQ(Copy.Stream, First.Stream);
        EXPECT_EQ(Copy.CodecContext, First.CodecContext);  // one encoder for the whole output
        EXPECT_EQ(Copy.Encoder, First.Encoder);
        EXPECT_EQ(Copy.AvFilter, First.AvFilter);
        // What a copy does not share is its timing: it follows its own input stream, which must
        // therefore be read as well.
        EXPECT_EQ(Copy.SyncIst, &InStream(I + 2));
        EXPECT_EQ(InStream(I + 2).Discard, 0);
    }
    // The inputs follow one another in the output, so its length is the sum of both durations.
    EXPECT_EQ(Task.MaxRecordingTime, Task.InputFiles[0]->Ctx->duration + Task.InputFiles[1]->Ctx->duration);
    // After a join the task accepts no further output. The refusal comes back as -1 with a text,
    // not as an exception.
    EXPECT_EQ(Out("second.mkv"), -1);
    EXPECT_EQ(Task.LastErrorText, "Cannot join more than one output file.");
}

TEST_F(OutputFile, JoinWithMaps) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(In(Fixture("hd.mkv")), 1);
    // The maps of input 1 bind the copies; they make no streams of their own.
    ASSERT_EQ(Out("joined.mkv", "-map 0:a -map 0:v -map 1:v -map 1:a", true), 0) << Task.LastErrorText;
    // The copies follow the streams of the first input by type, not by the order of the second
    // input's maps. Output stream 0 is audio, so its copy takes 1:1, although 1:v was mapped
    // before 1:a.
    EXPECT_EQ(Sources(Task), (std::vector<std::string>{"0:1", "0:0", "1:1", "1:0"}));
}

TEST_F(OutputFile, FailedJoinTakesTheOutputDown) {
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(In(Fixture("tone.wav")), 1);
    // clip.mkv has video and audio while tone.wav has audio alone, so the second input has no
    // counterpart for each stream of the first.
    EXPECT_EQ(Out("joined.mkv", "", true), -1);
    EXPECT_EQ(Task.LastErrorText, "Cannot join files with diffrent steams state");
    // The records already made for the first input go too, and the join state returns to what it
    // was before the call.
    EXPECT_EQ(Task.OutputFiles.Count(), 0);
    EXPECT_EQ(Task.OutputStreams.Count(), 0);
    EXPECT_FALSE(Task.Joined);
    EXPECT_EQ(Task.JoinStreamCount, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("joined.mkv")));  // empty, so deleted
    // A join flag with one input is a plain output.
    TTestTask T;
    {
        TFileOptionScope Scope(T);
        ASSERT_EQ(T.OpenInputFile(Scope.Context(), "", Fixture("clip.mkv"), {}), 0);
    }
    TFileOptionScope Scope(T);
    EXPECT_EQ(T.OpenOutputFile(Scope.Context(), "", true, Path("one.mkv"), {}), 0);
    EXPECT_FALSE(T.Joined);
}

TEST_F(OutputFile, PerStreamOptions) {
    const struct {
        std::string Options;
        // Check gets output streams 0 and 1, which for clip.mkv are the video and the audio
        // stream.
        std::function<void(TOutputStream& V, TOutputStream& A)> Check;
    } Cases[] = {
        {"-c:v copy -r 25 -s 640x480 -copyinkf",
         [](TOutputStream& V, TOutputStream&) {
             EXPECT_EQ(V.StreamCopy, 1);
             EXPECT_EQ(V.Encoder, nullptr);
             // A copied stream has a codec context, but one that names no codec and keeps its
             // default size, so -s 640x480 leaves no trace in it.
             EXPECT_EQ(V.CodecContext->codec_id, AV_CODEC_ID_NONE);
             EXPECT_EQ(std::vector({V.FrameRate.num, V.FrameRate.den}), std::vector({25, 1}));
             EXPECT_EQ(V.CodecContext->width, 0);  // only the rate and copyinkf apply to a copy
             EXPECT_EQ(V.CopyInitialNonKeyframes, 1);
         }},
        {"-c:v mpeg4 -q:v 2 -q:a -1 -s 640x480 -aspect 16:9 -pix_fmt yuv422p -force_fps -top 0 "
         "-force_key_frames 1,2 -passlogfile stats -vf hflip -frames:v 10 -copypriorss 0",
         [](TOutputStream& V, TOutputStream& A) {
             AVCodecContext* E = V.CodecContext.get();
             EXPECT_STREQ(V.Encoder->name, "mpeg4");
             // A quality of 0 or more turns on the fixed quantiser, and the negative one for the
             // audio leaves it off. The value is scaled by FF_QP2LAMBDA, which is 118, so -q:v 2
             // gives 2 * 118 = 236.
             EXPECT_TRUE(E->flags & AV_CODEC_FLAG_QSCALE);
             EXPECT_EQ(E->global_quality, 236);
             EXPECT_FALSE(A.CodecContext->flags & AV_CODEC_FLAG_QSCALE);
             EXPECT_EQ(std::vector<int>({E->width, E->height, E->pix_fmt}),
                       std::vector<int>({640, 480, AV_PIX_FMT_YUV422P}));
             EXPECT_FLOAT_EQ(V.FrameAspectRatio, 16.0f / 9);
             // -top 0 is a real setting and must be stored as 0, not be taken for an option left
             // out. KeepPixFmt stays 0 because the format has no leading plus.
             EXPECT_EQ(std::vector({V.ForceFps, V.TopFieldFirst, V.KeepPixFmt}), std::vector({1, 0, 0}));
             EXPECT_EQ(V.ForcedKeyFrames, "1,2");
             EXPECT_EQ(V.LogFilePrefix, "stats");
             EXPECT_EQ(V.AvFilter, "hflip");
             // The :v specifier limits the video to 10 frames and leaves the audio without a
             // limit.
             EXPECT_EQ(std::vector({V.MaxFrames, A.MaxFrames}), std::vector<int64_t>({10, INT64_MAX}));
             EXPECT_EQ(V.CopyPriorStart, 0);
         }},
        {"-pix_fmt +",
         [](TOutputStream& V, TOutputStream&) {
             // A plus alone asks to keep the source's format and names none, so the context's
             // format stays unset; a plus before a name, as in the next case, does both.
             EXPECT_EQ(V.KeepPixFmt, 1);
             EXPECT_EQ(V.CodecContext->pix_fmt, AV_PIX_FMT_NONE);
         }},
        {"-pix_fmt +yuv420p",
         [](TOutputStream& V, TOutputStream&) {
             EXPECT_EQ(V.KeepPixFmt, 1);
             EXPECT_EQ(V.CodecContext->pix_fmt, AV_PIX_FMT_YUV420P);
         }},
        {"-rc_override 0,100,2/101,200,-50",
         [](TOutputStream& V, TOutputStream&) {
             AVCodecContext* E = V.CodecContext.get();
             // Entries are separated by slashes, and each has a first frame, a last frame and a
             // quality. A positive third number is a quantiser with factor 1. A negative one is a
             // percentage: -50 gives quantiser 0 and factor 50 / 100 = 0.5. The count is asserted
             // first because the checks below index the array.
             ASSERT_EQ(E->rc_override_count, 2);
             EXPECT_EQ(std::vector({E->rc_override[0].start_frame, E->rc_override[0].end_frame,
                                    E->rc_override[0].qscale, E->rc_override[1].start_frame,
                                    E->rc_override[1].end_frame, E->rc_override[1].qscale}),
                       std::vector({0, 100, 2, 101, 200, 0}));
             EXPECT_FLOAT_EQ(E->rc_override[0].quality_factor, 1.0f);
             EXPECT_FLOAT_EQ(E->rc_override[1].quality_factor, 0.5f);
         }},
        {"-pass 3 -intra -dc 10 -psnr -bits_per_raw_sample 9",
         [](TOutputStream& V, TOutputStream&) {
             AVCodecContext* E = V.CodecContext.get();
             // The pass number is read as bits, so 3 = 1 + 2 asks for both passes at once.
             EXPECT_EQ(E->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2 | AV_CODEC_FLAG_PSNR),
                       AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2 | AV_CODEC_FLAG_PSNR);
             // The pass flags are also written into the encoder's options as text, so that they
             // are there when the encoder is opened with that dictionary.
             EXPECT_EQ(DictText(V.EncoderOpts.Get()), "flags=+pass1+pass2");
             // -intra makes every frame a key frame through a group size of 0. The precision is
             // stored as the bits above 8, so -dc 10 becomes 10 - 8 = 2.
             EXPECT_EQ(std::vector({E->gop_size, E->intra_dc_precision, E->bits_per_raw_sample}),
                       std::vector({0, 2, 9}));
         }},
        {"-streamid 0:256 -streamid 1:7",
         [](TOutputStream& V, TOutputStream& A) {
             // Each -streamid pairs an output stream's index with the id it gets in the container:
             // stream 0 gets 256 and stream 1 gets 7.
             EXPECT_EQ(std::vector({V.Stream->id, A.Stream->id}), std::vector({256, 7}));
         }},
        {"-map_channel 0.1.1 -map_channel 0.1.0",
         [](TOutputStream&, TOutputStream& A) {
             EXPECT_EQ(std::vector(A.AudioChannelsMap, A.AudioChannelsMap + A.AudioChannelsMapped),
                       std::vector({1, 0}));
         }},
        {"-map_channel -1 -map_channel 0.1.0:0.0",
         [](TOutputStream& V, TOutputStream& A) {
             // A muted channel applies to every audio stream; an entry for stream 0.0 to that one only.
             EXPECT_EQ(std::vector(A.AudioChannelsMap, A.AudioChannelsMap + A.AudioChannelsMapped),
                       std::vector({-1}));
             // The entry bound to 0.0 points at the video stream, and channel maps are kept for
             // audio streams alone, so it has no effect here.
             EXPECT_EQ(V.AudioChannelsMapped, 0);
         }},
        {"-ac 1 -ar 22050 -sample_fmt s16 -af volume=2",
         [](TOutputStream&, TOutputStream& A) {
             AVCodecContext* E = A.CodecContext.get();
             // -ac gives a number of channels and says nothing of their positions, so the layout
             // has a count but an unspecified order.
             EXPECT_EQ(E->ch_layout.nb_channels, 1);
             EXPECT_EQ(E->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
             EXPECT_EQ(std::vector({E->sample_rate, static_cast<int>(E->sample_fmt)}),
                       std::vector<int>({22050, AV_SAMPLE_FMT_S16}));
             EXPECT_EQ(A.AvFilter, "volume=2");
         }},
        {"-c copy -flags:a +bitexact",
         [](TOutputStream& V, TOutputStream& A) {
             // Flags reach copied streams that the specifier matches.
             EXPECT_FALSE(V.CodecContext->flags & AV_CODEC_FLAG_BITEXACT);
             EXPECT_TRUE(A.CodecContext->flags & AV_CODEC_FLAG_BITEXACT);
         }},
        {"-c:v copy -bsf:v h264_mp4toannexb,dump_extra",
         [](TOutputStream& V, TOutputStream& A) {
             // The filters are kept in the order of the comma-separated list, which is the order
             // they are meant to run in. The size is asserted first because the next lines index
             // the vector.
             ASSERT_EQ(V.BitstreamFilters.size(), 2u);
             EXPECT_STREQ(V.BitstreamFilters[0]->filter->name, "h264_mp4toannexb");
             EXPECT_STREQ(V.BitstreamFilters[1]->filter->name, "dump_extra");
             EXPECT_TRUE(A.BitstreamFilters.empty());
         }},
        {"-intra_matrix " +
             [] {
                 std::string M;
                 // The text holds 66 numbers: 8 to 71 from this loop, then 99 and 100. A matrix
                 // has 64 places, so the last one, at index 63, gets 63 + 8 = 71.
                 for (int I = 0; I < 64; ++I) M += std::to_string(I + 8) + ",";
                 return M + "99,100";
             }(),
         [](TOutputStream& V, TOutputStream&) {
             ASSERT_NE(V.CodecContext->intra_matrix, nullptr);
             EXPECT_EQ(V.CodecContext->intra_matrix[0], 8);
             EXPECT_EQ(V.CodecContext->intra_matrix[63], 71);  // the rest of the text is ignored
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        TTestTask T;
        {
            TFileOptionScope Scope(T);
            ASSERT_EQ(T.OpenInputFile(Scope.Context(), "", Fixture("clip.mkv"), {}), 0);
        }
        TFileOptionScope Scope(T);
        ASSERT_EQ(T.OpenOutputFile(Scope.Context(), C.Options, false, Path("out.mkv"), {}), 0)
            << T.LastErrorText;
        ASSERT_EQ(T.OutputStreams.Count(), 2);
        // An ASSERT that fails inside Check leaves just that function, so the loop goes on with
        // the next case; one that fails in the loop itself ends the whole test.
        C.Check(*T.OutputStreams[0], *T.OutputStreams[1]);
    }
}

// Errors that end the opening of an output: the output leaves no records, no
// streams and no empty file behind.
TEST_F(OutputFile, Errors) {
    // This file exists but has no bytes, so attaching it fails at its size, whereas missing.txt
    // already fails at opening.
    const std::string Empty = Path("empty.bin");
    std::ofstream(Empty).flush();
    std::string Matrix63;
    // This gives "1,2,...,63", one number short of a matrix. The error names coefficient 62,
    // counted from 0: it is the last number present, after which a comma was expected.
    for (int I = 0; I < 63; ++I) Matrix63 += (I ? "," : "") + std::to_string(I + 1);
    const struct {
        std::string Options;
        // An output can fail in two ways. Where Raises is true an exception is thrown and Text is
        // its whole message; otherwise the call returns -1 and Text is the end of LastErrorText,
        // which may have something in front of it.
        bool Raises;
        std::string Text;
    } Cases[] = {
        {"-c:v nosuch", true, "Unknown encoder \"nosuch\""},
        {"-c:v aac", true, "Invalid encoder type \"aac\""},
        {"-s big", true, "Invalid frame size: big."},
        {"-r 1/0x", true, "Invalid framerate value: 1/0x"},
        {"-aspect 0:1", true, "Invalid aspect ratio: 0:1"},
        {"-pix_fmt nosuch", true, "Unknown pixel format requested: nosuch."},
        {"-sample_fmt nosuch", true, "Invalid sample format \"nosuch\""},
        {"-rc_override 1,2", true, "error parsing rc_override"},
        {"-intra_matrix " + Matrix63, true, "Syntax error in matrix \"" + Matrix63 + "\" at coeff 62"},
        {"-bsf:v nosuch", true, "Unknown bitstream filter \"nosuch\""},
        {"-filter_complex [0:v]null[x] -c:v copy -map [x]", true,
         "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
         "streamcopy cannot be used together."},
        {"-map [nolabel]", false,
         "Output with label \"nolabel\" does not exist in any defined filter graph, or was already used "
         "elsewhere."},
        {"-attach " + Path("missing.txt"), false,
         "Could not open attachment file " + Path("missing.txt") + "."},
        {"-attach " + Empty, false, "Could not get size of the attachment " + Empty + "."},
        {"-metadata notitle", false, "No \"=\" character in metadata string notitle."},
        {"-metadata:p title=x", false, "Invalid metadata specifier p."},
        {"-metadata:x title=x", false, "Invalid metadata type x."},
        {"-metadata:sx title=x", false, "Invalid metadata specifier sx."},
        {"-metadata:c:5 title=x", false, "Invalid chapter index 5 in metadata specifier."},
        {"-map_metadata 3", false, "Invalid input file index 3 while processing metadata maps"},
        {"-map_metadata:c:9 0", false, "Invalid chapter index 9 while processing metadata maps."},
        {"-map_metadata 0:s:9", false, "Stream specifier 9 does not match  any streams."},
        {"-map_chapters 5", false, "Invalid input file index 5 in chapter mapping."},
        {"-f ffm", false, "feed streams (format \"ffm\") are not supported by the media libraries in use."},
        {"-f nosuch", false, "Unknown output format: \"nosuch\""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        TTestTask T;
        {
            TFileOptionScope Scope(T);
            ASSERT_EQ(T.OpenInputFile(Scope.Context(), "", Fixture("clip.mkv"), {}), 0);
        }
        // Graphs are counted separately because one made from the options belongs to the task and
        // may outlast the failed output. The last check therefore asks only that no graph was
        // lost.
        const int32_t Graphs = T.FilterGraphs.Count();
        TFileOptionScope Scope(T);
        int Result = 0;
        // Raised gives the message of the exception, or an empty text when there was none. Result
        // starts at 0, so a -1 seen below can only have come from the call.
        const std::string Message = Raised(
            [&] { Result = T.OpenOutputFile(Scope.Context(), C.Options, false, Path("failed.mkv"), {}); });
        if (C.Raises) {
            EXPECT_EQ(Message, C.Text);
        } else {
            EXPECT_EQ(Message, "");
            EXPECT_EQ(Result, -1);
            // The sizes are compared first: with a shorter LastErrorText the unsigned subtraction
            // would wrap round and compare would throw for a position past the end.
            EXPECT_TRUE(
                T.LastErrorText.size() >= C.Text.size() &&
                T.LastErrorText.compare(T.LastErrorText.size() - C.Text.size(), C.Text.size(), C.Text) == 0)
                << T.LastErrorText;
        }
        // These checks apply to both ways of failing, so an exception must clean up just as a
        // returned error does.
        EXPECT_EQ(T.OutputFiles.Count(), 0);
        EXPECT_EQ(T.OutputStreams.Count(), 0);
        EXPECT_FALSE(std::filesystem::exists(Path("failed.mkv")));
        EXPECT_GE(T.FilterGraphs.Count(), Graphs);
    }
}

TEST_F(OutputFile, DataAndUnsupportedStreams) {
    // A made-up input with a data stream and one of no known type.
    AddInput(Task, {{AVMEDIA_TYPE_DATA}, {AVMEDIA_TYPE_UNKNOWN}});
    // The input streams are set up by hand, without opening a file. Each record points at a stream
    // of the made-up input's format context, and has a codec context with general defaults because
    // no codec is named.
    for (unsigned I = 0; I < 2; ++I) {
        Task.InputStreams.Append(Task.NewRecord<TInputStream>());
        Task.InputStreams.Last()->Stream = Task.InputFiles[0]->Ctx->streams[I];
        Task.InputStreams.Last()->CodecContext.reset(av::avcodec_alloc_context3(nullptr));
    }
    EXPECT_EQ(Raised([&] { Out("data.mkv", "-map 0:d"); }),
              "Data stream encoding not supported yet (only streamcopy)");
    ASSERT_EQ(Out("data.nut", "-map 0:d -c:d copy"), 0) << Task.LastErrorText;
    // The attempt before this one raised an error and left no streams, so the copied data stream
    // is output stream 0.
    EXPECT_EQ(OutStream(0).StreamCopy, 1);
    // An unsupported type is refused with -1 while the map is handled, whereas a data stream
    // without copy raises an exception.
    EXPECT_EQ(Out("unknown.nut", "-map 0:1"), -1);
    EXPECT_EQ(Task.LastErrorText, "Cannot map stream #0:1 - unsupported type.");
}

TEST_F(OutputFile, MetadataAndChapters) {
    ASSERT_EQ(In(Fixture("chapters.mkv")), 0);
    const struct {
        const char* Options;
        std::function<void(AVFormatContext*)> Check;
    } Cases[] = {
        {"",
         [](AVFormatContext* Ctx) {
             EXPECT_EQ(Tag(Ctx->metadata, "title"), "Chapters and notes");
             EXPECT_EQ(Tag(Ctx->metadata, "creation_time"), "(none)");
             EXPECT_EQ(Tag(Ctx->streams[1]->metadata, "language"), "fre");
             // Asserted because the next checks index the chapters, here and in the cases below.
             ASSERT_EQ(Ctx->nb_chapters, 2u);
             EXPECT_EQ(Tag(Ctx->chapters[1]->metadata, "title"), "Closing");
             // The second chapter starts at 1 s. The expected value is converted to the chapter's
             // own time base, so the check holds whatever time base the chapters have.
             EXPECT_EQ(Ctx->chapters[1]->start,
                       av::av_rescale_q(1000000, AV_TIME_BASE_Q, Ctx->chapters[1]->time_base));
         }},
        {"-map_metadata -1 -map_chapters -1",
         [](AVFormatContext* Ctx) {
             // A map of -1 with no specifier turns off the copying for streams as well as for the
             // file.
             EXPECT_EQ(Tag(Ctx->metadata, "title"), "(none)");
             EXPECT_EQ(Tag(Ctx->streams[1]->metadata, "language"), "(none)");
             EXPECT_EQ(Ctx->nb_chapters, 0u);
         }},
        {"-map_metadata:s:0 0:s:1 -metadata title=x -metadata:s:a:0 language= -metadata:c:0 title=First",
         [](AVFormatContext* Ctx) {
             // Stream metadata are mapped by hand now: the audio stream gets none of its own.
             EXPECT_EQ(Tag(Ctx->streams[0]->metadata, "title"), "Commentary");
             EXPECT_EQ(Tag(Ctx->streams[1]->metadata, "title"), "(none)");
             EXPECT_EQ(Tag(Ctx->streams[1]->metadata, "language"), "(none)");
             // The mapping by hand concerns streams only, so the global tags are still copied:
             // "comment" arrives with its mixed line breaks intact. The options given by -metadata
             // are applied on top, which is why "title" is x and not the input's title.
             EXPECT_EQ(Tag(Ctx->metadata, "title"), "x");
             EXPECT_EQ(Tag(Ctx->metadata, "comment"), "First line\nSecond line\r\nThird line");
             EXPECT_EQ(Tag(Ctx->chapters[0]->metadata, "title"), "First");
         }},
        {"-map_metadata:c -1 -map_metadata:g 0:s:a",
         [](AVFormatContext* Ctx) {
             // Chapters without their metadata; the global ones come from the audio stream.
             ASSERT_EQ(Ctx->nb_chapters, 2u);
             // -map_metadata:c -1 drops the chapters' tags but not the chapters themselves, which
             // -map_chapters governs.
             EXPECT_EQ(Tag(Ctx->chapters[0]->metadata, "title"), "(none)");
             EXPECT_EQ(Tag(Ctx->metadata, "title"), "Commentary");
         }},
        {"-ss 0.5 -t 1",
         [](AVFormatContext* Ctx) {
             // Chapters shifted by the start and cut at the recording time.
             ASSERT_EQ(Ctx->nb_chapters, 2u);
             const AVChapter* C = Ctx->chapters[1];
             // The chapter starts at 1 s in the input, so with -ss 0.5 it starts at 0.5 s in the
             // output. Its end is cut to the 1 s that -t allows.
             EXPECT_EQ(C->start, av::av_rescale_q(500000, AV_TIME_BASE_Q, C->time_base));
             EXPECT_EQ(C->end, av::av_rescale_q(1000000, AV_TIME_BASE_Q, C->time_base));
             EXPECT_EQ(Tag(Ctx->metadata, "duration"), "(none)");
         }},
        // A chapter that ends where the output starts, or starts where it
        // ends, would have no length in it: it is left out.
        {"-ss 1",
         [](AVFormatContext* Ctx) {
             // "Opening" ends at 1 s, just where the output starts, and is dropped. "Closing"
             // starts there and so moves to 1 - 1 = 0.
             ASSERT_EQ(Ctx->nb_chapters, 1u);
             EXPECT_EQ(Tag(Ctx->chapters[0]->metadata, "title"), "Closing");
             EXPECT_EQ(Ctx->chapters[0]->start, 0);
         }},
        {"-t 1",
         [](AVFormatContext* Ctx) {
             // "Closing" starts at 1 s, just where the output ends, so "Opening" is the one that
             // stays.
             ASSERT_EQ(Ctx->nb_chapters, 1u);
             EXPECT_EQ(Tag(Ctx->chapters[0]->metadata, "title"), "Opening");
         }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        // All cases share the task and its input. Out returns the index of the output it opened,
        // which finds the right context below, and the output count keeps the names apart.
        const int Index = Out(std::to_string(Task.OutputFiles.Count()) + ".mkv", C.Options);
        ASSERT_GE(Index, 0) << Task.LastErrorText;
        C.Check(Task.OutputFiles[Index]->Ctx.get());
    }
}

TEST_F(OutputFile, Attachment) {
    // The file lies in a subdirectory so that the test can tell the full path, kept in
    // AttachmentFileName, from the bare name written to the "filename" tag.
    const std::string Font = Path("sub") + "/font.ttf";
    std::filesystem::create_directories(Path("sub"));
    std::ofstream(Font) << "glyphs";
    // No input is opened: an attachment is enough to make an output.
    ASSERT_EQ(Out("font.mkv", "-attach " + Font), 0) << Task.LastErrorText;
    ASSERT_EQ(Task.OutputStreams.Count(), 1);
    TOutputStream& Ost = OutStream(0);
    EXPECT_EQ(Ost.AttachmentFileName, Font);
    // The stream counts as finished from the start, because its content is already in the
    // extradata and no packets will follow.
    EXPECT_EQ(std::vector({Ost.StreamCopy, Ost.Finished, Ost.SourceIndex}), std::vector({0, 1, -1}));
    // The text is built from the size field, as the bytes are file content and not a terminated
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Enc(0)->extradata), Enc(0)->extradata_size), "glyphs");
    EXPECT_EQ(Ost.Stream->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
    EXPECT_EQ(Ost.Stream->codecpar->extradata_size, 6);
    EXPECT_EQ(Tag(Ost.Stream->metadata, "filename"), "font.ttf");
}

// A task never writes over one of its inputs: an output that is an input
// (also through a link) is refused, and so is an input added later that is
// the file the output will replace.
TEST_F(OutputFile, InputsAndOutputsAreNeverTheSameFile) {
    // The test works on a copy, so the shared fixture is never the file that an output would
    // replace.
    std::filesystem::copy_file(Fixture("tone.wav"), Path("in.wav"));
    // A hard link is a second name for the same file, with nothing in its path to show it, so
    // comparing paths would not find the match.
    std::filesystem::create_hard_link(Path("in.wav"), Path("link.wav"));
    ASSERT_EQ(In(Path("in.wav")), 0);
    EXPECT_EQ(Out("link.wav"), -1);
    EXPECT_EQ(Task.LastErrorText, "The output " + Path("link.wav") + " is the same file as input #0 " +
                                      Path("in.wav") + ": writing it would destroy the input");
    EXPECT_EQ(Task.OutputFiles.Count(), 0);

    // Now the roles are exchanged: the output is opened first and the input comes later.
    NewTask();
    ASSERT_EQ(In(Fixture("tone.wav")), 0);
    ASSERT_EQ(Out("in.wav"), 0) << Task.LastErrorText;
    // The output's data goes to a temporary file, so the input has to be compared with the final
    // path, in.wav. An input refused this way returns AVERROR(EINVAL), while a refused output
    // returns -1.
    EXPECT_EQ(In(Path("link.wav")), AVERROR(EINVAL));
    EXPECT_EQ(Task.LastErrorText, "The input " + Path("link.wav") + " is the same file as output #0 " +
                                      Path("in.wav") + ": writing it would destroy the input");
    EXPECT_EQ(Task.InputFiles.Count(), 1);
    EXPECT_EQ(test::ReadWholeFile(Path("in.wav")), test::ReadWholeFile(Fixture("tone.wav")));
}

// An existing file is replaced only when a run gives the output its name:
// opening the output leaves it as it is.
TEST_F(OutputFile, ExistingFileStaysUntilTheRunEnds) {
    std::ofstream(Path("old.mkv")) << "old content";
    ASSERT_EQ(In(Fixture("clip.mkv")), 0);
    ASSERT_EQ(Out("old.mkv"), 0) << Task.LastErrorText;
    EXPECT_EQ(test::ReadWholeFile(Path("old.mkv")), "old content");
    // This has to be a copy of the path, since the record that holds it is cleared below.
    const std::string Temp = Task.OutputFiles[0]->Place.TempPath;
    EXPECT_TRUE(std::filesystem::exists(Temp));
    // An output whose records go without a run takes its temporary file along.
    Task.OutputStreams.Clear();
    // The files are cleared after the streams, because each output stream points at a stream
    // inside the context that its file record holds.
    Task.OutputFiles.Clear();
    EXPECT_FALSE(std::filesystem::exists(Temp));
    EXPECT_EQ(test::ReadWholeFile(Path("old.mkv")), "old content");
}
