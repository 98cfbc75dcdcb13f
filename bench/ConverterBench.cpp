// The picture converter at 1080p: a 4:2:0 picture to a 32-bit bitmap and back,
// as a video hook does for every picture. Reports the time per picture and the
// heap allocations per picture (the libraries' own included) once warm.
#include <benchmark/benchmark.h>
#include <corvane/FFLoad.h>
#include <corvane/FormatConverter.h>

#include <cstdio>

#include "AllocationCounter.h"
#include "base/LibAVHolders.h"
#include "convert/FramePicture.h"

using namespace corvane;

namespace {

constexpr int Width = 1920, Height = 1080;

TFramePtr TestPicture(AVPixelFormat Format) {
    TFramePtr F(av::av_frame_alloc());
    F->format = Format;
    F->width = Width;
    F->height = Height;
    if (av::av_frame_get_buffer(F.get(), 0) < 0) return nullptr;
    // Gradients, so that the scaler has real work.
    for (int P = 0; P < 4 && F->data[P]; ++P) {
        const int Rows = P == 0 || Format != AV_PIX_FMT_YUV420P ? Height : Height / 2;
        for (int Y = 0; Y < Rows; ++Y)
            for (int X = 0; X < F->linesize[P]; ++X)
                F->data[P][Y * F->linesize[P] + X] = uint8_t(X + Y * (P + 1));
    }
    return F;
}

// Runs Step once to warm up, then per iteration; reports allocations per picture.
template <class TStep>
void Measure(benchmark::State& State, TStep Step) {
    if (!Step()) {
        State.SkipWithError("conversion failed");
        return;
    }
    const int64_t Before = bench::AllocationCount();
    for (auto _ : State) benchmark::DoNotOptimize(Step());
    State.counters["allocs/picture"] =
        benchmark::Counter(double(bench::AllocationCount() - Before) / double(State.iterations()));
    State.SetItemsProcessed(State.iterations());
}

// Picture to bitmap only (a capture or a preview).
void YuvToBitmap(benchmark::State& State) {
    TFramePtr F = TestPicture(AV_PIX_FMT_YUV420P);
    TFormatConverter Conv;
    Conv.SetBitsPixel(int(State.range(0)));
    const TAVPicture P = PictureOfFrame(F.get());
    Measure(State, [&] { return Conv.ConvertToBitmap(P, AV_PIX_FMT_YUV420P, true, Height, Width); });
}

// The hook's whole road: to the bitmap, and the bitmap back into the picture.
void YuvToBitmapAndBack(benchmark::State& State) {
    TFramePtr F = TestPicture(AV_PIX_FMT_YUV420P);
    TFormatConverter Conv;
    Conv.SetBitsPixel(int(State.range(0)));
    const TAVPicture P = PictureOfFrame(F.get());
    Measure(State, [&] {
        return Conv.ConvertToBitmap(P, AV_PIX_FMT_YUV420P, true, Height, Width) && Conv.CopyFromBitmap() &&
               Conv.ConvertFromBitmap(P, AV_PIX_FMT_YUV420P, Height, Width);
    });
}

// A picture already in the bitmap's layout: mirrored, copied both ways.
void BgraMirroredAndBack(benchmark::State& State) {
    TFramePtr F = TestPicture(AV_PIX_FMT_BGRA);
    TFormatConverter Conv;
    const TAVPicture P = PictureOfFrame(F.get());
    Measure(State, [&] {
        return Conv.ConvertToBitmap(P, AV_PIX_FMT_BGRA, true, Height, Width) && !Conv.CurrentIsConverted() &&
               Conv.CopyFromBitmap();
    });
}

}  // namespace

BENCHMARK(YuvToBitmap)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(YuvToBitmapAndBack)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BgraMirroredAndBack)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!FFLoader.LoadLibs(DecoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }
    // The counter must see the libraries' own allocations, or its figures mean nothing.
    const int64_t Before = bench::AllocationCount();
    av::av_free(av::av_malloc(64));
    if (bench::AllocationCount() == Before) {
        std::fprintf(stderr, "the allocation counter does not see the libraries' allocations\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
