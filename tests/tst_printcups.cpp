/*
 * Sends a real two-page job through the test print server and reads the resulting PDF back. A
 * fixed list of lines goes to printDocument on the current printer, and a form-feed line splits it
 * into two pages. Each page's text is then taken from the PDF and compared with the lines meant
 * for it.
 */
#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "printing/printlines.h"
#include "support/printjobs.h"

#include <QDir>
#include <QPrinterInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Serves a fixed list of lines; value() gives an empty string for an index out of range.
class Lines : public LineSource {
public:
    explicit Lines(QStringList lines)
        : m_lines(std::move(lines))
    {
    }
    int Count() const override { return int(m_lines.size()); }
    QString operator[](int index) const override { return m_lines.value(index); }

private:
    QStringList m_lines;
};

} // namespace

// A real job through the print server that scripts/test starts, with its queue "PDF" as
// the default printer.
class TestPrintCups : public QObject {
    Q_OBJECT

private slots:
    void twoPagesReachThePdfInOrder()
    {
        if (!PrintJobs::available())
            QSKIP("No test print server with its queue PDF as the default printer: run the "
                  "tests through scripts/test");
        PrintJobs jobs;

        // The lone "\f" line ends the first page, so line three must land on page two.
        const Lines lines({u"First page, line one"_s, u"First page, line two"_s, u"\f"_s,
                           u"Second page, line three"_s});
        CurrentPrinter& printer = CurrentPrinter::instance();
        QCOMPARE(printer.printer().printerName(), u"PDF"_s);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(11);
        printDocument(printer, lines, font, 96, Qt::black);
        // printDocument must leave the printer idle once the job is sent.
        QVERIFY(!printer.isPrinting());

        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PrintJobs::pageCount(pdf), 2);
        const QString firstPage = PrintJobs::pageText(pdf, 1);
        const QString secondPage = PrintJobs::pageText(pdf, 2);
        // Keeping only the rows that contain "line" drops any other text the PDF reader extracts.
        QCOMPARE(firstPage.split(u'\n', Qt::SkipEmptyParts).filter(u"line"_s),
                 (QStringList{u"First page, line one"_s, u"First page, line two"_s}));
        QCOMPARE(secondPage.split(u'\n', Qt::SkipEmptyParts).filter(u"line"_s),
                 QStringList{u"Second page, line three"_s});
    }
};

QTEST_MAIN(TestPrintCups)
#include "tst_printcups.moc"
