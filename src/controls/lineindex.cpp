#include "lineindex.h"

#include <QAbstractTextDocumentLayout>
#include <QMutex>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWaitCondition>
#include <algorithm>
#include <atomic>
#include <climits>

namespace {

// An edit of up to this many paragraphs is counted at once from the text area's layout; a
// larger one (a long paste, an undo of one) has the whole text counted anew.
constexpr int eagerBlocks = 64;
// The worker takes the newest text's count before what is left of older ones.
constexpr int newestFirst = 1;
constexpr int olderAfter = 0;

int clamped(qint64 lines)
{
    return int(qMin<qint64>(lines, INT_MAX));
}

// A copy of `font` for another thread. Copies of a font share the engines it has loaded,
// which belong to the thread that loaded them; a changed property gives the copy data of
// its own, with no engine yet.
QFont unshared(QFont font)
{
    const qreal spacing = font.wordSpacing();
    font.setWordSpacing(spacing + 1);
    font.setWordSpacing(spacing);
    return font;
}

// The lines `text` shows in a paragraph as wide as `width`, laid out as the text area's
// document layout does it, in `layout`'s font and text option. `stop` ends the layout
// early, so that a very long paragraph does not hold up a newer count or the program's end.
// Throws std::bad_alloc where memory ran out: the layout then stops short of the end
// without a word. `starts`, when given, receives where each line but the first starts; the
// lines follow one another without a gap, so each ends where the next starts.
template <class Stop>
int linesOf(QTextLayout& layout, const QString& text, qreal width, Stop stop,
            std::vector<int>* starts = nullptr)
{
    if (starts)
        starts->clear();
    if (text.isEmpty())
        return 1; // an empty paragraph shows one empty line
    layout.setText(text);
    layout.beginLayout();
    int lines = 0;
    qsizetype end = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines > 0 && starts)
            starts->push_back(int(line.textStart()));
        ++lines;
        end = line.textStart() + line.textLength();
        if (stop())
            break;
    }
    layout.endLayout();
    if (end < text.size() && !stop())
        throw std::bad_alloc();
    return lines;
}

} // namespace

bool LineIndex::Layout::operator==(const Layout& other) const
{
    return width == other.width && font == other.font &&
           option.wrapMode() == other.option.wrapMode() && option.flags() == other.option.flags() &&
           option.alignment() == other.option.alignment() &&
           option.textDirection() == other.option.textDirection() &&
           option.tabStopDistance() == other.option.tabStopDistance() &&
           option.tabs() == other.option.tabs() &&
           option.useDesignMetrics() == other.option.useDesignMetrics();
}

// Tells the index, on its own thread, that memory ran out; silent once the index is gone,
// since a job may outlive it on a worker that is not its own.
class LineIndex::Reporter {
public:
    explicit Reporter(QObject* context, std::function<void()> failed)
        : m_context(context)
        , m_failed(std::move(failed))
    {
    }

    void report()
    {
        QMutexLocker lock(&m_mutex);
        // Posting needs a little memory; where even that fails, the next request lays out
        // on the spot what it needs all the same.
        try {
            if (m_context)
                QMetaObject::invokeMethod(m_context, m_failed, Qt::QueuedConnection);
        } catch (const std::bad_alloc&) {
        }
    }
    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_context = nullptr;
    }

private:
    QMutex m_mutex;
    QObject* m_context;
    const std::function<void()> m_failed;
};

// The starts of the lines after the first of each paragraph that a job laid out, in the
// order of the paragraphs, kept after the job so that reading a line needs no layout.
// Only the job writes, and it publishes what it wrote through its count of the paragraphs
// done; the table of pieces is never resized, so a reader never meets memory being moved.
class LineIndex::LineStarts {
public:
    // Every line after the first starts at a character of its paragraph.
    explicit LineStarts(qsizetype characters)
        : m_most(int(qMin<qsizetype>(characters, INT_MAX)))
        , m_pieces(size_t(m_most / pieceSize + 1))
    {
    }

    int operator[](int i) const { return m_pieces[size_t(i / pieceSize)][i % pieceSize]; }

    // Appends `starts`; gives where they begin, or -1 where there is no room for them.
    int append(const std::vector<int>& starts)
    {
        if (starts.size() > size_t(m_most - m_size))
            return -1;
        const int first = m_size;
        for (const int start : starts) {
            std::unique_ptr<int[]>& piece = m_pieces[size_t(m_size / pieceSize)];
            if (!piece)
                piece =
                    std::make_unique_for_overwrite<int[]>(size_t(qMin(pieceSize, m_most - m_size)));
            piece[m_size % pieceSize] = start;
            ++m_size;
        }
        return first;
    }

private:
    static constexpr int pieceSize = 1 << 16;
    const int m_most;
    std::vector<std::unique_ptr<int[]>> m_pieces;
    int m_size = 0;
};

// The count of every paragraph of one copy of the text, on the worker thread, in one pass
// or in several when a newer count went first. The counts below `done` are final.
struct LineIndex::Job {
    Job(QString text, int paragraphs, const Layout& layout, std::shared_ptr<Reporter> reporter)
        : text(std::move(text))
        , font(unshared(layout.font))
        , option(layout.option)
        , width(layout.width)
        , counts(paragraphs)
        , firstStarts(paragraphs)
        , starts(std::make_shared<LineStarts>(this->text.size()))
        , reporter(std::move(reporter))
    {
    }

    // Counts on from where the last pass stopped, until every paragraph is counted, the job
    // is cancelled or another pass is asked for.
    void run(int mine) noexcept
    {
        QMutexLocker one(&running);
        const auto stopped = [this, mine] {
            return cancelled.load(std::memory_order_relaxed) ||
                   pass.load(std::memory_order_relaxed) != mine;
        };
        const int paragraphs = int(counts.size());
        try {
            QTextLayout layout;
            layout.setFont(font);
            layout.setTextOption(option);
            std::vector<int> lineStarts;
            for (int p = done.load(std::memory_order_relaxed); p < paragraphs && !stopped(); ++p) {
                qsizetype end = text.indexOf(QChar::ParagraphSeparator, start);
                if (end < 0)
                    end = text.size();
                const int lines =
                    linesOf(layout, text.mid(start, end - start), width, stopped, &lineStarts);
                if (stopped())
                    break; // the paragraph is counted again by the next pass
                counts[p] = lines;
                firstStarts[p] = starts->append(lineStarts);
                start = end + 1;
                done.store(p + 1, std::memory_order_release);
                if ((p + 1) % 64 == 0 || p + 1 == paragraphs)
                    wake();
            }
        } catch (const std::bad_alloc&) {
            failed.store(true, std::memory_order_release);
        }
        if (failed || cancelled || done.load(std::memory_order_relaxed) == paragraphs)
            text = QString();
        if (failed) {
            wake();
            reporter->report();
        }
    }

    // Waits until more than `paragraphs` are counted, all of them, the job failed or
    // `deadline` passed; gives how many are counted.
    int waitBeyond(int paragraphs, QDeadlineTimer deadline = QDeadlineTimer::Forever)
    {
        QMutexLocker lock(&mutex);
        int ready;
        while ((ready = done.load(std::memory_order_acquire)) <= paragraphs &&
               ready < int(counts.size()) && !failed.load(std::memory_order_acquire) &&
               !deadline.hasExpired())
            progressed.wait(&mutex, deadline);
        return ready;
    }

    void wake()
    {
        QMutexLocker lock(&mutex);
        progressed.wakeAll();
    }

    QString text;        // the paragraphs, each ended by a paragraph separator but the last
    qsizetype start = 0; // where the next paragraph to count begins in `text`
    const QFont font;
    const QTextOption option;
    const qreal width;
    std::vector<int> counts;
    std::vector<int> firstStarts; // of each paragraph in `starts`, as Entry::starts
    const std::shared_ptr<LineStarts> starts;
    std::atomic<int> done{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> failed{false}; // memory ran out
    std::atomic<int> pass{0};
    QMutex running; // one pass at a time
    QMutex mutex;
    QWaitCondition progressed;
    const std::shared_ptr<Reporter> reporter;
};

// Keeps a job going while the index or a count taken from it needs it.
class LineIndex::Holder {
public:
    explicit Holder(std::shared_ptr<Job> job)
        : job(std::move(job))
    {
    }
    ~Holder() { job->cancelled = true; }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    const std::shared_ptr<Job> job;
};

// A count taken while a job was under way: the lines counted then, plus the job's count of
// each paragraph that was still waiting for it then. Every paragraph shows a line at least,
// so an index below the counted lines plus the paragraphs still waiting is inside.
class LineIndex::PendingCount : public LineCount::Pending {
public:
    PendingCount(std::shared_ptr<Holder> holder, std::vector<bool> waiting, qint64 lines, int from,
                 int uncounted, int correction)
        : m_holder(std::move(holder))
        , m_waiting(std::move(waiting))
        , m_lines(lines + correction)
        , m_next(from)
        , m_uncounted(uncounted)
    {
    }

    bool exceeds(int index) override
    {
        for (;;) {
            if (index < m_lines + m_uncounted)
                return true;
            if (m_uncounted == 0)
                return false;
            advance();
        }
    }

    int value() override
    {
        while (m_uncounted > 0)
            advance();
        return clamped(m_lines);
    }

private:
    void advance()
    {
        Job& job = *m_holder->job;
        const int ready = job.waitBeyond(m_next);
        for (; m_next < ready; ++m_next) {
            if (m_waiting[m_next]) {
                m_lines += job.counts[m_next];
                --m_uncounted;
            }
        }
        if (m_uncounted == 0)
            m_holder.reset(); // nothing more is needed of the job
        else if (job.failed)
            throw LineIndex::capacityExceeded();
    }

    std::shared_ptr<Holder> m_holder;
    const std::vector<bool> m_waiting;
    qint64 m_lines;
    int m_next;
    int m_uncounted;
};

EInvalidOperation LineIndex::capacityExceeded()
{
    return EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
}

LineIndex::LineIndex(QTextDocument* document, std::function<Layout()> layout,
                     std::function<void()> failed, Options options)
    : m_document(document)
    , m_currentLayout(std::move(layout))
    , m_reporter(std::make_shared<Reporter>(document, std::move(failed)))
    , m_chunkSize(options.chunkSize)
    , m_worker(options.worker ? options.worker : &m_ownWorker)
{
    m_ownWorker.setMaxThreadCount(1);
}

LineIndex::~LineIndex()
{
    m_reporter->detach();
    // Whatever is left of the jobs stops at its next paragraph; the pool then waits for it.
    m_job.reset();
}

// The index's job is let go: cancelled, or where a count still needs it, left to go on
// after the next one.
void LineIndex::letGo()
{
    if (m_job && m_job.use_count() > 1) {
        const std::shared_ptr<Job> job = m_job->job;
        const int pass = ++job->pass;
        m_worker->start([job, pass] { job->run(pass); }, olderAfter);
    }
    m_job.reset();
}

void LineIndex::restart(const Layout& layout)
{
    const int paragraphs = m_document->blockCount();
    std::vector<Chunk> chunks;
    for (int first = 0; first < paragraphs; first += m_chunkSize) {
        Chunk& chunk = chunks.emplace_back();
        chunk.entries.resize(qMin(m_chunkSize, paragraphs - first), Entry{0});
        for (int i = 0; i < int(chunk.entries.size()); ++i)
            chunk.entries[i].lines = -1 - (first + i);
        chunk.uncounted = int(chunk.entries.size());
    }
    std::vector<bool> live(paragraphs, true);
    std::shared_ptr<Holder> holder;
    try {
        holder = std::make_shared<Holder>(
            std::make_shared<Job>(m_document->toRawText(), paragraphs, layout, m_reporter));
    } catch (const std::bad_alloc&) {
        // No room for a copy: the lines are laid out on the spot as requests need them.
        m_reporter->report();
    }

    letGo();
    m_layout = layout;
    m_restartPending = false;
    m_chunks = std::move(chunks);
    m_placed = 0;
    m_paragraphs = paragraphs;
    m_lines = 0;
    m_uncounted = paragraphs;
    m_live = std::move(live);
    m_absorbed = 0;
    m_job = std::move(holder);
    m_starts = m_job ? m_job->job->starts : nullptr;
    m_found.reset();
    m_valid = true;
    if (m_job) {
        const std::shared_ptr<Job> job = m_job->job;
        m_worker->start([job] { job->run(0); }, newestFirst);
    }
}

void LineIndex::restartSoon()
{
    m_valid = false;
    letGo();
    if (m_restartPending)
        return;
    m_restartPending = true;
    QTimer::singleShot(0, m_document, [this] {
        if (!m_restartPending)
            return;
        m_restartPending = false;
        // From the event loop, a failure is told the user; a request retries.
        try {
            restart(m_currentLayout());
        } catch (const std::bad_alloc&) {
            m_reporter->report();
        }
    });
}

void LineIndex::upToDate()
{
    // First, as it may deliver a resize that asks for a new count.
    const Layout layout = m_currentLayout();
    if (!m_valid || !(layout == m_layout))
        restart(layout);
}

// Takes in what the worker has counted since the last time.
void LineIndex::absorb()
{
    if (!m_job)
        return;
    const std::shared_ptr<Job> job = m_job->job;
    const int ready = job->done.load(std::memory_order_acquire);
    // The job counts in the order of the paragraphs, and every chunk before the last
    // placed one is counted.
    const auto takeIn = [&] {
        for (size_t c = m_placed > 0 ? m_placed - 1 : 0; c < m_chunks.size(); ++c) {
            Chunk& chunk = m_chunks[c];
            for (int i = 0; chunk.uncounted > 0 && i < int(chunk.entries.size()); ++i) {
                if (chunk.entries[i].lines > 0)
                    continue;
                const int paragraph = -1 - chunk.entries[i].lines;
                if (paragraph >= ready)
                    return;
                settle(c, i, job->counts[paragraph], job->firstStarts[paragraph]);
            }
        }
    };
    if (ready > m_absorbed)
        takeIn();
    m_absorbed = ready;
    if (job->failed)
        m_job.reset(); // the rest is laid out on the spot
}

// Paragraph `i` of chunk `c`, waiting for the job, shows `lines`, which start at `starts`.
void LineIndex::settle(size_t c, int i, int lines, int starts)
{
    Chunk& chunk = m_chunks[c];
    m_live[-1 - chunk.entries[i].lines] = false;
    chunk.entries[i] = {lines, starts};
    chunk.lines += lines;
    --chunk.uncounted;
    m_lines += lines;
    changedFrom(c);
    if (--m_uncounted == 0)
        m_job.reset();
}

// The lines or paragraphs of chunk `c` changed: the first lines of those after it are not
// known any more.
void LineIndex::changedFrom(size_t c)
{
    m_placed = qMin(m_placed, c + 1);
}

// Finds the first line and paragraph of every chunk up to the first one not counted.
void LineIndex::place()
{
    if (m_placed == 0 && !m_chunks.empty()) {
        m_chunks[0].firstLine = 0;
        m_chunks[0].firstParagraph = 0;
        m_placed = 1;
    }
    for (; m_placed > 0 && m_placed < m_chunks.size(); ++m_placed) {
        const Chunk& before = m_chunks[m_placed - 1];
        if (before.uncounted > 0)
            break;
        m_chunks[m_placed].firstLine = before.firstLine + before.lines;
        m_chunks[m_placed].firstParagraph = before.firstParagraph + int(before.entries.size());
    }
}

// Whether every paragraph up to the one holding `line` is counted, once placed.
bool LineIndex::counted(int line) const
{
    if (m_uncounted == 0 || !m_job)
        return true;
    // The first chunk with a paragraph still to count; every one before it is counted.
    const Chunk& chunk = m_chunks[m_placed - 1];
    qint64 above = chunk.firstLine;
    for (const Entry& entry : chunk.entries) {
        if (above > line)
            return true;
        if (entry.lines < 0)
            return false;
        above += entry.lines;
    }
    return above > line;
}

bool LineIndex::waitCounted(int line, QDeadlineTimer deadline)
{
    upToDate();
    for (;;) {
        absorb();
        place();
        if (counted(line))
            return true;
        if (deadline.hasExpired())
            return false;
        m_job->job->waitBeyond(m_absorbed, deadline);
    }
}

int LineIndex::shownLines(const QTextBlock& block) const
{
    m_document->documentLayout()->blockBoundingRect(block);
    return block.layout()->lineCount();
}

LineCount LineIndex::count()
{
    upToDate();
    absorb();
    const int correction = m_document->lastBlock().length() <= 1 ? -1 : 0;
    if (m_uncounted > 0 && !m_job) {
        // Not counted in the background: every paragraph not counted yet is laid out now.
        place();
        int paragraph = m_chunks[m_placed - 1].firstParagraph;
        for (size_t c = m_placed - 1; c < m_chunks.size(); ++c) {
            for (int i = 0; m_chunks[c].uncounted > 0 && i < int(m_chunks[c].entries.size()); ++i) {
                if (m_chunks[c].entries[i].lines < 0)
                    settle(c, i, shownLines(m_document->findBlockByNumber(paragraph + i)));
            }
            paragraph += int(m_chunks[c].entries.size());
        }
    }
    if (m_uncounted == 0)
        return clamped(m_lines + correction);
    return LineCount(std::make_shared<PendingCount>(m_job, m_live, m_lines, m_absorbed, m_uncounted,
                                                    correction));
}

LineIndex::Line LineIndex::find(int line)
{
    upToDate();
    absorb();
    place();
    // The last chunk known to start at or above `line`, then on from there.
    const auto placed = m_chunks.begin() + qsizetype(m_placed);
    size_t c =
        size_t(std::upper_bound(m_chunks.begin(), placed, qint64(line),
                                [](qint64 l, const Chunk& chunk) { return l < chunk.firstLine; }) -
               m_chunks.begin());
    if (c == 0)
        return {};
    --c;
    qint64 above = m_chunks[c].firstLine;
    int paragraph = m_chunks[c].firstParagraph;
    int from = 0;
    // Reading on from the last line found, as a reading or a print does, goes on from there.
    if (m_found && m_found->chunk >= c && m_found->above <= line) {
        c = m_found->chunk;
        from = m_found->entry;
        above = m_found->above;
        paragraph = m_found->paragraph - from;
    }
    for (; c < m_chunks.size(); ++c, from = 0) {
        Chunk& chunk = m_chunks[c];
        const int size = int(chunk.entries.size());
        if (from == 0 && chunk.uncounted == 0 && above + chunk.lines <= line) {
            above += chunk.lines;
            paragraph += size;
            continue;
        }
        for (int i = from; i < size; ++i) {
            const Entry& entry = chunk.entries[i];
            if (entry.lines < 0)
                settle(c, i, shownLines(m_document->findBlockByNumber(paragraph + i)));
            if (above + entry.lines > line) {
                const int number = paragraph + i;
                QTextBlock block;
                if (m_found && m_found->paragraph == number)
                    block = m_found->block;
                else if (m_found && m_found->paragraph + 1 == number)
                    block = m_found->block.next();
                else
                    block = m_document->findBlockByNumber(number);
                m_found = {c, i, above, number, block};
                return lineOf(block, entry, int(line - above));
            }
            above += entry.lines;
        }
        paragraph += size;
    }
    return {};
}

// Line `n` of `block`, from where the worker found its lines to start, else from the text
// area's own layout.
LineIndex::Line LineIndex::lineOf(const QTextBlock& block, const Entry& entry, int n) const
{
    if (entry.starts >= 0 && m_starts) {
        const LineStarts& starts = *m_starts;
        const int start = n == 0 ? 0 : starts[entry.starts + n - 1];
        const int end = n + 1 < entry.lines ? starts[entry.starts + n] : block.length() - 1;
        return {block, start, end - start};
    }
    shownLines(block);
    const QTextLine shown = block.layout()->lineAt(n);
    return {block, shown.textStart(), shown.textLength()};
}

void LineIndex::edited(int position, int added, bool laidOut)
{
    m_found.reset(); // its block may be gone
    // Called from the document's signal, which nothing may unwind through.
    try {
        take(position, added, laidOut);
    } catch (const std::bad_alloc&) {
        restartSoon();
    }
}

void LineIndex::take(int position, int added, bool laidOut)
{
    if (!m_valid)
        return;
    if (!(m_currentLayout() == m_layout)) {
        m_valid = false;
        return;
    }
    const QTextBlock first = m_document->findBlock(position);
    const QTextBlock last =
        m_document->findBlock(qMin(position + added, m_document->characterCount() - 1));
    const int blocks = last.blockNumber() - first.blockNumber() + 1;
    if (blocks > eagerBlocks) {
        restartSoon();
        return;
    }
    // With word wrap off, the document lays out no wrapped lines to take them from.
    QTextLayout layout;
    layout.setFont(m_layout.font);
    layout.setTextOption(m_layout.option);
    std::vector<int> counts;
    for (QTextBlock block = first;; block = block.next()) {
        counts.push_back(laidOut
                             ? shownLines(block)
                             : linesOf(layout, block.text(), m_layout.width, [] { return false; }));
        if (block == last)
            break;
    }
    replace(first.blockNumber(), blocks - (m_document->blockCount() - m_paragraphs), counts);
}

// Replaces the entries of `removed` paragraphs from `first` on by counted ones.
void LineIndex::replace(int first, int removed, const std::vector<int>& counts)
{
    m_found.reset();
    size_t at = 0;
    int offset = first;
    while (offset >= int(m_chunks[at].entries.size())) {
        offset -= int(m_chunks[at].entries.size());
        ++at;
    }
    int from = offset;
    for (size_t c = at; removed > 0; ++c, from = 0) {
        Chunk& chunk = m_chunks[c];
        const int n = qMin(removed, int(chunk.entries.size()) - from);
        for (int i = from; i < from + n; ++i) {
            const int entry = chunk.entries[i].lines;
            if (entry < 0) {
                m_live[-1 - entry] = false;
                --chunk.uncounted;
                --m_uncounted;
            } else {
                chunk.lines -= entry;
                m_lines -= entry;
            }
        }
        chunk.entries.erase(chunk.entries.begin() + from, chunk.entries.begin() + from + n);
        removed -= n;
        m_paragraphs -= n;
    }
    Chunk& chunk = m_chunks[at];
    std::vector<Entry> counted;
    for (const int lines : counts) {
        counted.push_back({lines});
        chunk.lines += lines;
        m_lines += lines;
    }
    chunk.entries.insert(chunk.entries.begin() + offset, counted.begin(), counted.end());
    m_paragraphs += int(counts.size());
    if (chunk.entries.size() > 2 * size_t(m_chunkSize)) {
        Chunk second;
        second.entries.assign(chunk.entries.begin() + m_chunkSize, chunk.entries.end());
        chunk.entries.resize(m_chunkSize);
        for (const Entry& entry : second.entries) {
            if (entry.lines < 0) {
                ++second.uncounted;
                --chunk.uncounted;
            } else {
                second.lines += entry.lines;
                chunk.lines -= entry.lines;
            }
        }
        m_chunks.insert(m_chunks.begin() + qsizetype(at) + 1, std::move(second));
    }
    std::erase_if(m_chunks, [](const Chunk& c) { return c.entries.empty(); });
    changedFrom(at);
    if (m_uncounted == 0)
        m_job.reset();
}
