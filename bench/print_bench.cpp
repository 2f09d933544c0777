// Prints N generated lines to a PDF printer through TextPrintChannel and, for
// comparison, through QTextDocument::print, each in a child process of its own so that
// its peak memory can be read. Usage: print_bench [lines...] (default 10000 40000).
//
// With --hold [MiB...] (default 4 16): a text of each size, as one paragraph and as prose,
// with word wrap on and off, loaded into the reader window and printed through its Print
// command onto the print server's default printer (CUPS_SERVER), the dialog accepted at
// once: the time from Print in the dialog to the job handed to the server, the longest the
// window went unanswered meanwhile and how much of the end was the job's hand-off.
#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "printing/printlines.h"
#include "prose.h"
#include "summary.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrinterInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Every tenth line is 4096 code units long, the others up to 119; made on demand.
class GeneratedLines : public LineSource {
public:
    explicit GeneratedLines(int count)
        : m_count(count)
    {
    }
    LineCount Count() const override { return m_count; }
    QString operator[](int index) const override
    {
        static const QString words = u"Lorem ipsum dolor sit amet, consectetur "
                                     "adipiscing elit, sed do eiusmod tempor. "_s;
        const int length = index % 10 == 0 ? 4096 : index * 37 % 120;
        return words.repeated(4096 / words.size() + 1).left(length);
    }

private:
    int m_count;
};

QFont benchFont()
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(11);
    return font;
}

int child(const QString& method, int count, const QString& file)
{
    CurrentPrinter printer{QPrinterInfo()};
    printer.printer().setOutputFormat(QPrinter::PdfFormat);
    printer.printer().setOutputFileName(file);
    const GeneratedLines lines(count);
    QElapsedTimer timer;
    timer.start();
    if (method == u"channel") {
        printDocument(printer, lines, benchFont(), 96, Qt::black);
    } else {
        QString text;
        for (int i = 0; i < lines.Count().wait(); ++i)
            text += lines[i] + QLatin1Char('\n');
        QTextDocument document(text);
        document.setDefaultFont(benchFont());
        document.print(&printer.printer());
    }
    const qint64 ms = timer.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %ld\n", ms, usage.ru_maxrss);
    return 0;
}

// Prints a text of `mib` MiB (`kind` "paragraph" or "prose") through the reader window
// and prints the times in ms: Print in the dialog to the job handed over, the longest hold
// of the window, and the last one, which ends with the hand-off.
int holdChild(const QString& kind, bool wrap, double mib, const QString& file)
{
    const RecordingVoice voice; // the greeting, not heard
    Program program;
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    if (!wrap)
        Form1->CBMemoWW->click();
    QString text = prose(qsizetype(mib * 1024 * 1024));
    if (kind == u"paragraph")
        text.replace(u'\n', u' ');
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
        return 1;
    out.close();
    text.clear();
    Form1->Memo1->Lines.LoadFromFile(file);
    QTest::qWait(1000); // the user reaches for Print

    // A timer of the program's kind fires at every pass that answers the window system.
    QElapsedTimer clock;
    clock.start();
    qint64 accepted = -1;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (accepted >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    beat.start(1);
    ModalWatcher watcher;
    watcher.onDialog = [&](QDialog* dialog) {
        accepted = last = clock.elapsed();
        dialog->accept();
    };
    QTest::mouseClick(Form1->Button8, Qt::LeftButton);
    const qint64 end = clock.elapsed();
    if (accepted < 0 || !watcher.boxes.isEmpty()) {
        std::fprintf(stderr, "no job: %s\n",
                     watcher.boxes.isEmpty() ? "no dialog"
                                             : qPrintable(watcher.boxes.front().text));
        return 1;
    }
    std::printf("%lld %lld %lld\n", end - accepted, std::max(longest, end - last), end - last);
    return 0;
}

int hold(const QStringList& sizes)
{
    const QTemporaryDir dir;
    std::printf("%-10s %5s %6s %10s %15s %13s\n", "text", "wrap", "MiB", "print ms",
                "longest hold ms", "hand-off ms");
    for (const QString& size : sizes.isEmpty() ? QStringList{u"4"_s, u"16"_s} : sizes) {
        for (const QString& kind : {u"paragraph"_s, u"prose"_s}) {
            for (const QString& wrap : {u"on"_s, u"off"_s}) {
                QProcess process;
                process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process.start(QCoreApplication::applicationFilePath(),
                              {u"--hold-child"_s, kind, wrap, size, dir.filePath(u"text.txt"_s)});
                process.waitForFinished(-1);
                const QStringList out =
                    QString::fromLatin1(process.readAllStandardOutput()).split(u' ');
                if (process.exitCode() != 0 || out.size() != 3)
                    return 1;
                std::printf("%-10s %5s %6s %10s %15s %13s\n", qPrintable(kind), qPrintable(wrap),
                            qPrintable(size), qPrintable(out[0]), qPrintable(out[1]),
                            qPrintable(out[2].trimmed()));
                std::fflush(stdout);
                // The server need not turn the job into pages meanwhile.
                QProcess::execute(u"cancel"_s, {u"-a"_s});
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool widgets = argc > 1 && QByteArrayView(argv[1]).startsWith("--hold");
    const std::unique_ptr<QGuiApplication> application =
        widgets ? std::make_unique<QApplication>(argc, argv)
                : std::make_unique<QGuiApplication>(argc, argv);
    QGuiApplication& app = *application;
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == u"--child")
        return child(args[2], args[3].toInt(), args[4]);
    if (args.size() == 6 && args[1] == u"--hold-child")
        return holdChild(args[2], args[3] == u"on", args[4].toDouble(), args[5]);
    if (args.size() > 1 && args[1] == u"--hold")
        return hold(args.mid(2));

    QList<int> counts;
    for (int i = 1; i < args.size(); ++i)
        counts << args[i].toInt();
    if (counts.isEmpty())
        counts = {10000, 40000};
    const QTemporaryDir dir;
    std::printf("%-8s %8s %12s %14s\n", "method", "lines", "median ms", "peak RSS KiB");
    for (const int count : counts) {
        QList<qint64> medianMs;
        QList<long> peakKiB;
        for (const QString& method : {u"channel"_s, u"document"_s}) {
            QList<qint64> times;
            long peak = 0;
            for (int run = 0; run < 3; ++run) {
                QProcess process;
                process.start(app.applicationFilePath(),
                              {u"--child"_s, method, QString::number(count),
                               dir.filePath(method + QString::number(count) + u".pdf"_s)});
                process.waitForFinished(-1);
                const QStringList out =
                    QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char(' '));
                if (out.size() != 2) {
                    std::fprintf(stderr, "%s\n", process.readAllStandardError().constData());
                    return 1;
                }
                times << out[0].toLongLong();
                peak = std::max(peak, out[1].trimmed().toLong());
            }
            std::sort(times.begin(), times.end());
            std::printf("%-8s %8d %12lld %14ld\n", qPrintable(method), count, times[1], peak);
            medianMs << times[1];
            peakKiB << peak;
        }
        const QByteArray lines = QByteArray::number(count) + " lines";
        summary("print_bench", (lines + ", time").constData(), medianMs[0], medianMs[1], "ms");
        summary("print_bench", (lines + ", peak").constData(), peakKiB[0] / 1024.0,
                peakKiB[1] / 1024.0, "MiB");
    }
    return 0;
}
