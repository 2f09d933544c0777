// Save of a 10 MB text in sets of the user's locale, through the writer that Save uses:
// a text that the set holds, and the same text with one character in thirty that it does
// not hold, which the writer replaces by "?". Median of three, in ms; the ratio is the
// cost of the replacements. Usage: legacysave_bench [MB]
#include "median.h"
#include "platform/textfile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

double saveMs(const QString& path, const QStringList& lines, const QByteArray& charset)
{
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        TextFileWriter file(path, TextEncoding::Legacy, LegacyCodec(charset));
        for (const QString& line : lines) {
            file.write(line);
            file.write(u"\r\n");
        }
        file.commit();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const qsizetype megabytes = argc > 1 ? std::atoll(argv[1]) : 10;
    // 30 characters a line: the held line, and one with a Thai letter, which none of the sets
    // holds, in place of one.
    const QString held = u"The quick brown fox jumps ove"_s;
    const QString lacking = u"The quick brown fox jumps ov\u0e01"_s;
    const qsizetype count = megabytes * 1000 * 1000 / 31;
    const QStringList heldLines(count, held);
    const QStringList lackingLines(count, lacking);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"saved.txt"_s);
    std::printf("%-12s %10s %12s %7s\n", "set", "held ms", "lacking ms", "ratio");
    for (const char* charset : {"ISO-8859-15", "CP1252", "SHIFT_JIS", "ISO-2022-JP"}) {
        const double a = saveMs(path, heldLines, charset);
        const double b = saveMs(path, lackingLines, charset);
        std::printf("%-12s %10.1f %12.1f %7.2f\n", charset, a, b, b / a);
    }
}
