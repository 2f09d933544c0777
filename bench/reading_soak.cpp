// A long reading: Read Text over many short lines, spoken by the real engine through the
// sound server in PULSE_SERVER, with the program's resident memory, descriptors and
// threads at the start, after 100 utterances and after every thousand, next to the heap
// in use and the heap held from the system (KiB). Usage:
// reading_soak [utterances] (default 10000).
#include "platform/espeakvoice.h"
#include "support/program.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

long statusField(const QByteArray& status, const char* field)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void report(int spoken, const QElapsedTimer& clock)
{
    QFile file(u"/proc/self/status"_s);
    file.open(QIODevice::ReadOnly);
    const QByteArray status = file.readAll();
    const qsizetype descriptors =
        QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size();
    // What the allocator hands out against what it holds from the system tells a leak from
    // memory that the allocator keeps.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%10d %10.0f %10ld %10zu %10zu %11lld %10ld\n", spoken, clock.elapsed() / 1000.0,
                statusField(status, "VmRSS:"), (heap.uordblks + heap.hblkhd) / 1024,
                (heap.arena + heap.hblkhd) / 1024, qint64(descriptors),
                statusField(status, "Threads:"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int utterances = argc > 1 ? std::atoi(argv[1]) : 10000;
    const auto engine = registerEspeakVoice();
    Program program;

    // Short lines of one or two words, so that a reading of thousands of lines takes an
    // hour rather than a day.
    const QStringList words = {u"one"_s, u"two"_s,   u"three"_s, u"four"_s, u"five"_s,
                               u"six"_s, u"seven"_s, u"eight"_s, u"nine"_s, u"ten"_s};
    QStringList lines;
    for (int i = 0; i < utterances; ++i)
        lines << (i % 3 == 0 ? words[i % 10] + u' ' + words[(i / 10) % 10] : words[i % 10]);
    QTemporaryFile file;
    if (!file.open() || file.write(lines.join(u"\r\n"_s).toUtf8()) < 0 || !file.flush())
        return 1;
    Form1->Memo1->Lines.LoadFromFile(file.fileName());
    Form1->CBMemoWW->click(); // off: one utterance per line, whatever the width
    Form1->show();

    std::printf("%10s %10s %10s %10s %10s %11s %10s\n", "spoken", "seconds", "VmRSS KiB",
                "heap used", "heap held", "descriptors", "threads");
    QElapsedTimer clock;
    clock.start();
    // Each line is shown just before it is spoken, so a line shown means that all before
    // it have been heard.
    int shown = 0;
    QObject::connect(Form1->Edit2, &QLineEdit::textChanged, [&] {
        const int spoken = shown++;
        if (spoken == 0 || spoken == 100 || spoken % 1000 == 0)
            report(spoken, clock);
    });
    Form1->Button2->click();
    report(shown, clock);
    if (shown != utterances) {
        std::fprintf(stderr, "The reading ended after %d of %d lines.\n", shown, utterances);
        return 1;
    }
    return 0;
}
