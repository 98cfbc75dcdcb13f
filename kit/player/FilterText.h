// Filter texts with the kit's own filters in them.
//
// A filter text is read the way the filter library reads it: chains separated
// by ";", filters of a chain by ",", each filter with optional link labels
// before and after it ("[in] [watermark] overlay=10:10 [out]"). The kit's own
// filters cannot live inside a library graph, so a text that names them is cut
// at each of them into texts of plain library filters that run one after the
// other, with the kit's filter between two of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// One filter of a filter text.
struct TFilterElement {
    std::vector<std::string> Inputs;   // labels before the filter
    std::vector<std::string> Outputs;  // labels after it
    std::string Name;                  // with any "@instance" suffix
    std::string Args;                  // unescaped as the library unescapes it
    size_t Begin = 0, End = 0;         // "name=args" as written in the text
};

// Reads the filters of Text in order; false when the text is not well formed.
bool ReadFilterText(const std::string& Text, std::vector<TFilterElement>& Elements);

struct TFilterTextSplit {
    // Library filter texts, one more than there are kit filters: the picture
    // enters the first at [in], leaves the last at [out], and leaves each text
    // at [out] for the kit filter that enters the next at [in]. An empty text
    // passes the picture on as it is.
    std::vector<std::string> Texts;
    // The kit's filters in the order they see the picture.
    std::vector<TFilterElement> NativeFilters;
};

// Cuts a text at the kit's filters. The text is read by the library to learn
// how its filters are linked, so library filters are created (and their
// arguments checked) once here. 0, or a library error code with the reason
// in ErrorText: a text the library cannot read, or a kit filter somewhere the
// cut cannot keep its place (a side branch, a branch around it).
int SplitFilterText(const std::string& Text, TFilterTextSplit& Split, std::string& ErrorText);

}  // namespace corvane
