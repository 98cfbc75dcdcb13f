/*
 * Turns the text rectangles of a decoded subtitle into one palette bitmap. DrawTextSubtitle
 * gathers the text through AssDialogueLines, frees the old rectangles, decodes each line to code
 * points, wraps it to the picture's width and paints glyphs from the built-in font into a buffer
 * of palette indices. Widths are measured in unscaled font pixels and multiplied by the scale only
 * during layout. Nothing is kept between calls.
 */
#include "player/SubtitleText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane {
namespace {

struct TSubtitleGlyph {
    uint16_t Code;
    uint8_t Advance;
    uint32_t Offset;  // first row in SubtitleGlyphRows
};

#include "player/SubtitleFont.inc"

// A binary search, so SubtitleGlyphs must stay sorted by Code. A missing tab falls back to a
// space, other missing codes to '?'; null comes back only when '?' itself is missing, which also
// ends the recursion.
const TSubtitleGlyph* FindGlyph(uint32_t Code) {
    const TSubtitleGlyph* End = SubtitleGlyphs + std::size(SubtitleGlyphs);
    const TSubtitleGlyph* G = std::lower_bound(
        SubtitleGlyphs, End, Code, [](const TSubtitleGlyph& A, uint32_t C) { return A.Code < C; });
    if (G != End && G->Code == Code) return G;
    if (Code == '\t') return FindGlyph(' ');
    return Code == '?' ? nullptr : FindGlyph('?');
}

// The code points of a UTF-8 text; a byte that does not decode stands for itself (Latin-1).
std::vector<uint32_t> CodePoints(const std::string& Text) {
    std::vector<uint32_t> Result;
    for (size_t I = 0; I < Text.size();) {
        const auto C = static_cast<unsigned char>(Text[I]);
        // The lead byte gives the length; 0 marks a stray continuation byte or an impossible lead.
        // For C3 A9 the length is 2, Code starts as 3, and 3 << 6 | 0x29 gives 0xE9.
        int Length = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
        uint32_t Code = Length == 1 ? C : Length == 2 ? C & 0x1F : Length == 3 ? C & 0x0F : C & 0x07;
        bool Valid = Length > 0 && I + Length <= Text.size();
        for (int K = 1; Valid && K < Length; ++K) {
            const auto Next = static_cast<unsigned char>(Text[I + K]);
            if ((Next >> 6) != 2) Valid = false;
            Code = (Code << 6) | (Next & 0x3F);
        }
        // Only one byte is consumed on failure, so the bytes after it can still start a character
        // of their own.
        if (!Valid) {
            Result.push_back(C);
            ++I;
        } else {
            Result.push_back(Code);
            I += Length;
        }
    }
    return Result;
}

int TextWidth(const std::vector<uint32_t>& Line) {
    int Width = 0;
    for (uint32_t C : Line)
        if (const TSubtitleGlyph* G = FindGlyph(C)) Width += G->Advance;
    return Width;
}

// Breaks a line at spaces so that no piece is wider than MaxWidth (font pixels).
void WrapLine(const std::vector<uint32_t>& Line, int MaxWidth, std::vector<std::vector<uint32_t>>& Out) {
    std::vector<uint32_t> Current, Word;
    // Ends the current word: it joins Current after one space if that fits, else Current goes out
    // and the word starts the next piece. With an empty Current the word is taken whatever its
    // width, since words are not split. Runs of spaces collapse because Word is then empty.
    auto Flush = [&] {
        std::vector<uint32_t> Candidate = Current;
        if (!Candidate.empty() && !Word.empty()) Candidate.push_back(' ');
        Candidate.insert(Candidate.end(), Word.begin(), Word.end());
        if (!Current.empty() && TextWidth(Candidate) > MaxWidth) {
            Out.push_back(Current);
            Current = Word;
        } else {
            Current = Candidate;
        }
        Word.clear();
    };
    for (uint32_t C : Line) {
        if (C == ' ')
            Flush();
        else
            Word.push_back(C);
    }
    Flush();
    if (!Current.empty()) Out.push_back(Current);
}

// av_freep also nulls each pointer, so with the zero count a later free of Sub finds nothing to
// free twice.
void FreeRects(AVSubtitle& Sub) {
    for (unsigned I = 0; I < Sub.num_rects; ++I) {
        AVSubtitleRect* R = Sub.rects[I];
        for (int P = 0; P < 4; ++P) av::av_freep(&R->data[P]);
        av::av_freep(&R->text);
        av::av_freep(&R->ass);
        av::av_freep(&Sub.rects[I]);
    }
    av::av_freep(&Sub.rects);
    Sub.num_rects = 0;
}

}  // namespace

std::vector<std::string> AssDialogueLines(const std::string& Dialogue) {
    size_t Start = 0;
    // Eight commas precede the text, and later ones belong to it: "0,0,Default,,0,0,0,,Hi, you"
    // leaves "Hi, you".
    for (int Field = 0; Field < 8; ++Field) {
        const size_t Comma = Dialogue.find(',', Start);
        if (Comma == std::string::npos) {
            Start = 0;  // not a dialogue line: all of it is text
            break;
        }
        Start = Comma + 1;
    }
    std::vector<std::string> Lines(1);
    bool InOverride = false;
    for (size_t I = Start; I < Dialogue.size(); ++I) {
        const char C = Dialogue[I];
        if (InOverride) {
            if (C == '}') InOverride = false;
            continue;
        }
        if (C == '{') {
            InOverride = true;
        } else if (C == '\\' && I + 1 < Dialogue.size() &&
                   (Dialogue[I + 1] == 'N' || Dialogue[I + 1] == 'n')) {
            Lines.emplace_back();
            ++I;
        } else if (C == '\\' && I + 1 < Dialogue.size() && Dialogue[I + 1] == 'h') {
            Lines.back() += ' ';
            ++I;
        } else if (C == '\r' || C == '\n') {
            // Raw breaks add no blank line, so "\r\n" counts once, while two "\N" in a row leave
            // an empty line between them.
            if (!Lines.back().empty()) Lines.emplace_back();
        } else {
            Lines.back() += C;
        }
    }
    while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
    return Lines;
}

void DrawTextSubtitle(AVSubtitle& Sub, int Width, int Height) {
    std::vector<std::string> Text;
    for (unsigned I = 0; I < Sub.num_rects; ++I) {
        const AVSubtitleRect* R = Sub.rects[I];
        std::vector<std::string> Lines;
        // Plain text gets eight commas in front, so that the field skipping consumes those and not
        // commas of the text.
        if (R->type == SUBTITLE_ASS && R->ass)
            Lines = AssDialogueLines(R->ass);
        else if (R->type == SUBTITLE_TEXT && R->text)
            Lines = AssDialogueLines(std::string(",,,,,,,,") + R->text);
        Text.insert(Text.end(), Lines.begin(), Lines.end());
    }
    // The text has been copied out of the rectangles by now; an early return below leaves Sub with
    // none.
    FreeRects(Sub);
    Sub.format = 0;
    if (Text.empty() || Width <= 0 || Height <= 0) return;

    // The size grows by one step per 360 rows: at 1920x1080 Scale is 3, Outline 4, and MaxWidth
    // (1728 - 8) / 3 = 573 font pixels.
    const int Scale = std::max(1, Height / 360);
    const int Outline = Scale + 1;
    const int MaxWidth = std::max(1, (Width * 9 / 10 - 2 * Outline) / Scale);
    std::vector<std::vector<uint32_t>> Lines;
    for (const std::string& Line : Text) WrapLine(CodePoints(Line), MaxWidth, Lines);
    if (Lines.empty()) return;

    const int LineHeight = SubtitleFontHeight * Scale;
    int TextW = 0;
    for (const auto& Line : Lines) TextW = std::max(TextW, TextWidth(Line) * Scale);
    // A word too wide to wrap, or too many lines, is cut at the picture's size by the bounds test
    // on each pixel.
    const int W = std::min(TextW + 2 * Outline, Width);
    const int H = std::min(static_cast<int>(Lines.size()) * LineHeight + 2 * Outline, Height);
    std::vector<uint8_t> Pixels(static_cast<size_t>(W) * H, 0);

    // The glyphs (colour 2), each line centred.
    for (size_t L = 0; L < Lines.size(); ++L) {
        int X = Outline + (TextW - TextWidth(Lines[L]) * Scale) / 2;
        const int Y0 = Outline + static_cast<int>(L) * LineHeight;
        for (uint32_t C : Lines[L]) {
            const TSubtitleGlyph* G = FindGlyph(C);
            if (!G) continue;
            for (int Row = 0; Row < SubtitleFontHeight; ++Row) {
                const uint32_t Mask = SubtitleGlyphRows[G->Offset + Row];
                // Bit 31 is the leftmost column, so Advance must not exceed 32; an empty row is
                // skipped at once.
                for (int Col = 0; Col < G->Advance && Mask; ++Col) {
                    if (!(Mask & (1u << (31 - Col)))) continue;
                    for (int DY = 0; DY < Scale; ++DY)
                        for (int DX = 0; DX < Scale; ++DX) {
                            const int PX = X + Col * Scale + DX, PY = Y0 + Row * Scale + DY;
                            if (PX >= 0 && PX < W && PY >= 0 && PY < H) Pixels[PY * W + PX] = 2;
                        }
                }
            }
            X += G->Advance * Scale;
        }
    }
    // The outline (colour 1) around them.
    std::vector<uint8_t> Result = Pixels;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            if (Pixels[Y * W + X] != 2) continue;
            // A round brush: with Outline 2 the squared distance may reach 5, so (2,1) is painted
            // and (2,2) is not. Only transparent pixels change, which keeps the glyphs uncovered.
            for (int DY = -Outline; DY <= Outline; ++DY)
                for (int DX = -Outline; DX <= Outline; ++DX) {
                    const int PX = X + DX, PY = Y + DY;
                    if (PX < 0 || PX >= W || PY < 0 || PY >= H || DX * DX + DY * DY > Outline * Outline + 1)
                        continue;
                    uint8_t& P = Result[PY * W + PX];
                    if (P == 0) P = 1;
                }
        }

    // These come from libav's allocator because they are freed through it, as in FreeRects. If one
    // fails, all are released (av_free accepts null) and Sub stays without rectangles.
    auto* Rect = static_cast<AVSubtitleRect*>(av::av_mallocz(sizeof(AVSubtitleRect)));
    auto** Rects = static_cast<AVSubtitleRect**>(av::av_mallocz(sizeof(AVSubtitleRect*)));
    auto* Indices = static_cast<uint8_t*>(av::av_malloc(Result.size()));
    auto* Palette = static_cast<uint32_t*>(av::av_mallocz(256 * sizeof(uint32_t)));
    if (!Rect || !Rects || !Indices || !Palette) {
        av::av_free(Rect);
        av::av_free(Rects);
        av::av_free(Indices);
        av::av_free(Palette);
        return;
    }
    std::memcpy(Indices, Result.data(), Result.size());
    Palette[0] = 0x00000000;
    Palette[1] = 0xFF000000;
    Palette[2] = 0xFFFFFFFF;
    Rect->type = SUBTITLE_BITMAP;
    Rect->w = W;
    Rect->h = H;
    Rect->x = (Width - W) / 2;
    // Leaves a twentieth of the height free below, 54 rows at 1080, unless the bitmap is too tall
    // for that.
    Rect->y = std::max(0, Height - H - Height / 20);
    Rect->nb_colors = 3;
    Rect->data[0] = Indices;
    Rect->linesize[0] = W;
    Rect->data[1] = reinterpret_cast<uint8_t*>(Palette);
    Rect->linesize[1] = 256 * 4;
    Rects[0] = Rect;
    Sub.rects = Rects;
    Sub.num_rects = 1;
}

}  // namespace corvane
