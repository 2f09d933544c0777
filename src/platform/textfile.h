#pragma once

#include "exception.h"
#include "legacycodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The encodings of the text files that Load and Save exchange. Legacy is the character
// set of the user's locale (LegacyCodec::forLocale()); files in it carry no mark.
enum class TextEncoding { Legacy, Utf8, Utf16LE, Utf16BE };

struct DetectedEncoding {
    TextEncoding encoding;
    qsizetype markLength;

    friend bool operator==(const DetectedEncoding&, const DetectedEncoding&) = default;
};

// Files of this size or more are refused before they are read: Load counts a file's bytes
// as a signed 32-bit number.
inline constexpr qint64 TextFileSizeLimit = qint64(1) << 31;

class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

class EEncodingError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public Exception {
public:
    using Exception::Exception;
};

class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// The mark that starts a file in this encoding; empty for Legacy.
QByteArrayView byteOrderMark(TextEncoding encoding);

// The encoding that a file's first bytes announce. The marks are tested in the order
// UTF-8, UTF-16LE, UTF-16BE; a file with none of them is Legacy (mark length 0).
DetectedEncoding detectEncoding(QByteArrayView bytes);

// Decodes the bytes that follow the mark, and keeps the text before its first NUL: the
// text area takes no more. UTF-8 is strict, also after a NUL; UTF-16 ignores an odd last
// byte but fails on a lone one; Legacy never fails. Throws EEncodingError.
QString decodeText(QByteArrayView bytes, TextEncoding encoding, const LegacyCodec& legacy);

// A file's text as Load reads it: decodeText() of the bytes after the mark, whose line
// breaks stay as the file has them (CR LF, CR or LF), since the text area's document
// takes each of them as one break.
struct FileText {
    QString text;
    qint64 bytes;      // read, the mark included
    qint64 lineBreaks; // countLineBreaks() of them, also those after a NUL
};

// The bytes of a file in this encoding: its mark, if it has one, then the text.
// Characters that the legacy set cannot hold become "?".
QByteArray encodeText(QStringView text, TextEncoding encoding, const LegacyCodec& legacy);

// A file opened for reading, whose size and mark are known before the rest of its bytes
// is read, so that a Load can refuse a text it cannot take before reading it. Throws
// EFOpenError on construction (also for a folder and for files of TextFileSizeLimit bytes
// or more).
class TextFileReader {
public:
    explicit TextFileReader(const QString& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // The size that the file reports; 0 for one that has none (a pipe, a device).
    qint64 size() const { return m_size; }
    // The encoding that the file's first bytes announce; reads no more than a mark.
    // Throws EReadError.
    DetectedEncoding encoding();
    // The rest of the file, decoded. A file with a mark is decoded a piece at a time as
    // it is read, so that its bytes are never held whole. Throws EEncodingError,
    // EFOpenError for a file that grows to TextFileSizeLimit bytes while it is read, and
    // EReadError.
    FileText readText(const LegacyCodec& legacy);

private:
    // All of the file's bytes, its mark included. Throws as readText() does.
    QByteArray readAll();

    QString m_fullPath;
    int m_fd = -1;
    qint64 m_size = 0;
    QByteArray m_head; // the bytes that encoding() has read
};

// The number of line breaks in a file's bytes (CR LF counted once), each of which starts
// a paragraph of the text area.
qint64 countLineBreaks(QByteArrayView bytes, TextEncoding encoding);

// The most memory that a Load of a file of `fileBytes` bytes holding `lineBreaks` breaks
// takes at once: the decoded text (and a legacy file's bytes) while it is decoded, then the
// text area's copy of the text with its structures for each paragraph.
qint64 loadCost(qint64 fileBytes, TextEncoding encoding, qint64 lineBreaks);

// Replaces a file's contents, by one of two routes; a symbolic link is saved through to
// its target.
// - Replaced: a new file, or an existing one that a new file can stand in for, gets its
//   bytes in a new file beside it, which takes its place only once every byte is written
//   and synced (commit()). A failed write, a crash or a power cut leaves the old file as
//   it was; without a commit the new file is removed. The new file has the old one's
//   owner and group (else the file goes in place), gets its permission bits, and is a
//   new inode.
// - In place: an existing file with other hard links, with extended attributes (ACLs
//   among them), whose owner or group a new file of ours would not have, or in a folder
//   that takes no new file, is written itself, so it keeps its inode and links, owner,
//   group, mode, ACLs and attributes. The bytes are held until commit(), which first
//   allocates their room (fallocate; on a file system without it, zeros past the old
//   end), so a full disk, a quota or a file-size limit fails before the first byte
//   changes and leaves the old contents whole. That holds wherever writing over a file
//   takes no room of its own; on a copy-on-write file system (btrfs, ZFS) a full disk
//   can still end the write midway, and the file then holds the new bytes written so far
//   and the rest of the old ones. A crash midway leaves the file so too.
// Throws EFCreateError on construction, before anything is written (missing folder,
// unwritable target, a target that is not a regular file), EWriteError ("Stream write
// error") when writing fails.
class FileReplacement {
public:
    explicit FileReplacement(const QString& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void write(QByteArrayView bytes);
    void commit();

private:
    void openInPlace(const QString& fullPath);
    void writeAll(QByteArrayView bytes);
    void reserve(qint64 size);

    QByteArray m_target;
    QByteArray m_path; // the new file of the replacing route
    int m_fd = -1;
    bool m_committed = false;
    bool m_inPlace = false;
    qint64 m_oldSize = 0;
    QByteArray m_held; // what is to be written in place
};

// Replaces a file's contents with a text given in pieces, in an encoding, as
// encodeText() would encode the whole: the pieces are encoded a buffer at a time straight
// into the file, so the whole text is never held, nor its bytes, but on the in-place
// route. Throws as FileReplacement does.
class TextFileWriter {
public:
    TextFileWriter(const QString& path, TextEncoding encoding, LegacyCodec legacy);

    void write(QStringView text);
    void commit();

private:
    void flush(qsizetype units);

    FileReplacement m_file;
    TextEncoding m_encoding;
    LegacyCodec::Encoder m_legacy;
    QString m_pending;
    QByteArray m_bytes;
};
