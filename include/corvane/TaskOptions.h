// What the application gives for each input and the output of a task: the
// file, its option text and preset text, and for the output the hooks it
// enables and whether the inputs are joined. The task keeps its own copies.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

/// One input of a task.
struct TInputOptions {
    std::string FileName;       ///< when empty, AddTask/AddInput store the name they were given
    std::string FileOptions;    ///< the input's options in the command-line style ("-ss 10 -t 5")
    std::string PresetOptions;  ///< a preset text: "key=value" lines ("vcodec=mpeg4")
    /// Back to the defaults.
    void Clear() { *this = TInputOptions(); }
};

/// The output of a task.
struct TOutputOptions {
    std::string FileName;          ///< when empty, SetOutput stores the name it was given
    std::string FileOptions;       ///< the output's options in the command-line style ("-c:v mpeg4 -b:v 1M")
    std::string PresetOptions;     ///< a preset text: "key=value" lines ("vcodec=mpeg4")
    bool AudioInputHook = false;   ///< raise OnAudioInputHook with the decoded sound
    bool AudioOutputHook = false;  ///< raise OnAudioOutputHook with the sound about to be encoded
    bool VideoInputHook = false;   ///< raise OnVideoInputHook with the decoded pictures
    bool VideoOutputHook = false;  ///< raise OnVideoOutputHook with the pictures about to be encoded
    int32_t VideoHookBitsPixel = 32;  ///< bit depth of hook and preview bitmaps
    bool FrameInputHook = false;      ///< raise OnFrameInputHook with the decoded pictures' planes
    bool FrameOutputHook =
        false;          ///< raise OnFrameOutputHook with the planes of pictures about to be encoded
    bool Join = false;  ///< all inputs one after the other into this output
    /// Back to the defaults.
    void Clear() { *this = TOutputOptions(); }
};

}  // namespace corvane
