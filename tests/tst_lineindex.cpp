#include "controls/memo.h"
#include "printing/printlines.h"
#include "support/indexdrive.h"
#include "support/memorylimit.h"
#include "support/recordingtarget.h"
#include "support/shownlines.h"

#include <QApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <malloc.h>
#include <random>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Small enough that a few dozen paragraphs fill many chunks, so that every path across
// chunks runs: the walk over them, the split of a full one, the erase of an empty one.
constexpr int smallChunks = 4;

const QString paragraph =
    u"The quick brown fox jumps over the lazy dog while the reader keeps reading every "
    "word of this rather long paragraph aloud, one shown line after the other."_s;

// Each kind of text that lays out in its own way, as paragraphs.
QStringList shape(const QString& kind)
{
    QStringList paragraphs;
    const auto repeat = [&](const QString& text, int times) {
        for (int i = 0; i < 41; ++i)
            paragraphs << (i % 5 == 4 ? u"short"_s : text.repeated(times));
    };
    if (kind == u"prose")
        repeat(paragraph, 1);
    else if (kind == u"one huge paragraph")
        paragraphs << paragraph.repeated(120);
    else if (kind == u"many empty ones")
        paragraphs = QStringList(60, QString()) << paragraph << QString();
    else if (kind == u"CJK")
        repeat(u"\u65e5\u672c\u8a9e\u306e\u6587\u306f\u8a9e\u306e\u9593\u306b\u7a7a\u767d"_s, 4);
    else if (kind == u"right to left")
        repeat(u"\u0627\u0644\u0646\u0635 \u0627\u0644\u0639\u0631\u0628\u064a \u05e2\u05d1"
               "\u05e8\u05d9\u05ea and Latin "_s,
               4);
    else if (kind == u"astral")
        repeat(u"\U0001F600\U0001F680 \U0001D400\U0001D401\U0001D402 \U00020000\U0002A6D6 "_s, 6);
    else if (kind == u"combining")
        repeat(u"e\u0301a\u0300o\u0308 \u0939\u093f\u0928\u094d\u0926\u0940 Vi\u1ec7t "_s, 6);
    else if (kind == u"tabs")
        repeat(u"a\tbb\tccc\t\tdddd\t"_s, 5);
    else
        repeat(u"word \u2028 \u2029 \uFDD0 \uFDD1 \uFDD2 \uFFFE \U0010FFFF "_s, 4);
    return paragraphs;
}

// Applies one kind of edit in the middle of the text, across chunks where it can.
void edit(Memo& memo, const QString& kind)
{
    QTextDocument* document = memo.document();
    const int blocks = document->blockCount();
    QTextCursor cursor(document->findBlockByNumber(blocks / 2));
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor,
                        qMin(7, cursor.block().length() - 1));
    if (kind == u"type") {
        cursor.insertText(u"typed in \U0001F600 \u05e2 "_s);
    } else if (kind == u"split") {
        cursor.insertText(u"\n"_s);
    } else if (kind == u"join across chunks") {
        // Empties whole chunks in between.
        cursor.setPosition(
            document->findBlockByNumber(qMin(blocks - 1, blocks / 2 + 3 * smallChunks)).position(),
            QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (kind == u"paste a few") {
        // More than two chunks' worth, counted at once: the chunk is split.
        cursor.insertText(QStringList(3 * smallChunks, paragraph).join(u'\n'));
    } else if (kind == u"paste many") {
        // More than an edit counts at once: counted anew.
        cursor.insertText(QStringList(100, u"many"_s).join(u'\n'));
    } else if (kind == u"delete all") {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    } else if (kind == u"resize") {
        memo.resize(memo.width() - 37, memo.height());
    } else if (kind == u"wrap off and on") {
        memo.setWordWrap(false);
        cursor.insertText(u"x"_s);
        memo.setWordWrap(true);
    }
}

// The lines of the line list up to one past `size`, read without waiting for a count: from
// line `from` on to the end, then from the first, so that reading on from a line read before
// an edit meets the edit.
QStringList readUpTo(const MemoLines& lines, qsizetype size, qsizetype from = 0)
{
    QStringList read;
    for (qsizetype i = from; i <= size; ++i)
        read << lines[int(i)];
    QStringList first;
    for (qsizetype i = 0; i < from; ++i)
        first << lines[int(i)];
    return first + read;
}

// In a child process: memory runs out while the worker lays out a long paragraph. Prints
// the failure that the text area reported and ends with 0 when the text area is as it was
// and still counts right.
int capacityChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    Memo memo(nullptr);
    memo.resize(300, 200);
    QString failure;
    QObject::connect(&memo, &Memo::failed,
                     [&](const EInvalidOperation& e) { failure = e.message(); });
    // Room for the copy of the text that the worker counts, not for its layout.
    const QString text = paragraph.repeated(40000);
    memo.replaceText(text);
    memo.Lines.Count().wait();
    const qint64 copy = text.size() * 2;
    {
        malloc_trim(0); // what the first count freed is given back, not taken again
        const AddressSpaceLimit limit(copy + copy / 2);
        QFont font = memo.font();
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 1 : 13);
        memo.setFont(font); // counted anew, in the background
        // Up to a minute, for the sanitizer build on a busy machine.
        for (int i = 0; i < 6000 && failure.isEmpty(); ++i)
            QTest::qWait(10);
    }
    std::printf("%s\n", qPrintable(failure));
    if (memo.toPlainText() != text)
        return 3;
    // Where the background could not count, the lines are laid out on the spot.
    if (memo.Lines.Count().wait() != shownLines(&memo).size())
        return 4;
    return failure.isEmpty() ? 5 : 0;
}

// Releases `barrier` from a thread of its own after `ms`, unless asked first whether it did,
// so that a test that would wait for ever fails instead.
class Rescue {
public:
    Rescue(std::shared_ptr<QSemaphore> barrier, int ms)
        : m_thread([this, barrier = std::move(barrier), ms] {
            if (!m_asked.tryAcquire(1, ms)) {
                m_letGo = true;
                barrier->release();
            }
        })
    {
    }
    ~Rescue() { letGo(); }
    Rescue(const Rescue&) = delete;
    Rescue& operator=(const Rescue&) = delete;

    // Whether it had to release the barrier.
    bool letGo()
    {
        if (m_thread.joinable()) {
            m_asked.release();
            m_thread.join();
        }
        return m_letGo;
    }

private:
    QSemaphore m_asked;
    std::atomic<bool> m_letGo = false;
    std::thread m_thread; // last, so that it starts once the rest is made
};

} // namespace

// The line index on its own, through the text area it counts for: every path across its
// chunks, with the worker held and released, against the text area's own layout.
class TestLineIndex : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_worker.setMaxThreadCount(1);
        m_memo = std::make_unique<Memo>(nullptr, LineIndex::Options{smallChunks, &m_worker});
        m_memo->resize(448, 254);
        m_memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_memo.get()));
    }
    void cleanup()
    {
        m_memo.reset();
        m_worker.waitForDone();
    }

    // A count taken before an edit is the count of the text then; the lines and the count
    // after it are those shown, whether the worker had counted anything or not.
    void editsAcrossChunks_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("held");
        for (const QString& shape :
             {u"prose"_s, u"one huge paragraph"_s, u"many empty ones"_s, u"CJK"_s,
              u"right to left"_s, u"astral"_s, u"combining"_s, u"tabs"_s, u"reserved"_s}) {
            for (const QString& edit :
                 {u"type"_s, u"split"_s, u"join across chunks"_s, u"paste a few"_s, u"paste many"_s,
                  u"delete all"_s, u"resize"_s, u"wrap off and on"_s}) {
                for (const int width : {448, 173, 61}) {
                    for (const bool held : {false, true}) {
                        QTest::addRow("%s, %s, %d, %s", qPrintable(shape), qPrintable(edit), width,
                                      held ? "held" : "released")
                            << shape << edit << width << held;
                    }
                }
            }
        }
    }
    void editsAcrossChunks()
    {
        QFETCH(QString, shape);
        QFETCH(QString, edit);
        QFETCH(int, width);
        QFETCH(bool, held);
        Memo& memo = *m_memo;
        memo.resize(width, memo.height());
        const QStringList paragraphs = ::shape(shape);
        memo.replaceText(paragraphs.join(u'\n'));
        WorkerHold hold(m_worker);
        if (held)
            hold.hold();
        else
            memo.Lines.Count().wait(); // every paragraph counted by the worker
        const LineCount before = memo.Lines.Count();
        const QStringList shownBefore = shownLines(&memo, paragraphs);
        // Read through, so that the edit meets chunks whose first lines are known; held,
        // the edit meets paragraphs not counted yet instead.
        // Then a line below the edit, read last, so that the reading after the edit goes on
        // from there.
        const qsizetype below = shownBefore.size() * 3 / 4;
        if (!held) {
            QCOMPARE(readUpTo(memo.Lines, shownBefore.size()),
                     shownBefore + QStringList{QString()});
            QCOMPARE(memo.Lines[int(below)], shownBefore.value(below));
        }

        ::edit(memo, edit);
        const LineCount after = memo.Lines.Count();
        const QStringList shown = shownLines(&memo);
        QCOMPARE(readUpTo(memo.Lines, shown.size(), qMin(below, shown.size())),
                 shown + QStringList{QString()});

        hold.release();
        // As a reading goes up to its end, then as a window waits for it.
        QVERIFY(shownBefore.isEmpty() || before.exceeds(int(shownBefore.size()) - 1));
        QVERIFY(!before.exceeds(int(shownBefore.size())));
        QCOMPARE(before.wait(), shownBefore.size());
        QCOMPARE(after.wait(), shown.size());
        QCOMPARE(memo.Lines.Count().wait(), shown.size());
        // The same text, counted by the worker alone.
        memo.replaceText(memo.restoreReserved(memo.toPlainText(), 0));
        QCOMPARE(memo.Lines.Count().wait(), shown.size());
        QCOMPARE(readUpTo(memo.Lines, shown.size()), shown + QStringList{QString()});
    }

    // Random edits over more than 3,000 paragraphs that meet unfinished counts.
    void randomEdits()
    {
        Memo& memo = *m_memo;
        std::mt19937 random(20261217);
        const auto choose = [&](int low, int high) {
            return std::uniform_int_distribution(low, high)(random);
        };
        memo.replaceText(indexDriveText(choose, 3200));
        IndexDrive drive(memo, m_worker, choose);
        for (int step = 0; step < 150; ++step) {
            const QString failure = drive.step();
            QVERIFY2(failure.isEmpty(), qPrintable(u"step %1, "_s.arg(step) + failure));
        }
    }

    // A new text's count goes before what is left of an older count that a reading holds,
    // which is finished after it.
    void newCountGoesFirst()
    {
        Memo& memo = *m_memo;
        WorkerHold hold(m_worker);
        hold.hold();
        memo.replaceText(QStringList(300, paragraph).join(u'\n'));
        const LineCount older = memo.Lines.Count();
        const qsizetype olderShown = shownLines(&memo).size();
        // Queued behind the older job: whatever goes after the newest count waits for it.
        // Shared, as the task may start only after the test has let it go.
        const auto barrier = std::make_shared<QSemaphore>();
        const auto open = qScopeGuard([barrier] { barrier->release(); });
        m_worker.start([barrier] { barrier->acquire(); }, 0);
        memo.replaceText(u"a new\ntext"_s);
        const LineCount newer = memo.Lines.Count();
        hold.release();
        // Were the new count behind the barrier, this lets it go after a while.
        Rescue rescue(barrier, 30000);
        const int newCount = newer.wait();
        QVERIFY2(!rescue.letGo(), "the new count waited behind the older one");
        QCOMPARE(newCount, 2);
        barrier->release();
        QCOMPARE(older.wait(), olderShown);
    }

    // A print that comes to paragraphs the worker has not counted yet waits for them with
    // the window system answered, and prints the lines as shown.
    void printWaitsForTheCountAnswering()
    {
        Memo& memo = *m_memo;
        const auto go = std::make_shared<QSemaphore>();
        const auto open = qScopeGuard([go] { go->release(); });
        m_worker.start([go] { go->acquire(); }, INT_MAX);
        memo.replaceText(QStringList(3, paragraph).join(u'\n'));
        const QStringList shown = shownLines(&memo);
        // The worker is let go by a timer, which fires only where the print answers the
        // window system while it waits; else, after a while, by the rescue.
        QTimer::singleShot(50, [go] { go->release(); });
        Rescue rescue(go, 10000);
        RecordingTarget target(800, 100000);
        printDocument(target, memo.Lines, memo.font(), RecordingTarget::dpi, Qt::black);
        QVERIFY2(!rescue.letGo(), "the print held the window while it waited for the count");
        QStringList drawn;
        for (const QString& text : target.engine.drawn)
            drawn << text.section(u' ', 2);
        QCOMPARE(drawn, shown);
    }

#ifndef VELMORA_SANITIZED
    // Memory that runs out while the worker counts ends in the capacity error from the
    // event loop, with the text as it was; the program goes on. Not in the sanitizer build,
    // whose allocator serves the layout from space it reserved at the start, out of reach
    // of an address-space limit.
    void memoryRunningOutWhileCounting()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--capacity-child"_s});
        QVERIFY(child.waitForFinished(300000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 u"Text exceeds memo capacity"_s);
    }
#endif

private:
    QThreadPool m_worker;
    std::unique_ptr<Memo> m_memo;
};

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--capacity-child") == 0)
        return capacityChild(argc, argv);
    QApplication app(argc, argv);
    TestLineIndex test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lineindex.moc"
