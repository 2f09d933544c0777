#pragma once

#include <QStringView>

class QFontMetrics;

// The end of the character that begins at `start`: a surrogate pair is one character.
qsizetype characterEnd(QStringView text, qsizetype start);

// The width of the first `length` code units of `text`, measured on their own.
int prefixWidth(const QFontMetrics& metrics, QStringView text, qsizetype length);

// The longest start of `text`, ending at a character boundary, whose width is at most `room`, with
// that width. Prefix widths grow with length, so the break is found by search instead of by
// measuring every shorter start.
struct RunFit {
    qsizetype length = 0;
    int width = 0;
};
RunFit fitRun(const QFontMetrics& metrics, QStringView text, int room);
