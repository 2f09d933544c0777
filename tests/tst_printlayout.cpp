/*
 * Tests the text printing layout without a real printer: a RecordingTarget records each drawn run
 * as "page x,y text", and TextPrintChannel writes lines to it. Table-driven cases cover row
 * heights, wrapping, tabs, carriage returns, form feeds, page breaks and character substitution.
 * Other cases check the order of line reads in printDocument, the channel's failure messages, font
 * height scaling between resolutions, and that fitRun gives the same result as a plain step-back
 * search.
 */
#include "platform/exception.h"
#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "printing/printfont.h"
#include "printing/printlines.h"
#include "printing/runfit.h"
#include "printing/textprintchannel.h"
#include "support/recordingtarget.h"

#include <QFontDatabase>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The search that measures the run again after dropping each character from its end.
RunFit stepBackFit(const QFontMetrics& metrics, QStringView text, int room)
{
    // Each entry is a boundary that characterEnd gives, starting at 0, so a prefix never cuts
    // through what it treats as one character.
    std::vector<qsizetype> ends{0};
    for (qsizetype i = 0; i < text.size(); i = characterEnd(text, i))
        ends.push_back(characterEnd(text, i));
    qsizetype k = qsizetype(ends.size()) - 1;
    int width = prefixWidth(metrics, text, ends[k]);
    // Goes back one boundary at a time from the whole text while the prefix is too wide. At k = 0
    // it stops whatever the width, so an empty text or a room of zero or less gives length 0.
    while (k > 0 && width > room) {
        --k;
        width = prefixWidth(metrics, text, ends[k]);
    }
    return {ends[k], width};
}

// Builds a recorded draw in the form the engine stores, e.g. at(1, 0, 0, "e") gives "1 0,0 e".
QString at(int page, int x, int y, const QString& text)
{
    return u"%1 %2,%3 %4"_s.arg(page).arg(x).arg(y).arg(text);
}

// Returns the message of an Exception that action raises, or a marker when nothing is raised;
// exceptions of other types still propagate.
QString expectMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message();
    }
    return u"(nothing raised)"_s;
}

// A line list that notes how it is read and what had been drawn at each read.
class ReadingLog : public LineSource {
public:
    // Holds a reference to the engine, so the engine must outlive the log.
    ReadingLog(QStringList lines, const RecordingEngine& engine)
        : m_lines(std::move(lines))
        , m_engine(engine)
    {
    }
    int Count() const override
    {
        ++counts;
        return int(m_lines.size());
    }
    QString operator[](int index) const override
    {
        reads << u"%1 after %2"_s.arg(index).arg(m_engine.drawn.size());
        return m_lines.value(index);
    }
    mutable int counts = 0;
    mutable QStringList reads;

private:
    QStringList m_lines;
    const RecordingEngine& m_engine;
};

} // namespace

class TestPrintLayout : public QObject {
    Q_OBJECT

    QFont m_font;
    int m_char = 0; // advance of every character of the monospaced font
    // Line height of the font; an empty line advances by this much.
    int m_cell = 0;
    int m_row = 0; // a row with text
    // Tab stop spacing: eight average character widths.
    int m_tab = 0;
    // The test area is this many characters wide.
    static constexpr int rowChars = 10;

private slots:
    void initTestCase()
    {
        m_font = QFont(u"DejaVu Sans Mono"_s);
        m_font.setPixelSize(20);
        // With any other family the metrics below, and so every expected position, would be wrong.
        QVERIFY2(QFontInfo(m_font).family() == u"DejaVu Sans Mono"_s, "fonts-dejavu-core");
        RecordingTarget probe(1, 1);
        const QFontMetrics metrics(m_font, &probe);
        m_char = metrics.horizontalAdvance(u'x');
        m_cell = metrics.height();
        m_row = m_cell + 2;
        m_tab = 8 * metrics.averageCharWidth();
        // These characters must be as wide as 'x', so positions can be counted in characters.
        QCOMPARE(metrics.horizontalAdvance(u"\u00e9\u20ac?"_s), 3 * m_char);
        QCOMPARE(m_tab, 8 * m_char);
    }

    void layout_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("drawn");
        QTest::addColumn<int>("pages");
        const QString full = u"x"_s.repeated(rowChars);
        const QByteArray utf8 = "UTF-8";
        const int c = m_char;

        QTest::newRow("first line at the top-left corner")
            << utf8 << QStringList{u"ab"_s} << QStringList{at(0, 0, 0, u"ab"_s)} << 1;
        QTest::newRow("a line with text advances by its height plus 2")
            << utf8 << QStringList{u"ab"_s, u"cd"_s}
            << QStringList{at(0, 0, 0, u"ab"_s), at(0, 0, m_row, u"cd"_s)} << 1;
        // Two rows on: the empty line adds only m_cell, so "cd" sits at m_row + m_cell.
        QTest::newRow("an empty line advances by the cell height")
            << utf8 << QStringList{u"ab"_s, QString(), u"cd"_s}
            << QStringList{at(0, 0, 0, u"ab"_s), at(0, 0, m_row + m_cell, u"cd"_s)} << 1;
        QTest::newRow("exactly as wide as the area")
            << utf8 << QStringList{full} << QStringList{at(0, 0, 0, full)} << 1;
        // The eleventh character does not fit and wraps to the next row at x = 0.
        QTest::newRow("one character more")
            << utf8 << QStringList{full + u"y"_s}
            << QStringList{at(0, 0, 0, full), at(0, 0, m_row, u"y"_s)} << 1;
        // Nine x's and é fill the ten places; € moves to the next row in one piece.
        QTest::newRow("a multi-byte character moves whole")
            << utf8 << QStringList{u"x"_s.repeated(rowChars - 1) + u"\u00e9\u20ac"_s}
            << QStringList{at(0, 0, 0, u"x"_s.repeated(rowChars - 1) + u"\u00e9"_s),
                           at(0, 0, m_row, u"\u20ac"_s)}
            << 1;
        QTest::newRow("a run longer than two rows")
            << utf8 << QStringList{u"x"_s.repeated(2 * rowChars + 3)}
            << QStringList{at(0, 0, 0, full), at(0, 0, m_row, full), at(0, 0, 2 * m_row, u"xxx"_s)}
            << 1;
        QTest::newRow("a tab from 0")
            << utf8 << QStringList{u"\tab"_s} << QStringList{at(0, m_tab, 0, u"ab"_s)} << 1;
        // After seven characters the tab moves to the stop at eight, still on the same row.
        QTest::newRow("a tab just before the stop")
            << utf8 << QStringList{u"1234567\tb"_s}
            << QStringList{at(0, 0, 0, u"1234567"_s), at(0, m_tab, 0, u"b"_s)} << 1;
        // At eight characters the next stop, sixteen, lies past the ten-character edge, so "b"
        // wraps to a new row.
        QTest::newRow("a tab on the stop passes the right edge")
            << utf8 << QStringList{u"12345678\tb"_s, u"c"_s}
            << QStringList{at(0, 0, 0, u"12345678"_s), at(0, 0, m_row, u"b"_s),
                           at(0, 0, 2 * m_row, u"c"_s)}
            << 1;
        // The carriage return ends the run without going back to x = 0: "cd" starts at 2c on the
        // same row.
        QTest::newRow("a carriage return inside a line")
            << utf8 << QStringList{u"ab\rcd"_s, u"e"_s}
            << QStringList{at(0, 0, 0, u"ab"_s), at(0, 2 * c, 0, u"cd"_s), at(0, 0, m_row, u"e"_s)}
            << 1;
        // The form-feed line starts page 1 with an empty row m_cell high, so "cd" sits at y =
        // m_cell.
        QTest::newRow("a form-feed line leaves the first row empty")
            << utf8 << QStringList{u"ab"_s, u"\f"_s, u"cd"_s}
            << QStringList{at(0, 0, 0, u"ab"_s), at(1, 0, m_cell, u"cd"_s)} << 2;
        // A form feed inside the line puts "cd" at the top of page 1, with no empty row.
        QTest::newRow("a form feed inside a line")
            << utf8 << QStringList{u"ab\fcd"_s, u"ef"_s}
            << QStringList{at(0, 0, 0, u"ab"_s), at(1, 0, 0, u"cd"_s), at(1, 0, m_row, u"ef"_s)}
            << 2;
        QTest::newRow("three rows fill a page")
            << utf8 << QStringList{u"a"_s, u"b"_s, u"c"_s}
            << QStringList{at(0, 0, 0, u"a"_s), at(0, 0, m_row, u"b"_s),
                           at(0, 0, 2 * m_row, u"c"_s)}
            << 1;
        // "d" still fits on page 0; moving to a new row after it passes the bottom and opens a
        // second, empty page.
        QTest::newRow("the new row after the fourth row breaks the page")
            << utf8 << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
            << QStringList{at(0, 0, 0, u"a"_s), at(0, 0, m_row, u"b"_s),
                           at(0, 0, 2 * m_row, u"c"_s), at(0, 0, 3 * m_row, u"d"_s)}
            << 2;
        QTest::newRow("the fifth row starts the next page")
            << utf8 << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}
            << QStringList{at(0, 0, 0, u"a"_s), at(0, 0, m_row, u"b"_s),
                           at(0, 0, 2 * m_row, u"c"_s), at(0, 0, 3 * m_row, u"d"_s),
                           at(1, 0, 0, u"e"_s)}
            << 2;
        // Empty lines advance m_cell each; 5 * m_row / m_cell + 1 of them pass the bottom. For
        // example, a cell of 23 pixels gives a 125-pixel page and six empty lines, reaching 138,
        // so "z" opens page 1.
        QTest::newRow("empty rows break only below the bottom")
            << utf8 << QStringList(5 * m_row / m_cell + 1, QString()) + QStringList{u"z"_s}
            << QStringList{at(1, 0, 0, u"z"_s)} << 2;
        // Latin-1 has neither Ж nor the emoji; each becomes one "?", even the emoji that takes two
        // code units.
        QTest::newRow("characters outside the set print as substitutes")
            << QByteArray("ISO-8859-1") << QStringList{u"a\u0416\U0001F600b"_s}
            << QStringList{at(0, 0, 0, u"a??b"_s)} << 1;
        // Opening and closing with no lines still produces one page.
        QTest::newRow("an empty list gives one empty page")
            << utf8 << QStringList() << QStringList() << 1;
    }
    void layout()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, drawn);
        QFETCH(int, pages);
        // Five rows with text high: the page-break rule leaves room for four.
        RecordingTarget target(rowChars * m_char, 5 * m_row);
        // The codec decides which characters print as substitutes.
        TextPrintChannel channel(target, LegacyCodec(charset));
        channel.open();
        channel.setFont(m_font, RecordingTarget::dpi, Qt::black);
        for (const QString& line : lines)
            channel.writeLine(line);
        channel.close();
        QCOMPARE(target.engine.drawn, drawn);
        // engine.page counts from 0, so a single-page job leaves it at 0.
        QCOMPARE(target.engine.page + 1, pages);
        QVERIFY(!target.isPrinting());
    }

    void linesAreReadOnceEachJustBeforeTheyAreWritten()
    {
        // A hundred rows high, so no page break comes into it.
        RecordingTarget target(rowChars * m_char, 100 * m_row);
        const ReadingLog lines({u"l0"_s, u"l1"_s, u"l2"_s}, target.engine);
        printDocument(target, lines, m_font, RecordingTarget::dpi, Qt::black);
        // Count is asked once, and each line is read only after the line before it has been drawn.
        QCOMPARE(lines.counts, 1);
        QCOMPARE(lines.reads, (QStringList{u"0 after 0"_s, u"1 after 1"_s, u"2 after 2"_s}));
        QCOMPARE(target.engine.drawn.size(), 3);
    }

    void channelFailures_data()
    {
        QTest::addColumn<bool>("surface");
        QTest::addColumn<bool>("refuseStart");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("printingAfter");
        // A second channel opened on a target that is already printing raises an error, and the
        // first job keeps printing.
        QTest::newRow("open while a document is in progress")
            << true << false << u"open"_s << u"Printing in progress"_s << true;
        QTest::newRow("no drawing surface")
            << false << false << QString() << u"Printer selected is not valid"_s << false;
        // A refused start does not raise on open; the error comes at the first write or at close.
        QTest::newRow("refused start, first line")
            << true << true << u"write"_s << u"Printer is not currently printing"_s << false;
        QTest::newRow("refused start, close without lines")
            << true << true << u"close"_s << u"Printer is not currently printing"_s << false;
    }
    void channelFailures()
    {
        QFETCH(bool, surface);
        QFETCH(bool, refuseStart);
        QFETCH(QString, then);
        QFETCH(QString, message);
        QFETCH(bool, printingAfter);
        class Target : public RecordingTarget {
        public:
            using RecordingTarget::RecordingTarget;
            // Returning null makes the target look as if it had nothing to draw on.
            QPaintDevice* surface() override { return hasSurface ? this : nullptr; }
            bool hasSurface = true;
        } target(100, 100);
        target.hasSurface = surface;
        target.engine.refuseBegin = refuseStart;
        TextPrintChannel channel(target, LegacyCodec("UTF-8"));
        // The first open runs for every case; then chooses the step that is expected to raise.
        const QString raised = expectMessage([&] {
            channel.open();
            if (then == u"open"_s)
                TextPrintChannel(target, LegacyCodec("UTF-8")).open();
            else if (then == u"write"_s)
                channel.writeLine(QString());
            else
                channel.close();
        });
        QCOMPARE(raised, message);
        QCOMPARE(target.isPrinting(), printingAfter);
        // None of the failures may draw anything.
        QVERIFY(target.engine.drawn.isEmpty());
    }

    void refusedPdfStartOnTheCurrentPrinterKind()
    {
        // PDF output into a folder that does not exist makes the printer refuse to begin.
        CurrentPrinter printer{QPrinterInfo()};
        printer.printer().setOutputFormat(QPrinter::PdfFormat);
        printer.printer().setOutputFileName(u"/nonexistent-directory/out.pdf"_s);
        TextPrintChannel channel(printer, LegacyCodec("UTF-8"));
        // open raises nothing here; the refusal shows at the first written line.
        channel.open();
        QVERIFY(!printer.isPrinting());
        QCOMPARE(expectMessage([&] { channel.writeLine(u"a"_s); }),
                 u"Printer is not currently printing"_s);
        // Starts afresh: the next document can be opened.
        const QTemporaryDir dir;
        // After the refused start the same printer takes a new document.
        printer.printer().setOutputFileName(dir.filePath(u"out.pdf"_s));
        TextPrintChannel next(printer, LegacyCodec("UTF-8"));
        next.open();
        next.writeLine(u"a"_s);
        next.close();
        QVERIFY(QFileInfo(dir.filePath(u"out.pdf"_s)).size() > 0);
    }

    void fontHeight_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fromPpi");
        QTest::addColumn<int>("toPpi");
        QTest::addColumn<int>("expected");
        // The cases fit rounding to whole points first and then to pixels: 11 px at 96 ppi is 8.25
        // pt, rounded to 8 pt; at 600 ppi that is 66.7, so 67.
        QTest::newRow("same resolution") << -11 << 96 << 96 << -11;
        QTest::newRow("8 points at 600 ppi") << -11 << 96 << 600 << -67;
        QTest::newRow("8 points at 300 ppi") << -11 << 96 << 300 << -33;
        // 14 px at 96 ppi is 10.5 pt, rounded up to 11 pt, which is 11 px at 72 ppi.
        QTest::newRow("10.5 points round up to 11") << -14 << 96 << 72 << -11;
        // 4 px at 96 ppi is 3 pt; at 60 ppi that is 2.5 px, rounded to 3.
        QTest::newRow("2.5 pixels round away from zero") << -4 << 96 << 60 << -3;
        // A positive height keeps its sign in the result.
        QTest::newRow("positive height counts as negative") << 11 << 96 << 600 << 67;
    }
    void fontHeight()
    {
        QFETCH(int, height);
        QFETCH(int, fromPpi);
        QFETCH(int, toPpi);
        QFETCH(int, expected);
        QCOMPARE(fontHeightAt(height, fromPpi, toPpi), expected);
    }

    void fontForDeviceKeepsThePointSize()
    {
        QFont pixels(u"DejaVu Sans"_s);
        pixels.setPixelSize(11);
        // 11 px at 96 ppi and 8 pt both come to 67 px at 600 ppi.
        QCOMPARE(fontForDevice(pixels, 96, 600).pixelSize(), 67);
        QCOMPARE(fontForDevice(pixels, 96, 96).pixelSize(), 11);
        QFont points(u"DejaVu Sans"_s, 8);
        QCOMPARE(fontForDevice(points, 96, 600).pixelSize(), 67);
        QCOMPARE(fontForDevice(points, 96, 600).family(), u"DejaVu Sans"_s);
    }

    void searchMatchesSteppingBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fitting"); // code units whose width is the room
        QTest::addColumn<int>("extra");   // pixels more room than that
        // Mixes single-unit accented and currency characters, a surrogate pair, a kerning pair
        // (AV), an ideograph and an emoji pair.
        const QString mixed = u"Wa\u00e9\u20ac\U0001D400 AV\u65e5\U0001F600x,.;"_s;
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("no room") << u"abc"_s << 0 << 0;
        QTest::newRow("negative room") << u"abc"_s << 0 << -3;
        QTest::newRow("exactly as wide") << u"Hello, world"_s << 12 << 0;
        QTest::newRow("one pixel short") << u"Hello, world"_s << 12 << -1;
        QTest::newRow("one character more") << u"Hello, world!"_s << 12 << 0;
        QTest::newRow("multi-byte characters") << mixed << 4 << 0;
        // With one pixel more than four code units need, the next character, two code units wide,
        // still does not fit.
        QTest::newRow("cut before a surrogate pair") << mixed << 4 << 1;
        QTest::newRow("surrogate pair fits exactly") << mixed << 6 << 0;
        // The room ends in the middle of a surrogate pair; the fit must stop before the pair.
        QTest::newRow("half a pair of room") << mixed << 5 << 0;
        // Puts the answer far from the start for narrow text and far short of the whole text for
        // wide text.
        QTest::newRow("narrow characters, far past the guess") << u"il"_s.repeated(300) << 500 << 0;
        QTest::newRow("wide characters, far short of the guess") << u"W"_s.repeated(600) << 20 << 1;
        QTest::newRow("long line")
            << u"The quick brown fox jumps. "_s.repeated(152).left(4096) << 400 << 3;
    }
    void searchMatchesSteppingBack()
    {
        QFETCH(QString, text);
        QFETCH(int, fitting);
        QFETCH(int, extra);
        const QFontMetrics metrics(QFont(u"DejaVu Sans"_s, 10));
        // Room is the width of the first fitting code units plus extra.
        const int room = prefixWidth(metrics, text, fitting) + extra;
        const RunFit search = fitRun(metrics, text, room);
        const RunFit stepping = stepBackFit(metrics, text, room);
        QCOMPARE(search.length, stepping.length);
        QCOMPARE(search.width, stepping.width);
        // The run never exceeds the room, unless nothing fits and the length is 0.
        QVERIFY(search.length == 0 || search.width <= room);
    }

    void searchMatchesSteppingBackForEveryRoom()
    {
        const QString text = u"Wa\u00e9\u20ac\U0001D400 AV\u65e5\U0001F600x\t\u0416"_s;
        const QFontMetrics metrics(QFont(u"DejaVu Sans"_s, 10));
        // Tries every room from -1 to one pixel past the full width, so every boundary and every
        // width between two boundaries is covered.
        for (int room = -1; room <= prefixWidth(metrics, text, text.size()) + 1; ++room) {
            const RunFit search = fitRun(metrics, text, room);
            const RunFit stepping = stepBackFit(metrics, text, room);
            QCOMPARE(search.length, stepping.length);
            QCOMPARE(search.width, stepping.width);
        }
    }
};

QTEST_MAIN(TestPrintLayout)
#include "tst_printlayout.moc"
