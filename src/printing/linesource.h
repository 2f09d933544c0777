#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <memory>

// A line count taken at one moment. For a long text it may still be being finished, over
// the text as it stood at that moment: exceeds() answers at once while the index is below
// the lines counted so far, so a reader goes through the first lines while the rest are
// counted; wait() waits for the whole count.
class LineCount {
public:
    class Pending {
    public:
        virtual ~Pending() = default;
        virtual bool exceeds(int index) = 0;
        virtual int value() = 0;
    };

    LineCount(int value)
        : m_value(value)
    {
    }
    explicit LineCount(std::shared_ptr<Pending> pending)
        : m_pending(std::move(pending))
    {
    }

    // Whether the count is more than `index`.
    bool exceeds(int index) const
    {
        return m_pending ? m_pending->exceeds(index) : index < m_value;
    }
    int wait() const { return m_pending ? m_pending->value() : m_value; }

private:
    int m_value = 0;
    std::shared_ptr<Pending> m_pending;
};

// The lines a print command prints, read through the text area's line list: the count
// once, then each line just before it is printed, so nothing is copied in advance.
// A line at or past the end reads as an empty text.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual LineCount Count() const = 0;
    virtual QString operator[](int index) const = 0;
    // Waits, until `deadline` at most, for line `index` to be such that reading it and
    // asking a count taken before whether it exceeds `index` both answer at once; gives
    // whether they do. A source whose lines are always at hand gives true at once.
    virtual bool waitReady(int /*index*/, QDeadlineTimer /*deadline*/) const { return true; }
};

// Waits for line `index` of `lines` to be at hand (waitReady) in slices, answering the
// window system between them (waitAnswering), so that reading the line and asking whether
// a count exceeds `index` do not hold the window while a long paragraph is counted.
void waitLineAnswering(const LineSource& lines, int index);
