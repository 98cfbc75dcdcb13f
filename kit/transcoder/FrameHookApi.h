/* The interface of frame-hook plug-ins, the libraries named by the transcoder
 * option "vhook". Such a library is plain C and exports, by these names:
 *
 *   Process    (required) changes one picture in place;
 *   Configure  (required when the option gives arguments) makes the plug-in's
 *              context from the arguments, argv[0] being the library's path;
 *              0 on success;
 *   Release    (optional) frees the context.
 *
 * One library may serve several chains (tasks) at once, each with its own
 * context; a context is used by one thread at a time. Libraries stay loaded
 * until the process ends. */
#ifndef CORVANE_FRAMEHOOKAPI_H
#define CORVANE_FRAMEHOOKAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The planes of a picture and their line sizes (bytes from one row to the
 * next), laid out as the media libraries lay out pixel format PixFmt. */
typedef struct FrameHookPicture {
    uint8_t* data[8];
    int linesize[8];
} FrameHookPicture;

/* The most arguments a plug-in is given besides its path. */
#define FRAMEHOOK_MAX_ARGS 63

typedef int (*FrameHookConfigureFn)(void** Context, int Argc, char* Argv[], int MaxArgs);
/* Pts: the picture's time in microseconds. */
typedef void (*FrameHookProcessFn)(void* Context, FrameHookPicture* Picture, int PixFmt, int Width,
                                   int Height, int64_t Pts);
typedef void (*FrameHookReleaseFn)(void* Context);

#ifdef __cplusplus
}
#endif

#endif
