#include "runfit.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <vector>

qsizetype characterEnd(QStringView text, qsizetype start)
{
    const bool pair = start + 1 < text.size() && text[start].isHighSurrogate() &&
                      text[start + 1].isLowSurrogate();
    return start + (pair ? 2 : 1);
}

int prefixWidth(const QFontMetrics& metrics, QStringView text, qsizetype length)
{
    return metrics.horizontalAdvance(QString::fromRawData(text.data(), length));
}

RunFit fitRun(const QFontMetrics& metrics, QStringView text, int room)
{
    // ends[i] is the end of the first i characters.
    std::vector<qsizetype> ends{0};
    for (qsizetype i = 0; i < text.size(); i = characterEnd(text, i))
        ends.push_back(characterEnd(text, i));
    const qsizetype count = qsizetype(ends.size()) - 1;
    if (count == 0)
        return {};

    // The first count that fits is low, the first that does not is high. Start where
    // the average character width points, widen by doubling steps until the break is
    // bracketed, then halve the bracket: a handful of measurements even for long runs.
    qsizetype low = 0;
    int lowWidth = 0;
    qsizetype high = count + 1;
    qsizetype probe =
        std::clamp<qsizetype>(room / std::max(1, metrics.averageCharWidth()), 1, count);
    int width = prefixWidth(metrics, text, ends[probe]);
    const bool growing = width <= room;
    for (qsizetype step = 1;; step *= 2) {
        if (width <= room) {
            low = probe;
            lowWidth = width;
        } else {
            high = probe;
        }
        if ((width <= room) != growing || high - low == 1)
            break;
        probe = growing ? std::min(count, low + step) : std::max(low + 1, high - step);
        width = prefixWidth(metrics, text, ends[probe]);
    }
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        width = prefixWidth(metrics, text, ends[middle]);
        if (width <= room) {
            low = middle;
            lowWidth = width;
        } else {
            high = middle;
        }
    }
    return {ends[low], lowWidth};
}
