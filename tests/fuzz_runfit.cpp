// libFuzzer target over the print channel's run fitting: a run laid out in rows of a given
// width, as the channel lays it out, holds every character once and in order, and each
// row is within the width unless it is one character that no row could hold. Built with
// -DVELMORA_FUZZ=ON under clang; run by tests/fuzz.
#include "printing/runfit.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_runfit: %s\n", what);
        std::abort();
    }
}

} // namespace

// Qt's font database holds fontconfig's patterns until the application ends, which a
// fuzzing run never lets it do.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Bytes 0-1: the row's width; 2: the face and size; 3: bold or italic; then UTF-16.
    static const char* const faces[] = {"DejaVu Sans", "Liberation Sans", "DejaVu Sans Mono",
                                        "Liberation Serif"};
    const int width = 1 + (data[0] | data[1] << 8) % 1200;
    QFont font(QString::fromLatin1(faces[data[2] % 4]));
    font.setPixelSize(4 + data[2] / 4 % 60);
    font.setBold(data[3] & 1);
    font.setItalic(data[3] & 2);
    const QFontMetrics metrics(font);
    const QString text(reinterpret_cast<const QChar*>(data + 4), qsizetype(size - 4) / 2);

    // Qt measures a character that needs a fallback face differently until that face is
    // loaded; measured once beforehand, the widths hold still.
    metrics.horizontalAdvance(text);
    for (qsizetype i = 0; i < text.size(); i = characterEnd(text, i))
        prefixWidth(metrics, QStringView(text).sliced(i), characterEnd(text, i) - i);

    QString laidOut;
    QStringView rest(text);
    while (!rest.isEmpty()) {
        RunFit fit = fitRun(metrics, rest, width);
        check(fit.length >= 0 && fit.length <= rest.size(), "length out of the run");
        check(fit.width == prefixWidth(metrics, rest, fit.length), "width is not the row's");
        check(fit.width <= width, "row wider than the room");
        check(fit.length == 0 || fit.length == rest.size() ||
                  !(rest[fit.length - 1].isHighSurrogate() && rest[fit.length].isLowSurrogate()),
              "row ends inside a surrogate pair");
        if (fit.length == 0) {
            // One character that no row holds, on a row of its own.
            fit.length = characterEnd(rest, 0);
            check(prefixWidth(metrics, rest, fit.length) > width, "a fitting character left out");
        }
        laidOut += rest.first(fit.length);
        rest = rest.sliced(fit.length);
    }
    check(laidOut == text, "characters lost, repeated or moved");
    return 0;
}
