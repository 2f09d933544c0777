#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The jobs of the test print server's cups-pdf queue "PDF" (scripts/test starts it) and
// the PDF files they leave.
class PrintJobs {
public:
    // Whether the queue is there as the default printer.
    static bool available();

    PrintJobs(); // notes the jobs and files there are now

    // Waits until `count` more jobs are done, then gives the PDF files they made.
    QStringList waitForNewPdfs(int count);
    int newJobs() const;

    static QString pageText(const QString& pdf, int page);
    static int pageCount(const QString& pdf);
    static QString run(const QString& program, const QStringList& arguments);

private:
    static int completedJobs();
    QDir m_out;
    QStringList m_before;
    int m_jobsBefore;
};
