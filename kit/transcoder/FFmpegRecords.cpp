#include "transcoder/FFmpegRecords.h"

#include <type_traits>

namespace corvane {

// The option table addresses the context's fields by offset.
static_assert(std::is_standard_layout_v<TFileOptionContext>);

const TSpecifierValue* MatchPerStream(const TSpecifierArray& Values, AVFormatContext* Ctx, AVStream* Stream,
                                      int& Error) {
    Error = 0;
    const TSpecifierValue* Match = nullptr;
    for (const TSpecifierValue& V : Values) {
        const int Ret = CheckStreamSpecifier(Ctx, Stream, V.Specifier);
        if (Ret < 0) {
            Error = Ret;
            return nullptr;
        }
        if (Ret > 0) Match = &V;
    }
    return Match;
}

TInputStream::TInputStream() : BufferPool(std::make_unique<TFrameBufferPool>()) {}

TInputStream::~TInputStream() {
    // The decoder may still hold pool buffers: it goes before the pool.
    CodecContext.reset();
    if (ResampleChannelLayout.nb_channels) av::av_channel_layout_uninit(&ResampleChannelLayout);
    av::av_channel_layout_uninit(&Sound.Layout);
}

}  // namespace corvane
