// Loading a 100 MB text file: the bare work (QFile::readAll, one QString decode) against
// the load path (TextFileReader's readText, which decodes as it reads, cuts at the first
// NUL and counts the line breaks). Every run is a child process of its own, so that its peak
// resident size is its own; times are the best of the runs.
#include "child.h"
#include "platform/legacycodec.h"
#include "platform/textfile.h"
#include "summary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype TargetSize = 100 * 1000 * 1000;
constexpr int Runs = 5;

struct Timing {
    double readMs;
    double decodeMs;
};

struct Result {
    Timing best{1e9, 1e9};
    long peakKiB = 0;
};

// work reads the file, then decodes it; it reports when the read ended.
using Work = std::function<qsizetype(const QString& path, QElapsedTimer& clock, qint64& readNs)>;

Result measure(const QString& path, const Work& work)
{
    Result result;
    for (int run = 0; run < Runs; ++run) {
        const ChildRun<Timing> child = runInChild<Timing>([&](Timing& timing) {
            QElapsedTimer clock;
            qint64 readNs = 0;
            clock.start();
            const qsizetype size = work(path, clock, readNs);
            const qint64 totalNs = clock.nsecsElapsed();
            timing = {readNs / 1e6, (totalNs - readNs) / 1e6};
            return size >= 0;
        });
        if (!child.result)
            std::abort();
        const Timing& timing = *child.result;
        result.best.readMs = std::min(result.best.readMs, timing.readMs);
        result.best.decodeMs = std::min(result.best.decodeMs, timing.decodeMs);
        result.peakKiB = std::max(result.peakKiB, child.peakKiB);
    }
    return result;
}

QByteArray sample(TextEncoding encoding, const QString& words, const char* lineBreak)
{
    const QString line = words + QString::fromLatin1(lineBreak);
    const QByteArray mark = byteOrderMark(encoding).toByteArray();
    const QByteArray one = encodeText(line, encoding, LegacyCodec("UTF-8")).sliced(mark.size());
    QByteArray bytes = mark;
    bytes.reserve(TargetSize + one.size());
    while (bytes.size() < TargetSize)
        bytes += one;
    return bytes;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const LegacyCodec legacy("UTF-8");
    struct Case {
        const char* name;
        TextEncoding encoding;
        const char* lineBreak;
        QString words = u"Zeile: Der schnelle braune Fuchs springt über den faulen Hund."_s;
    };
    const Case cases[] = {
        {"UTF-8, CR LF", TextEncoding::Utf8, "\r\n"},
        {"UTF-8, LF", TextEncoding::Utf8, "\n"},
        {"UTF-16LE, CR LF", TextEncoding::Utf16LE, "\r\n"},
        {"UTF-16LE, LF", TextEncoding::Utf16LE, "\n"},
        // One unit for each byte: the decoded text fills all the room it is given.
        {"UTF-8 ASCII, LF", TextEncoding::Utf8, "\n",
         u"Line: The quick brown fox jumps over the lazy dog."_s},
    };

    const Work bare = [](const QString& path, QElapsedTimer& clock, qint64& readNs) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return qsizetype(-1);
        const QByteArray bytes = file.readAll();
        readNs = clock.nsecsElapsed();
        const QString text =
            bytes.startsWith("\xEF\xBB\xBF")
                ? QString::fromUtf8(QByteArrayView(bytes).sliced(3))
                : QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                     (bytes.size() - 2) / 2);
        return text.size();
    };
    const Work load = [&legacy](const QString& path, QElapsedTimer& clock, qint64& readNs) {
        // Read and decoded in one go: the decode time is part of the read time here.
        const QString text = TextFileReader(path).readText(legacy).text;
        readNs = clock.nsecsElapsed();
        return text.size();
    };

    std::printf("%-16s %-6s %9s %10s %9s %11s\n", "file", "path", "read ms", "decode ms",
                "total ms", "peak MiB");
    for (const Case& c : cases) {
        const QString path = dir.filePath(u"sample"_s);
        {
            QFile file(path);
            const QByteArray bytes = sample(c.encoding, c.words, c.lineBreak);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return 1;
        }
        const Result base = measure(path, bare);
        const Result ours = measure(path, load);
        const auto total = [](const Result& r) { return r.best.readMs + r.best.decodeMs; };
        for (const auto& [name, r] : {std::pair{"bare", base}, std::pair{"load", ours}})
            std::printf("%-16s %-6s %9.1f %10.1f %9.1f %11.1f\n", c.name, name, r.best.readMs,
                        r.best.decodeMs, total(r), r.peakKiB / 1024.0);
        std::printf("%-16s %-6s %9s %10s %9.2f %11.2f\n", c.name, "ratio", "", "",
                    total(ours) / total(base), double(ours.peakKiB) / double(base.peakKiB));
        summary("bench_textfile", (std::string(c.name) + ", read and decode").c_str(), total(ours),
                total(base), "ms");
        summary("bench_textfile", (std::string(c.name) + ", peak").c_str(), ours.peakKiB / 1024.0,
                base.peakKiB / 1024.0, "MiB");
    }
    return 0;
}
