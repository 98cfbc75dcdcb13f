// What an opened input is, without the means to read it: a context that
// holds the input's streams with their parameters, its chapters and tags,
// and no demuxer, no file and no read-ahead. An input that is read long after
// it was opened (a joined input waiting for its turn) waits as its
// description, and is opened again when it is read.
#pragma once

#include <string>

#include "base/LibAVHolders.h"

namespace corvane {

// Makes Description describe Input; 0, or a negative code of the libraries.
// The description is freed like any input context.
int DescribeInput(const AVFormatContext* Input, TInputFormatPtr& Description);

// Whether Input reads a regular local file through the libraries' own stream,
// so that opening it again gives the same bytes and the same demuxing.
bool IsReopenableInput(const AVFormatContext* Input);

}  // namespace corvane
