// The demux thread: opens the input and its streams, then keeps the packet
// queues filled, follows pause and seek requests and handles the end of the
// input and read errors. Also the part of opening and closing a stream's
// decoder that every kind shares.
#include <corvane/DVDAddress.h>
#include <corvane/Format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/MediaOpener.h"
#include "player/PlayEngine.h"
#include "player/Reader.h"

namespace corvane {
namespace {

// In bytes, 15,728,640, for the three packet queues together; Loop applies it unless the buffer is
// set to be infinite.
constexpr int MaxQueueSize = 15 * 1024 * 1024;

// Milliseconds as seconds the way a person writes them: 30, 2.5.
std::string FormatSeconds(int Ms) {
    // 2500 gives "2.500", then "2.5"; 30000 gives "30.000", then "30." and "30". The point stops
    // the erasing, so zeros of the whole part stay.
    std::string Text = Format("%d.%.3d", Ms / 1000, Ms % 1000);
    Text.erase(Text.find_last_not_of('0') + 1);
    if (Text.back() == '.') Text.pop_back();
    return Text;
}

bool StartsWith(const char* Text, const char* Prefix) {
    return Text && std::strncmp(Text, Prefix, std::strlen(Prefix)) == 0;
}

// Restarts the interrupt timer of a blocking call, unless a cancel is pending.
void RestartTimer(TPlayerCore& Core) {
    // InterruptStart of 0 is the mark of a cancel. The exchange succeeds only on the value just
    // read and reloads it otherwise, so a cancel that arrives in between ends the loop and is not
    // overwritten by a new time.
    int64_t Current = Core.InterruptStart.load();
    while (Current != 0 && !Core.InterruptStart.compare_exchange_weak(Current, av::av_gettime())) {
    }
}

// Capture devices of this platform: their pictures are never late.
bool IsCaptureDevice(const char* Name) {
    // Names are compared as a whole, which is why the combined name has its own entry beside its
    // two parts.
    static const char* const Devices[] = {"video4linux2", "video4linux2,v4l2", "v4l2", "x11grab", "fbdev",
                                          "kmsgrab"};
    for (const char* D : Devices)
        if (Name && std::strcmp(Name, D) == 0) return true;
    return false;
}

}  // namespace

TReader::TReader(TPlaybackState& Playback) : S(Playback), Core(Playback.Core), Owner(Playback.Owner) {}

// The thread works on this object, so it must have ended first. After a successful Open, Run
// returns only once AbortRequest is set; whoever destroys or joins the reader has to have set it,
// or the join waits on.
TReader::~TReader() {
    Join();
}

bool TReader::Start() {
    return StartThread(Thread, [this] { Body(); });
}

void TReader::Join() {
    JoinThread(Thread);
}

// ReaderEnded is set after Run has done its Cleanup, so it also tells that the streams and the
// input are closed.
void TReader::Body() {
    Run();
    ReaderEnded = true;
}

// The flag outlasts the notification: a wake that comes while the reader is busy ends its next
// Rest at once.
void TReader::Wake() {
    WakeWanted = true;
    RestWake.notify_one();
}

// Sleeps for Ms milliseconds, or until a decoder that runs short wakes the reader.
void TReader::Rest(int Ms) {
    std::unique_lock<std::mutex> Guard(RestLock);
    // The exchange consumes the wake, so one Wake shortens one rest, and several before the same
    // rest count as one.
    RestWake.wait_for(Guard, std::chrono::milliseconds(Ms), [&] { return WakeWanted.exchange(false); });
}

// Refused while an earlier seek waits or is being carried out, since HandleSeek clears Pending
// only at its end. Pending is set after the other fields, so the reader finds the request
// complete.
bool TReader::RequestSeek(int64_t Target, int Flags) {
    if (Seek.Pending) return false;
    Seek.Target = Target;
    Seek.Relative = 0;
    Seek.Flags = Flags;
    Seek.Pending = true;
    Wake();
    return true;
}

// Works like RequestSeek. An Index below 0 closes the current stream of the kind without opening
// another; the outcome is in Result once Pending is false again.
bool TReader::RequestSwitch(AVMediaType Kind, int Index) {
    if (Switch.Pending) return false;
    Switch.Kind = Kind;
    Switch.Index = Index;
    Switch.Result = 0;
    Switch.Pending = true;
    Wake();
    return true;
}

int TReader::QueueBytes() const {
    return S.AudioQ.ByteSize() + S.VideoQ.ByteSize() + S.SubtitleQ.ByteSize();
}

// A stream that is not open (-1) or whose queue is aborted counts as supplied, otherwise it would
// keep Loop reading without end on its behalf.
bool TReader::Enough(int Index, const TPacketQueue& Q) const {
    return Index < 0 || Q.Aborted() || Q.PacketCount() > MinQueuedPackets;
}

// Either this playback is being stopped, or the timer holds the 0 that marks a cancel.
bool TReader::Cancelled() const {
    return S.AbortRequest || Core.InterruptStart == 0;
}

std::string TReader::TimeoutText() const {
    return Format("nothing came within the read timeout (%s s)", FormatSeconds(Owner.ReadTimeout()));
}

// The thread's whole life: open, loop, wait for the stop, clean up. Each way out passes through
// Cleanup, which copes with an input that was opened only partly or not at all.
int TReader::Run() {
    Packet.reset(av::av_packet_alloc());
    if (!Packet) {
        Core.SetError("av_packet_alloc() failed.");
        Cleanup();
        return 0;
    }
    if (!Open()) {
        Cleanup();
        return 0;
    }
    Loop();
    S.SkipPictures = TSkipPictures::None;
    // This value switches the read timeout off in InterruptCheck. The wait below keeps the
    // decoders open, so what is queued can still play; Cleanup would close them.
    Core.InterruptStart = INT64_MAX;
    // Only waits when the loop ended on a read error.
    while (!S.AbortRequest) av::av_usleep(100000);
    Cleanup();
    return 0;
}

// Opens the input, probes it, seeks to the start time, then picks and opens the streams. False
// means nothing will play and the caller cleans up; Opened becomes Open only at the very end.
// Blocking calls are preceded by RestartTimer, so each gets the full read timeout.
bool TReader::Open() {
    int StreamIndex[AVMEDIA_TYPE_NB];
    std::fill(std::begin(StreamIndex), std::end(StreamIndex), -1);
    InfiniteBuffer = Owner.InfiniteBuffer();

    AVFormatContext* Opening = av::avformat_alloc_context();
    if (!Opening) {
        Core.SetError("avformat_alloc_context() failed");
        return false;
    }
    // Installed before the open, because connecting can block already and only this callback can
    // break it off.
    Opening->interrupt_callback.callback = InterruptCheck;
    Opening->interrupt_callback.opaque = &Core;
    RestartTimer(Core);

    std::string Error;
    int R = OpenInputContext(&Opening, S.MediaName, S.InputFormat, Core.FormatOpts.Ref(), Error);
    if (R < 0) {
        // The interrupt callback ended the wait: say why rather than the libraries' "exit requested".
        if (R == AVERROR_EXIT)
            Error =
                Format("%s: %s", S.MediaName, Cancelled() ? "connecting/reading canceled" : TimeoutText());
        Core.SetError(Error);
        return false;
    }
    // The options that were used have been taken out of the dictionary, so those left over were
    // recognised by nobody. Here they are only logged, whereas OpenStreamDecoder fails on a
    // leftover decoder option.
    for (const AVDictionaryEntry* E = nullptr;
         (E = av::av_dict_get(Core.FormatOpts.Get(), "", E, AV_DICT_IGNORE_SUFFIX));)
        Core.Log(llError, "Option %s not found, ignored.", E->key);

    // Assigned only after a successful open, so Cleanup does not try to close the context of a
    // failed one.
    Ic = Opening;
    if (Owner.GenPts()) Ic->flags |= AVFMT_FLAG_GENPTS;

    if (Owner.OnBeforeFindStreamInfo && !Core.Destroying)
        Core.Deliver([&] {
            // Tested again, as the handler may have been removed between the first test and this
            // call.
            if (Owner.OnBeforeFindStreamInfo) Owner.OnBeforeFindStreamInfo(&Owner, Ic);
        });

    {
        TStreamInfoOptions Options = StreamInfoOptions(Ic, Core.CodecOpts.Get());
        RestartTimer(Core);
        // RestartTimer leaves a pending cancel alone, so it is asked for here and probing is not
        // even begun.
        const int Found = Cancelled() ? AVERROR_EXIT : av::avformat_find_stream_info(Ic, Options.Sets());
        if (Found == AVERROR_EXIT) {
            Core.SetError(
                Format("%s: %s", S.MediaName, Cancelled() ? "connecting/reading canceled" : TimeoutText()));
            return false;
        }
        if (Found < 0) {
            Core.SetError(Format("%s: could not find codec parameters", S.MediaName));
            return false;
        }
    }
    // Probing a short input can run into its end. The flag left behind would make HandleReadError
    // take a later error for the end of the stream.
    if (Ic->pb) {
        Ic->pb->eof_reached = 0;
        Ic->pb->error = 0;
    }
    // In seconds. Formats whose timestamps may jump get the short limit, so a jump is not taken
    // for a very long picture.
    S.MaxFrameDuration = (Ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    S.ImageSequence =
        std::strcmp(Ic->iformat->name, "image2") == 0 || std::strstr(Ic->iformat->name, "_pipe") != nullptr;
    S.CaptureDevice = IsCaptureDevice(Ic->iformat->name);
    // The library's times are in microseconds, the clock's in seconds: a start_time of 1400000
    // gives an origin of 1.4. An unknown start counts as 0, an unknown duration as -1.
    S.StartTime = Ic->start_time != AV_NOPTS_VALUE ? Ic->start_time : 0;
    S.Clock.SetOrigin(S.StartTime / 1000000.0);
    S.Duration = Ic->duration != AV_NOPTS_VALUE ? Ic->duration : -1;

    const int64_t Start = Owner.StartTime();
    // Where the pictures and the sound begin: the start, or the exact start time asked for.
    double StartPts = S.StartTime / 1000000.0;
    bool ExactStart = false;
    if (Start != AV_NOPTS_VALUE) {
        // The wanted start counts from the beginning of the input: 5000000 in an input that starts
        // at 1400000 seeks to 6400000, or 6.4 s.
        int64_t Target = Start;
        if (Ic->start_time != AV_NOPTS_VALUE) Target += Ic->start_time;
        ExactStart = (Owner.StartSeekFlags() & sfExact) != 0;
        RestartTimer(Core);
        // An exact start decodes from the key picture before it.
        int R = av::avformat_seek_file(Ic, -1, INT64_MIN, Target, ExactStart ? Target : INT64_MAX, 0);
        // If nothing at or before the target can be reached, a later position is accepted rather
        // than no seek at all.
        if (R < 0 && ExactStart) R = av::avformat_seek_file(Ic, -1, INT64_MIN, Target, INT64_MAX, 0);
        if (R < 0) {
            Core.Log(llError, "%s: could not seek to position %0.3f", S.MediaName, Target / 1000000.0);
            // The input then plays from where it stands, so nothing may be skipped up to a target
            // that was not reached.
            ExactStart = false;
        }
        if (ExactStart) StartPts = Target / 1000000.0;
    }
    S.Realtime = IsRealtimeInput(Ic);
    // One entry per stream known now; Loop checks the index before it writes, as some inputs add
    // streams while they are read.
    LastQueued.assign(Ic->nb_streams, TQueued{});

    // Everything is off at first; StreamComponentOpen turns on the streams that are really played,
    // and the demuxer can drop the packets of the others.
    for (unsigned I = 0; I < Ic->nb_streams; ++I) Ic->streams[I]->discard = AVDISCARD_ALL;

    // The opener initialises SDL meanwhile; its failure is the opener's to report.
    while (S.SDLReady.WaitFor(10) == wrTimeout)
        if (Cancelled()) {
            Core.SetError(Format("%s: %s", S.MediaName, "connecting/reading canceled"));
            return false;
        }
    if (!S.SDLInitialised) return false;
    if (Cancelled()) {
        Core.SetError(Format("%s: %s", S.MediaName, "connecting/reading canceled"));
        return false;
    }

    const bool NoVideo = Owner.DisableVideo() || Owner.DisableDisplay();
    if (!NoVideo)
        StreamIndex[AVMEDIA_TYPE_VIDEO] = av::av_find_best_stream(Ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The video stream is passed as the related one, so sound of the same programme is preferred.
    // Subtitles relate to the sound in the same way, or to the video without sound.
    if (!Owner.DisableAudio() && !S.AudioUnavailable)
        StreamIndex[AVMEDIA_TYPE_AUDIO] =
            av::av_find_best_stream(Ic, AVMEDIA_TYPE_AUDIO, -1, StreamIndex[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    if (!NoVideo)
        StreamIndex[AVMEDIA_TYPE_SUBTITLE] =
            av::av_find_best_stream(Ic, AVMEDIA_TYPE_SUBTITLE, -1,
                                    StreamIndex[AVMEDIA_TYPE_AUDIO] >= 0 ? StreamIndex[AVMEDIA_TYPE_AUDIO]
                                                                         : StreamIndex[AVMEDIA_TYPE_VIDEO],
                                    nullptr, 0);
    // The library answers with various negative error codes; one value for "none" is left.
    for (int& Index : StreamIndex)
        if (Index < 0) Index = -1;

    S.ShowMode = static_cast<TShowMode>(Owner.ShowMode());
    // Set before the sound opens, so it cannot start ahead of the first picture. If no video
    // opens, the hold must be lifted again below, or the sound would wait for a picture that does
    // not come.
    if (StreamIndex[AVMEDIA_TYPE_VIDEO] >= 0) S.Sound.HoldForPictures(StartPts);
    if (StreamIndex[AVMEDIA_TYPE_AUDIO] >= 0) StreamComponentOpen(S, StreamIndex[AVMEDIA_TYPE_AUDIO]);
    int VideoResult = -1;
    if (StreamIndex[AVMEDIA_TYPE_VIDEO] >= 0)
        VideoResult = StreamComponentOpen(S, StreamIndex[AVMEDIA_TYPE_VIDEO]);
    if (VideoResult < 0) S.Sound.EndWaitForPictures();
    if (ExactStart) {
        // Both skips are bound to the serial of their queue as it is after opening, the mark by
        // which packets from before and after a flush are told apart.
        S.VideoSkip.Set(S.VideoQ.Serial(), StartPts);
        S.Sound.SkipBefore(S.AudioQ.Serial(), StartPts);
    }
    if (S.ShowMode == TShowMode::Auto) S.ShowMode = VideoResult >= 0 ? TShowMode::Video : TShowMode::Waves;
    if (StreamIndex[AVMEDIA_TYPE_SUBTITLE] >= 0) StreamComponentOpen(S, StreamIndex[AVMEDIA_TYPE_SUBTITLE]);

    // One of the two is enough to play; subtitles alone are not.
    if (S.VideoStream < 0 && S.AudioStream < 0) {
        Core.SetError(Format("%s: could not open codecs, no stream to play.", S.MediaName));
        return false;
    }
    // A part that cannot be played while the other plays: the host hears of it once.
    if (StreamIndex[AVMEDIA_TYPE_AUDIO] >= 0 && S.AudioStream < 0)
        Core.ReportPlaybackError(S,
                                 Format("%s: the sound cannot be played (%s)", S.MediaName,
                                        S.Sound.Failure().empty() ? "see the log" : S.Sound.Failure()),
                                 peSound);
    if (StreamIndex[AVMEDIA_TYPE_VIDEO] >= 0 && S.VideoStream < 0)
        Core.ReportPlaybackError(S, Format("%s: the pictures cannot be decoded", S.MediaName), pePictures);
    if (Cancelled()) {
        Core.SetError(Format("%s: %s", S.MediaName, "connecting/reading canceled"));
        return false;
    }
    Core.VideoFrame.SetEvent();
    // A negative setting leaves the choice to the input. For a live one the byte limit is lifted,
    // while the packet counts in Loop still apply.
    if (InfiniteBuffer < 0 && S.Realtime) InfiniteBuffer = 1;
    // From here on InterruptCheck also obeys the AbortRequest of this playback.
    Core.Watched = &S;
    Opened = TOpenState::Open;
    return true;
}

// Each round follows pause changes, then serves a seek, a switch and failed pictures, and only
// then decides whether to rest, handle the end or read one packet. The requests are served between
// reads on this thread, so the input is not moved while a packet is being read.
void TReader::Loop() {
    while (!S.AbortRequest) {
        // The input is told only of changes, not in each round.
        if (S.Clock.Paused() != LastPaused) {
            LastPaused = S.Clock.Paused();
            if (LastPaused)
                ReadPauseReturn = av::av_read_pause(Ic);
            else
                av::av_read_play(Ic);
        }
        if (S.Clock.Paused() && (std::strcmp(Ic->iformat->name, "rtsp") == 0 ||
                                 (Ic->pb && StartsWith(S.MediaName.c_str(), "mmsh:")))) {
            // These network inputs are not read while paused. The requests below are not reached
            // either, so a seek or switch waits until playing resumes.
            av::av_usleep(10000);
            continue;
        }
        if (Seek.Pending) HandleSeek();
        if (Switch.Pending) HandleSwitch();
        // The pictures failed while the sound plays on: the rest goes on without them.
        if (S.VideoGivenUp.exchange(false) && S.VideoStream >= 0) StreamComponentClose(S, S.VideoStream);

        // Full by bytes, or every open stream has enough packets. With sound and video only, the
        // missing subtitle stream counts as enough; if just one open queue is short, reading goes
        // on up to the byte limit.
        if ((InfiniteBuffer < 1 && QueueBytes() > MaxQueueSize) ||
            (Enough(S.AudioStream, S.AudioQ) && Enough(S.VideoStream, S.VideoQ) &&
             Enough(S.SubtitleStream, S.SubtitleQ))) {
            Rest(10);
            continue;
        }
        // HandleEof clears Eof again, so the following round reads once more. That is how an input
        // that has grown since is noticed.
        if (Eof) {
            HandleEof();
            continue;
        }

        InRead = true;
        RestartTimer(Core);
        const int R = av::av_read_frame(Ic, Packet.get());
        // The read may have succeeded just before the stop, so the packet is released before
        // leaving.
        if (S.AbortRequest) {
            av::av_packet_unref(Packet.get());
            InRead = false;
            break;
        }
        InRead = false;
        if (R < 0) {
            HandleReadError(R);
            if (S.AbortRequest) break;
            // Judged after HandleReadError, which clears the error where it found an end or a mere
            // lack of data. What is still set is a real input error: it ends the loop if the host
            // wants that, otherwise it is cleared and reading is tried again.
            if (Ic->pb && Ic->pb->error && Owner.StopOnReadError()) break;
            if (Ic->pb && Ic->pb->error) {
                Ic->pb->error = 0;
                Ic->pb->eof_reached = 0;
            }
            Rest(10);
            continue;
        }
        AVPacket* P = Packet.get();
        if (!WantedAfterRefresh(P)) {
            av::av_packet_unref(P);
            continue;
        }
        // Remembers how far each stream has been queued; after a switch, WantedAfterRefresh
        // compares with it to recognise packets that are read a second time.
        if (P->stream_index >= 0 && P->stream_index < static_cast<int>(LastQueued.size()))
            LastQueued[P->stream_index] = TQueued{P->dts, P->pos};
        if (Drained) {
            // The input goes on after its end (a file still being written): its next end is a new one.
            Drained = false;
            S.EndReported = false;
        }
        // The kinds that are not played now have index -1 and match no packet. Only a packet that
        // goes to no queue is released here.
        if (P->stream_index == S.AudioStream)
            S.AudioQ.Put(P);
        else if (P->stream_index == S.VideoStream)
            S.VideoQ.Put(P);
        else if (P->stream_index == S.SubtitleStream)
            S.SubtitleQ.Put(P);
        else
            av::av_packet_unref(P);
    }
}

// Moves the input, then empties the queues so that decoding restarts at the new place. If every
// attempt fails, the queues are left as they are and playing continues from the old place. The
// request is finished in both cases.
void TReader::HandleSeek() {
    const int64_t Target = Seek.Target;
    const int64_t Rel = Seek.Relative;
    // An exact seek reaches the key picture at or before the target, and the
    // decoders drop what lies before it.
    const bool Exact = (Seek.Flags & sfExact) && !(Seek.Flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_FRAME));
    // sfExact is not a flag of the library, so it is taken out before the call.
    const int Flags = Seek.Flags & ~sfExact;
    // A relative seek must not land back where it began. From 10 s forward by 5 s, the target is
    // 15000000 and the lower bound 10000002; from 10 s back by 5 s, the target is 5000000 and the
    // upper bound 9999998. With Relative 0 neither bound applies.
    const int64_t Min = Rel > 0 ? Target - Rel + 2 : INT64_MIN;
    const int64_t Max = Exact ? Target : Rel < 0 ? Target - Rel - 2 : INT64_MAX;
    RestartTimer(Core);
    int R = av::avformat_seek_file(Ic, -1, Min, Target, Max, Flags);
    if (R < 0 && Exact) R = av::avformat_seek_file(Ic, -1, Min, Target, INT64_MAX, Flags);
    // The last attempt searches in the other direction, for targets near either end of the input.
    if (R < 0) R = av::avformat_seek_file(Ic, -1, Min, Target, Max, Flags ^ AVSEEK_FLAG_BACKWARD);
    if (R < 0) {
        Core.Log(llError, "%s: error while seeking", S.MediaName);
        S.SkipPictures = TSkipPictures::None;
        if (S.VideoStream >= 0) Core.VideoFrame.SetEvent();
    } else {
        if (S.AudioStream >= 0) {
            S.AudioQ.Flush();
            S.AudioQ.Start();
        }
        if (S.SubtitleStream >= 0) {
            S.SubtitleQ.Flush();
            S.SubtitleQ.Start();
        }
        if (S.VideoStream >= 0) {
            S.FlushedInDecoder = false;
            S.VideoQ.Flush();
            S.VideoQ.Start();
            Core.VideoFrame.ResetEvent();
            // The video thread may wait for room for a picture of before the seek.
            S.Display.WakeDecoder();
        }
        if (Exact) {
            const double Seconds = Target / 1000000.0;
            // Must follow the flush and start above, so that the serial read here is the one of
            // the packets from the new position.
            S.VideoSkip.Set(S.VideoQ.Serial(), Seconds);
            S.Sound.SkipBefore(S.AudioQ.Serial(), Seconds);
            // The sound starts with the target's picture, not while the decoder
            // works its way from the key picture to it.
            if (S.VideoStream >= 0 && S.AudioStream >= 0) S.Sound.HoldForPictures(Seconds);
        }
        // A byte position says nothing about time, so the clock is given the "no time" value until
        // playing sets it.
        if (Flags & AVSEEK_FLAG_BYTE)
            S.Clock.SetExternal(static_cast<double>(AV_NOPTS_VALUE));
        else
            S.Clock.SetExternal(Target / 1000000.0);
    }
    // A switch still in progress is dropped: after a seek back, its comparison with the last
    // queued packets would throw away everything up to the old position.
    Refresh = TRefresh{};
    EofLogged = false;
    ReadErrorLogged = false;
    Drained = false;
    S.EndReported = false;
    S.FlushToLatest = true;
    // Cleared before SeekDone is signalled, so whoever waits for the event can request the next
    // seek at once.
    Seek.Pending = false;
    Eof = false;
    Core.SeekDone.SetEvent();
    // With video, SeekPending stays set here; without it no picture will follow to end the seek.
    if (S.VideoStream < 0) Core.SeekPending = false;
}

// A switch of the stream of one kind while the others play on. The sound
// goes on through the same device, the new stream's from where the old one's
// was cut; pictures and subtitles of the new stream start at what plays now.
// The input is read again from shortly before that, for the new stream.
void TReader::HandleSwitch() {
    const AVMediaType Kind = Switch.Kind;
    const int Current = Kind == AVMEDIA_TYPE_VIDEO   ? S.VideoStream.load()
                        : Kind == AVMEDIA_TYPE_AUDIO ? S.AudioStream.load()
                                                     : S.SubtitleStream.load();
    const int Index = Switch.Index;
    // What plays now, and a little before it to read from (sound blocks lie ahead of what is heard).
    const double Now = S.MasterClockNow();
    constexpr double Margin = 0.3;
    int R = 0;
    // Sound is exchanged on the running device only if an old and a new stream exist and it is
    // playing. The new decoder is opened first, so if that fails the old stream plays on
    // untouched.
    if (Kind == AVMEDIA_TYPE_AUDIO && Current >= 0 && Index >= 0 && S.Sound.Running()) {
        TCodecContextPtr Decoder;
        R = OpenStreamDecoder(S, Index, Decoder);
        if (R >= 0) {
            Ic->streams[Current]->discard = AVDISCARD_ALL;
            Ic->streams[Index]->discard = AVDISCARD_DEFAULT;
            S.AudioStream = Index;
            S.Sound.Switch(Ic->streams[Index], std::move(Decoder));
            RefreshFrom(Index, Now - Margin, true);
        }
    } else {
        // Here the old stream is closed before the new one is opened, so a failure leaves the kind
        // without a stream.
        if (Current >= 0) StreamComponentClose(S, Current);
        if (Index >= 0) R = StreamComponentOpen(S, Index);
        if (R >= 0 && Index >= 0 && !std::isnan(Now)) {
            if (Kind == AVMEDIA_TYPE_VIDEO) {
                // From the key picture before now; the decoder skips to now.
                S.VideoSkip.Set(S.VideoQ.Serial(), Now);
                // Nothing is dropped on the way: the decoder needs all packets from the key
                // picture on, and the skip set above hides the pictures before now.
                RefreshFrom(Index, Now, false);
            } else {
                // With now at 12.0 s, reading starts from 11.7 s and packets that end before that
                // are dropped.
                RefreshFrom(Index, Now - Margin, true);
            }
        }
    }
    // Stored before Pending is cleared, so a caller that sees the switch finished finds its
    // result.
    Switch.Result = R < 0 ? R : 0;
    Switch.Pending = false;
}

// Moves the input back for the new stream without flushing the queues of the others. Live inputs
// and image sequences are left where they are, and so is an input that cannot seek; the new stream
// then starts with the next packets read.
void TReader::RefreshFrom(int NewStream, double Seconds, bool DropBefore) {
    if (S.Realtime || S.ImageSequence || std::isnan(Seconds)) return;
    AVStream* St = Ic->streams[NewStream];
    // In units of the new stream: 11.7 s at a time base of 1/90000 is 1053000.
    const int64_t Target = av::av_rescale_q(std::llround(Seconds * 1000000.0), AV_TIME_BASE_Q, St->time_base);
    RestartTimer(Core);
    // At or before the time; by the new stream's own index when it has one.
    int R = av::avformat_seek_file(Ic, NewStream, INT64_MIN, Target, Target, 0);
    if (R < 0) {
        const int64_t Us = std::llround(Seconds * 1000000.0);
        R = av::avformat_seek_file(Ic, -1, INT64_MIN, Us, Us, 0);
    }
    if (R < 0) return;
    Refresh.NewStream = NewStream;
    Refresh.DropBefore = DropBefore ? Target : AV_NOPTS_VALUE;
    Refresh.Deduplicating.assign(Ic->nb_streams, false);
    // These queues still hold what was read before, so packets that come by again must not be
    // queued twice.
    for (const int Playing : {S.AudioStream.load(), S.VideoStream.load(), S.SubtitleStream.load()})
        if (Playing >= 0 && Playing != NewStream) Refresh.Deduplicating[Playing] = true;
    // The position lies before the end again, so an end already seen no longer counts.
    Eof = false;
    EofLogged = false;
    Drained = false;
}

bool TReader::WantedAfterRefresh(const AVPacket* P) {
    const int Index = P->stream_index;
    if (Refresh.NewStream < 0 || Index < 0 || Index >= static_cast<int>(Refresh.Deduplicating.size()))
        return true;
    if (Index == Refresh.NewStream) {
        if (Refresh.DropBefore == AV_NOPTS_VALUE || P->pts == AV_NOPTS_VALUE) return true;
        // With DropBefore 1053000, a packet at 1050000 lasting 1920 ends at 1051920 and is
        // dropped; one at 1052000 ends at 1053920 and is kept. The first one kept lifts the limit
        // for all that follow.
        if (P->pts + std::max<int64_t>(P->duration, 0) <= Refresh.DropBefore) return false;
        Refresh.DropBefore = AV_NOPTS_VALUE;
        return true;
    }
    if (!Refresh.Deduplicating[Index]) return true;
    // A packet the queue had already: at or before the last one queued.
    const TQueued& Last = LastQueued[Index];
    // Decoding times are compared because they rise in the order of reading, which presentation
    // times need not do. The byte position stands in when one is missing; with neither, the packet
    // is taken as new.
    const bool Before = (P->dts != AV_NOPTS_VALUE && Last.Dts != AV_NOPTS_VALUE)
                            ? P->dts <= Last.Dts
                            : (P->pos >= 0 && Last.Pos >= 0 && P->pos <= Last.Pos);
    if (Before) return false;
    // The first new packet ends the comparison for its stream.
    Refresh.Deduplicating[Index] = false;
    return true;
}

void TReader::HandleEof() {
    if (S.VideoStream >= 0) {
        // The end mark lets the decoder give out the pictures it still holds back.
        S.VideoQ.PutEnd();
        Core.VideoFrame.SetEvent();
    }
    if (S.AudioStream >= 0 && S.Sound.HoldsFramesBack()) S.AudioQ.PutEnd();
    av::av_usleep(10000);
    // Only when the queues are empty is the end really reached; a packet read after that makes
    // Loop treat the next end as a new one.
    if (QueueBytes() == 0) Drained = true;
    Eof = false;
}

void TReader::ReachEnd() {
    if (!S.ImageSequence && !EofLogged.exchange(true)) {
        Core.Log(llInfo, "reach end of file: %s", S.MediaName);
    }
    Eof = true;
    // Loop looks at this error next; left set, it could stop the loop as for a failed read.
    if (Ic->pb) Ic->pb->error = 0;
}

// Sorts a failed read into "try again", "end of input" and "real error". The order matters: lack
// of data is tested before the end, and the library's own end code before the state of the byte
// stream.
void TReader::HandleReadError(int Code) {
    AVIOContext* Pb = Ic->pb;
    if (S.VideoStream >= 0) Core.VideoFrame.SetEvent();
    if (Code == AVERROR(EAGAIN)) {
        av::av_usleep(10000);
        if (Pb) Pb->eof_reached = Pb->error = 0;
    } else if (Code == AVERROR_EOF || Code == AVERROR(EPIPE)) {
        ReachEnd();
    } else if (Pb && Pb->error == AVERROR(EAGAIN)) {
        av::av_usleep(10000);
        Pb->eof_reached = Pb->error = 0;
    } else if (Pb && av::avio_feof(Pb)) {
        if (Owner.EndOnStreamEnd())
            ReachEnd();
        else
            Pb->eof_reached = Pb->error = 0;
    } else if (Code == AVERROR_EXIT && !Cancelled()) {
        // Nothing came within the read timeout: the input ends here, and the host hears why.
        Core.ReportPlaybackError(S, Format("%s: %s; the input ends", S.MediaName, TimeoutText()), peMedium);
        ReachEnd();
    } else {
        if (!S.ImageSequence && !ReadErrorLogged.exchange(true)) {
            Core.Log(llError, "error #%d while reading file: %s", Code, S.MediaName);
        }
        // The error of the byte stream is left set, so that Loop can apply StopOnReadError to it.
        if (Code == -1 && Owner.EndOnReadError()) ReachEnd();
    }
}

// Closes the streams while the input still exists, as StreamComponentClose needs it, and the input
// last. An open that did not succeed goes from Failed to Closed once all is released; after a
// successful one Opened stays Open.
void TReader::Cleanup() {
    if (Opened != TOpenState::Open) Opened = TOpenState::Failed;
    Core.InterruptStart = INT64_MAX;
    if (Ic) {
        Ic->interrupt_callback.callback = nullptr;
        Ic->interrupt_callback.opaque = nullptr;
    }
    TPlaybackState* Expected = &S;
    // Cleared only if it still points to this playback, since another one may have taken its
    // place.
    Core.Watched.compare_exchange_strong(Expected, nullptr);
    if (S.AudioStream >= 0) StreamComponentClose(S, S.AudioStream);
    if (S.VideoStream >= 0) StreamComponentClose(S, S.VideoStream);
    if (S.SubtitleStream >= 0) StreamComponentClose(S, S.SubtitleStream);
    if (Ic) {
        // The owner's decoder object may share this context and has to let go before it is closed.
        if (Owner.Decoder()->FormatContext() == Ic) Owner.Decoder()->CloseFile();
        CloseInputContext(&Ic);
    }
    if (Opened == TOpenState::Failed) Opened = TOpenState::Closed;
}

namespace {

// The decoder settings a stream kind's forced decoder name gives.
std::string ForcedDecoderName(TCustomPlayer& Owner, AVMediaType Type) {
    switch (Type) {
        case AVMEDIA_TYPE_AUDIO:
            return Owner.AudioCodecName();
        case AVMEDIA_TYPE_VIDEO:
            return Owner.VideoCodecName();
        case AVMEDIA_TYPE_SUBTITLE:
            return Owner.SubtitleCodecName();
        default:
            // An empty name means that none is forced, and OpenStreamDecoder goes by the codec id.
            return {};
    }
}

}  // namespace

// Turns an exception from making or starting the stage into -1. Slot is filled before Start, so a
// stage that could not start is destroyed in the handler and Slot is empty on failure.
int StartDecoder(TPlaybackState& S, std::unique_ptr<TStage>& Slot,
                 const std::function<std::unique_ptr<TStage>()>& Make) {
    try {
        Slot = Make();
        Slot->Start();
        return 0;
    } catch (const std::exception&) {
        Slot.reset();
        S.Core.Log(llError, "The decoding thread could not be started.");
        return -1;
    }
}

// The libraries call this repeatedly while they block; a result other than 0 breaks the call off,
// usually with AVERROR_EXIT. It runs inside the blocked call, so it only reads shared state and
// logs.
int InterruptCheck(void* Opaque) {
    auto* Core = static_cast<TPlayerCore*>(Opaque);
    if (TPlaybackState* S = Core->Watched.load(); S && S->AbortRequest) {
        Core->Log(llInfo, "connecting/reading broken");
        return 1;
    }
    const int64_t Start = Core->InterruptStart;
    const int Timeout = Core->Owner.ReadTimeout();
    // Has to come before the timeout test: a cancel must work without a timeout too, and the time
    // elapsed since 0 would look like one.
    if (Start == 0) {
        Core->Log(llInfo, "connecting/reading canceled");
        return 1;
    }
    if (Start == INT64_MAX || Timeout <= 0) return 0;
    // The clock counts microseconds and the setting milliseconds: 2500 allows 2500000.
    if (av::av_gettime() - Start <= static_cast<int64_t>(Timeout) * 1000) return 0;
    Core->Log(llInfo, "connecting/reading timeout");
    return 1;
}

bool IsRealtimeInput(AVFormatContext* Context) {
    const char* Name = Context->iformat ? Context->iformat->name : "";
    if (!std::strcmp(Name, "rtp") || !std::strcmp(Name, "rtsp") || !std::strcmp(Name, "sdp")) return true;
    return Context->pb && (StartsWith(Context->url, "rtp:") || StartsWith(Context->url, "udp:"));
}

// Finds, sets up and opens the decoder of one stream without touching what plays now. Decoder is
// filled only on success; on each earlier return the holder frees the context.
int OpenStreamDecoder(TPlaybackState& S, int StreamIndex, TCodecContextPtr& Decoder) {
    TCustomPlayer& Owner = S.Owner;
    TPlayerCore& Core = S.Core;
    AVFormatContext* Ic = S.Reader.Input();
    if (StreamIndex < 0 || StreamIndex >= static_cast<int>(Ic->nb_streams)) return -1;
    AVStream* St = Ic->streams[StreamIndex];
    const AVMediaType Type = St->codecpar->codec_type;

    const AVCodec* Codec = av::avcodec_find_decoder(St->codecpar->codec_id);
    const std::string Forced = ForcedDecoderName(Owner, Type);
    // A forced name replaces the choice by id even when it is unknown; there is no return to the
    // default decoder.
    if (!Forced.empty()) Codec = av::avcodec_find_decoder_by_name(Forced.c_str());
    if (!Codec) {
        if (!Forced.empty())
            Core.Log(llError, "No codec could be found with name \"%s\"", Forced);
        else
            Core.Log(llError, "No codec could be found with id %d", static_cast<int>(St->codecpar->codec_id));
        return -1;
    }

    TCodecContextPtr Context(av::avcodec_alloc_context3(Codec));
    if (!Context || av::avcodec_parameters_to_context(Context.get(), St->codecpar) < 0) {
        Core.Log(llError, "avcodec_open2() failed.");
        return -1;
    }
    AVCodecContext* Avctx = Context.get();
    Avctx->pkt_timebase = St->time_base;
    // A forced decoder may carry another id than the stream, and the library refuses to open a
    // context whose id does not match.
    Avctx->codec_id = Codec->id;
    Avctx->workaround_bugs = Owner.WorkaroundBugs();
    int LowRes = Owner.LowRes();
    // Asking for 3 from a decoder that supports 1 gives a warning and 1.
    if (Codec->max_lowres < LowRes) {
        Core.Log(llWarning, "The maximum value for lowres supported by the decoder is %d",
                 static_cast<int>(Codec->max_lowres));
        LowRes = Codec->max_lowres;
    }
    Avctx->lowres = LowRes;
    Avctx->idct_algo = Owner.IdctAlgo();
    Avctx->skip_frame = static_cast<AVDiscard>(Owner.SkipFrame());
    Avctx->skip_idct = static_cast<AVDiscard>(Owner.SkipIdct());
    Avctx->skip_loop_filter = static_cast<AVDiscard>(Owner.SkipLoopFilter());
    Avctx->error_concealment = Owner.ErrorConcealment();
    if (Owner.Fast()) Avctx->flags2 |= AV_CODEC_FLAG2_FAST;

    TDictionary Options = FilterCodecOptions(Core.CodecOpts.Get(), Codec->id, Ic, St, Codec);
    // Threads are chosen automatically unless the host's options name a number.
    if (!av::av_dict_get(Options.Get(), "threads", nullptr, 0))
        av::av_dict_set(Options.Ref(), "threads", "auto", 0);
    // Before avcodec_open2, as what it sets on the context has to be there when the decoder opens.
    if (Type == AVMEDIA_TYPE_VIDEO) VideoComponentPrepare(S, Avctx);
    if (av::avcodec_open2(Avctx, Codec, Options.Ref()) < 0) {
        Core.Log(llError, "avcodec_open2() failed.");
        return -1;
    }
    // avcodec_open2 removes the options it knows, so anything left is unknown, and the stream is
    // not opened.
    if (const AVDictionaryEntry* Left = av::av_dict_get(Options.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        Core.Log(llError, "Option %s not found.", Left->key);
        return AVERROR_OPTION_NOT_FOUND;
    }
    Decoder = std::move(Context);
    return 0;
}

// Opens the decoder and starts the part that plays its kind. On failure the stream's index is -1
// again, which Open and HandleSwitch rely on.
int StreamComponentOpen(TPlaybackState& S, int StreamIndex) {
    TCodecContextPtr Context;
    if (const int R = OpenStreamDecoder(S, StreamIndex, Context); R < 0) return R;
    AVStream* St = S.Reader.Input()->streams[StreamIndex];
    const AVMediaType Type = St->codecpar->codec_type;

    switch (Type) {
        case AVMEDIA_TYPE_AUDIO:
            S.AudioStream = StreamIndex;
            if (S.Sound.Open(St, std::move(Context)) < 0) {
                S.AudioStream = -1;
                return -1;
            }
            St->discard = AVDISCARD_DEFAULT;
            break;
        case AVMEDIA_TYPE_VIDEO:
            St->discard = AVDISCARD_DEFAULT;
            S.VideoCodec = std::move(Context);
            S.VideoSt = St;
            // Index and stream are set before the start, because StreamComponentClose ignores a
            // stream that is not the current one and could not undo a failed start.
            S.VideoStream = StreamIndex;
            if (VideoComponentStart(S) < 0) {
                StreamComponentClose(S, StreamIndex);
                return -1;
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            St->discard = AVDISCARD_DEFAULT;
            S.SubtitleCodec = std::move(Context);
            S.SubtitleSt = St;
            S.SubtitleStream = StreamIndex;
            if (SubtitleComponentStart(S) < 0) {
                StreamComponentClose(S, StreamIndex);
                return -1;
            }
            break;
        default:
            break;
    }
    return 0;
}

// Does nothing for an index that is out of range or not the one playing, so calling it twice does
// no harm. The decoding is stopped first and the fields are cleared after it, as the decoding may
// still use them.
void StreamComponentClose(TPlaybackState& S, int StreamIndex) {
    AVFormatContext* Ic = S.Reader.Input();
    if (!Ic || StreamIndex < 0 || StreamIndex >= static_cast<int>(Ic->nb_streams)) return;
    AVStream* St = Ic->streams[StreamIndex];
    switch (St->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (StreamIndex != S.AudioStream) return;
            S.Sound.Close();
            S.AudioStream = -1;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (StreamIndex != S.VideoStream) return;
            VideoComponentStop(S);
            S.VideoStream = -1;
            S.VideoSt = nullptr;
            // No picture is coming that the sound would wait for.
            S.Sound.EndWaitForPictures();
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (StreamIndex != S.SubtitleStream) return;
            SubtitleComponentStop(S);
            S.SubtitleCodec.reset();
            S.SubtitleSt = nullptr;
            S.SubtitleStream = -1;
            break;
        default:
            return;
    }
    // The demuxer need not deliver this stream any more; opening it again reverses this.
    St->discard = AVDISCARD_ALL;
}

// The deinterlacing and the sound's channel count a DVD title's address asks for.
void DVDAddressSettings(const std::string& MediaName, bool& Deinterlace, int& AudioChannels) {
    // The defaults are set first, so an ordinary name and a DVD address that cannot be parsed both
    // give no deinterlacing and 0 channels.
    Deinterlace = false;
    AudioChannels = 0;
    if (!dvd::IsDVDAddress(MediaName)) return;
    dvd::TDVDAddress Address;
    std::string Error;
    if (!dvd::ParseDVDAddress(MediaName, Address, Error)) return;
    Deinterlace = Address.Deinterlace;
    AudioChannels = Address.AudioChannels;
}

}  // namespace corvane
