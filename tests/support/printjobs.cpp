#include "printjobs.h"

#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

bool PrintJobs::available()
{
    return QPrinterInfo::defaultPrinter().printerName() == u"PDF"_s;
}

PrintJobs::PrintJobs()
    : m_out(qEnvironmentVariable("VELMORA_PDF_DIR", QDir::homePath() + u"/PDF"_s))
    , m_before(m_out.entryList({u"*.pdf"_s}, QDir::Files))
    , m_jobsBefore(completedJobs())
{
}

QString PrintJobs::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

int PrintJobs::completedJobs()
{
    return int(run(u"lpstat"_s, {u"-W"_s, u"completed"_s, u"-o"_s, u"PDF"_s})
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

int PrintJobs::newJobs() const
{
    const int pending =
        int(run(u"lpstat"_s, {u"-o"_s, u"PDF"_s}).split(u'\n', Qt::SkipEmptyParts).size());
    return completedJobs() - m_jobsBefore + pending;
}

QStringList PrintJobs::waitForNewPdfs(int count)
{
    QStringList created;
    if (!QTest::qWaitFor([&] { return completedJobs() >= m_jobsBefore + count; }, 60000))
        return {};
    created = m_out.entryList({u"*.pdf"_s}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QString& name : m_before)
        created.removeAll(name);
    for (QString& name : created)
        name = m_out.filePath(name);
    return created;
}

QString PrintJobs::pageText(const QString& pdf, int page)
{
    const QString number = QString::number(page);
    return run(u"pdftotext"_s, {u"-f"_s, number, u"-l"_s, number, pdf, u"-"_s});
}

int PrintJobs::pageCount(const QString& pdf)
{
    const auto match =
        QRegularExpression(u"^Pages:\\s+(\\d+)$"_s, QRegularExpression::MultilineOption)
            .match(run(u"pdfinfo"_s, {pdf}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}
