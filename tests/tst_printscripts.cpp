#include "support/modalwatcher.h"
#include "support/printjobs.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "support/shownlines.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

const QString emojiFamily = u"Noto Color Emoji"_s;

// Whether a pixel has a clear colour, as colour emoji have and black or grey text has not.
bool colourful(QColor c)
{
    return qMax(c.red(), qMax(c.green(), c.blue())) - qMin(c.red(), qMin(c.green(), c.blue())) > 60;
}

// Whether anything is drawn on a pixel of white paper.
bool inked(QColor c)
{
    return qMin(c.red(), qMin(c.green(), c.blue())) < 200;
}

int countPixels(const QImage& image, const QRect& area, bool (*kind)(QColor))
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = qMax(0, area.top()); y <= qMin(rgb.height() - 1, area.bottom()); ++y) {
        for (int x = qMax(0, area.left()); x <= qMin(rgb.width() - 1, area.right()); ++x)
            count += kind(rgb.pixelColor(x, y));
    }
    return count;
}

// What the text area shows and what its line list reads.
struct Screen {
    QStringList lines; // through Count and line i
    QStringList shown; // the text area's own layout
    int colour;        // colour pixels of the drawn text

    static Screen of(Memo* memo)
    {
        Screen screen;
        const int count = memo->Lines.Count();
        for (int i = 0; i < count; ++i)
            screen.lines << memo->Lines[i];
        screen.shown = shownLines(memo);
        const QImage drawn = memo->viewport()->grab().toImage();
        screen.colour = countPixels(drawn, drawn.rect(), colourful);
        return screen;
    }
};

// The glyphs of the colour emoji font in `lines` as laid out in `font`.
int colourGlyphs(const QStringList& lines, const QFont& font)
{
    int glyphs = 0;
    for (const QString& line : lines) {
        QTextLayout layout(line, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            glyphs +=
                run.rawFont().familyName() == emojiFamily ? int(run.glyphIndexes().size()) : 0;
    }
    return glyphs;
}

// What the first page of a PDF written by the program draws, read from its content: the
// baseline of each text object and the rectangle of each picture, in the printer's
// pixels, and where those pixels land on the page rendered at `dpi`.
struct Page {
    QList<double> baselines;
    QList<QRectF> pictures;
    QStringList fontBoxes; // the bounding box of every font
    QTransform toRendered;

    static Page of(const QString& pdf, const QString& folder, int dpi)
    {
        Page page;
        const QString expanded = folder + u"/expanded.pdf"_s;
        if (!PrintJobs::run(u"qpdf"_s, {u"--qdf"_s, u"--object-streams=disable"_s, pdf, expanded}))
            return page;
        QFile file(expanded);
        if (!file.open(QIODevice::ReadOnly))
            return page;
        const QString content = QString::fromLatin1(file.readAll());
        const QString number = u"(-?[\\d.]+)"_s;
        // The page's own coordinates: points from its bottom-left corner.
        const auto device =
            QRegularExpression(u"stream\\s+[^\\n]*\\n%1 0 0 -%1 %1 %1 cm"_s.arg(number))
                .match(content);
        const auto size = QRegularExpression(u"Page size:\\s+%1 x %1 pts"_s.arg(number))
                              .match(PrintJobs::run(u"pdfinfo"_s, {pdf}).value_or(QString()));
        if (!device.hasMatch() || !size.hasMatch())
            return page;
        const double scale = device.captured(1).toDouble();
        const double points = dpi / 72.0;
        page.toRendered =
            QTransform(scale * points, 0, 0, scale * points, device.captured(3).toDouble() * points,
                       (size.captured(2).toDouble() - device.captured(4).toDouble()) * points);
        for (const auto& text :
             QRegularExpression(u"BT\\s+/F\\d+ \\S+ Tf 1 0 0 -1 0 0 Tm\\s+%1 %1 Td"_s.arg(number))
                 .globalMatch(content))
            page.baselines << -text.captured(2).toDouble();
        for (const auto& picture :
             QRegularExpression(
                 u"1 0 0 1 %1 %1 cm\\s+%1 0 0 -%1 0 \\S+ cm /Im\\d+\\s+Do"_s.arg(number))
                 .globalMatch(content))
            page.pictures << QRectF(picture.captured(1).toDouble(), picture.captured(2).toDouble(),
                                    picture.captured(3).toDouble(), picture.captured(4).toDouble());
        for (const auto& box :
             QRegularExpression(u"/FontBBox\\s*\\[\\s*%1\\s+%1\\s+%1\\s+%1\\s*\\]"_s.arg(number))
                 .globalMatch(content))
            page.fontBoxes << box.captured(0).simplified();
        return page;
    }

    // The rows drawn: the text baselines, and the rows of pictures with no text beside them.
    int rows() const
    {
        QList<double> rows = baselines;
        for (const QRectF& picture : pictures) {
            const bool besideText = std::any_of(rows.begin(), rows.end(), [&](double y) {
                return y >= picture.top() && y <= picture.bottom();
            });
            if (!besideText)
                rows << picture.bottom();
        }
        std::sort(rows.begin(), rows.end());
        return int(std::unique(rows.begin(), rows.end()) - rows.begin());
    }
};

} // namespace

// Texts of many scripts with colour emoji, printed through the test print server with the
// Print command: on paper as on screen, and the screen as it was.
class TestPrintScripts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrintJobs::available())
            QSKIP("No test print server with its queue PDF as the default printer: run the "
                  "tests through scripts/test");
        if (!QFontDatabase::families().contains(emojiFamily))
            QSKIP("No colour emoji font (fonts-noto-color-emoji): run the tests through "
                  "scripts/test");
        m_fixture = QFINDTESTDATA("data/print/scripts.txt");
        QVERIFY(!m_fixture.isEmpty());
    }

    void init()
    {
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        m_watcher = std::make_unique<ModalWatcher>();
        m_watcher->onDialog = [](QDialog* dialog) {
            if (qobject_cast<QPrintDialog*>(dialog))
                dialog->accept();
        };
    }
    void cleanup()
    {
        m_watcher.reset();
        m_program.reset();
    }

    // A text loaded after a print of colour emoji shows and reads its lines as it did
    // before: every glyph drawn, and the line list the same as the lines shown.
    void printLeavesTheScreenAsItWas()
    {
        Memo* memo = Form1->Memo1;
        memo->Lines.LoadFromFile(m_fixture);
        const Screen before = Screen::of(memo);
        QCOMPARE(before.lines, before.shown);
        QVERIFY2(before.colour > 1000, qPrintable(QString::number(before.colour)));

        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        QVERIFY(!jobs.waitForPdf().isEmpty());

        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        memo->Lines.LoadFromFile(m_fixture);
        const Screen after = Screen::of(memo);
        QCOMPARE(after.lines, after.shown);
        QCOMPARE(after.lines, before.lines);
        QCOMPARE(after.colour, before.colour);
    }

    // Each display line on a row of its own, every colour emoji drawn as its picture in
    // its row, and no font on paper without outlines.
    void everyGlyphOnPaper()
    {
        Memo* memo = Form1->Memo1;
        memo->Lines.LoadFromFile(m_fixture);
        const Screen screen = Screen::of(memo);
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PrintJobs::pageCount(pdf), 1);

        QTemporaryDir folder;
        constexpr int dpi = 100;
        const Page page = Page::of(pdf, folder.path(), dpi);
        QCOMPARE(page.rows(), int(screen.lines.size()));
        QCOMPARE(page.pictures.size(), colourGlyphs(screen.lines, memo->font()));
        QVERIFY(!page.fontBoxes.isEmpty());
        for (const QString& box : page.fontBoxes)
            QVERIFY2(!box.contains(QRegularExpression(u"\\[\\s*0\\s+0\\s+0\\s+0\\s*\\]"_s)),
                     qPrintable(box));
        const QString fonts = PrintJobs::run(u"pdffonts"_s, {pdf}).value_or(QString());
        QVERIFY2(!fonts.contains(u"Emoji"_s), qPrintable(fonts));

        QVERIFY(PrintJobs::run(u"pdftoppm"_s, {u"-r"_s, QString::number(dpi), u"-png"_s,
                                               u"-singlefile"_s, pdf, folder.filePath(u"page"_s)}));
        const QImage rendered(folder.filePath(u"page.png"_s));
        QVERIFY(!rendered.isNull());
        for (const QRectF& picture : page.pictures) {
            const QRect area = page.toRendered.mapRect(picture).toAlignedRect();
            QVERIFY2(countPixels(rendered, area, inked) * 5 >= area.width() * area.height(),
                     qPrintable(u"blank picture at %1,%2"_s.arg(area.x()).arg(area.y())));
        }
    }

private:
    QString m_fixture;
    RecordingVoice m_voice;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<ModalWatcher> m_watcher;
};

QTEST_MAIN(TestPrintScripts)
#include "tst_printscripts.moc"
