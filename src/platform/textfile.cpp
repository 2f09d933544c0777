#include "textfile.h"

#include "legacycodec.h"
#include "systemtext.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString NoMapping =
    u"No mapping for the Unicode character exists in the target multi-byte code page"_s;
const QString TooLarge = u"The file is too large (2 GB or more)"_s;

EFOpenError openError(const QString& path, const QString& reason)
{
    return EFOpenError(u"Cannot open file \"%1\". %2"_s.arg(path, reason));
}

EFCreateError createError(const QString& path, int error)
{
    return EFCreateError(u"Cannot create file \"%1\". %2"_s.arg(path, errnoText(error)));
}

// The part of the text before its first NUL: the text area takes no more.
QString cutAtNul(QString text)
{
    const qsizetype nul = text.indexOf(QChar::Null);
    if (nul >= 0) {
        text.truncate(nul);
        text.squeeze();
    }
    return text;
}

// Decodes the text after a Unicode mark a piece at a time into one growing text, as the
// file's bytes come, so that they are never held whole; each piece is searched for the
// NUL and counted for breaks while it is still in the cache. A piece that more bytes
// follow ends before a character that is not whole yet and before a CR whose LF may come
// next, so that the pieces decode and count as the whole would.
class UnicodeDecoder {
public:
    UnicodeDecoder(TextEncoding encoding, qint64 expectedBytes)
        : m_encoding(encoding)
        // Kept strict: the mark promised UTF-8. A further mark after the first one is text.
        , m_utf8(QStringConverter::Utf8,
                 QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom)
        // Room for all of it, so that it grows only when the file does.
        , m_text(wide() ? qsizetype(expectedBytes / 2) : m_utf8.requiredSpace(expectedBytes),
                 Qt::Uninitialized)
    {
    }

    // Decodes the start of `bytes` that is whole, all of it when no more bytes follow, and
    // returns how many bytes it took. Throws EEncodingError.
    qsizetype decode(QByteArrayView bytes, bool last)
    {
        const qsizetype end = last ? bytes.size() : wholeEnd(bytes);
        const QByteArrayView piece = bytes.first(end);
        m_seen += end;
        m_lineBreaks += countLineBreaks(piece, m_encoding);
        const qsizetype room = wide() ? end / 2 : m_utf8.requiredSpace(end);
        if (m_filled + room > m_text.size())
            m_text.resize(std::max(2 * m_text.size(), m_filled + room));
        QChar* start = m_text.data() + m_filled;
        QChar* next = start + end / 2;
        if (m_encoding == TextEncoding::Utf16BE)
            qFromBigEndian<char16_t>(piece.data(), end / 2, start);
        else if (m_encoding == TextEncoding::Utf16LE)
            qFromLittleEndian<char16_t>(piece.data(), end / 2, start);
        else
            next = m_utf8.appendToBuffer(start, piece);
        if (m_utf8.hasError())
            throw EEncodingError(NoMapping);
        if (m_nul < 0) {
            const qsizetype nul = QStringView(start, next).indexOf(QChar::Null);
            if (nul >= 0)
                m_nul = m_filled + nul;
        }
        m_filled = next - m_text.constData();
        return end;
    }

    qint64 lineBreaks() const { return m_lineBreaks; }

    // The text before its first NUL. Throws EEncodingError for a lone byte after a UTF-16
    // mark, which the platform's conversion maps to no character at all and reports as a
    // failure; a longer odd tail is dropped without one.
    QString take()
    {
        if (wide() && m_seen == 1)
            throw EEncodingError(NoMapping);
        m_text.truncate(m_nul >= 0 ? m_nul : m_filled);
        if (m_nul >= 0)
            m_text.squeeze();
        return std::move(m_text);
    }

private:
    bool wide() const { return m_encoding != TextEncoding::Utf8; }

    qsizetype wholeEnd(QByteArrayView bytes) const
    {
        if (wide()) {
            const qsizetype end = bytes.size() & ~qsizetype(1);
            if (end == 0)
                return 0;
            const char* last = bytes.data() + end - 2;
            const char16_t unit = m_encoding == TextEncoding::Utf16BE
                                      ? qFromBigEndian<char16_t>(last)
                                      : qFromLittleEndian<char16_t>(last);
            return unit == u'\r' ? end - 2 : end;
        }
        // The start of the last character, when its bytes are not all there yet.
        for (qsizetype at = bytes.size() - 1; at >= 0 && at >= bytes.size() - 3; --at) {
            const uchar byte = uchar(bytes[at]);
            if (byte < 0x80)
                break;
            if (byte >= 0xC0) {
                const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                return at + length > bytes.size() ? at : bytes.size();
            }
        }
        return bytes.endsWith('\r') ? bytes.size() - 1 : bytes.size();
    }

    TextEncoding m_encoding;
    QStringDecoder m_utf8;
    QString m_text;
    qsizetype m_filled = 0;
    qsizetype m_nul = -1;
    qint64 m_seen = 0;
    qint64 m_lineBreaks = 0;
};

qsizetype readSome(int fd, char* buffer, qsizetype size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw EReadError(u"Stream read error"_s);
    }
}

// The file that a path names once the symbolic links of its last component are
// followed, so that saving through a link replaces the link's target and keeps the link.
// A dangling link gives the path of the file it would create.
QByteArray followLinks(const QString& fullPath)
{
    QByteArray path = QFile::encodeName(fullPath);
    for (int depth = 0;; ++depth) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (depth == 40)
            throw createError(fullPath, ELOOP);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n < 0)
            throw createError(fullPath, errno);
        if (n == sizeof target)
            throw createError(fullPath, ENAMETOOLONG);
        if (target[0] == '/')
            path = QByteArray(target, n);
        else
            path = path.left(path.lastIndexOf('/') + 1).append(target, n);
    }
}

// The address space that the text area takes at the peak of setting a text, for each
// UTF-16 unit (the text handed over and the document's own copy, with the room its buffer
// grows by) and for each paragraph (the document's block and fragment records). Measured
// as the growth of VmPeak over a Load of 50 MB files in UTF-8 and UTF-16 with lines of 4
// to 10,000 characters: 4.7 bytes a unit, 190 to 256 bytes a paragraph.
constexpr qint64 textAreaBytesPerUnit = 5;
constexpr qint64 textAreaBytesPerParagraph = 256;

// Encoded pieces are written a buffer of this many UTF-16 units at a time.
constexpr qsizetype WriteChunkUnits = 1 << 16;

// Appends the text's bytes, without a mark. Stateless for UTF-8 and UTF-16, so that a
// lone surrogate at the end is written as a replacement, not held back; a legacy set's
// shift state is carried by `legacy`.
void appendEncoded(QByteArray& bytes, QStringView text, TextEncoding encoding,
                   LegacyCodec::Encoder& legacy)
{
    if (encoding == TextEncoding::Legacy) {
        legacy.append(bytes, text);
        return;
    }
    QStringEncoder encoder(encoding == TextEncoding::Utf8      ? QStringConverter::Utf8
                           : encoding == TextEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                               : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    const qsizetype used = bytes.size();
    bytes.resize(used + encoder.requiredSpace(text.size()));
    const char* end = encoder.appendToBuffer(bytes.data() + used, text);
    bytes.truncate(end - bytes.constData());
}

EWriteError writeError()
{
    return EWriteError(u"Stream write error"_s);
}

} // namespace

QByteArrayView byteOrderMark(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return "\xEF\xBB\xBF";
    case TextEncoding::Utf16LE:
        return "\xFF\xFE";
    case TextEncoding::Utf16BE:
        return "\xFE\xFF";
    case TextEncoding::Legacy:
        break;
    }
    return {};
}

DetectedEncoding detectEncoding(QByteArrayView bytes)
{
    for (const TextEncoding encoding :
         {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        const QByteArrayView mark = byteOrderMark(encoding);
        if (bytes.startsWith(mark))
            return {encoding, mark.size()};
    }
    return {TextEncoding::Legacy, 0};
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding, const LegacyCodec& legacy)
{
    if (encoding == TextEncoding::Legacy)
        return cutAtNul(legacy.decode(bytes));
    UnicodeDecoder decoder(encoding, bytes.size());
    decoder.decode(bytes, true);
    return decoder.take();
}

QByteArray encodeText(QStringView text, TextEncoding encoding, const LegacyCodec& legacy)
{
    // The mark is written by hand: the converter writes none for an empty text.
    QByteArray bytes = byteOrderMark(encoding).toByteArray();
    LegacyCodec::Encoder legacyEncoder(legacy);
    appendEncoded(bytes, text, encoding, legacyEncoder);
    if (encoding == TextEncoding::Legacy)
        legacyEncoder.finish(bytes);
    return bytes;
}

TextFileReader::TextFileReader(const QString& path)
    : m_fullPath(QFileInfo(path).absoluteFilePath())
{
    // Non-blocking only so that opening a FIFO without a writer cannot hang the window;
    // reads block as usual afterwards.
    m_fd = ::open(QFile::encodeName(m_fullPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const auto fail = [this](const QString& reason) {
        if (m_fd >= 0)
            ::close(m_fd);
        return openError(m_fullPath, reason);
    };
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        throw fail(errnoText(errno));
    if (S_ISDIR(st.st_mode))
        throw fail(errnoText(EISDIR));
    if (st.st_size >= TextFileSizeLimit)
        throw fail(TooLarge);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
}

TextFileReader::~TextFileReader()
{
    ::close(m_fd);
}

DetectedEncoding TextFileReader::encoding()
{
    constexpr qsizetype longestMark = 3;
    while (m_head.size() < longestMark) {
        char byte[longestMark];
        const qsizetype n = readSome(m_fd, byte, longestMark - m_head.size());
        if (n == 0)
            break;
        m_head.append(byte, n);
    }
    return detectEncoding(m_head);
}

QByteArray TextFileReader::readAll()
{
    QByteArray bytes(std::max(m_size, qint64(m_head.size())), Qt::Uninitialized);
    memcpy(bytes.data(), m_head.constData(), size_t(m_head.size()));
    qsizetype filled = m_head.size();
    while (filled < bytes.size()) {
        const qsizetype n = readSome(m_fd, bytes.data() + filled, bytes.size() - filled);
        if (n == 0)
            break; // shrunk since fstat
        filled += n;
    }
    bytes.truncate(filled);
    // Whatever lies past the size that fstat gave: a file that grew meanwhile, or one
    // without a size (a pipe, a device).
    char chunk[16384];
    while (const qsizetype n = readSome(m_fd, chunk, sizeof chunk)) {
        if (bytes.size() + n >= TextFileSizeLimit)
            throw openError(m_fullPath, TooLarge);
        bytes.append(chunk, n);
    }
    return bytes;
}

FileText TextFileReader::readText(const LegacyCodec& legacy)
{
    const DetectedEncoding detected = encoding();
    if (detected.encoding == TextEncoding::Legacy) {
        // Read whole: the multibyte sets of iconv would need their state carried from one
        // piece to the next.
        const QByteArray bytes = readAll();
        return {decodeText(bytes, TextEncoding::Legacy, legacy), bytes.size(),
                countLineBreaks(bytes, TextEncoding::Legacy)};
    }
    constexpr qsizetype PieceBytes = 1 << 16;
    constexpr qsizetype MostHeld = 3; // the start of a character, or a CR
    UnicodeDecoder decoder(detected.encoding, std::max(m_size - detected.markLength, qint64(0)));
    QByteArray piece(MostHeld + PieceBytes, Qt::Uninitialized);
    qsizetype held = m_head.size() - detected.markLength;
    memcpy(piece.data(), m_head.constData() + detected.markLength, size_t(held));
    qint64 total = m_head.size();
    for (;;) {
        const qsizetype n = readSome(m_fd, piece.data() + held, PieceBytes);
        total += n;
        if (total >= TextFileSizeLimit)
            throw openError(m_fullPath, TooLarge);
        const qsizetype have = held + n;
        const qsizetype taken = decoder.decode(QByteArrayView(piece.constData(), have), n == 0);
        if (n == 0)
            break;
        held = have - taken;
        memmove(piece.data(), piece.constData() + taken, size_t(held));
    }
    return {decoder.take(), total, decoder.lineBreaks()};
}

qint64 countLineBreaks(QByteArrayView bytes, TextEncoding encoding)
{
    // Found with memchr, which is many times quicker than a look at every unit: the units
    // are one byte wide, or two with their low byte first or last.
    const bool wide = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
    const qsizetype width = wide ? 2 : 1;
    const qsizetype low = encoding == TextEncoding::Utf16BE ? 1 : 0;
    const char* data = bytes.data();
    const qsizetype size = bytes.size() / width * width;
    const auto isUnit = [&](qsizetype at, char unit) {
        return at + width <= size && data[at + low] == unit && (!wide || data[at + 1 - low] == 0);
    };
    const auto forEach = [&](char unit, auto found) {
        for (const char* p = data;
             (p = static_cast<const char*>(std::memchr(p, unit, size_t(size - (p - data))))); ++p) {
            const qsizetype at = p - data - low;
            if (at % width == 0 && isUnit(at, unit))
                found(at);
        }
    };
    qint64 breaks = 0;
    forEach('\n', [&](qsizetype) { ++breaks; });
    // A CR is a break of its own unless an LF follows it.
    forEach('\r', [&](qsizetype at) { breaks += !isUnit(at + width, '\n'); });
    return breaks;
}

qint64 loadCost(qint64 fileBytes, TextEncoding encoding, qint64 lineBreaks)
{
    const bool wide = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
    // The decoders allocate one unit for each unit (UTF-16) or byte (else) before they
    // know how many they fill; a file in the legacy set is read whole before it is
    // decoded, the others a piece at a time.
    const qint64 units = wide ? fileBytes / 2 : fileBytes;
    const qint64 decoding = (encoding == TextEncoding::Legacy ? fileBytes : 0) + 2 * (units + 1);
    const qint64 taking =
        textAreaBytesPerUnit * units + textAreaBytesPerParagraph * (lineBreaks + 1);
    return std::max(decoding, taking);
}

FileReplacement::FileReplacement(const QString& path)
{
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    m_target = followLinks(fullPath);

    // The cases of a failed create, checked before anything is written. access() rather
    // than the mode bits, so that a read-only mount fails for root as well.
    struct stat old;
    const bool exists = ::stat(m_target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw createError(fullPath, errno);
    if (exists && S_ISDIR(old.st_mode))
        throw createError(fullPath, EISDIR);
    // Replacing a device or a FIFO by a regular file would be wrong.
    if (exists && !S_ISREG(old.st_mode))
        throw createError(fullPath, ENOTSUP);
    if (exists && ::faccessat(AT_FDCWD, m_target.constData(), W_OK, AT_EACCESS) != 0)
        throw createError(fullPath, errno);

    // A new file would not be the same file to its other names, nor carry its attributes
    // (ACLs among them), which no copy could keep in full.
    if (exists && (old.st_nlink > 1 || ::listxattr(m_target.constData(), nullptr, 0) > 0)) {
        openInPlace(fullPath);
        return;
    }
    const QByteArray folder = m_target.left(m_target.lastIndexOf('/') + 1);
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_path =
            folder + ".velmora-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0 || (errno == EEXIST && attempt < 100))
            continue;
        // A folder that takes no new file may still hold a file that can be written.
        if (exists) {
            m_path.clear();
            openInPlace(fullPath);
            return;
        }
        throw createError(fullPath, errno);
    }
    if (!exists)
        return;
    // Only root could give the new file another owner, and not every group: the file is
    // written in place instead, as it is for any owner or group that differs.
    struct stat created;
    if (::fstat(m_fd, &created) != 0 || created.st_uid != old.st_uid ||
        created.st_gid != old.st_gid || ::fchmod(m_fd, old.st_mode & 07777) != 0) {
        ::close(std::exchange(m_fd, -1));
        ::unlink(m_path.constData());
        m_path.clear();
        openInPlace(fullPath);
    }
}

FileReplacement::~FileReplacement()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_path.isEmpty())
        ::unlink(m_path.constData());
}

void FileReplacement::openInPlace(const QString& fullPath)
{
    m_fd = ::open(m_target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        throw createError(fullPath, errno);
    m_inPlace = true;
    m_oldSize = st.st_size;
}

void FileReplacement::write(QByteArrayView bytes)
{
    if (m_inPlace) {
        // Held until commit(), which must know the new size before the first byte changes.
        try {
            m_held.append(bytes);
        } catch (const std::bad_alloc&) {
            throw writeError();
        }
        return;
    }
    writeAll(bytes);
}

void FileReplacement::writeAll(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw writeError();
        data += n;
        left -= n;
    }
}

void FileReplacement::commit()
{
    if (m_inPlace) {
        const qint64 size = m_held.size();
        reserve(size);
        writeAll(m_held);
        m_held = QByteArray();
        if (::ftruncate(m_fd, size) != 0)
            throw writeError();
    }
    const bool written = ::fsync(m_fd) == 0 && ::close(std::exchange(m_fd, -1)) == 0;
    if (!written || (!m_inPlace && ::rename(m_path.constData(), m_target.constData()) != 0))
        throw writeError();
    m_committed = true;
}

// Allocates room for `size` bytes before the file changes, so that a full disk, a quota
// or a file-size limit fails here with the old contents whole. Where the file system
// cannot allocate ahead, zeros written past the old end take the room instead.
void FileReplacement::reserve(qint64 size)
{
    if (size == 0)
        return;
    int error;
    do
        error = ::fallocate(m_fd, 0, 0, size) == 0 ? 0 : errno;
    while (error == EINTR);
    if (error == EOPNOTSUPP)
        error = size > m_oldSize ? ::posix_fallocate(m_fd, m_oldSize, size - m_oldSize) : 0;
    if (error != 0) {
        // What was allocated before the failure goes again.
        [[maybe_unused]] const int restored = ::ftruncate(m_fd, m_oldSize);
        throw writeError();
    }
}

TextFileWriter::TextFileWriter(const QString& path, TextEncoding encoding, LegacyCodec legacy)
    : m_file(path)
    , m_encoding(encoding)
    , m_legacy(legacy)
{
    m_pending.reserve(WriteChunkUnits);
    m_file.write(byteOrderMark(encoding));
}

void TextFileWriter::write(QStringView text)
{
    while (!text.isEmpty()) {
        const qsizetype take = std::min(text.size(), WriteChunkUnits - m_pending.size());
        m_pending.append(text.first(take));
        text = text.sliced(take);
        if (m_pending.size() == WriteChunkUnits) {
            // A high surrogate waits for what follows it, as it would in the whole text.
            flush(m_pending.back().isHighSurrogate() ? WriteChunkUnits - 1 : WriteChunkUnits);
        }
    }
}

void TextFileWriter::commit()
{
    flush(m_pending.size());
    if (m_encoding == TextEncoding::Legacy) {
        m_bytes.resize(0);
        m_legacy.finish(m_bytes);
        m_file.write(m_bytes);
    }
    m_file.commit();
}

void TextFileWriter::flush(qsizetype units)
{
    m_bytes.resize(0);
    appendEncoded(m_bytes, QStringView(m_pending).first(units), m_encoding, m_legacy);
    m_file.write(m_bytes);
    m_pending.remove(0, units);
}
