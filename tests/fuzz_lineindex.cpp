// Random edits of a text area from the fuzzer's bytes, with astral, right-to-left and
// combining characters, resizes and word wrap switches; the line index, in chunks of two
// paragraphs, must answer as the text area's own layout after every step.
#include "controls/memo.h"
#include "support/indexdrive.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {
QApplication* application = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // tests/fuzz runs it on the offscreen platform.
    application = new QApplication(*argc, *argv);
    // The fonts of every script found once, before the first input: the font library keeps
    // what it loads to the end, which the leak check of each input would take for a leak.
    Memo warm(nullptr);
    warm.show();
    int piece = 0;
    warm.replaceText(indexDriveText(
        [&](int low, int high) { return low == 0 && high > 3 ? piece++ % (high + 1) : high; }, 8));
    shownLines(&warm);
    warm.Lines.Count().wait();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    // Each choice takes a byte, or two for a wide range; past the end, the lowest.
    const auto choose = [&](int low, int high) {
        if (at >= size)
            return low;
        unsigned value = data[at++];
        if (high - low > 255 && at < size)
            value = value << 8 | data[at++];
        return low + int(value % unsigned(high - low + 1));
    };
    QThreadPool worker;
    worker.setMaxThreadCount(1);
    Memo memo(nullptr, LineIndex::Options{2, &worker});
    memo.resize(choose(40, 500), 200);
    memo.show();
    memo.replaceText(indexDriveText(choose, choose(1, 40)));
    IndexDrive drive(memo, worker, choose);
    for (int step = 0; at < size && step < 64; ++step) {
        const QString failure = drive.step();
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "step %d, %s\n", step, qPrintable(failure));
            std::abort();
        }
    }
    return 0;
}
