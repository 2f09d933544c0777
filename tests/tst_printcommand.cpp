#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "support/modalwatcher.h"
#include "support/printjobs.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "support/shownlines.h"
#include "windows/About/about.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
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
        const int count = memo->Lines.Count().wait();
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

// Both Print commands, their one dialog and real jobs through the test print server: a
// text of many scripts with colour emoji on paper as on screen, and the screen as it was.
class TestPrintCommand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrintJobs::available())
            QSKIP("No test print server with its queue PDF as the default printer: run the "
                  "tests through scripts/test");
    }

    void init()
    {
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        m_watcher = std::make_unique<ModalWatcher>();
        m_dialogs.clear();
        m_watcher->onDialog = [this](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            if (!print)
                return;
            auto* copies = print->findChild<QSpinBox*>(u"copies"_s);
            m_dialogs.push_back({print->options(), print->parentWidget(),
                                 print->windowModality() == Qt::ApplicationModal,
                                 copies ? copies->value() : -1});
            if (m_copies <= 0) {
                dialog->reject();
                return;
            }
            if (m_beforeAccept)
                m_beforeAccept(print);
            copies->setValue(m_copies);
            dialog->accept();
        };
        m_copies = 1;
        m_beforeAccept = nullptr;
    }
    void cleanup()
    {
        m_watcher.reset();
        m_program.reset();
    }

    void cancellingPrintsNothing()
    {
        PrintJobs jobs;
        Form1->Memo1->setPlainText(u"not printed"_s);
        m_copies = 0;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_dialogs.size(), size_t(1));
        const auto& shown = m_dialogs.front();
        // All pages only: no page range, no selection, no printing to a file.
        for (auto option :
             {QAbstractPrintDialog::PrintPageRange, QAbstractPrintDialog::PrintSelection,
              QAbstractPrintDialog::PrintToFile, QAbstractPrintDialog::PrintCurrentPage})
            QVERIFY(!shown.options.testFlag(option));
        QCOMPARE(shown.parent, Form1);
        QVERIFY(shown.applicationModal);
        QVERIFY(m_watcher->boxes.isEmpty());
        QVERIFY(!CurrentPrinter::instance().isPrinting());
        QTest::qWait(500);
        QCOMPARE(jobs.newJobs(), 0);
    }

    void readerWindowPrintsItsLinesOnPages()
    {
        // Enough lines for several pages; each is its own row.
        QStringList lines;
        for (int i = 1; i <= 150; ++i)
            lines << u"Line number %1 of the text"_s.arg(i);
        Form1->CBMemoWW->click(); // logical lines, whatever the text area's width
        Form1->Memo1->setPlainText(lines.join(u'\n'));
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        const int pages = PrintJobs::pageCount(pdf);
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
        QStringList printed;
        for (int page = 1; page <= pages; ++page)
            printed << PrintJobs::pageText(pdf, page).split(u'\n', Qt::SkipEmptyParts);
        printed.removeAll(u"\f"_s);
        QCOMPARE(printed, lines);
    }

    void aboutBoxPrintsTheLicence()
    {
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        // The text read back from the PDF loses the letters that the font joins into one
        // glyph ("ff", "fi", "fl"), leaving a control character or a blank: compare
        // without those letters, blanks and control characters.
        const auto comparable = [](QString text) {
            return text.remove(QRegularExpression(u"[fil\\s\\p{Cc}]"_s));
        };
        QString printed;
        for (int page = 1, pages = PrintJobs::pageCount(pdf); page <= pages; ++page)
            printed += comparable(PrintJobs::pageText(pdf, page));
        // Every line the licence text shows, in order.
        qsizetype at = 0;
        const MemoLines& licence = AboutBox->Memo1->Lines;
        QVERIFY(licence.Count().wait() > 100);
        for (int i = 0; i < licence.Count().wait(); ++i) {
            const QString line = comparable(licence[i]);
            if (line.isEmpty())
                continue;
            at = printed.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(u"line %1 missing: %2"_s.arg(i).arg(line)));
        }
    }

    void copiesAndPrinterAreSharedByBothCommands()
    {
        Form1->Memo1->setPlainText(u"three copies"_s);
        PrintJobs jobs;
        m_copies = 3;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(CurrentPrinter::instance().printer().copyCount(), 3);
        // The document is sent once; the printer makes the copies.
        QVERIFY(!jobs.waitForPdf().isEmpty());
        QTest::qWait(300);
        QCOMPARE(jobs.newJobs(), 1);
        // The About box's Print opens on the same printer and count.
        m_copies = 0;
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QCOMPARE(m_dialogs.size(), size_t(2));
        QCOMPARE(m_dialogs[1].copies, 3);
    }

    void acceptedWhileADocumentIsOpen()
    {
        CurrentPrinter& current = CurrentPrinter::instance();
        const int copies = current.printer().copyCount();
        current.setPrinting(true); // as a failed command leaves it
        Form1->Memo1->setPlainText(u"nested"_s);
        m_copies = copies + 1;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        current.setPrinting(false);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Printing in progress."_s);
        QCOMPARE(current.printer().copyCount(), copies);
    }

    void chosenPrinterGoneWhenAccepted()
    {
        // A second queue, chosen in the dialog and deleted by its administrator before the
        // user clicks Print.
        QVERIFY(PrintJobs::run(u"lpadmin"_s,
                               {u"-p"_s, u"Spare"_s, u"-E"_s, u"-v"_s, u"file:///dev/null"_s,
                                u"-m"_s, u"lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"_s}));
        const auto removeSpare = qScopeGuard([] {
            PrintJobs::run(u"lpadmin"_s, {u"-x"_s, u"Spare"_s});
        });
        m_beforeAccept = [](QPrintDialog* dialog) {
            dialog->findChild<QComboBox*>(u"printers"_s)->setCurrentText(u"Spare"_s);
            QVERIFY(PrintJobs::run(u"lpadmin"_s, {u"-x"_s, u"Spare"_s}));
        };
        Form1->Memo1->setPlainText(u"after the printer went"_s);
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Operation not supported on selected printer."_s);
        QCOMPARE(CurrentPrinter::instance().printer().printerName(), u"Spare"_s);
        QVERIFY(!CurrentPrinter::instance().isPrinting());

        // The next dialog opens on a printer that is there, and its one job is the only one.
        m_beforeAccept = nullptr;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(CurrentPrinter::instance().printer().printerName(), u"PDF"_s);
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(jobs.newJobs(), 1);
        QCOMPARE(PrintJobs::pageText(pdf, 1).trimmed(), u"after the printer went"_s);
    }

    // The job holds the window from the dialog's end to its own: the busy cursor shows
    // while the lines are printed, not over the dialog, and goes with the job.
    void busyCursorWhilePrinting()
    {
        struct Watched : LineSource {
            LineCount Count() const override { return look(), 2; }
            QString operator[](int) const override { return look(), u"line"_s; }
            void look() const
            {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                shapes << (cursor ? int(cursor->shape()) : -1);
            }
            mutable QList<int> shapes; // the override cursor's shape at each look, -1 for none
        } lines;
        m_beforeAccept = [&lines](QPrintDialog*) { lines.look(); };
        PrintJobs jobs;
        PrintLines(lines, PrintFont::of(*Form1->Memo1), AboutBox->PrintDialog1, Form1);
        lines.look();
        const int none = -1;
        const int busy = Qt::WaitCursor;
        QCOMPARE(lines.shapes, (QList<int>{none, busy, busy, busy, none}));
        QVERIFY(!jobs.waitForPdf().isEmpty());
    }

    // A text of many scripts with colour emoji: each display line on a row of its own, every
    // colour emoji drawn as its picture in its row, and no font on paper without outlines.
    // Loaded again after the print, the text shows and reads its lines as before: every
    // glyph drawn, and the line list the same as the lines shown.
    void scriptsOnPaperAndTheScreenAsItWas()
    {
        if (!QFontDatabase::families().contains(emojiFamily))
            QSKIP("No colour emoji font (fonts-noto-color-emoji): run the tests through "
                  "scripts/test");
        const QString fixture = QFINDTESTDATA("data/print/scripts.txt");
        QVERIFY(!fixture.isEmpty());
        Memo* memo = Form1->Memo1;
        memo->Lines.LoadFromFile(fixture);
        const Screen before = Screen::of(memo);
        QCOMPARE(before.lines, before.shown);
        QVERIFY2(before.colour > 1000, qPrintable(QString::number(before.colour)));

        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PrintJobs::pageCount(pdf), 1);

        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        memo->Lines.LoadFromFile(fixture);
        const Screen after = Screen::of(memo);
        QCOMPARE(after.lines, after.shown);
        QCOMPARE(after.lines, before.lines);
        QCOMPARE(after.colour, before.colour);

        QTemporaryDir folder;
        constexpr int dpi = 100;
        const Page page = Page::of(pdf, folder.path(), dpi);
        QCOMPARE(page.rows(), int(before.lines.size()));
        QCOMPARE(page.pictures.size(), colourGlyphs(before.lines, memo->font()));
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
    struct Shown {
        QAbstractPrintDialog::PrintDialogOptions options;
        QWidget* parent;
        bool applicationModal;
        int copies;
    };
    RecordingVoice m_voice;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<ModalWatcher> m_watcher;
    std::vector<Shown> m_dialogs;
    int m_copies = 1; // what the next dialog sets, or 0 to cancel it
    std::function<void(QPrintDialog*)> m_beforeAccept; // what the user does before accepting
};

QTEST_MAIN(TestPrintCommand)
#include "tst_printcommand.moc"
