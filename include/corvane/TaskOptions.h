// What the application gives for each input and the output of a task: the
// file, its option text and preset text, and for the output the hooks it
// enables and whether the inputs are joined. The task keeps its own copies.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// One input of a task.
struct TInputOptions {
    std::string FileName;  // when empty, AddTask/AddInput store the name they were given
    std::string FileOptions;
    std::string PresetOptions;
    void Clear() { *this = TInputOptions(); }
};

// The output of a task.
struct TOutputOptions {
    std::string FileName;
    std::string FileOptions;
    std::string PresetOptions;
    bool AudioInputHook = false;
    bool AudioOutputHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int32_t VideoHookBitsPixel = 32;  // bit depth of hook and preview bitmaps
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    bool Join = false;  // all inputs one after the other into this output
    void Clear() { *this = TOutputOptions(); }
};

}  // namespace corvane
