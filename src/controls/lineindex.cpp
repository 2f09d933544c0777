#include "lineindex.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QMutex>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>
#include <climits>

namespace {

// An edit of up to this many paragraphs is counted at once from the text area's layout; a
// larger one (a long paste, an undo of one) has the whole text counted anew.
constexpr int eagerBlocks = 64;
// Paragraphs are kept in chunks of about this many: a request walks the chunks' totals,
// then one chunk's paragraphs, and an edit moves the entries of one chunk.
constexpr int chunkSize = 1024;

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
// document layout does it, in `layout`'s font and text option. Set, `stop` ends the
// layout early, so that a very long paragraph does not hold up the end of the program.
int linesOf(QTextLayout& layout, const QString& text, qreal width,
            const std::atomic<bool>* stop = nullptr)
{
    if (text.isEmpty())
        return 1; // an empty paragraph shows one empty line
    layout.setText(text);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
        if (stop && stop->load(std::memory_order_relaxed))
            break;
    }
    layout.endLayout();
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

// The count of every paragraph of one copy of the text, on the worker thread. The counts
// below `done` are final; the rest are the worker's.
struct LineIndex::Job {
    Job(QString text, int paragraphs, const Layout& layout)
        : text(std::move(text))
        , font(unshared(layout.font))
        , option(layout.option)
        , width(layout.width)
        , counts(paragraphs)
    {
    }

    void run()
    {
        QTextLayout layout;
        layout.setFont(font);
        layout.setTextOption(option);
        qsizetype start = 0;
        const int paragraphs = int(counts.size());
        for (int p = 0; p < paragraphs && !cancelled.load(std::memory_order_relaxed); ++p) {
            qsizetype end = text.indexOf(QChar::ParagraphSeparator, start);
            if (end < 0)
                end = text.size();
            counts[p] = linesOf(layout, text.mid(start, end - start), width, &cancelled);
            start = end + 1;
            done.store(p + 1, std::memory_order_release);
            if ((p + 1) % 64 == 0 || p + 1 == paragraphs) {
                QMutexLocker lock(&mutex);
                progressed.wakeAll();
            }
        }
        text = QString();
    }

    // Waits until more than `paragraphs` are counted, or all of them; gives how many are.
    int waitBeyond(int paragraphs)
    {
        QMutexLocker lock(&mutex);
        int ready;
        while ((ready = done.load(std::memory_order_acquire)) <= paragraphs &&
               ready < int(counts.size()))
            progressed.wait(&mutex);
        return ready;
    }

    QString text; // the paragraphs, each ended by a paragraph separator but the last
    const QFont font;
    const QTextOption option;
    const qreal width;
    std::vector<int> counts;
    std::atomic<int> done{0};
    std::atomic<bool> cancelled{false};
    QMutex mutex;
    QWaitCondition progressed;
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
            take(m_holder->job->waitBeyond(m_next));
        }
    }

    int value() override
    {
        while (m_uncounted > 0)
            take(m_holder->job->waitBeyond(m_next));
        return clamped(m_lines);
    }

private:
    void take(int ready)
    {
        for (; m_next < ready; ++m_next) {
            if (m_waiting[m_next]) {
                m_lines += m_holder->job->counts[m_next];
                --m_uncounted;
            }
        }
    }

    const std::shared_ptr<Holder> m_holder;
    const std::vector<bool> m_waiting;
    qint64 m_lines;
    int m_next;
    int m_uncounted;
};

LineIndex::LineIndex(QPlainTextEdit* edit)
    : m_edit(edit)
{
    m_worker.setMaxThreadCount(1);
}

LineIndex::~LineIndex()
{
    // Whatever is left of the jobs stops at its next paragraph; the pool then waits for it.
    m_job.reset();
}

LineIndex::Layout LineIndex::currentLayout() const
{
    // A text area that has never been shown has not taken its size yet: deliver the resize
    // events that showing it would, so the text is laid out for its real width.
    for (QWidget* widget : {static_cast<QWidget*>(m_edit), m_edit->viewport()}) {
        if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
            QResizeEvent resize(widget->size(), QSize());
            QCoreApplication::sendEvent(widget, &resize);
            widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        }
    }
    // The lines as the text area shows them with word wrap on, also while it is off.
    const QTextDocument* document = m_edit->document();
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(m_edit->wordWrapMode());
    qreal width = m_edit->viewport()->width();
    if (width <= 0)
        width = INT_MAX;
    return {document->defaultFont(), option, width - 2 * document->documentMargin()};
}

void LineIndex::restart()
{
    m_layout = currentLayout();
    m_restartPending = false;
    m_job.reset();
    m_paragraphs = m_edit->document()->blockCount();
    m_lines = 0;
    m_uncounted = m_paragraphs;
    m_absorbed = 0;
    m_chunks.clear();
    for (int first = 0; first < m_paragraphs; first += chunkSize) {
        Chunk& chunk = m_chunks.emplace_back();
        chunk.entries.resize(qMin(chunkSize, m_paragraphs - first));
        for (int i = 0; i < int(chunk.entries.size()); ++i)
            chunk.entries[i] = -1 - (first + i);
        chunk.uncounted = int(chunk.entries.size());
    }
    m_live.assign(m_paragraphs, true);
    auto job = std::make_shared<Job>(m_edit->document()->toRawText(), m_paragraphs, m_layout);
    m_job = std::make_shared<Holder>(job);
    m_worker.start([job] { job->run(); });
    m_valid = true;
}

void LineIndex::restartSoon()
{
    m_valid = false;
    m_job.reset();
    if (m_restartPending)
        return;
    m_restartPending = true;
    QTimer::singleShot(0, m_edit, [this] {
        if (m_restartPending)
            restart();
    });
}

void LineIndex::upToDate()
{
    // First, as it may deliver a resize that asks for a new count.
    const Layout layout = currentLayout();
    if (!m_valid || !(layout == m_layout))
        restart();
}

// Takes in what the worker has counted since the last time.
void LineIndex::absorb()
{
    if (!m_job)
        return;
    const Job& job = *m_job->job;
    const int ready = job.done.load(std::memory_order_acquire);
    if (ready == m_absorbed)
        return;
    for (Chunk& chunk : m_chunks) {
        for (int i = 0; chunk.uncounted > 0 && i < int(chunk.entries.size()); ++i) {
            if (chunk.entries[i] > 0)
                continue;
            const int paragraph = -1 - chunk.entries[i];
            if (paragraph >= ready) {
                m_absorbed = ready;
                return;
            }
            settle(chunk, i, job.counts[paragraph]);
        }
    }
    m_absorbed = ready;
}

// Paragraph `i` of `chunk`, waiting for the job, shows `lines`.
void LineIndex::settle(Chunk& chunk, int i, int lines)
{
    m_live[-1 - chunk.entries[i]] = false;
    chunk.entries[i] = lines;
    chunk.lines += lines;
    --chunk.uncounted;
    m_lines += lines;
    if (--m_uncounted == 0)
        m_job.reset();
}

int LineIndex::shownLines(const QTextBlock& block) const
{
    m_edit->document()->documentLayout()->blockBoundingRect(block);
    return block.layout()->lineCount();
}

LineCount LineIndex::count()
{
    upToDate();
    absorb();
    const int correction = m_edit->document()->lastBlock().length() <= 1 ? -1 : 0;
    if (m_uncounted == 0)
        return clamped(m_lines + correction);
    return LineCount(std::make_shared<PendingCount>(m_job, m_live, m_lines, m_absorbed, m_uncounted,
                                                    correction));
}

std::pair<QTextBlock, int> LineIndex::find(int line)
{
    upToDate();
    absorb();
    qint64 above = 0;
    int first = 0; // the number of the chunk's first block
    for (Chunk& chunk : m_chunks) {
        const int size = int(chunk.entries.size());
        if (chunk.uncounted == 0 && above + chunk.lines <= line) {
            above += chunk.lines;
            first += size;
            continue;
        }
        QTextBlock block = m_edit->document()->findBlockByNumber(first);
        for (int i = 0; i < size; ++i, block = block.next()) {
            if (chunk.entries[i] < 0)
                settle(chunk, i, shownLines(block));
            if (above + chunk.entries[i] > line) {
                shownLines(block); // the line itself comes from the text area's layout
                return {block, int(above)};
            }
            above += chunk.entries[i];
        }
        first += size;
    }
    return {QTextBlock(), 0};
}

void LineIndex::edited(int position, int added)
{
    if (!m_valid)
        return;
    if (!(currentLayout() == m_layout)) {
        m_valid = false;
        return;
    }
    const QTextDocument* document = m_edit->document();
    const QTextBlock first = document->findBlock(position);
    const QTextBlock last =
        document->findBlock(qMin(position + added, document->characterCount() - 1));
    const int blocks = last.blockNumber() - first.blockNumber() + 1;
    if (blocks > eagerBlocks) {
        restartSoon();
        return;
    }
    // With word wrap off, the text area lays out no wrapped lines to take them from.
    const bool wraps = m_edit->lineWrapMode() != QPlainTextEdit::NoWrap;
    QTextLayout layout;
    layout.setFont(m_layout.font);
    layout.setTextOption(m_layout.option);
    std::vector<int> counts;
    for (QTextBlock block = first;; block = block.next()) {
        counts.push_back(wraps ? shownLines(block) : linesOf(layout, block.text(), m_layout.width));
        if (block == last)
            break;
    }
    replace(first.blockNumber(), blocks - (document->blockCount() - m_paragraphs), counts);
}

// Replaces the entries of `removed` paragraphs from `first` on by counted ones.
void LineIndex::replace(int first, int removed, const std::vector<int>& counts)
{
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
            const int entry = chunk.entries[i];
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
    chunk.entries.insert(chunk.entries.begin() + offset, counts.begin(), counts.end());
    for (const int lines : counts) {
        chunk.lines += lines;
        m_lines += lines;
    }
    m_paragraphs += int(counts.size());
    if (chunk.entries.size() > 2 * chunkSize) {
        Chunk second;
        second.entries.assign(chunk.entries.begin() + chunkSize, chunk.entries.end());
        chunk.entries.resize(chunkSize);
        for (const int entry : second.entries) {
            if (entry < 0) {
                ++second.uncounted;
                --chunk.uncounted;
            } else {
                second.lines += entry;
                chunk.lines -= entry;
            }
        }
        m_chunks.insert(m_chunks.begin() + at + 1, std::move(second));
    }
    std::erase_if(m_chunks, [](const Chunk& c) { return c.entries.empty(); });
    if (m_uncounted == 0)
        m_job.reset();
}
