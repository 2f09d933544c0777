// What a Load of a text file takes at its peak, against loadCost(), the estimate by which
// Load refuses a text that the memory left cannot hold: for 50 MB files in UTF-8 and
// UTF-16 with lines of 4 to 10,000 characters, each loaded in a child process of its own,
// the growth of its address space (VmPeak) and of its resident memory (VmHWM) over the
// Load. Usage: loadcost_bench [megabytes] (default 50).
#include "child.h"
#include "platform/textfile.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A field of /proc/self/status, in KiB.
qint64 statusKib(const char* name)
{
    QFile file(u"/proc/self/status"_s);
    file.open(QIODevice::ReadOnly);
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 50) * 1000 * 1000;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"text.txt"_s);
    std::printf("%-8s %7s %10s | %10s %10s %9s | %10s %6s\n", "encoding", "line", "paragraphs",
                "peak MiB", "estimate", "estimate/", "resident", "");
    std::printf("%-8s %7s %10s | %10s %10s %9s | %10s %6s\n", "", "units", "", "growth", "MiB",
                "peak", "MiB", "");
    for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Utf16LE}) {
        for (const int length : {4, 10, 40, 100, 1000, 10000}) {
            QString line(length, u'a');
            for (int i = 5; i < length; i += 6)
                line[i] = u' ';
            QString piece;
            while (piece.size() < (1 << 20))
                piece += line + u"\r\n"_s;
            const QByteArray bytes = encodeText(piece, encoding, LegacyCodec(QByteArray("UTF-8")));
            const QByteArray body = bytes.sliced(byteOrderMark(encoding).size());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(byteOrderMark(encoding).toByteArray());
            qint64 written = 0;
            while (written < size)
                written += file.write(body);
            file.close();
            const qint64 fileBytes = written + byteOrderMark(encoding).size();
            const qint64 paragraphs = written / body.size() * piece.count(u'\n') + 1;

            using Growth = std::array<qint64, 2>;
            const std::optional<Growth> growth =
                runInChild<Growth>([&](Growth& child) {
                    RecordingVoice voice;
                    Program program;
                    Form1->show();
                    QCoreApplication::processEvents();
                    const qint64 mapped = statusKib("VmSize:");
                    const qint64 resident = statusKib("VmRSS:");
                    QFile reset(u"/proc/self/clear_refs"_s); // restarts VmHWM from VmRSS
                    reset.open(QIODevice::WriteOnly);
                    reset.write("5");
                    reset.close();
                    Form1->Memo1->Lines.LoadFromFile(path);
                    child = {statusKib("VmPeak:") - mapped, statusKib("VmHWM:") - resident};
                    return true;
                }).result;
            if (!growth)
                return 1;
            const double estimate = loadCost(fileBytes, encoding, paragraphs - 1) / 1048576.0;
            std::printf("%-8s %7d %10lld | %10.0f %10.0f %9.2f | %10.0f\n",
                        encoding == TextEncoding::Utf8 ? "UTF-8" : "UTF-16", length, paragraphs,
                        (*growth)[0] / 1024.0, estimate, estimate * 1024 / (*growth)[0],
                        (*growth)[1] / 1024.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
