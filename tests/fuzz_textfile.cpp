// libFuzzer target over the decoding of text files: mark detection, the four decoders and
// the cut at NUL, each held against a plain reference.
// Built with -DVELMORA_FUZZ=ON under clang; run by tests/fuzz.
#include "platform/legacycodec.h"
#include "platform/textfile.h"

#include <cstdio>
#include <cstdlib>
#include <iconv.h>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_textfile: %s\n", what);
        std::abort();
    }
}

// Where the text before the first NUL ends in a Unicode encoding's bytes.
qsizetype referenceNulEnd(QByteArrayView units, bool wide)
{
    const qsizetype width = wide ? 2 : 1;
    for (qsizetype at = 0; at + width <= units.size(); at += width) {
        if (units[at] == 0 && (!wide || units[at + 1] == 0))
            return at;
    }
    return units.size();
}

// Well-formed UTF-8 by the table of well-formed byte sequences in the Unicode standard.
bool referenceUtf8(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        qsizetype length;
        unsigned low = 0x80, high = 0xBF; // the range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n || b[i + 1] < low || b[i + 1] > high)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (b[i + k] < 0x80 || b[i + k] > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

bool isUtf16(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// glibc unloads a conversion module when its last descriptor closes; one descriptor per
// set, held open for the run, spares loading it again for every input.
iconv_t held[4];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    iconv_t* next = held;
    for (const char* charset : {"CP1252", "SHIFT_JIS"}) {
        *next++ = iconv_open("UTF-16LE", charset);
        *next++ = iconv_open(charset, "UTF-16LE");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const LegacyCodec codecs[] = {LegacyCodec("UTF-8"), LegacyCodec("CP1252"),
                                         LegacyCodec("SHIFT_JIS")};
    const QByteArrayView bytes(data, qsizetype(size));
    const LegacyCodec& legacy = codecs[size % 3];

    const DetectedEncoding found = detectEncoding(bytes);
    const QByteArrayView mark = byteOrderMark(found.encoding);
    check(found.markLength == mark.size() && bytes.startsWith(mark), "detected mark");
    const QByteArrayView body = bytes.sliced(found.markLength);

    // Every decoder on the bytes after the mark, whichever mark there was.
    for (const TextEncoding encoding :
         {TextEncoding::Legacy, TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        const bool shouldFail = (encoding == TextEncoding::Utf8 && !referenceUtf8(body)) ||
                                (isUtf16(encoding) && body.size() == 1);
        QString text;
        try {
            text = decodeText(body, encoding, legacy);
        } catch (const EEncodingError&) {
            check(shouldFail, "decoding error on good bytes");
            continue;
        }
        check(!shouldFail, "bad bytes decoded");

        check(!text.contains(QChar::Null), "cut at NUL");
        // Both Unicode forms give back the very bytes before the first NUL, less an odd
        // last byte.
        if (encoding != TextEncoding::Legacy) {
            QByteArrayView units = body.first(isUtf16(encoding) ? body.size() & ~1 : body.size());
            units = units.first(referenceNulEnd(units, isUtf16(encoding)));
            check(encodeText(text, encoding, legacy) ==
                      byteOrderMark(encoding).toByteArray().append(units.data(), units.size()),
                  "round trip");
        } else {
            encodeText(text, encoding, legacy);
        }
    }
    return 0;
}
