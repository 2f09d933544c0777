#pragma once

#include "platform/exception.h"
#include "printing/linesource.h"

#include <QFont>
#include <QTextBlock>
#include <QTextOption>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

// The text area cannot take a text (memory is exhausted).
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// How a line index keeps and counts its lines.
struct LineIndexOptions {
    // Paragraphs are kept in chunks of about this many: a request finds its chunk by
    // the chunks' first lines, then walks that chunk's paragraphs.
    int chunkSize = 1024;
    // The threads that count; one of the index's own when null.
    QThreadPool* worker = nullptr;
};

// For each paragraph of a text area, the number of lines it shows with word wrap on, kept
// in order with the paragraphs in chunks that know their first line, so that the line count
// and the paragraph holding a line are found without laying out the whole text.
// What it guarantees: every answer is that of the text area's own layout at its current
// width and font. The paragraphs an edit touches are counted at once (from the document's
// layout, or while wrap is off from the same layout done here); a new text, width or font
// has all of them counted on a worker thread over a copy of the text, with the same font,
// text option and line width as the document's layout, and a request meanwhile lays out on
// the spot the paragraphs it needs that the worker has not reached. The worker keeps where
// each line of a paragraph starts, so that a line it counted is read from the paragraph's
// text, with no layout on the event loop.
// A count taken meanwhile is finished over that copy: it is the count of the text as it
// stood when taken, whatever is done to the text afterwards. The worker counts for the
// newest text first; what is left of an older count that a reader still holds comes after.
class LineIndex {
public:
    // What a paragraph's lines depend on: as the text area lays it out with word wrap on.
    struct Layout {
        QFont font;
        QTextOption option;
        qreal width;
        bool operator==(const Layout& other) const;
    };
    using Options = LineIndexOptions;

    // `layout` gives the layout the text area shows `document` in now; `failed` is called
    // from the event loop when memory ran out while the lines were counted in the
    // background: the lines a request needs are then laid out on the spot.
    LineIndex(QTextDocument* document, std::function<Layout()> layout, std::function<void()> failed,
              Options options = {});
    ~LineIndex();
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // The lines of the text area, less one when the last of them is empty. A count still
    // under way throws EInvalidOperation where memory runs out before it is done.
    LineCount count();
    // Where a shown line is: its paragraph and its stretch of the paragraph's text.
    struct Line {
        QTextBlock block; // invalid past the end
        int start = 0;
        int length = 0;
    };
    Line find(int line);
    // Waits, until `deadline` at most, for the worker to have counted every paragraph up to
    // the one holding `line` (all of them for a line past the end), so that count() and
    // find(line) answer without laying a paragraph out here; gives whether it has. True at
    // once where nothing is being counted in the background.
    bool waitCounted(int line, QDeadlineTimer deadline);

    // The document changed from `position` on, `added` characters now; only once its
    // layout has taken the change in. `laidOut`: the document's own layout wraps the lines
    // as they are counted here (word wrap is on).
    void edited(int position, int added, bool laidOut);
    // After a new text, width or font: the lines are counted anew from the next event on,
    // or at the first request before it, so that the change itself stays quick.
    void restartSoon();

    // The failure of a text that memory cannot hold.
    static EInvalidOperation capacityExceeded();

    struct Job;
    class LineStarts;

private:
    struct Entry {
        // > 0: the lines of a counted paragraph; < 0: -1 - its number in the job.
        int lines;
        // Where the starts of its lines after the first are in m_starts; -1 where the worker
        // did not lay it out: the text area's layout then gives them.
        int starts = -1;
    };
    struct Chunk {
        std::vector<Entry> entries;
        qint64 lines = 0; // of the counted ones
        int uncounted = 0;
        // Right for the chunks before m_placed: the lines and paragraphs of those before it.
        qint64 firstLine = 0;
        int firstParagraph = 0;
    };
    class Reporter;
    class Holder;
    class PendingCount;

    void letGo();
    void restart(const Layout& layout);
    void upToDate();
    void absorb();
    void settle(size_t chunk, int i, int lines, int starts = -1);
    void changedFrom(size_t chunk);
    void place();
    bool counted(int line) const;
    int shownLines(const QTextBlock& block) const;
    Line lineOf(const QTextBlock& block, const Entry& entry, int n) const;
    void take(int position, int added, bool laidOut);
    void replace(int first, int removed, const std::vector<int>& counts);

    QTextDocument* m_document;
    const std::function<Layout()> m_currentLayout;
    const std::shared_ptr<Reporter> m_reporter;
    const int m_chunkSize;
    bool m_valid = false; // the entries are for m_layout and the document's blocks
    bool m_restartPending = false;
    Layout m_layout;
    std::vector<Chunk> m_chunks;
    size_t m_placed = 0; // the chunks whose first line and paragraph are right
    int m_paragraphs = 0;
    qint64 m_lines = 0;
    int m_uncounted = 0;
    std::vector<bool> m_live; // the job's paragraphs that no edit has touched since
    int m_absorbed = 0;       // the job's paragraphs taken in
    QThreadPool m_ownWorker;
    QThreadPool* m_worker;
    std::shared_ptr<Holder> m_job;
    std::shared_ptr<const LineStarts> m_starts; // of the job that counted for m_layout
    // The paragraph of the last line found and the first line it shows. Every paragraph up
    // to it is counted then, so what the worker counts later leaves it right; an edit or a
    // new count forgets it.
    struct Found {
        size_t chunk;
        int entry;
        qint64 above;
        int paragraph;
        QTextBlock block;
    };
    std::optional<Found> m_found;
};
