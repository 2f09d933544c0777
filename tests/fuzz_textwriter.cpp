// libFuzzer target over Save's writer: a text written in pieces, in every set that iconv
// offers (stateful ones among them) and in the three Unicode forms, gives the bytes of
// the whole text converted at once. The input is placed just across the writer's buffer
// boundary. Built with -DVELMORA_FUZZ=ON under clang; run by tests/fuzz.
#include "platform/legacycodec.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <vector>

namespace {

void check(bool ok, const char* what, const QByteArray& charset)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_textwriter: %s (%s)\n", what, charset.constData());
        std::abort();
    }
}

// The sets that iconv can write to, by the names `iconv -l` gives.
std::vector<QByteArray> charsets;
// glibc unloads a conversion module when its last descriptor closes; one descriptor per
// set, held open for the run, spares loading it again for every input.
// (Reachable to the end, for the leak check.)
std::vector<iconv_t>* held = new std::vector<iconv_t>;
QTemporaryDir* folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FILE* list = popen("iconv -l", "r");
    QByteArray names;
    char buffer[4096];
    while (const size_t n = fread(buffer, 1, sizeof buffer, list))
        names.append(buffer, qsizetype(n));
    pclose(list);
    for (QByteArray name : names.replace(',', ' ').replace('\n', ' ').split(' ')) {
        while (name.endsWith('/'))
            name.chop(1);
        const iconv_t cd = name.isEmpty() ? iconv_t(-1) : iconv_open(name.constData(), "UTF-16LE");
        if (cd == iconv_t(-1))
            continue;
        held->push_back(cd);
        charsets.push_back(name);
    }
    std::fprintf(stderr, "fuzz_textwriter: %zu sets\n", charsets.size());
    // On a memory file system where there is one: the writer syncs what it writes.
    folder = new QTemporaryDir(QDir(u"/dev/shm"_qs).exists() ? u"/dev/shm/fuzz_textwriter"_qs
                                                             : QDir::tempPath() + u"/fuzz"_qs);
    return charsets.empty() || !folder->isValid();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Bytes 0-1: the set (the Unicode forms past the end of the list); 2: how far before
    // the buffer's end the input starts; 3: the size of the pieces; then UTF-16 units.
    const size_t choice = (data[0] | size_t(data[1]) << 8) % (charsets.size() + 3);
    const TextEncoding encoding = choice < charsets.size()
                                      ? TextEncoding::Legacy
                                      : std::array{TextEncoding::Utf8, TextEncoding::Utf16LE,
                                                   TextEncoding::Utf16BE}[choice - charsets.size()];
    const QByteArray charset = choice < charsets.size() ? charsets[choice] : QByteArray("UTF-8");
    const LegacyCodec legacy(charset);
    constexpr qsizetype bufferUnits = 1 << 16;
    const qsizetype piece = 1 + data[3] % 64 * (data[3] >= 192 ? 2048 : 1);
    // Blanks, which every set holds: a set that holds none of the text converts it slowly.
    QString text(bufferUnits - 1 - data[2], u' ');
    text.append(reinterpret_cast<const QChar*>(data + 4), qsizetype(size - 4) / 2);

    const QString path = folder->filePath(u"saved.txt"_qs);
    TextFileWriter writer(path, encoding, legacy);
    for (qsizetype at = 0; at < text.size(); at += piece)
        writer.write(QStringView(text).mid(at, piece));
    writer.commit();
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "saved file unreadable", charset);
    check(file.readAll() == encodeText(text, encoding, legacy), "pieces differ from the whole",
          charset);
    return 0;
}
