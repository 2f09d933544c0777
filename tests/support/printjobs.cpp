/*
 * Counts the jobs of the PDF queue by running lpstat and turns each finished job into a standalone
 * PDF copy. The constructor notes how many jobs were complete. Each waitForPdf call then takes the
 * next job, so jobs printed in turn are collected in order, each one copied before the queue
 * overwrites job.pdf.
 */
#include "printjobs.h"

#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

bool PrintJobs::serverRunning()
{
    return qEnvironmentVariableIsSet("CUPS_SERVER") &&
           qEnvironmentVariableIsSet("VELMORA_PDF_DIR") &&
           !QPrinterInfo::printerInfo(u"PDF"_s).isNull();
}

bool PrintJobs::available()
{
    return serverRunning() && QPrinterInfo::defaultPrinter().printerName() == u"PDF"_s;
}

PrintJobs::PrintJobs()
    : m_jobsBefore(completedJobs())
{
}

std::optional<QString> PrintJobs::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

int PrintJobs::completedJobs()
{
    // Counts lpstat's non-empty output lines, one per completed job; when lpstat fails the count
    // is 0.
    return int(run(u"lpstat"_s, {u"-W"_s, u"completed"_s, u"-o"_s, u"PDF"_s})
                   .value_or(QString())
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

int PrintJobs::newJobs() const
{
    const int pending = int(run(u"lpstat"_s, {u"-o"_s, u"PDF"_s})
                                .value_or(QString())
                                .split(u'\n', Qt::SkipEmptyParts)
                                .size());
    // Jobs finished since construction plus those still queued, e.g. 3 complete before, 5 complete
    // now and 1 pending gives 3.
    return completedJobs() - m_jobsBefore + pending;
}

QString PrintJobs::waitForPdf()
{
    // Waits until the completed count passes the baseline by more than the number of PDFs already
    // taken, so the second call needs two new jobs.
    if (!QTest::qWaitFor([&] { return completedJobs() > m_jobsBefore + m_taken; }, 60000))
        return {};
    ++m_taken;
    QFile output(qEnvironmentVariable("VELMORA_PDF_DIR") + u"/job.pdf"_s);
    if (!output.open(QIODevice::ReadOnly))
        return {};
    // The printer's PJL lines wrap the PDF.
    const QByteArray job = output.readAll();
    const qsizetype start = job.indexOf("%PDF");
    const qsizetype end = job.lastIndexOf("%%EOF");
    if (start < 0 || end < start)
        return {};
    const QString path = m_copies.filePath(u"job-%1.pdf"_s.arg(m_taken));
    QFile copy(path);
    // The copy runs from %PDF through the five bytes of %%EOF.
    if (!copy.open(QIODevice::WriteOnly) ||
        copy.write(job.mid(start, end + 5 - start)) != end + 5 - start)
        return {};
    return path;
}

QString PrintJobs::pageText(const QString& pdf, int page)
{
    const QString number = QString::number(page);
    return run(u"pdftotext"_s, {u"-f"_s, number, u"-l"_s, number, pdf, u"-"_s}).value_or(QString());
}

int PrintJobs::pageCount(const QString& pdf)
{
    const auto match =
        QRegularExpression(u"^Pages:\\s+(\\d+)$"_s, QRegularExpression::MultilineOption)
            .match(run(u"pdfinfo"_s, {pdf}).value_or(QString()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}
