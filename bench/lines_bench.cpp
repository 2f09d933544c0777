// The cost of the text area's line list and change notification in the reader window,
// against a bare QPlainTextEdit of the same size holding the same text, for generated
// prose with word wrap on and off, and the lines read one after the other against the
// document's own search by line number. Usage: lines_bench [sizes in KB...] (default 10 1000
// 10000) [--keys N] (keystrokes per size, default 200).
#include "median.h"
#include "prose.h"
#include "summary.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cstdio>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

double microseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1000;
}

template <class Work> double timed(Work&& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return microseconds(timer);
}

template <class Work> double medianOf(int times, Work&& work)
{
    std::vector<double> values;
    for (int i = 0; i < times; ++i)
        values.push_back(timed(work));
    return median(values);
}

void placeCursorInTheMiddle(QPlainTextEdit* edit)
{
    QTextCursor cursor(edit->document());
    cursor.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(cursor);
}

// Line `i` as the bare control shows it: the document's own search by line number.
QString bareLine(QPlainTextEdit* edit, int i, bool wrap)
{
    const QTextDocument* document = edit->document();
    if (!wrap)
        return document->findBlockByNumber(i).text().left(MemoLines::maxLineLength);
    const QTextBlock block = document->findBlockByLineNumber(i);
    const QTextLine line = block.layout()->lineAt(i - block.firstLineNumber());
    return block.text().mid(line.textStart(), qMin(line.textLength(), MemoLines::maxLineLength));
}

// What the control does to lay out its whole text.
void layOutEveryBlock(QPlainTextEdit* edit)
{
    QAbstractTextDocumentLayout* layout = edit->document()->documentLayout();
    for (QTextBlock block = edit->document()->firstBlock(); block.isValid(); block = block.next())
        layout->blockBoundingRect(block);
}

struct Figures {
    double keyMemo;
    double keyBare;
    double countMemo;
    double layoutBare;
    double countAgain;
    double countAfterKey;
    double line[3];
    double readMemo; // lines a second, one after the other
    double readBare;
};

Figures measure(const QString& text, bool wrap, int keys, QPlainTextEdit* bare)
{
    Memo* memo = Form1->Memo1;
    Form1->CBMemoWW->setChecked(wrap);
    memo->setWordWrap(wrap);
    bare->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    memo->replaceText(text);
    bare->setPlainText(text);
    QCoreApplication::processEvents(); // both paint their first page

    Figures figures{};
    figures.countMemo = timed([&] { return memo->Lines.Count().wait(); }) / 1000;
    figures.layoutBare = timed([&] { layOutEveryBlock(bare); }) / 1000;
    figures.countAgain = medianOf(keys, [&] { return memo->Lines.Count().wait(); });

    placeCursorInTheMiddle(memo);
    placeCursorInTheMiddle(bare);
    std::vector<double> memoKeys;
    std::vector<double> bareKeys;
    std::vector<double> countsAfterKey;
    for (int i = 0; i < keys; ++i) {
        memoKeys.push_back(timed([&] { QTest::keyClick(memo, Qt::Key_A); }));
        bareKeys.push_back(timed([&] { QTest::keyClick(bare, Qt::Key_A); }));
        countsAfterKey.push_back(timed([&] { return memo->Lines.Count().wait(); }));
        QCoreApplication::processEvents(); // the repaints, outside the timings
    }
    figures.keyMemo = median(memoKeys);
    figures.keyBare = median(bareKeys);
    figures.countAfterKey = median(countsAfterKey);

    const int count = memo->Lines.Count().wait();
    const int lines[3] = {0, count / 2, count - 1};
    for (int i = 0; i < 3; ++i)
        figures.line[i] = medianOf(101, [&] { memo->Lines[lines[i]]; });

    // As Read Text and Print read them: one after the other, here from the middle on.
    const int run = qMin(count - count / 2, 20000);
    figures.readMemo = run / timed([&] {
                           for (int i = count / 2; i < count / 2 + run; ++i)
                               memo->Lines[i];
                       }) *
                       1e6;
    figures.readBare = run / timed([&] {
                           for (int i = count / 2; i < count / 2 + run; ++i)
                               bareLine(bare, i, wrap);
                       }) *
                       1e6;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QList<int> sizes;
    int keys = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--keys"_s && i + 1 < args.size())
            keys = args[++i].toInt();
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {10, 1000, 10000};

    RecordingVoice voice;
    Program program;
    Form1->show();
    // The bare control copies the text area's size, font and scroll bars, so that both
    // lay out the text for the same width.
    QPlainTextEdit bare;
    bare.resize(Form1->Memo1->size());
    bare.setFont(Form1->Memo1->font());
    bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    bare.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bare.show();
    if (!QTest::qWaitForWindowExposed(Form1) || !QTest::qWaitForWindowExposed(&bare))
        throw std::runtime_error("the windows were not shown");

    std::printf("median of %d keystrokes ('a' in the middle of the text); times in us "
                "unless ms\n",
                keys);
    std::printf("%-7s %-4s | %8s %8s %5s | %10s %10s %5s | %7s %9s | %7s %7s %7s | %9s %9s\n",
                "text", "wrap", "key", "bare", "ratio", "1st Count", "bare full", "ratio", "Count",
                "after key", "line 0", "middle", "last", "read", "bare read");
    std::printf("%-7s %-4s | %8s %8s %5s | %10s %10s %5s | %7s %9s | %7s %7s %7s | %9s %9s\n", "",
                "", "us", "us", "", "ms", "layout ms", "", "again", "Count", "us", "us", "us",
                "lines/s", "lines/s");
    for (const int size : sizes) {
        const QString text = prose(qsizetype(size) * 1000);
        for (const bool wrap : {true, false}) {
            const Figures f = measure(text, wrap, keys, &bare);
            const QString name = size >= 1000 ? u"%1 MB"_s.arg(size / 1000) : u"%1 KB"_s.arg(size);
            std::printf("%-7s %-4s | %8.1f %8.1f %5.2f | %10.2f %10.2f %5.2f | %7.1f %9.1f | "
                        "%7.1f %7.1f %7.1f | %9.0f %9.0f\n",
                        qPrintable(name), wrap ? "on" : "off", f.keyMemo, f.keyBare,
                        f.keyMemo / f.keyBare, f.countMemo, f.layoutBare,
                        f.countMemo / f.layoutBare, f.countAgain, f.countAfterKey, f.line[0],
                        f.line[1], f.line[2], f.readMemo, f.readBare);
            std::fflush(stdout);
            const QString what = name + (wrap ? u", wrap"_s : u", no wrap"_s);
            summary("lines_bench", qPrintable(what + u", key"_s), f.keyMemo, f.keyBare, "us");
            summary("lines_bench", qPrintable(what + u", 1st Count/layout"_s), f.countMemo,
                    f.layoutBare, "ms");
            // Time per line, so that a ratio above 1 is slower as in the other rows.
            summary("lines_bench", qPrintable(what + u", line read"_s), 1e6 / f.readMemo,
                    1e6 / f.readBare, "us");
        }
    }
    return 0;
}
