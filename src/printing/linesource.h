#pragma once

#include <QString>

// The lines a print command prints, read through the text area's line list: the count
// once, then each line just before it is printed, so nothing is copied in advance.
// A line at or past the end reads as an empty text.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual int Count() const = 0;
    virtual QString operator[](int index) const = 0;
};
