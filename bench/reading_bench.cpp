// What a user waits for in the reader window with a long text and word wrap on, side by
// side with a bare QPlainTextEdit of the same size and font holding the same text: the
// Load, the click on Read Text to its first SpeakText call (right after the Load and again
// after a pause), Word Wrap off and on, a keystroke, Print to its first page drawn and, up
// to 10 MB, to its last, and the peak resident size. Each side runs in a child process of
// its own, so that its peak is its own. Usage: reading_bench [sizes in MB...] (default 1 10 100)
// [--pause SECONDS] (default 3).
#include "child.h"
#include "median.h"
#include "printing/printlines.h"
#include "summary.h"
#include "support/program.h"
#include "support/recordingtarget.h"
#include "support/recordingvoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Paragraphs of 40 to 160 words, one a line.
QByteArray prose(qsizetype size)
{
    static const QList<QByteArray> words = {
        "the",   "reader", "window", "speaks", "every",  "line",   "of",      "a",
        "long",  "story",  "aloud",  "while",  "quiet",  "rain",   "falls",   "on",
        "hills", "and",    "rivers", "carry",  "tales",  "to",     "sea",     "through",
        "green", "vales",  "under",  "grey",   "clouds", "slowly", "evening", "light"};
    std::mt19937 random(42);
    QByteArray text;
    text.reserve(size + 2000);
    while (text.size() < size) {
        const int count = std::uniform_int_distribution(40, 160)(random);
        for (int i = 0; i < count; ++i) {
            text += words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)];
            text += i + 1 < count ? ' ' : '\n';
        }
    }
    return text;
}

double msSince(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

// The figures of one side; NaN where a side has no such figure.
struct Figures {
    double load = NAN;
    double readAfterLoad = NAN;
    double readAfterPause = NAN;
    double wrapOff = NAN;
    double wrapOn = NAN;
    double key = NAN;
    double firstPage = NAN;
    double lastPage = NAN;
    double peakMiB = NAN;
};

// Runs `work` in a child process and returns what it filled in, with its peak size.
Figures inChild(const std::function<void(Figures&)>& work)
{
    const ChildRun<Figures> child = runInChild<Figures>([&](Figures& figures) {
        work(figures);
        return true;
    });
    if (!child.result)
        std::abort();
    Figures figures = *child.result;
    figures.peakMiB = child.peakKiB / 1024.0;
    return figures;
}

constexpr int keys = 50;
// Larger texts are printed to their first page only; the whole print takes minutes.
constexpr int wholePrintUpTo = 11 * 1000 * 1000;

double keystroke(QPlainTextEdit* edit)
{
    QTextCursor cursor(edit->document());
    cursor.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(cursor);
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(edit, Qt::Key_A);
        times.push_back(msSince(clock));
        QCoreApplication::processEvents(); // the repaint, outside the timing
    }
    return median(times);
}

template <class Work> double timedWithRepaint(Work&& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    QCoreApplication::processEvents();
    return msSince(clock);
}

// Ends the print at its first page.
struct FirstPage {};
class FirstPageTarget : public RecordingTarget {
public:
    using RecordingTarget::RecordingTarget;
    void newPage() override { throw FirstPage(); }
};

void velmora(const QString& path, int pauseSeconds, Figures& f)
{
    RecordingVoice voice;
    Program program;
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        std::abort();
    QElapsedTimer clock;
    double firstSpoken = NAN;
    size_t firstCall = 0;
    voice.whileSpeaking = [&](int call) {
        if (size_t(call) != firstCall)
            return;
        firstSpoken = msSince(clock);
        // Held down, Escape ends the reading before its next line.
        QCoreApplication::postEvent(Form1->Button2,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    };
    const auto readText = [&] {
        firstCall = voice.calls.size();
        firstSpoken = NAN;
        clock.start();
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, {});
        QCoreApplication::sendEvent(qApp, &release);
        return firstSpoken;
    };

    // The Load, and the events it leaves for the window to handle before the next click.
    clock.start();
    Form1->Memo1->Lines.LoadFromFile(path);
    QCoreApplication::processEvents();
    f.load = msSince(clock);
    f.readAfterLoad = readText();
    QTest::qWait(pauseSeconds * 1000);
    f.readAfterPause = readText();
    f.wrapOff = timedWithRepaint([] { QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton); });
    f.wrapOn = timedWithRepaint([] { QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton); });
    f.key = keystroke(Form1->Memo1);

    FirstPageTarget target(4961, 7016); // A4 at 600 dpi
    clock.start();
    try {
        printDocument(target, Form1->Memo1->Lines, Form1->Memo1->font(), 96, Qt::black);
    } catch (const FirstPage&) {
        f.firstPage = msSince(clock);
    }
    // The whole print, every line read through the line list; the click's repaint first.
    if (Form1->Memo1->document()->characterCount() <= wholePrintUpTo) {
        RecordingTarget whole(4961, 7016);
        clock.start();
        printDocument(whole, Form1->Memo1->Lines, Form1->Memo1->font(), 96, Qt::black);
        f.lastPage = msSince(clock);
    }
    // The whole count, so that the peak includes what finishing it takes.
    const int count = Form1->Memo1->Lines.Count().wait();
    if (count <= 0)
        std::abort();
}

void bare(const QString& path, Figures& f)
{
    RecordingVoice voice;
    Program program; // the same windows, so both sides pay for them
    QPlainTextEdit edit;
    edit.resize(Form1->Memo1->size());
    edit.setFont(Form1->Memo1->font());
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        std::abort();
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    QCoreApplication::processEvents();
    f.load = msSince(clock);
    f.wrapOff = timedWithRepaint([&] { edit.setLineWrapMode(QPlainTextEdit::NoWrap); });
    f.wrapOn = timedWithRepaint([&] { edit.setLineWrapMode(QPlainTextEdit::WidgetWidth); });
    f.key = keystroke(&edit);
}

void row(const char* what, const QString& size, double ours, double theirs, const char* unit)
{
    std::printf("%-7s %-24s %10.1f %10.1f %s\n", qPrintable(size), what, ours, theirs, unit);
    summary("reading_bench", qPrintable(size + u", "_s + QLatin1StringView(what)), ours, theirs,
            unit);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QList<int> sizes;
    int pause = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--pause"_s && i + 1 < args.size())
            pause = args[++i].toInt();
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {1, 10, 100};

    QTemporaryDir dir;
    std::printf("%-7s %-24s %10s %10s (bare: a QPlainTextEdit; key: median of %d)\n", "text",
                "figure", "Velmora", "bare", keys);
    for (const int size : sizes) {
        const QString path = dir.filePath(u"prose.txt"_s);
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(prose(qsizetype(size) * 1000 * 1000));
        }
        const Figures ours = inChild([&](Figures& f) { velmora(path, pause, f); });
        const Figures theirs = inChild([&](Figures& f) { bare(path, f); });
        const QString name = u"%1 MB"_s.arg(size);
        row("Load", name, ours.load, theirs.load, "ms");
        row("Read Text after Load", name, ours.readAfterLoad, NAN, "ms");
        row(qPrintable(u"Read Text after %1 s"_s.arg(pause)), name, ours.readAfterPause, NAN, "ms");
        row("Word Wrap off", name, ours.wrapOff, theirs.wrapOff, "ms");
        row("Word Wrap on", name, ours.wrapOn, theirs.wrapOn, "ms");
        row("key", name, ours.key, theirs.key, "ms");
        row("Print to first page", name, ours.firstPage, NAN, "ms");
        row("Print to last page", name, ours.lastPage, NAN, "ms");
        row("peak", name, ours.peakMiB, theirs.peakMiB, "MiB");
        std::fflush(stdout);
    }
    return 0;
}
