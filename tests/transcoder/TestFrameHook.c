/* A frame-hook plug-in for the tests: inverts the luma plane within a region
 * ("x y w h"; the whole picture without arguments) and tells the tests what it
 * was given. Built three times: whole, without Process (NO_PROCESS) and
 * without Configure (NO_CONFIGURE). */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "transcoder/FrameHookApi.h"

#define EXPORT __attribute__((visibility("default")))

typedef struct Region {
    int X, Y, W, H;
} Region;

static char LastArgs[4096];
static int Releases;
static int Processed;

/* "argc|max|arg|arg..." of the last Configure call. */
EXPORT const char* TestHookLastArgs(void) {
    return LastArgs;
}
EXPORT int TestHookReleases(void) {
    return Releases;
}
EXPORT int TestHookProcessed(void) {
    return Processed;
}

#ifndef NO_CONFIGURE
EXPORT int Configure(void** Context, int Argc, char* Argv[], int MaxArgs) {
    Region* R;
    int I;
    snprintf(LastArgs, sizeof LastArgs, "%d|%d", Argc, MaxArgs);
    for (I = 0; I < Argc; ++I) {
        strncat(LastArgs, "|", sizeof LastArgs - strlen(LastArgs) - 1);
        strncat(LastArgs, Argv[I], sizeof LastArgs - strlen(LastArgs) - 1);
    }
    if (Argc > 1 && strcmp(Argv[1], "fail") == 0) return 1;
    R = calloc(1, sizeof *R);
    if (!R) return 1;
    R->W = R->H = INT_MAX;
    if (Argc == 5) {
        R->X = atoi(Argv[1]);
        R->Y = atoi(Argv[2]);
        R->W = atoi(Argv[3]);
        R->H = atoi(Argv[4]);
    }
    *Context = R;
    return 0;
}
#endif

#ifndef NO_PROCESS
EXPORT void Process(void* Context, FrameHookPicture* Picture, int PixFmt, int Width, int Height,
                    int64_t Pts) {
    Region Whole = {0, 0, INT_MAX, INT_MAX};
    const Region* R = Context ? (const Region*)Context : &Whole;
    int X, Y;
    (void)PixFmt;
    (void)Pts;
    for (Y = R->Y; Y < Height && Y - R->Y < R->H; ++Y)
        for (X = R->X; X < Width && X - R->X < R->W; ++X) {
            uint8_t* P = Picture->data[0] + Y * Picture->linesize[0] + X;
            *P = (uint8_t)(255 - *P);
        }
    ++Processed;
}
#endif

EXPORT void Release(void* Context) {
    free(Context);
    ++Releases;
}
