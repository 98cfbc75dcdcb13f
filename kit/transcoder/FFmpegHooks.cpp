// The hooks of a task (audio, video and frame hooks, frame-hook plug-ins),
// the preview step and the options that set them up.
#include <cstring>

#include "base/AVUtilStubs.h"
#include "convert/FramePicture.h"
#include "transcoder/FFmpeg.h"
#include "transcoder/Previewer.h"

namespace corvane {
namespace {

// Splits Text at any of Separators, skipping empty tokens.
std::vector<std::string> Tokens(const std::string& Text, const char* Separators) {
    std::vector<std::string> Result;
    for (size_t Pos = 0;;) {
        const size_t Begin = Text.find_first_not_of(Separators, Pos);
        if (Begin == std::string::npos) break;
        const size_t End = Text.find_first_of(Separators, Begin);
        // When no separator follows, End is npos and the count End - Begin is larger than the
        // text, which substr cuts off at the end of the string.
        Result.push_back(Text.substr(Begin, End - Begin));
        if (End == std::string::npos) break;
        Pos = End;
    }
    return Result;
}

// The output hooks' copy must not overrun its buffer when read in vector-sized steps.
constexpr int HookBufferPadding = AV_INPUT_BUFFER_PADDING_SIZE;

}  // namespace

// One lock serves every task, because the function is free-standing and returns the same object
// each time.
TCriticalSection& PreviewLock() {
    static TCriticalSection* Lock = new TCriticalSection;  // worker threads may outlive statics
    return *Lock;
}

// ---- Options ----

int TCustomFFmpeg::VideoHookOption(const std::string& Arg) {
    // One '|' anywhere makes it the sole separator, so that arguments may contain spaces: "a|b c"
    // gives "a" and "b c", while "a b c" gives three tokens.
    const std::vector<std::string> Argv = Tokens(Arg, Arg.find('|') != std::string::npos ? "|" : " ");
    if (AddPlugin(Plugins, Argv) != 0) FatalError("Failed to add video hook function: " + Arg);
    PluginsPresent = true;
    return 0;
}

// Failures come back as AVERROR(EINVAL) with the text left in ParserErrorText. Setting the depth
// happens inside the try, so an EConverterError raised there is reported the same way as bad
// number text.
int TCustomFFmpeg::VideoHookBitsPixelOption(const std::string& Arg) {
    int32_t Bpp = 0;
    try {
        if (!TextToInt32(Arg, Bpp)) throw EConverterError(Format("\"%s\" is not a valid integer value", Arg));
        SetHookBitsPerPixel(Bpp);
    } catch (const EConverterError& E) {
        ParserErrorText() = E.what();
        FFLogger()->Log(this, llError, E.what());
        return AVERROR(EINVAL);
    }
    return 0;
}

void TCustomFFmpeg::SetHookBitsPerPixel(int Bpp) {
    InputConverter.SetBitsPixel(Bpp);
    OutputConverter.SetBitsPixel(Bpp);
}

// ---- Hooks ----

void TCustomFFmpeg::RunAudioHook(const TTaskAudioHookEvent& Slot, AVFrame* Frame, int64_t Time) {
    if (!Slot) return;
    const AVSampleFormat Fmt = AVSampleFormat(Frame->format);
    const int Channels = Frame->ch_layout.nb_channels;
    const int SampleSize = av::av_get_bytes_per_sample(Fmt);
    // Counts all channels, for planar sound too: 2 channels of 1024 samples at 2 bytes make 4096.
    const int Size = Channels * Frame->nb_samples * SampleSize;
    if (Size <= 0) return;
    const AVSampleFormat Packed = av::av_get_packed_sample_fmt(Fmt);
    // A single planar channel has the same byte layout as packed sound, so the handler can work
    // directly in the frame without the round trip through the buffer.
    if (!av::av_sample_fmt_is_planar(Fmt) || Channels == 1) {
        Slot(this, Time, Frame->extended_data[0], Size, Frame->sample_rate, Channels, Packed);
        return;
    }
    // Planar sound: the handler sees all channels interleaved, and what it
    // changed goes back into the planes.
    FAudioHookBuffer.resize(size_t(Size));
    uint8_t* Buf = FAudioHookBuffer.data();
    const size_t FrameBytes = size_t(Channels) * SampleSize;
    // Sample S of channel C goes to S * FrameBytes + C * SampleSize. For stereo with 4-byte
    // samples FrameBytes is 8, so sample 3 of channel 1 starts at byte 28.
    for (int C = 0; C < Channels; ++C)
        for (int S = 0; S < Frame->nb_samples; ++S)
            std::memcpy(Buf + S * FrameBytes + C * SampleSize, Frame->extended_data[C] + S * SampleSize,
                        SampleSize);
    Slot(this, Time, Buf, Size, Frame->sample_rate, Channels, Packed);
    for (int C = 0; C < Channels; ++C)
        for (int S = 0; S < Frame->nb_samples; ++S)
            std::memcpy(Frame->extended_data[C] + S * SampleSize, Buf + S * FrameBytes + C * SampleSize,
                        SampleSize);
}

// Slot is a reference so that a hook which fails to convert, or asks to be disabled, can be
// cleared in the task itself. Converted tells the caller whether the converter's bitmap may stand
// for the picture, which lets ShowPreview skip a second conversion.
void TCustomFFmpeg::RunVideoHook(TTaskVideoHookEvent& Slot, TFormatConverter& Converter, bool& Converted,
                                 const TAVPicture& Picture, const TPictureLayout& Layout, int FrameNumber,
                                 int64_t Time) {
    Converted = false;
    if (!Slot) return;
    bool Disable = false;
    if (!Converter.ConvertToBitmap(Picture, Layout.PixelFormat, true, Layout.Height, Layout.Width)) {
        FFLogger()->Log(this, llError, Converter.LastErrorText());
        Disable = true;
    } else {
        bool WriteBack = true;
        try {
            Slot(this, &Converter.Bitmap(), FrameNumber, Time, WriteBack, Disable);
        } catch (const std::exception& E) {
            FFLogger()->Log(this, llError, std::string("Error occurs VideoHook event: ") + E.what());
            // An exception drops the handler's drawing for this frame but leaves the hook
            // installed, unless the handler had set Disable before it threw.
            WriteBack = false;
        }
        Converted = true;
        if (WriteBack) {
            bool Ok = Converter.CopyFromBitmap();
            if (Ok && Converter.CurrentIsConverted())
                Ok = Converter.ConvertFromBitmap(Picture, Layout.PixelFormat, Layout.Height, Layout.Width);
            if (!Ok) {
                FFLogger()->Log(this, llError, Converter.LastErrorText());
                Disable = true;
                Converted = false;
            }
        } else if (PostFlags() != 0) {
            // The bitmap may show what the handler drew: the preview converts the picture itself.
            Converted = false;
        }
    }
    if (Disable) Slot = nullptr;
}

void TCustomFFmpeg::RunInputHooks(const TAVPicture& Picture, const TPictureLayout& Layout, int FrameNumber,
                                  int64_t Time) {
    if (OnFrameInputHook) {
        TAVPicture P = Picture;  // the handler changes pixels, not our planes
        OnFrameInputHook(this, &P, Layout.PixelFormat, FrameNumber, Layout.Width, Layout.Height, Time);
    }
    if (OnVideoInputHook) {
        bool Converted;
        // If this call clears the hook, the plug-ins take over from the next frame, since they run
        // only while no video input hook is set. Converted is dropped here because the preview
        // uses the output converter.
        RunVideoHook(OnVideoInputHook, InputConverter, Converted, Picture, Layout, FrameNumber, Time);
    } else if (!Plugins.Empty()) {
        ProcessPlugins(Plugins, Picture, Layout.PixelFormat, Layout.Width, Layout.Height, Time);
    }
}

void TCustomFFmpeg::RunOutputHooks(AVFrame* Frame, const TPictureLayout& Layout, int FrameNumber,
                                   int64_t Time, bool& Converted) {
    Converted = false;
    const AVPixelFormat PixFmt = Layout.PixelFormat;
    const int Width = Layout.Width, Height = Layout.Height;
    // Alignment 1 packs the rows without gaps: YUV 4:2:0 with 8 bits at 640x480 needs 460800
    // bytes. The same value must be passed to av_image_fill_arrays below, or the planes would not
    // fit the buffer.
    const int Size = av::av_image_get_buffer_size(PixFmt, Width, Height, 1);
    if (Size < 0) {
        FFLogger()->Log(this, llError, "avpicture_get_size() returns error.");
        return;
    }
    TBufferRefPtr Buffer(PooledBuffer(FHookBuffer, FHookBufferSize, Size));
    if (!Buffer) {
        FFLogger()->Log(this, llError, "hook buf malloc error.");
        return;
    }
    TAVPicture Copy;
    av::av_image_fill_arrays(Copy.data, Copy.linesize, Buffer->data, PixFmt, Width, Height, 1);
    // The hooks write into this copy, as the filtered picture's buffers may be shared with other
    // references.
    av::av_image_copy(Copy.data, Copy.linesize, const_cast<const uint8_t**>(Frame->data), Frame->linesize,
                      PixFmt, Width, Height);

    // The bitmap hook goes first and its result is written back into Copy, so the frame hook sees
    // those changes.
    if (OnVideoOutputHook)
        RunVideoHook(OnVideoOutputHook, OutputConverter, Converted, Copy, Layout, FrameNumber, Time);
    if (OnFrameOutputHook) {
        TAVPicture P = Copy;
        OnFrameOutputHook(this, &P, PixFmt, FrameNumber, Width, Height, Time);
    }

    // The frame lets go of the filtered picture and owns the copy from now on.
    for (AVBufferRef*& Ref : Frame->buf) av::av_buffer_unref(&Ref);
    for (int I = 0; I < Frame->nb_extended_buf; ++I) av::av_buffer_unref(&Frame->extended_buf[I]);
    av::av_freep(&Frame->extended_buf);
    Frame->nb_extended_buf = 0;
    // release() passes the only reference to the frame; without it the buffer would return to the
    // pool while the frame still points into it.
    Frame->buf[0] = Buffer.release();
    for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
        Frame->data[I] = Copy.data[I];
        Frame->linesize[I] = Copy.linesize[I];
    }
    Frame->extended_data = Frame->data;
}

// The pool is rebuilt only to grow: sizes 100, 80, 120 create it at 100, reuse it for 80 and
// replace it at 120. Returns null when the pool or a buffer can't be allocated, so callers must
// check.
AVBufferRef* TCustomFFmpeg::PooledBuffer(TBufferPoolPtr& Pool, int& PoolSize, int Size) {
    if (!Pool || Size > PoolSize) {
        Pool.reset(av::av_buffer_pool_init(size_t(Size) + HookBufferPadding, nullptr));
        PoolSize = Pool ? Size : 0;
    }
    return Pool ? av::av_buffer_pool_get(Pool.get()) : nullptr;
}

// ---- Preview ----

void TCustomFFmpeg::ShowPreview(const AVFrame* Frame, const TPictureLayout& Layout, bool Converted,
                                int64_t Time, int FrameNumber) {
    // Held through the handler and window calls, so SetPostFlagsLocked waits until this step has
    // stored its flags.
    TLock Guard(PreviewLock());
    uint8_t Flags = FPostFlags;
    const int64_t Now = av::av_gettime();
    const TAVPicture Picture = PictureOfFrame(Frame);
    // The output converter's bitmap showing the picture.
    auto Convert = [&] {
        // The bitmap left by the output hook is reused, except after a flag change, which forces a
        // fresh conversion.
        if (Converted && !PostFlagsChanged) return true;
        if (OutputConverter.ConvertToBitmap(Picture, Layout.PixelFormat, true, Layout.Height, Layout.Width))
            return true;
        FFLogger()->Log(this, llError, OutputConverter.LastErrorText());
        return false;
    };

    // The bitmap event takes precedence; with its flag set but no handler, the window branch still
    // gets its chance.
    if ((Flags & pfPreviewBitmap) && OnPreviewBitmap) {
        // av_gettime counts microseconds. With an interval of 100000, a frame 40000 after the last
        // preview is skipped and one 120000 after it is shown.
        if (Now - LastPreviewTime > PreviewInterval) {
            if (Convert())
                OnPreviewBitmap(this, &OutputConverter.Bitmap(), FrameNumber, Time);
            else
                Flags &= ~pfPreviewBitmap;
            LastPreviewTime = Now;
        }
    } else if (Flags & pfPreviewWindow) {
        if (Now - LastPreviewTime > PreviewInterval) {
            bool Shown = false;
            if (Convert()) {
                try {
                    if (!Previewer) Previewer = std::make_unique<TPreviewer>();
                    Shown = Previewer->Show(OutputConverter.Bitmap(), FrameNumber, Time);
                } catch (const std::exception& E) {
                    FFLogger()->Log(this, llError, E.what());
                }
            }
            LastPreviewTime = Now;
            // Failed conversion, an exception or a false Show turns the window off; a frame
            // skipped by the interval leaves the flag alone.
            if (!Shown) Flags &= ~pfPreviewWindow;
        }
    }
    SetPostFlags(Flags);
    PostFlagsChanged = false;
}

// Takes no lock itself; both callers here hold PreviewLock, which protects Previewer. The window
// is destroyed only when its bit goes from set to clear.
void TCustomFFmpeg::SetPostFlags(uint8_t Flags) {
    const uint8_t Old = FPostFlags.exchange(Flags);
    if (Old == Flags) return;
    if ((Old & pfPreviewWindow) && !(Flags & pfPreviewWindow)) Previewer.reset();
}

void TCustomFFmpeg::SetPostFlagsLocked(uint8_t Flags) {
    TLock Guard(PreviewLock());
    SetPostFlags(Flags);
    // Set even when the flags are equal, so the next preview converts the picture anew.
    PostFlagsChanged = true;
}

}  // namespace corvane
