#include "printlines.h"

#include "linesource.h"
#include "platform/answeringwait.h"
#include "textprintchannel.h"

void printDocument(PrintTarget& target, const LineSource& lines, const QFont& font, int fontPpi,
                   const QColor& color)
{
    TextPrintChannel channel(target);
    channel.open();
    channel.setFont(font, fontPpi, color);
    const LineCount count = lines.Count();
    // A long text takes seconds to lay out: it is written a slice at a time, and the desktop
    // is answered between slices, so that it does not take the program for hung. Nothing
    // else runs meanwhile, so the lines stay as they were read. A line that is not at hand
    // yet (a long paragraph still being counted) is waited for the same way.
    int i = 0;
    bool ended = false;
    const auto writeSlice = [&](std::chrono::milliseconds slice) {
        const QDeadlineTimer end(slice, Qt::PreciseTimer);
        while (lines.waitReady(i, end)) {
            if (!count.exceeds(i)) {
                ended = true;
                break;
            }
            channel.writeLine(lines[i++]);
            if (end.hasExpired())
                break;
        }
        return true;
    };
    waitAnswering([&] { return ended; }, writeSlice, answerWithoutLimit);
    channel.close();
}
