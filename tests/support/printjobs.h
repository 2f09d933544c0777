#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// The jobs of the test print server's queue "PDF" (scripts/test starts the server): the
// queue writes each job to $VELMORA_PDF_DIR/job.pdf, replacing the one before.
class PrintJobs {
public:
    // Whether the test print server is there (never the machine's own), holding the queue.
    static bool serverRunning();
    // Whether it is there with the queue as its default printer.
    static bool available();

    PrintJobs(); // notes the jobs done so far

    // Waits until one more job is done, then gives the PDF file it made (a copy that
    // stays as long as this object), or an empty string when none came.
    QString waitForPdf();
    int newJobs() const;

    static QString pageText(const QString& pdf, int page);
    static int pageCount(const QString& pdf);
    // What a command of the print server or of poppler wrote to its output, or nothing when
    // it failed or did not end within 30 s.
    static std::optional<QString> run(const QString& program, const QStringList& arguments);

private:
    static int completedJobs();
    QTemporaryDir m_copies;
    int m_jobsBefore;
    int m_taken = 0;
};
