#pragma once

#include "printing/linesource.h"

#include <QFont>
#include <QTextOption>
#include <QThreadPool>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QTextBlock;

// For each paragraph of a text area, the number of lines it shows with word wrap on, kept
// in order with the paragraphs in chunks that know their totals, so that the line count
// and the paragraph holding a line are found without laying out the whole text.
// What it guarantees: every answer is that of the text area's own layout at its current
// width and font. The paragraphs an edit touches are counted at once (from the text
// area's layout, or while wrap is off from the same layout done here); a new text, width
// or font has all of them counted on a worker thread over a copy of the text, with the
// same font, text option and line width as the text area's document layout, and a request
// meanwhile lays out on the spot the paragraphs it needs that the worker has not reached.
// A count taken meanwhile is finished over that copy: it is the count of the text as it
// stood when taken, whatever is done to the text afterwards.
class LineIndex {
public:
    explicit LineIndex(QPlainTextEdit* edit);
    ~LineIndex();

    // The lines of the text area, less one when the last of them is empty.
    LineCount count();
    // The block that shows `line` and the number of lines above it; an invalid block when
    // `line` is past the end.
    std::pair<QTextBlock, int> find(int line);

    // The text area's document changed from `position` on, `added` characters now; only
    // once the document's layout has taken the change in.
    void edited(int position, int added);
    // After a new text, width or font: the lines are counted anew from the next event on,
    // or at the first request before it, so that the change itself stays quick.
    void restartSoon();

    struct Layout {
        QFont font;
        QTextOption option;
        qreal width;
        bool operator==(const Layout& other) const;
    };
    struct Job;

private:
    struct Chunk {
        // > 0: the lines of a counted paragraph; < 0: -1 - its number in the job.
        std::vector<int> entries;
        qint64 lines = 0; // of the counted ones
        int uncounted = 0;
    };
    class Holder;
    class PendingCount;

    void restart();
    void upToDate();
    Layout currentLayout() const;
    void absorb();
    void settle(Chunk& chunk, int i, int lines);
    int shownLines(const QTextBlock& block) const;
    void replace(int first, int removed, const std::vector<int>& counts);

    QPlainTextEdit* m_edit;
    bool m_valid = false; // the entries are for m_layout and the document's blocks
    bool m_restartPending = false;
    Layout m_layout;
    std::vector<Chunk> m_chunks;
    int m_paragraphs = 0;
    qint64 m_lines = 0;
    int m_uncounted = 0;
    std::vector<bool> m_live; // the job's paragraphs that no edit has touched since
    int m_absorbed = 0;       // the job's paragraphs taken in
    QThreadPool m_worker;
    std::shared_ptr<Holder> m_job;
};
