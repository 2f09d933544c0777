#include "printing/currentprinter.h"
#include "printing/linesource.h"
#include "printing/printlines.h"

#include <QDir>
#include <QPrinterInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

int completedJobs()
{
    return int(run(u"lpstat"_s, {u"-W"_s, u"completed"_s, u"-o"_s, u"PDF"_s})
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

class Lines : public LineSource {
public:
    explicit Lines(QStringList lines)
        : m_lines(std::move(lines))
    {
    }
    int count() const override { return int(m_lines.size()); }
    QString line(int index) const override { return m_lines.value(index); }

private:
    QStringList m_lines;
};

} // namespace

// A real job through the print server that scripts/test starts, with the cups-pdf queue
// "PDF" as the default printer.
class TestPrintCups : public QObject {
    Q_OBJECT

private slots:
    void twoPagesReachThePdfInOrder()
    {
        if (QPrinterInfo::defaultPrinter().printerName() != u"PDF"_s)
            QSKIP("The default printer is not the cups-pdf queue PDF; scripts/test starts it");
        const QDir out(qEnvironmentVariable("VELMORA_PDF_DIR", QDir::homePath() + u"/PDF"_s));
        const QStringList before = out.entryList({u"*.pdf"_s}, QDir::Files);
        const int jobsBefore = completedJobs();

        const Lines lines({u"First page, line one"_s, u"First page, line two"_s, u"\f"_s,
                           u"Second page, line three"_s});
        CurrentPrinter& printer = CurrentPrinter::instance();
        QCOMPARE(printer.printer().printerName(), u"PDF"_s);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(11);
        printLinesOn(printer, lines, font, 96, Qt::black);
        QVERIFY(!printer.isPrinting());

        QTRY_VERIFY_WITH_TIMEOUT(completedJobs() > jobsBefore, 60000);
        QStringList created = out.entryList({u"*.pdf"_s}, QDir::Files);
        for (const QString& name : before)
            created.removeAll(name);
        QCOMPARE(created.size(), 1);
        const QString pdf = out.filePath(created.first());

        const QString info = run(u"pdfinfo"_s, {pdf});
        QVERIFY2(info.contains(
                     QRegularExpression(u"^Pages:\\s+2$"_s, QRegularExpression::MultilineOption)),
                 qPrintable(info));
        const QString firstPage =
            run(u"pdftotext"_s, {u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, pdf, u"-"_s});
        const QString secondPage =
            run(u"pdftotext"_s, {u"-f"_s, u"2"_s, u"-l"_s, u"2"_s, pdf, u"-"_s});
        QCOMPARE(firstPage.split(u'\n', Qt::SkipEmptyParts).filter(u"line"_s),
                 (QStringList{u"First page, line one"_s, u"First page, line two"_s}));
        QCOMPARE(secondPage.split(u'\n', Qt::SkipEmptyParts).filter(u"line"_s),
                 QStringList{u"Second page, line three"_s});
        QFile::remove(pdf);
    }
};

QTEST_MAIN(TestPrintCups)
#include "tst_printcups.moc"
