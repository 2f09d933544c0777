#include "linesource.h"

#include "platform/answeringwait.h"

void waitLineAnswering(const LineSource& lines, int index)
{
    // A line at hand is read at once, with nothing answered ahead of the caller's own pass.
    if (lines.waitReady(index, QDeadlineTimer(0)))
        return;
    bool ready = false;
    waitAnswering([&] { return ready; },
                  [&](std::chrono::milliseconds slice) {
                      ready = lines.waitReady(index, QDeadlineTimer(slice, Qt::PreciseTimer));
                      return true;
                  },
                  answerWithoutLimit);
}
