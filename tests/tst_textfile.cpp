/*
 * Tests reading, encoding detection, encoding and saving of text files. TextFileReader detects a
 * byte order mark and decodes through a LegacyCodec, encodeText and TextFileWriter produce the
 * bytes, and FileReplacement commits a whole file. Golden files under data/textfile are read,
 * checked and saved back byte for byte, while piecewise reads and writes are compared with
 * whole-text results. The save tests check that a failed or uncommitted save leaves the old file
 * and its folder untouched, and that a committed save keeps the file's inode, links, owner, mode
 * and extended attributes. Conditions the test process must not take on run in a child of this
 * executable started with --child.
 */
#include "platform/legacycodec.h"
#include "platform/textfile.h"
#include "support/failure.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Lets TextEncoding be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(TextEncoding)

char* toString(TextEncoding encoding)
{
    // The names are indexed by the enum's integer value. The qstrdup copy belongs to the caller,
    // who frees it with delete[].
    static const char* const names[] = {"Legacy", "Utf8", "Utf16LE", "Utf16BE"};
    return qstrdup(names[int(encoding)]);
}

namespace {

// The message compared for each EEncodingError in this file: invalid UTF-8, truncated or odd
// UTF-16 bodies, and surrogates encoded in UTF-8.
const QString NoMapping =
    u"No mapping for the Unicode character exists in the target multi-byte code page"_s;

// Lists every name in the folder, hidden and system ones included, but not . and .. . The save
// tests use it to show that no temporary or extra file is left behind.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A whole file replaced at once: one FileReplacement with these bytes.
void writeFileBytes(const QString& path, QByteArrayView bytes)
{
    FileReplacement file(path);
    file.write(bytes);
    file.commit();
}

// Names the exception's class in the child's report so the parent can tell a create failure from a
// write failure. Any other exception is reported as "other", followed by its what() text.
QString describe(const std::exception& e)
{
    const char* kind = dynamic_cast<const EFCreateError*>(&e) ? "EFCreateError"
                       : dynamic_cast<const EWriteError*>(&e) ? "EWriteError"
                                                              : "other";
    return QString::fromLatin1(kind) + u'\t' + QString::fromUtf8(e.what());
}

// What a file is, read from outside: the things that Save must keep.
struct Identity {
    // Zero-initialised fields, so a path that stat cannot reach yields a default Identity instead
    // of garbage.
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Holds only the permission bits (mask 07777), since identity() strips the file type.
    mode_t mode = 0;
    QMap<QByteArray, QByteArray> attributes; // ACLs among them

    // Defaulted member-wise comparison, so QCOMPARE fails if any one of inode, links, owner,
    // group, mode or attributes differs.
    friend bool operator==(const Identity&, const Identity&) = default;
};

// QTest prints this when a QCOMPARE of two Identity values fails. The mode is shown in octal and
// attribute values in hex.
char* toString(const Identity& identity)
{
    QByteArray text = "inode " + QByteArray::number(quint64(identity.inode)) + ", " +
                      QByteArray::number(quint64(identity.links)) + " links, owner " +
                      QByteArray::number(identity.owner) + ":" +
                      QByteArray::number(identity.group) + ", mode " +
                      QByteArray::number(identity.mode, 8);
    for (auto it = identity.attributes.cbegin(); it != identity.attributes.cend(); ++it)
        text += ", " + it.key() + "=" + it.value().toHex();
    return qstrdup(text.constData());
}

// stat follows symlinks, so this describes the file the path resolves to. listxattr returns the
// attribute names as NUL-separated bytes, and each value is then read with getxattr.
Identity identity(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    Identity found;
    // A missing file gives a default Identity rather than an error, so a later comparison shows
    // the difference.
    if (::stat(name.constData(), &st) != 0)
        return found;
    found = {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 07777, {}};
    // Names and values are read into 4096-byte buffers. A failing call returns -1, which is
    // clamped to 0 so the list or value comes out empty.
    QByteArray names(4096, '\0');
    const ssize_t length = ::listxattr(name.constData(), names.data(), size_t(names.size()));
    for (const QByteArray& attribute : names.left(std::max<ssize_t>(length, 0)).split('\0')) {
        // The split yields an empty piece after the final NUL terminator; it is skipped here.
        if (attribute.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t size =
            ::getxattr(name.constData(), attribute.constData(), value.data(), size_t(value.size()));
        found.attributes.insert(attribute, value.left(std::max<ssize_t>(size, 0)));
    }
    return found;
}

// Runs in a child process of the test (see main): the conditions that the test's own
// process must not take on, a private mount namespace or a file size limit.
// Prints one line per save, "<exception class>\t<message>" or "saved".
int childMain(int argc, char** argv)
{
    // Prints exactly one report line per save. Exceptions are caught so that every path given is
    // still tried and reported.
    const auto save = [](const char* path, const QByteArray& bytes) {
        try {
            writeFileBytes(QString::fromLocal8Bit(path), bytes);
            std::printf("saved\n");
        } catch (const std::exception& e) {
            std::printf("%s\n", describe(e).toUtf8().constData());
        }
    };
    // Gives the child its own mount namespace and makes / private recursively, so its mounts stay
    // hidden from the parent. Any failure exits with 77, which the parent tests turn into a skip.
    const auto privateMounts = [] {
        if (unshare(CLONE_NEWNS) != 0) {
            std::printf("unshare(CLONE_NEWNS): %s\n", strerror(errno));
            std::exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::printf("making / private: %s\n", strerror(errno));
            std::exit(77);
        }
    };
    // main passes argv starting after --child, so argv[0] here is the mode word.
    const QByteArray mode = argc > 0 ? argv[0] : "";

    // Bind-mounts the folder onto itself and remounts it read-only, then tries to save each
    // remaining path in turn.
    if (mode == "read-only" && argc >= 2) { // read-only FOLDER PATH...
        privateMounts();
        if (mount(argv[1], argv[1], nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, argv[1], nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            std::printf("read-only bind mount: %s\n", strerror(errno));
            return 77;
        }
        for (int i = 2; i < argc; ++i)
            save(argv[i], "new text");
        return 0;
    }
    // Drops supplementary groups first, then the group, then the user. setgid has to come before
    // setuid, because once the process runs as a non-root user it may no longer change its group.
    if (mode == "as-user" && argc == 4) { // as-user UID GID PATH
        const gid_t gid = gid_t(std::strtoul(argv[2], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
            setuid(uid_t(std::strtoul(argv[1], nullptr, 10))) != 0) {
            std::printf("dropping to another user: %s\n", strerror(errno));
            return 77;
        }
        save(argv[3], "new text");
        return 0;
    }
    if (mode == "file-size-limit" && argc == 4) { // file-size-limit LIMIT PATH SIZE
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process, so the save's exception can be reported.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
        // The soft and hard limits are both LIMIT bytes. With 4096 and a 1 MiB save, the write
        // runs past the limit.
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 2;
        save(argv[2], QByteArray(qsizetype(std::strtoll(argv[3], nullptr, 10)), 'x'));
        return 0;
    }
    // full-disk FOLDER ROUTE: a 64 KiB file system there, its file written in place when
    // ROUTE is "in place" (a second link to it), else replaced
    if (mode == "full-disk" && argc == 3) {
        privateMounts();
        // The 64 KiB tmpfs is mounted inside the private namespace, so a 1 MiB save runs out of
        // room while the parent's view is unchanged.
        if (mount("velmora-test", argv[1], "tmpfs", 0, "size=64k") != 0) {
            std::printf("tmpfs: %s\n", strerror(errno));
            return 77;
        }
        const QString folder = QString::fromLocal8Bit(argv[1]);
        const QString path = folder + u"/old.txt"_s;
        const QByteArray old = "the old text\r\n";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
            return 2;
        file.close();
        // Any setup failure here exits with 2 rather than 77, so the parent's check for exit code
        // 0 fails instead of skipping.
        if (qstrcmp(argv[2], "in place") == 0 &&
            link(QFile::encodeName(path).constData(),
                 QFile::encodeName(folder + u"/other.txt"_s).constData()) != 0)
            return 2;
        save(path.toLocal8Bit().constData(), QByteArray(1 << 20, 'x'));
        // The parent cannot see this file system: report what it holds.
        std::printf("%s\n", entries(folder).join(u',').toUtf8().constData());
        std::printf("%s\n", contents(path) == old ? "old text kept" : "old text changed");
        return 0;
    }
    // An unknown mode or a wrong argument count exits with 2, which every caller rejects by
    // expecting 0.
    return 2;
}

// exitCode stays -1 when the child crashed or did not end normally.
struct ChildResult {
    int exitCode = -1;
    QStringList lines;
};

// Runs this executable again with --child and the arguments, waits up to 60 seconds, and splits
// its standard output into non-empty lines.
ChildResult runChild(const QStringList& arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{u"--child"_s} + arguments);
    child.waitForFinished(60000);
    ChildResult result;
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return result;
}

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole test case, removed when the test object is destroyed.
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Only a complete mark at offset 0 selects an encoding; a partial UTF-8 mark, a lone FF or a
    // mark after a space leave the file Legacy. A UTF-32LE mark starts with the UTF-16LE one, so
    // it is taken as UTF-16LE with a 2-byte mark and its two NULs stay in the body.
    void detection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<qsizetype>("markLength");
        QTest::newRow("empty") << QByteArray() << TextEncoding::Legacy << qsizetype(0);
        QTest::newRow("text") << QByteArray("abc") << TextEncoding::Legacy << qsizetype(0);
        QTest::newRow("utf-8") << QByteArray("\xEF\xBB\xBF") << TextEncoding::Utf8 << qsizetype(3);
        QTest::newRow("utf-8 partial")
            << QByteArray("\xEF\xBB") << TextEncoding::Legacy << qsizetype(0);
        QTest::newRow("utf-16le") << QByteArray("\xFF\xFEx") << TextEncoding::Utf16LE
                                  << qsizetype(2);
        QTest::newRow("utf-16be") << QByteArray("\xFE\xFF") << TextEncoding::Utf16BE
                                  << qsizetype(2);
        QTest::newRow("utf-32le is utf-16le")
            << QByteArray("\xFF\xFE\0\0", 4) << TextEncoding::Utf16LE << qsizetype(2);
        QTest::newRow("lone FF") << QByteArray("\xFF") << TextEncoding::Legacy << qsizetype(0);
        QTest::newRow("mark not at the start")
            << QByteArray(" \xEF\xBB\xBF") << TextEncoding::Legacy << qsizetype(0);
    }
    void detection()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(TextEncoding, encoding);
        QFETCH(qsizetype, markLength);
        const DetectedEncoding found = detectEncoding(bytes);
        QCOMPARE(found.encoding, encoding);
        QCOMPARE(found.markLength, markLength);
        // byteOrderMark is the mark written for an encoding, so its length must equal the detected
        // mark length; Legacy has none.
        QCOMPARE(byteOrderMark(encoding).size(), markLength);
    }

    // Read a golden file, check its text, save it again as the text area does and compare
    // the bytes.
    void golden_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("saved"); // the golden output
        QTest::addColumn<QString>("error");
        // saved defaults to the input file when saving again must reproduce it exactly, and
        // charset defaults to UTF-8 for the legacy codec.
        const auto row = [](const char* name, const char* file, TextEncoding encoding,
                            const QString& text, const char* saved = nullptr,
                            const char* charset = "UTF-8") {
            QTest::newRow(name) << QString::fromLatin1(file) << QByteArray(charset) << encoding
                                << text << QString::fromLatin1(saved ? saved : file) << QString();
        };
        // For these rows the read itself must throw EEncodingError with NoMapping, so no text or
        // output file applies.
        const auto fails = [](const char* name, const char* file, TextEncoding encoding) {
            QTest::newRow(name) << QString::fromLatin1(file) << QByteArray("UTF-8") << encoding
                                << QString() << QString() << NoMapping;
        };
        // Covers two-, three- and four-byte UTF-8, a surrogate pair in UTF-16, and one CR LF.
        const QString sample = u"Grüße, €, \U0001F600\r\nzweite Zeile"_s;
        row("utf-8", "utf8.txt", TextEncoding::Utf8, sample + u"\r\n"_s);
        row("utf-16le", "utf16le.txt", TextEncoding::Utf16LE, sample);
        row("utf-16be", "utf16be.txt", TextEncoding::Utf16BE, sample);
        // A lone CR, a lone LF and LF CR each become CR LF on saving, so the saved output differs
        // from the input and is kept in its own .out file.
        row("mixed breaks utf-8", "utf8-mixed-breaks.txt", TextEncoding::Utf8,
            u"a\r\nb\nc\rd\n\re\r\r\nf\n"_s, "utf8-mixed-breaks.out.txt");
        row("mixed breaks utf-16be", "utf16be-mixed-breaks.txt", TextEncoding::Utf16BE,
            u"\n\r\n\rx\r"_s, "utf16be-mixed-breaks.out.txt");
        // The text is cut at the first NUL, so only what comes before it is saved again.
        row("nul legacy", "latin9-nul.txt", TextEncoding::Legacy, u"vor\nNUL"_s,
            "latin9-nul.out.txt", "ISO-8859-15");
        row("nul utf-16le", "utf16le-nul.txt", TextEncoding::Utf16LE, u"ab"_s,
            "utf16le-nul.out.txt");
        row("utf-8 mark only", "utf8-mark-only.txt", TextEncoding::Utf8, QString());
        row("utf-16le mark only", "utf16le-mark-only.txt", TextEncoding::Utf16LE, QString());
        row("utf-16be mark only", "utf16be-mark-only.txt", TextEncoding::Utf16BE, QString());
        row("empty", "empty.txt", TextEncoding::Legacy, QString(), nullptr, "ISO-8859-15");
        // A trailing odd byte in UTF-16 is dropped on reading, so the saved file is one byte
        // shorter.
        row("utf-16le odd byte", "utf16le-odd.txt", TextEncoding::Utf16LE, u"ab"_s,
            "utf16le-odd.out.txt");
        row("utf-16be odd byte", "utf16be-odd.txt", TextEncoding::Utf16BE, u"a"_s,
            "utf16be-odd.out.txt");
        // Only the first mark counts as a mark; a second U+FEFF stays in the text as a character.
        row("second utf-8 mark is text", "utf8-second-mark.txt", TextEncoding::Utf8, u"\uFEFFx"_s);
        row("utf-32le mark", "utf32le-mark.txt", TextEncoding::Utf16LE, QString(),
            "utf32le-mark.out.txt");
        row("latin-9", "latin9.txt", TextEncoding::Legacy, u"café €\nzwei"_s, "latin9.out.txt",
            "ISO-8859-15");
        row("cp1252", "cp1252.txt", TextEncoding::Legacy, u"\u201chi\u201d\r\n"_s, nullptr,
            "CP1252");
        row("partial mark is legacy", "cp1252-partial-mark.txt", TextEncoding::Legacy,
            u"\u00ef\u00bbx"_s, nullptr, "CP1252");
        // An unmarked file read through a UTF-8 legacy codec is saved back without a mark. Invalid
        // bytes there become U+FFFD instead of failing the read, unlike in a marked UTF-8 file.
        row("utf-8 locale", "utf8-locale.txt", TextEncoding::Legacy, u"Grüße\n"_s,
            "utf8-locale.out.txt");
        row("utf-8 locale invalid bytes", "utf8-locale-invalid.txt", TextEncoding::Legacy,
            u"a\uFFFDb"_s, "utf8-locale-invalid.out.txt");
        fails("one byte after utf-16le mark", "utf16le-one-byte.txt", TextEncoding::Utf16LE);
        fails("one byte after utf-16be mark", "utf16be-one-byte.txt", TextEncoding::Utf16BE);
        fails("invalid utf-8", "utf8-invalid.txt", TextEncoding::Utf8);
        fails("truncated utf-8", "utf8-truncated.txt", TextEncoding::Utf8);
        fails("utf-8 surrogate", "utf8-surrogate.txt", TextEncoding::Utf8);
    }
    void golden()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, charset);
        QFETCH(TextEncoding, encoding);
        QFETCH(QString, text);
        QFETCH(QString, saved);
        QFETCH(QString, error);
        const LegacyCodec legacy(charset);
        const QString input = QFINDTESTDATA(u"data/textfile/"_s + file);
        QVERIFY(!input.isEmpty());

        // The encoding is detected when the reader is constructed, before any text is read.
        TextFileReader reader(input);
        QCOMPARE(reader.encoding().encoding, encoding);
        if (!error.isEmpty()) {
            QCOMPARE(failure<EEncodingError>([&] { reader.readText(legacy); }), error);
            return;
        }
        const QString loaded = reader.readText(legacy).text;
        QCOMPARE(loaded, text);

        const QString expected = QFINDTESTDATA(u"data/textfile/"_s + saved);
        QVERIFY(!expected.isEmpty());
        // The text area takes each break as one and saves it as CR LF.
        const QString shown = QString(loaded).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
        const QString kept = QString(shown).replace(u"\n"_s, u"\r\n"_s);
        // Compared twice: once as encodeText's bytes, and once after the bytes pass through
        // FileReplacement to disk, so the save path adds nothing to them.
        QCOMPARE(encodeText(kept, encoding, legacy), contents(expected));
        writeFileBytes(path(u"golden.out"_s), encodeText(kept, encoding, legacy));
        QCOMPARE(contents(path(u"golden.out"_s)), contents(expected));
    }

    void encoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("bytes");
        // Legacy writes one '?' for each character the charset lacks, and a surrogate pair counts
        // as one character: four units give a?b?.
        QTest::newRow("legacy substitutes") << u"a\u0416b\U0001F600"_s << TextEncoding::Legacy
                                            << QByteArray("ISO-8859-1") << QByteArray("a?b?");
        QTest::newRow("legacy utf-8 writes no mark")
            << u"\u00e9"_s << TextEncoding::Legacy << QByteArray("UTF-8") << QByteArray("\xC3\xA9");
        // Even an empty text gets the three-byte mark in UTF-8.
        QTest::newRow("utf-8 empty")
            << QString() << TextEncoding::Utf8 << QByteArray() << QByteArray("\xEF\xBB\xBF");
        // A lone surrogate becomes U+FFFD in UTF-8, with the bytes EF BF BD, and does not fail the
        // encoding.
        QTest::newRow("utf-8 lone surrogates")
            << QChar(0xDC00) + u"a"_s + QChar(0xD800) << TextEncoding::Utf8 << QByteArray()
            << QByteArray("\xEF\xBB\xBF\xEF\xBF\xBD"
                          "a\xEF\xBF\xBD");
        // UTF-16 writes a lone surrogate unit unchanged.
        QTest::newRow("utf-16le lone surrogate")
            << u"a"_s + QChar(0xD800) << TextEncoding::Utf16LE << QByteArray()
            << QByteArray("\xFF\xFE\x61\x00\x00\xD8", 6);
        QTest::newRow("utf-16le pair") << u"\U0001F600"_s << TextEncoding::Utf16LE << QByteArray()
                                       << QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6);
        QTest::newRow("utf-16be pair") << u"\U0001F600"_s << TextEncoding::Utf16BE << QByteArray()
                                       << QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6);
        // A stateful set ends its file in the initial state, and its "?" is written there.
        QTest::newRow("iso-2022-jp ends in ascii")
            << u"\u65e5"_s << TextEncoding::Legacy << QByteArray("ISO-2022-JP")
            << QByteArray("\x1b$BF|\x1b(B");
        QTest::newRow("iso-2022-jp substitute in ascii")
            << u"\u65e5\u00e9a"_s << TextEncoding::Legacy << QByteArray("ISO-2022-JP")
            << QByteArray("\x1b$BF|\x1b(B?a");
    }
    void encoding()
    {
        QFETCH(QString, text);
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, bytes);
        QCOMPARE(encodeText(text, encoding, LegacyCodec(charset)), bytes);
    }

    // A text written in pieces gives the bytes of the whole text encoded at once, also
    // where a surrogate pair or a lone surrogate meets the end of the writer's buffer
    // (64 Ki units) and whatever the size of the pieces.
    void writerInPieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<int>("piece");
        // 65535 units of fill put the next character across the 64 Ki-unit buffer: the high half
        // of the pair is unit 65535, the last one in the first buffer, and its low half is the
        // first unit of the next buffer.
        const QString fill(65535, u'a');
        const QString pair = fill + u"\U0001F600b"_s;
        // A lone high surrogate sits at the boundary and is followed by b; a lone low surrogate
        // ends the text.
        const QString lone = fill + QChar(0xD800) + u"b"_s + QChar(0xDC00);
        QString mixed;
        for (int i = 0; i < 30000; ++i)
            mixed += u"caf\u00e9 \U0001F600\r\n"_s;
        // Pieces of 1 and 7 units split pairs between write calls, while 100000 is larger than the
        // whole buffer.
        for (const int piece : {1, 7, 100000}) {
            const auto row = [piece](const char* name, const QString& text, TextEncoding encoding,
                                     const QByteArray& charset) {
                QTest::addRow("%s, pieces of %d", name, piece)
                    << text << encoding << charset << piece;
            };
            row("utf-8 pair", pair, TextEncoding::Utf8, QByteArray());
            row("utf-8 lone", lone, TextEncoding::Utf8, QByteArray());
            row("utf-16be pair", pair, TextEncoding::Utf16BE, QByteArray());
            row("utf-16le mixed", mixed, TextEncoding::Utf16LE, QByteArray());
            row("legacy pair", pair, TextEncoding::Legacy, QByteArray("ISO-8859-1"));
            row("legacy utf-8 lone", lone, TextEncoding::Legacy, QByteArray("UTF-8"));
            row("legacy mixed", mixed, TextEncoding::Legacy, QByteArray("ISO-8859-1"));
            // The shift into kanji made before the buffer's end still holds after it.
            row("iso-2022-jp across the buffer", QString(65535, u'a') + u"\u65e5a\u65e5"_s,
                TextEncoding::Legacy, QByteArray("ISO-2022-JP"));
            row("utf-7 across the buffer", QString(65535, u'a') + u"\u00e9\u00e9a"_s,
                TextEncoding::Legacy, QByteArray("UTF-7"));
        }
    }
    void writerInPieces()
    {
        QFETCH(QString, text);
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, charset);
        QFETCH(int, piece);
        const QString path = m_dir.filePath(u"pieces.txt"_s);
        TextFileWriter writer(path, encoding, LegacyCodec(charset));
        // mid clamps the last piece to the units that remain.
        for (qsizetype at = 0; at < text.size(); at += piece)
            writer.write(QStringView(text).mid(at, piece));
        writer.commit();
        // The reference is the one-shot encodeText, so piecewise writing must carry the encoder
        // state across buffers and across write calls.
        QCOMPARE(contents(path), encodeText(text, encoding, LegacyCodec(charset)));
    }

    // A writer destroyed without commit leaves the old bytes and no extra file in the folder, even
    // after 200000 units were written.
    void writerWithoutCommitKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"old.txt"_s);
        writeFileBytes(file, "old text");
        {
            TextFileWriter writer(file, TextEncoding::Utf8, LegacyCodec("UTF-8"));
            writer.write(QString(200000, u'x'));
        }
        QCOMPARE(contents(file), QByteArray("old text"));
        QCOMPARE(entries(dir.path()), QStringList{u"old.txt"_s});
    }

    // The breaks counted in a file's bytes before they are decoded: CR LF is one, every
    // other CR and LF is one.
    void lineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the same text with CR LF for each break
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("no break") << u"abc"_s << u"abc"_s;
        QTest::newRow("cr lf") << u"\r\n"_s << u"\r\n"_s;
        QTest::newRow("cr") << u"\r"_s << u"\r\n"_s;
        QTest::newRow("lf") << u"\n"_s << u"\r\n"_s;
        QTest::newRow("lf cr is two") << u"\n\r"_s << u"\r\n\r\n"_s;
        QTest::newRow("cr cr lf is two") << u"\r\r\n"_s << u"\r\n\r\n"_s;
        QTest::newRow("cr lf lf is two") << u"\r\n\n"_s << u"\r\n\r\n"_s;
        QTest::newRow("mixed") << u"a\nb\rc\r\nd"_s << u"a\r\nb\r\nc\r\nd"_s;
        QTest::newRow("only at the start") << u"\nabc\r\n"_s << u"\r\nabc\r\n"_s;
        QTest::newRow("only at the end") << u"a\r\nbc\r"_s << u"a\r\nbc\r\n"_s;
        QTest::newRow("long mixed") << u"line one\nline two\r\nline three\r"_s.repeated(50)
                                    << u"line one\r\nline two\r\nline three\r\n"_s.repeated(50);
        // NUL does not stop the count: the CR before it and the LF after it count as two breaks.
        QTest::newRow("nul is not a break") << u"a\r\0\nb"_s << u"a\r\n\0\r\nb"_s;
        // Whose UTF-16 bytes hold CR and LF.
        QTest::newRow("units of break bytes") << u"\u0A0D\u0D0A"_s << u"\u0A0D\u0D0A"_s;
    }
    // Breaks are counted on the body after the mark, in each Unicode encoding. The expected count
    // is the number of CR LF pairs in the normalised text.
    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        for (const TextEncoding encoding :
             {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
            const QByteArray file = encodeText(text, encoding, LegacyCodec("UTF-8"));
            QCOMPARE(countLineBreaks(QByteArrayView(file).sliced(byteOrderMark(encoding).size()),
                                     encoding),
                     expected.count(u"\r\n"_s));
        }
    }

    // A paragraph costs the text area more than its characters, so a file of short lines
    // costs more than one of long lines of the same size; the same text costs the same in
    // any encoding, and never less than the file's bytes.
    void loadCostFollowsTheText()
    {
        // The third argument is the number of breaks. With the same 100,000,000 bytes, 10,000,000
        // breaks must cost more than 100,000.
        const qint64 size = 100'000'000;
        QVERIFY(loadCost(size, TextEncoding::Utf8, size / 10) >
                loadCost(size, TextEncoding::Utf8, size / 1000));
        // The same text takes twice the bytes in UTF-16, so 2×size in UTF-16LE must cost the same
        // as size in UTF-8.
        QCOMPARE(loadCost(size, TextEncoding::Utf8, 5000),
                 loadCost(2 * size, TextEncoding::Utf16LE, 5000));
        QCOMPARE(loadCost(2 * size, TextEncoding::Utf16LE, 5000),
                 loadCost(2 * size, TextEncoding::Utf16BE, 5000));
        for (const TextEncoding encoding : {TextEncoding::Legacy, TextEncoding::Utf8,
                                            TextEncoding::Utf16LE, TextEncoding::Utf16BE})
            QVERIFY(loadCost(size, encoding, 0) > size);
    }

    // The text ends at its first NUL, in every encoding; a UTF-8 text is still checked
    // after it.
    void nulEndsTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << u"ab"_s << u"ab"_s;
        QTest::newRow("middle") << u"ab\0cd"_s << u"ab"_s;
        QTest::newRow("first") << u"\0ab"_s << QString();
        QTest::newRow("two") << u"a\0b\0"_s << u"a"_s;
        // A NUL between CR and LF leaves the CR as the last unit of the text.
        QTest::newRow("between cr and lf") << u"a\r\0\nb"_s << u"a\r"_s;
    }
    void nulEndsTheText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const LegacyCodec legacy("UTF-8");
        for (const TextEncoding encoding : {TextEncoding::Legacy, TextEncoding::Utf8,
                                            TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
            const QByteArray body =
                encodeText(text, encoding, legacy).sliced(byteOrderMark(encoding).size());
            // decodeText is given the body with the mark already sliced off.
            QCOMPARE(decodeText(body, encoding, legacy), expected);
        }
        // UTF-8 is still checked past the NUL: an invalid FF after it fails the decode, even
        // though the text would end before that byte.
        QCOMPARE(failure<EEncodingError>(
                     [&] { decodeText(text.toUtf8() + "\xFF", TextEncoding::Utf8, legacy); }),
                 NoMapping);
    }

    // Read a piece at a time, a file gives the text and the breaks of its bytes decoded
    // whole, wherever the pieces end: in a character, between CR and LF, on a NUL or an
    // invalid byte.
    void readInPieces_data()
    {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QString>("tail"); // after a first piece's worth of text
        // Holds characters of two, three and four UTF-8 bytes (a surrogate pair in UTF-16), two CR
        // LF and a lone CR, so a piece boundary can fall in any of them.
        const QString mixed = u"\u00e9\u20ac\U0001F600\r\n\r\n\r\u05d0x"_s.repeated(3000);
        for (const TextEncoding encoding :
             {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
            // toString allocates with qstrdup, hence the delete[] after the rows are added.
            const char* name = toString(encoding);
            QTest::addRow("%s, mixed", name) << encoding << mixed;
            QTest::addRow("%s, nul later", name) << encoding << mixed + u"\0after"_s + mixed;
            delete[] name;
        }
    }
    void readInPieces()
    {
        QFETCH(TextEncoding, encoding);
        QFETCH(QString, tail);
        const LegacyCodec legacy("UTF-8");
        const bool wide = encoding != TextEncoding::Utf8;
        // The first piece ends 64 KiB into the text: shifted a unit at a time, every kind of
        // unit of the tail meets it.
        for (int shift = 0; shift < 24; ++shift) {
            // A fill of 65496 one-byte units, or 32738 two-byte units (65476 bytes), stops just
            // short of 64 KiB, so the piece boundary lands inside the tail. Each of the 24 shifts
            // moves the boundary by one unit.
            const QString text = QString((wide ? 32738 : 65496) + shift, u'a') + tail;
            const QByteArray bytes = encodeText(text, encoding, legacy);
            // An extra byte is a last character in UTF-8, and an odd byte UTF-16 ignores.
            for (const bool extra : {false, true}) {
                const QByteArray file = extra ? bytes + "B" : bytes;
                put(path(u"pieces.txt"_s), file);
                const FileText read = TextFileReader(path(u"pieces.txt"_s)).readText(legacy);
                // In UTF-8 the extra B is a final character; in UTF-16 it is a trailing odd byte
                // and is dropped.
                const QString whole = extra && !wide ? text + u"B"_s : text;
                const qsizetype nul = whole.indexOf(QChar::Null);
                // The text stops at the first NUL, but bytes and lineBreaks still cover the whole
                // file, including what lies after the NUL.
                QCOMPARE(read.text, nul >= 0 ? whole.first(nul) : whole);
                QCOMPARE(read.bytes, file.size());
                QCOMPARE(read.lineBreaks, countLineBreaks(QByteArrayView(file).sliced(
                                                              byteOrderMark(encoding).size()),
                                                          encoding));
            }
        }
    }

    // An invalid sequence in a later piece fails the whole read, as it fails the whole text.
    void invalidUtf8InALaterPiece()
    {
        // 200000 copies of é, two bytes each after the 3-byte mark, so character at occupies bytes
        // 3+2·at and 3+2·at+1.
        const QString text = QString(200000, u'\u00e9');
        // The byte replaced at 70000 is 140004; at 199999 it is 400002, the last byte of the
        // 400003-byte file.
        for (qsizetype at : {70000, 131071, 131072, 199999}) {
            QByteArray file = encodeText(text, TextEncoding::Utf8, LegacyCodec("UTF-8"));
            file[3 + 2 * at + 1] = 'x'; // a lead byte without its continuation
            put(path(u"invalid.txt"_s), file);
            QCOMPARE(failure<EEncodingError>([&] {
                         TextFileReader(path(u"invalid.txt"_s)).readText(LegacyCodec("UTF-8"));
                     }),
                     NoMapping);
        }
    }

    // Seeded random bytes are loaded with each mark in front and under three charsets. A load may
    // fail only when the file was detected as UTF-8, and loaded text never holds a NUL because the
    // text ends at the first one.
    void binaryFilesLoad()
    {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(20240611);
        // fillRange fills 32-bit words, hence size / 4.
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        for (const QByteArray& mark : {QByteArray(), QByteArray("\xEF\xBB\xBF"),
                                       QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF")}) {
            put(path(u"binary"_s), mark + bytes);
            for (const char* charset : {"UTF-8", "SHIFT_JIS", "CP1252"}) {
                TextFileReader file(path(u"binary"_s));
                const DetectedEncoding found = file.encoding();
                try {
                    const FileText read = file.readText(LegacyCodec(charset));
                    QCOMPARE(read.bytes, mark.size() + bytes.size());
                    QVERIFY(!read.text.contains(QChar::Null));
                } catch (const EEncodingError&) {
                    QCOMPARE(found.encoding, TextEncoding::Utf8);
                }
            }
        }
    }

    void devicesAndPipesLoad()
    {
        const LegacyCodec legacy("UTF-8");
        // A character device whose read gives end of file at once loads as zero bytes.
        QCOMPARE(TextFileReader(u"/dev/null"_s).readText(legacy).bytes, 0);
        // A FIFO without a writer reads as empty rather than blocking the caller.
        const QString fifo = path(u"fifo"_s);
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(TextFileReader(fifo).readText(legacy).bytes, 0);
        // Through a FIFO, whose size is unknown, a marked text of many pieces comes whole.
        const QString text = u"\u00e9t\u00e9\r\n"_s.repeated(100000);
        const QByteArray bytes = encodeText(text, TextEncoding::Utf8, legacy);
        // Opening read-write does not block waiting for a reader, and the reader's later open then
        // finds a writer present.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
        // The writer runs on its own thread because the text is larger than a pipe's buffer, so
        // its writes can block until the reader drains them.
        std::thread writing([&] {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n =
                    ::write(writer, bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(writer);
        });
        const FileText read = TextFileReader(fifo).readText(legacy);
        writing.join();
        QCOMPARE(read.bytes, bytes.size());
        QCOMPARE(read.text, text);
        // One CR LF per repetition gives 100000 breaks.
        QCOMPARE(read.lineBreaks, 100000);
        QFile::remove(fifo);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << u"missing.txt"_s << u"No such file or directory"_s;
        QTest::newRow("missing folder") << u"no-folder/x.txt"_s << u"No such file or directory"_s;
        QTest::newRow("through a regular file") << u"file.txt/x.txt"_s << u"Not a directory"_s;
        QTest::newRow("folder") << u"folder"_s << u"Is a directory"_s;
        // A file exactly TextFileSizeLimit bytes long is already refused when it is opened.
        QTest::newRow("2 GiB") << u"large.txt"_s << u"The file is too large (2 GB or more)"_s;
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        put(path(u"file.txt"_s), "text");
        QVERIFY(QDir(m_dir.path()).mkpath(u"folder"_s));
        QFile large(path(u"large.txt"_s));
        // resize sets the length without writing the bytes one by one.
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(TextFileSizeLimit));
        large.close();

        // Constructing the reader alone must throw. The message quotes the path and the system's
        // reason.
        QCOMPARE(failure<EFOpenError>([&] { TextFileReader{path(name)}; }),
                 u"Cannot open file \"%1\". %2"_s.arg(path(name), reason));
        QFile::remove(path(u"large.txt"_s));
    }

    // A relative name still appears in the message as the absolute path, resolved against the
    // current folder at open time.
    void openErrorNamesTheFullPath()
    {
        const QString saved = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        const QString message = failure<EFOpenError>([] { TextFileReader{u"gone.txt"_s}; });
        // The folder is restored before the comparison because a failed QCOMPARE returns at once
        // and would leave it changed for later tests.
        QDir::setCurrent(saved);
        QCOMPARE(message,
                 u"Cannot open file \"%1\". No such file or directory"_s.arg(path(u"gone.txt"_s)));
    }

    // A new file gets 0666 less the umask. umask(0) reads the mask and the next call puts it back.
    void saveCreatesAFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"new.txt"_s);
        writeFileBytes(file, "abc");
        QCOMPARE(contents(file), QByteArray("abc"));
        QCOMPARE(entries(dir.path()), QStringList{u"new.txt"_s});
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(file).constData(), &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
    }

    void saveKeepsPermissionBits_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::newRow("0600") << 0600u;
        QTest::newRow("0640") << 0640u;
        QTest::newRow("0755") << 0755u;
        QTest::newRow("0444") << 0444u; // root may still write it
        QTest::newRow("setuid 4755") << 04755u;
    }
    // The permission bits, setuid included, survive the save, and no temporary file is left beside
    // the file.
    void saveKeepsPermissionBits()
    {
        QFETCH(uint, mode);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"old.txt"_s);
        put(file, "old text");
        QCOMPARE(chmod(QFile::encodeName(file).constData(), mode), 0);
        writeFileBytes(file, "new text");
        QCOMPARE(contents(file), QByteArray("new text"));
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode);
        QCOMPARE(entries(dir.path()), QStringList{u"old.txt"_s});
    }

    // A file handed to another uid and gid keeps both after root saves it.
    void saveKeepsTheOwner()
    {
        if (geteuid() != 0)
            QSKIP("Only root can hand a file to another owner");
        QTemporaryDir dir;
        const QByteArray file = QFile::encodeName(dir.filePath(u"old.txt"_s));
        put(dir.filePath(u"old.txt"_s), "old text");
        QCOMPARE(chown(file.constData(), 4321, 4322), 0);
        writeFileBytes(dir.filePath(u"old.txt"_s), "new text");
        struct stat st;
        QCOMPARE(stat(file.constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(4321));
        QCOMPARE(st.st_gid, gid_t(4322));
    }

    // Saving through a chain of two links writes the final target and leaves both names as links.
    // Saving through a dangling link creates the target it names, and sub then holds only the two
    // targets.
    void saveThroughSymlink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
        put(dir.filePath(u"sub/target.txt"_s), "old");
        QCOMPARE(symlink("sub/target.txt", QFile::encodeName(dir.filePath(u"link"_s))), 0);
        QCOMPARE(symlink("link", QFile::encodeName(dir.filePath(u"link2"_s))), 0);
        QCOMPARE(symlink("sub/new.txt", QFile::encodeName(dir.filePath(u"dangling"_s))), 0);

        writeFileBytes(dir.filePath(u"link2"_s), "through two links");
        writeFileBytes(dir.filePath(u"dangling"_s), "created");

        QCOMPARE(QFileInfo(dir.filePath(u"link"_s)).symLinkTarget(),
                 dir.filePath(u"sub/target.txt"_s));
        QVERIFY(QFileInfo(dir.filePath(u"link2"_s)).isSymLink());
        QVERIFY(QFileInfo(dir.filePath(u"dangling"_s)).isSymLink());
        QCOMPARE(contents(dir.filePath(u"sub/target.txt"_s)), QByteArray("through two links"));
        QCOMPARE(contents(dir.filePath(u"sub/new.txt"_s)), QByteArray("created"));
        QCOMPARE(entries(dir.filePath(u"sub"_s)), (QStringList{u"new.txt"_s, u"target.txt"_s}));
    }

    void createFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << u"no-folder/x.txt"_s << u"No such file or directory"_s;
        QTest::newRow("through a regular file") << u"file.txt/x.txt"_s << u"Not a directory"_s;
        QTest::newRow("folder") << u"folder"_s << u"Is a directory"_s;
        // A FIFO is refused at create time with "Operation not supported".
        QTest::newRow("fifo") << u"fifo"_s << u"Operation not supported"_s;
        QTest::newRow("link loop") << u"loop"_s << u"Too many levels of symbolic links"_s;
    }
    void createFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        put(dir.filePath(u"file.txt"_s), "text");
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600), 0);
        // A link named loop that points at itself, so resolving it never ends.
        QCOMPARE(symlink("loop", QFile::encodeName(dir.filePath(u"loop"_s))), 0);
        const QStringList before = entries(dir.path());

        QCOMPARE(failure<EFCreateError>([&] { writeFileBytes(dir.filePath(name), "new"); }),
                 u"Cannot create file \"%1\". %2"_s.arg(dir.filePath(name), reason));
        // A failed create leaves the folder listing, the regular file's bytes and the inner folder
        // as they were.
        QCOMPARE(entries(dir.path()), before);
        QCOMPARE(contents(dir.filePath(u"file.txt"_s)), QByteArray("text"));
        QVERIFY(entries(dir.filePath(u"folder"_s)).isEmpty());
    }

    // On a read-only mount, both the existing path and the new path fail at create time, so
    // neither is touched or added.
    void saveOnReadOnlyMount()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(u"existing.txt"_s);
        const QString created = dir.filePath(u"new.txt"_s);
        put(existing, "old text");
        const ChildResult child = runChild({u"read-only"_s, dir.path(), existing, created});
        if (child.exitCode == 77)
            QSKIP(qPrintable(u"No private read-only mount here: "_s + child.lines.value(0)));
        QCOMPARE(child.exitCode, 0);
        const QString message =
            u"EFCreateError\tCannot create file \"%1\". Read-only file system"_s;
        QCOMPARE(child.lines, (QStringList{message.arg(existing), message.arg(created)}));
        QCOMPARE(contents(existing), QByteArray("old text"));
        QCOMPARE(entries(dir.path()), QStringList{u"existing.txt"_s});
    }

    // Each way a file can be saved: replaced by a new file, or written in place (a file
    // with a second link). A write that runs out of room leaves the old text whole.
    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("replaced") << u"replaced"_s;
        QTest::newRow("in place") << u"in place"_s;
    }
    // The child's 4096-byte size limit against a 1 MiB save makes the write fail. Contents,
    // Identity and the folder listing must all be as before, on both routes.
    void failedWriteKeepsTheOldFile()
    {
        QFETCH(QString, route);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"old.txt"_s);
        const QByteArray old = "the old text, which must survive\r\n";
        put(file, old);
        QStringList names{u"old.txt"_s};
        if (route == u"in place"_s) {
            QCOMPARE(link(QFile::encodeName(file), QFile::encodeName(dir.filePath(u"other.txt"_s))),
                     0);
            names << u"other.txt"_s;
        }
        const Identity before = identity(file);
        const ChildResult child =
            runChild({u"file-size-limit"_s, u"4096"_s, file, QString::number(1 << 20)});
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.lines, QStringList{u"EWriteError\tStream write error"_s});
        QCOMPARE(contents(file), old);
        QCOMPARE(identity(file), before);
        QCOMPARE(entries(dir.path()), names);
    }

    void fullDiskKeepsTheOldFile_data() { failedWriteKeepsTheOldFile_data(); }
    // The parent cannot see the child's tmpfs, so it checks the child's report: the error, the
    // file names left in the folder, and whether the old bytes are intact.
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(QString, route);
        QTemporaryDir dir;
        const ChildResult child = runChild({u"full-disk"_s, dir.path(), route});
        if (child.exitCode == 77)
            QSKIP(qPrintable(u"No private tmpfs here: "_s + child.lines.value(0)));
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.lines,
                 (QStringList{u"EWriteError\tStream write error"_s,
                              route == u"in place"_s ? u"old.txt,other.txt"_s : u"old.txt"_s,
                              u"old text kept"_s}));
    }

    // A saved file stays the file it was: its inode and other links, owner, group, mode,
    // ACLs and attributes; saved by a user who may write the file, whatever the folder
    // allows. Rows marked so are saved as another user than root, by a child process.
    void saveKeepsWhatTheFileIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("folder not writable") << u"folder not writable"_s << true;
        QTest::newRow("two hard links") << u"two hard links"_s << false;
        QTest::newRow("another owner") << u"another owner"_s << true;
        QTest::newRow("another group") << u"another group"_s << true;
        QTest::newRow("acl") << u"acl"_s << false;
        QTest::newRow("extended attribute") << u"extended attribute"_s << false;
    }
    void saveKeepsWhatTheFileIs()
    {
        QFETCH(QString, kind);
        QFETCH(bool, asNobody);
        if (geteuid() != 0)
            QSKIP("Only root can set up files of other users");
        // Fixed ids used as users and groups that need not exist. nobody and nogroup become the
        // child's identity for the asNobody rows.
        constexpr uid_t nobody = 65534;
        constexpr gid_t nogroup = 65534;
        constexpr uid_t stranger = 4321;
        constexpr gid_t strangers = 4322;
        QTemporaryDir dir;
        // The temporary folder is opened to 0755 so that another user can reach the file inside
        // it.
        QCOMPARE(chmod(QFile::encodeName(dir.path()), 0755), 0);
        const QString folder = dir.filePath(u"folder"_s);
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        const QString file = folder + u"/notes.txt"_s;
        const QByteArray name = QFile::encodeName(file);
        put(file, "old text");
        const auto own = [](const QString& path, uid_t owner, gid_t group, mode_t mode) {
            const QByteArray name = QFile::encodeName(path);
            return chown(name, owner, group) == 0 && chmod(name, mode) == 0;
        };
        QString other;
        if (kind == u"folder not writable"_s) {
            // nobody may write the file (0644) but cannot add a file to the folder (0555), so the
            // save has to succeed without creating a new name there.
            QVERIFY(own(file, nobody, nogroup, 0644) && own(folder, nobody, nogroup, 0555));
        } else if (kind == u"two hard links"_s) {
            other = folder + u"/other.txt"_s;
            QCOMPARE(link(name, QFile::encodeName(other)), 0);
        } else if (kind == u"another owner"_s) {
            // The file belongs to stranger but is world-writable, and the folder allows anyone to
            // create files. After nobody saves, the owner must still be stranger.
            QVERIFY(own(file, stranger, strangers, 0666) && own(folder, 0, 0, 0777));
        } else if (kind == u"another group"_s) {
            // nobody owns the file but is not in strangers, yet the saved file must keep strangers
            // as its group.
            QVERIFY(own(file, nobody, strangers, 0664) && own(folder, nobody, nogroup, 0755));
        } else if (kind == u"acl"_s) {
            QProcess setfacl;
            setfacl.start(u"setfacl"_s, {u"-m"_s, u"u:%1:rw"_s.arg(stranger), file});
            // waitForFinished returns false when the program never started; the row is skipped
            // only in that case.
            if (!setfacl.waitForFinished(10000) && setfacl.error() == QProcess::FailedToStart)
                QSKIP("setfacl (package acl) is not installed");
            QCOMPARE(setfacl.exitCode(), 0);
        } else {
            const QByteArray value = "kept";
            // user.* attributes need file system support; where it is missing, the row is skipped.
            if (setxattr(name, "user.velmora", value.constData(), size_t(value.size()), 0) != 0)
                QSKIP(qPrintable(u"No user attributes here: "_s +
                                 QString::fromLocal8Bit(strerror(errno))));
        }
        const Identity before = identity(file);
        const QStringList names = entries(folder);

        if (asNobody) {
            const ChildResult child =
                runChild({u"as-user"_s, QString::number(nobody), QString::number(nogroup), file});
            QCOMPARE(child.exitCode, 0);
            QCOMPARE(child.lines, QStringList{u"saved"_s});
        } else {
            writeFileBytes(file, "new text");
        }
        QCOMPARE(contents(file), QByteArray("new text"));
        QCOMPARE(identity(file), before);
        QCOMPARE(entries(folder), names);
        // With a second link, the other name shows the new text too, which means the same inode
        // was written.
        if (!other.isEmpty())
            QCOMPARE(contents(other), QByteArray("new text"));
    }
};

int main(int argc, char** argv)
{
    // --child runs childMain on the arguments that follow it instead of the tests, before any
    // QCoreApplication is created.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    TestTextFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_textfile.moc"
