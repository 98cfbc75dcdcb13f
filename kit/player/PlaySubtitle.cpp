// Subtitles: the subtitle thread decodes them into a ring of four; bitmap
// subtitles (DVD, DVB) get their palettes in YUVA once, text subtitles are
// drawn into such a bitmap; the display blends the due one into the picture
// and retires those whose time has passed.
#include <algorithm>
#include <cstring>
#include <exception>

#include "player/PlayEngine.h"
#include "player/SubtitleText.h"

namespace corvane {
namespace {

// Zeroing the subtitle and clearing Decoded make a second call harmless and leave the slot ready
// to be decoded into again.
void FreeSlot(TSubtitleSlot& Slot) {
    if (Slot.Decoded) av::avsubtitle_free(&Slot.Sub);
    Slot.Sub = AVSubtitle{};
    Slot.Decoded = false;
}

// The picture size text subtitles are drawn for.
void PictureSize(TPlaybackState& S, int& Width, int& Height) {
    Width = S.Core.PictureWidth;
    Height = S.Core.PictureHeight;
    if (Width <= 0 || Height <= 0) {
        // Sizes are rounded down to even, as the chroma planes hold one sample per 2×2 pixels: 853
        // becomes 852. The stream's size serves only while the player has none, and 640×480 when
        // neither is known.
        Width = S.VideoWidth & ~1;
        Height = S.VideoHeight & ~1;
    }
    if (Width <= 0 || Height <= 0) {
        Width = 640;
        Height = 480;
    }
}

// The subtitle decoder: a stage on the subtitle packet queue, on a thread of
// its own; its subtitles go into the subtitle ring, where the presenter takes them.
class TSubtitleDecoder : public TStage {
  public:
    explicit TSubtitleDecoder(TPlaybackState& AState)
        : TStage("subtitle decoder", AState.SubtitleQ.Messages()), S(AState) {}
    ~TSubtitleDecoder() override {
        // The thread runs this class's Handle, so it has to end here, before the derived part is
        // gone; the base destructor would be too late.
        Cancel();
        Join();
    }

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    TPlaybackState& S;
};

TStage::TStep TSubtitleDecoder::Handle(TStageMessage& Message) {
    // Paused, the message waits here in steps of 10 ms. An abort, a seek that skips pictures or an
    // Open that waits paused lets it through.
    while (S.Clock.Paused() && !S.SubtitleQ.Aborted() && S.SkipPictures == TSkipPictures::None &&
           S.OpenPausedStep == 0)
        av::av_usleep(10000);
    if (Message.Kind == TMessageKind::Flush) {
        av::avcodec_flush_buffers(S.SubtitleCodec.get());
        return TStep::Continue;
    }
    if (Message.Kind != TMessageKind::Data) return TStep::Continue;
    {
        std::unique_lock<std::mutex> Guard(S.SubPQLock);
        // The abort is part of the condition, otherwise a full ring that nobody empties any more
        // would hold this thread and the Join in SubtitleComponentStop.
        S.SubPQSpace.wait(Guard, [&] { return S.SubPQSize < SubtitleRingSize || S.SubtitleQ.Aborted(); });
    }
    if (S.SubtitleQ.Aborted()) return TStep::Leave;

    const AVPacket* Packet = Message.Packet.get();
    // With fewer than four queued, the slot at the write index is outside those the display reads,
    // so it is filled without the lock.
    TSubtitleSlot& Slot = S.SubPQ[S.SubPQWIndex];
    FreeSlot(Slot);
    // Stream units to seconds: a pts of 180000 at 1/90000 is 2.0.
    double Pts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts * ::av_q2d(S.SubtitleSt->time_base) : 0;
    int Got = 0;
    const int R = av::avcodec_decode_subtitle2(S.SubtitleCodec.get(), &Slot.Sub, &Got, Message.Packet.get());
    if (R >= 0 && Got) {
        Slot.Decoded = true;
        // Format 0 is a bitmap; anything else is text, to be drawn into one. The format is tested
        // again below, so what is still not a bitmap is not queued.
        if (Slot.Sub.format != 0) {
            int Width, Height;
            PictureSize(S, Width, Height);
            DrawTextSubtitle(Slot.Sub, Width, Height);
        }
        if (Slot.Sub.format == 0 && Slot.Sub.num_rects > 0) {
            // The subtitle's own time is in microseconds and takes precedence over the packet's:
            // 2500000 gives 2.5.
            if (Slot.Sub.pts != AV_NOPTS_VALUE) Pts = Slot.Sub.pts / 1000000.0;
            Slot.Pts = Pts;
            S.SubPQWIndex = (S.SubPQWIndex + 1) % SubtitleRingSize;
            std::lock_guard<std::mutex> Guard(S.SubPQLock);
            // The count goes up last: the display looks at a slot only once it is counted, and by
            // then its time and bitmap are complete.
            ++S.SubPQSize;
        } else {
            // The write index has not moved, so the next packet reuses this slot.
            FreeSlot(Slot);
        }
    }
    return TStep::Continue;
}

}  // namespace

// Alpha stays in the top byte, while Y, U and V take the places of red, green and blue.
// BlendSubtitleRect relies on this layout.
void SubtitlePalette(const AVSubtitleRect& Rect, const TColorimetry& Colorimetry, uint32_t* Palette) {
    const auto* Colours = reinterpret_cast<const uint32_t*>(Rect.data[1]);
    for (int I = 0; I < std::min(Rect.nb_colors, 256); ++I) {
        const uint32_t C = Colours[I];
        int Y, U, V;
        RGBToYUV(Colorimetry, (C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF, Y, U, V);
        Palette[I] = (C & 0xFF000000u) | (static_cast<uint32_t>(Y) << 16) | (static_cast<uint32_t>(U) << 8) |
                     static_cast<uint32_t>(V);
    }
}

// A rectangle that sticks out is moved inside rather than cut: 200 wide at x 600 in a picture of
// 720 goes to x 520. Only one larger than the picture loses its right or bottom part.
void BlendSubtitleRect(uint8_t* const Planes[3], const int Pitches[3], const AVSubtitleRect& Rect,
                       const uint32_t* Palette, int Width, int Height) {
    // A positive size also keeps the bounds of the clamps below in order.
    if (!Rect.data[0] || !Rect.data[1] || Width <= 0 || Height <= 0) return;
    const int DstW = std::clamp(Rect.w, 0, Width);
    const int DstH = std::clamp(Rect.h, 0, Height);
    const int DstX = std::clamp(Rect.x, 0, Width - DstW);
    const int DstY = std::clamp(Rect.y, 0, Height - DstH);
    if (DstW == 0 || DstH == 0) return;
    auto Pixel = [&](int X, int Y) { return Palette[Rect.data[0][Y * Rect.linesize[0] + X]]; };

    // Luma, pixel by pixel.
    for (int Y = 0; Y < DstH; ++Y) {
        uint8_t* Row = Planes[0] + (DstY + Y) * Pitches[0] + DstX;
        for (int X = 0; X < DstW; ++X) {
            const uint32_t P = Pixel(X, Y);
            const int A = P >> 24, Lum = (P >> 16) & 0xFF;
            // Alpha 255 replaces the luma and 0 keeps it; 100 under 200 at alpha 128 gives 38300 /
            // 255 = 150.
            Row[X] = static_cast<uint8_t>((Row[X] * (255 - A) + Lum * A) / 255);
        }
    }
    // Chroma: the subtitle pixels that fall on one sample of the 2×2 block are combined.
    const int FirstCY = DstY / 2, LastCY = (DstY + DstH - 1) / 2;
    // Both ends are inclusive: columns 3 to 6 touch chroma samples 1 to 3, the outer two with one
    // column each.
    const int FirstCX = DstX / 2, LastCX = (DstX + DstW - 1) / 2;
    for (int CY = FirstCY; CY <= LastCY; ++CY) {
        uint8_t* Cb = Planes[1] + CY * Pitches[1];
        uint8_t* Cr = Planes[2] + CY * Pitches[2];
        for (int CX = FirstCX; CX <= LastCX; ++CX) {
            int N = 0, AlphaSum = 0, CbSum = 0, CrSum = 0, Single = 0;
            for (int Y = 2 * CY; Y < 2 * CY + 2; ++Y) {
                if (Y < DstY || Y >= DstY + DstH) continue;
                for (int X = 2 * CX; X < 2 * CX + 2; ++X) {
                    if (X < DstX || X >= DstX + DstW) continue;
                    const uint32_t P = Pixel(X - DstX, Y - DstY);
                    ++N;
                    AlphaSum += P >> 24;
                    Single = P >> 24;
                    CbSum += (P >> 8) & 0xFF;
                    CrSum += P & 0xFF;
                }
            }
            if (N == 0) continue;
            // Dividing by four whatever N is weights the alpha by how much of the block is
            // covered: two opaque pixels give 510 >> 2 = 127, about half.
            int A = AlphaSum >> 2;
            switch (N) {
                case 4:
                    Cb[CX] = static_cast<uint8_t>((Cb[CX] * 4 * (255 - A) + CbSum * A) / 1020);
                    Cr[CX] = static_cast<uint8_t>((Cr[CX] * 4 * (255 - A) + CrSum * A) / 1020);
                    break;
                case 2:
                    // The divisor is 2 × 255, as CbSum adds up two pixels: 128 under two opaque
                    // pixels of 200 becomes 83568 / 510 = 163.
                    Cb[CX] = static_cast<uint8_t>((Cb[CX] * 2 * (255 - A) + CbSum * A) / 510);
                    Cr[CX] = static_cast<uint8_t>((Cr[CX] * 2 * (255 - A) + CrSum * A) / 510);
                    break;
                case 1:
                    // One pixel covers a quarter of the block, so an opaque one counts with 63.
                    A = Single >> 2;
                    Cb[CX] = static_cast<uint8_t>((Cb[CX] * (255 - A) + CbSum * A) / 255);
                    Cr[CX] = static_cast<uint8_t>((Cr[CX] * (255 - A) + CrSum * A) / 255);
                    break;
                default: {
                    // Three pixels (a corner of an odd area): weighted like a quad of what is there.
                    Cb[CX] = static_cast<uint8_t>((Cb[CX] * N * (255 - A) + CbSum * A) / (255 * N));
                    Cr[CX] = static_cast<uint8_t>((Cr[CX] * N * (255 - A) + CrSum * A) / (255 * N));
                    break;
                }
            }
        }
    }
}

void BlendSubtitle(TPlaybackState& S, TPictureSlot& Picture) {
    if (S.SubtitleStream < 0 || S.SubPQSize <= 0 || !Picture.Frame) return;
    TSubtitleSlot& Sub = S.SubPQ[S.SubPQRIndex];
    // The start is in milliseconds after the subtitle's time: 10 s with a start of 500 is due at
    // 10.5 s.
    if (Picture.Pts < Sub.Pts + Sub.Sub.start_display_time / 1000.0) return;
    // A picture shown again keeps the subtitle it already carries.
    if (Picture.BlendedSubtitle == &Sub.Sub && Picture.BlendedSubtitlePts == Sub.Pts) return;
    // The picture may still be the decoder's: the subtitle goes into a copy of it.
    AVFrame* Frame = Picture.Frame.get();
    // On failure the picture is left without the subtitle.
    if (av::av_frame_make_writable(Frame) < 0) return;
    // Read only now, since making the frame writable may have given it new buffers.
    uint8_t* const Planes[3] = {Frame->data[0], Frame->data[1], Frame->data[2]};
    const int Pitches[3] = {Frame->linesize[0], Frame->linesize[1], Frame->linesize[2]};
    uint32_t Palette[256];
    for (unsigned I = 0; I < Sub.Sub.num_rects; ++I) {
        const AVSubtitleRect& Rect = *Sub.Sub.rects[I];
        if (!Rect.data[1]) continue;
        SubtitlePalette(Rect, Picture.Colorimetry, Palette);
        BlendSubtitleRect(Planes, Pitches, Rect, Palette, Picture.Width, Picture.Height);
    }
    Picture.BlendedSubtitle = &Sub.Sub;
    // The time is kept with the address because the ring reuses its slots: the same address can
    // hold another subtitle later.
    Picture.BlendedSubtitlePts = Sub.Pts;
}

void RetireSubtitles(TPlaybackState& S) {
    // After a stream switch the whole ring goes, whatever the times. The read index ends up at the
    // write index, so neither needs a reset.
    if (S.SubtitleStreamChanged) {
        {
            std::lock_guard<std::mutex> Guard(S.SubPQLock);
            while (S.SubPQSize > 0) {
                FreeSlot(S.SubPQ[S.SubPQRIndex]);
                S.SubPQRIndex = (S.SubPQRIndex + 1) % SubtitleRingSize;
                --S.SubPQSize;
            }
            S.SubtitleStreamChanged = false;
        }
        S.SubPQSpace.notify_one();
        return;
    }
    while (S.SubPQSize > 0) {
        TSubtitleSlot& Sub = S.SubPQ[S.SubPQRIndex];
        TSubtitleSlot* Next = S.SubPQSize > 1 ? &S.SubPQ[(S.SubPQRIndex + 1) % SubtitleRingSize] : nullptr;
        const double Now = S.Clock.VideoPts();
        const bool Ended = Sub.Pts + Sub.Sub.end_display_time / 1000.0 < Now;
        // The next subtitle ends this one early: with one lasting until 13 s and the next starting
        // at 12 s, the first goes just after 12 s.
        const bool Superseded = Next && Now > Next->Pts + Next->Sub.start_display_time / 1000.0;
        if (!Ended && !Superseded) break;
        // Freed before the count goes down, as the decoder may write into the slot once it sees
        // room.
        FreeSlot(Sub);
        S.SubPQRIndex = (S.SubPQRIndex + 1) % SubtitleRingSize;
        {
            std::lock_guard<std::mutex> Guard(S.SubPQLock);
            // Changed under the lock, so that a decoder between testing for room and falling
            // asleep does not miss the wake-up.
            --S.SubPQSize;
        }
        S.SubPQSpace.notify_one();
    }
}

int SubtitleComponentStart(TPlaybackState& S) {
    // Started before the decoder, whose Handle leaves when it finds the queue aborted.
    S.SubtitleQ.Start();
    return StartDecoder(S, S.SubtitleDecoder, [&S] { return std::make_unique<TSubtitleDecoder>(S); });
}

void SubtitleComponentStop(TPlaybackState& S) {
    // The abort comes first: the decoder woken below must find it set, or it would wait again. The
    // ring itself is left to RetireSubtitles, told by the flag.
    S.SubtitleQ.Abort();
    {
        std::lock_guard<std::mutex> Guard(S.SubPQLock);
        S.SubtitleStreamChanged = true;
    }
    S.SubPQSpace.notify_one();
    if (S.SubtitleDecoder) S.SubtitleDecoder->Join();
    S.SubtitleDecoder.reset();
    // Emptied after the join, when the decoder takes no more packets.
    S.SubtitleQ.Flush();
}

}  // namespace corvane
