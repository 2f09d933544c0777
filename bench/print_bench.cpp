// Prints N generated lines to a PDF printer through TextPrintChannel and, for
// comparison, through QTextDocument::print, each in a child process of its own so that
// its peak memory can be read. Usage: print_bench [lines...] (default 10000 40000).
#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "printing/printlines.h"
#include "summary.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPrinterInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == u"--child")
        return child(args[2], args[3].toInt(), args[4]);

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
