#include "platform/memoryroom.h"
#include "support/codepoints.h"
#include "support/failure.h"
#include "support/files.h"
#include "support/memorylimit.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Load and Save as the user meets them: the dialogs, the text area, the messages.
class TestLoadSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_golden = QFINDTESTDATA("data/textfile/utf8.txt").chopped(8);
        QVERIFY(!m_golden.isEmpty());
    }

    void init()
    {
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        m_watcher = std::make_unique<ModalWatcher>();
        m_chosen.clear();
        m_offered.clear();
        m_opened.clear();
        m_watcher->onDialog = [this](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (!files)
                return;
            m_offered << files->selectedFiles().value(0);
            m_opened << files;
            if (m_onFileDialog)
                m_onFileDialog(files);
            if (!dialog->isVisible())
                return; // chosen by the test's own hook
            if (m_chosen.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name box, as the user would; typing also drops the selection
            // in the list of files, which the folder's listing may make late.
            const QString path = m_chosen.takeFirst();
            for (int tries = 0; tries < 100 && files->selectedFiles() != QStringList{path};
                 ++tries) {
                files->findChild<QAbstractItemView*>(u"listView"_s)->clearSelection();
                files->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
                QTest::qWait(1);
            }
            dialog->accept();
        };
    }
    void cleanup()
    {
        m_onFileDialog = nullptr;
        m_watcher.reset();
        m_program.reset();
    }

    // The dialogs are built when they first open, over the reader window, and kept.
    void dialogSettings()
    {
        QVERIFY(Form1->findChildren<QFileDialog*>().isEmpty());
        typeText(u"x"_s);
        for (QPushButton* command : {Form1->Button4, Form1->Button5, Form1->Button4})
            QTest::mouseClick(command, Qt::LeftButton);
        QCOMPARE(m_opened.size(), 3);
        QCOMPARE(m_opened[2], m_opened[0]);
        QVERIFY(m_opened[1] != m_opened[0]);
        for (QFileDialog* dialog : m_opened) {
            QCOMPARE(dialog->parentWidget(), Form1);
            QCOMPARE(dialog->nameFilters(),
                     QStringList({u"Text file (*.txt)"_s, u"Any file (*.*)"_s}));
            QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
            QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        }
        QCOMPARE(m_opened[0]->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(m_opened[0]->defaultSuffix(), u"txt"_s);
        QCOMPARE(m_opened[1]->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(m_opened[1]->defaultSuffix(), QString());
    }

    // Loaded through the dialog, shown with CR LF between lines, saved back in the
    // encoding it came in.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("savedAs");
        QTest::newRow("utf-8") << u"utf8.txt"_s << QStringList() << u"utf8.txt"_s;
        QTest::newRow("utf-16le") << u"utf16le.txt"_s << QStringList() << u"utf16le.txt"_s;
        QTest::newRow("utf-16be") << u"utf16be.txt"_s << QStringList() << u"utf16be.txt"_s;
        QTest::newRow("mixed breaks")
            << u"utf8-mixed-breaks.txt"_s << QStringList() << u"utf8-mixed-breaks.out.txt"_s;
        QTest::newRow("mixed breaks utf-16be")
            << u"utf16be-mixed-breaks.txt"_s << QStringList() << u"utf16be-mixed-breaks.out.txt"_s;
        QTest::newRow("nul") << u"utf16le-nul.txt"_s << QStringList() << u"utf16le-nul.out.txt"_s;
        QTest::newRow("mark only")
            << u"utf8-mark-only.txt"_s << QStringList() << u"utf8-mark-only.txt"_s;
        QTest::newRow("line and paragraph separators")
            << u"utf8-separators.txt"_s << QStringList() << u"utf8-separators.txt"_s;
    }
    void roundTrip()
    {
        QFETCH(QString, file);
        QFETCH(QString, savedAs);
        const QString saved = m_dir.filePath(u"saved-"_s + file);
        m_chosen = {m_golden + file, saved};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const bool empty = Form1->Memo1->Lines.Count().wait() == 0;
        QCOMPARE(Form1->Button5->isEnabled(), !empty);
        if (empty)
            Form1->Button5->setEnabled(true); // Save is offered on text only; write anyway
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        QCOMPARE(contents(saved), contents(m_golden + savedAs));
    }

    void loadShowsLinesAndNotifiesOnce()
    {
        const QString path = m_dir.filePath(u"lines.txt"_s);
        put(path, "one\ntwo\r\nthree\rfour");
        QSignalSpy changes(Form1->Memo1, &Memo::changed);
        Form1->Edit2->setText(u"kept"_s);
        m_chosen = {path};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(Form1->Memo1->toPlainText(), u"one\ntwo\nthree\nfour"_s);
        QVERIFY(Form1->Button2->isEnabled() && Form1->Button8->isEnabled());
        QCOMPARE(Form1->Edit2->text(), u"kept"_s);
        // The same text again: untouched, no notification; the encoding follows the file.
        put(path, "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\nfour");
        const QTextCursor caret = Form1->Memo1->textCursor();
        m_chosen = {path};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(Form1->Memo1->Lines.Encoding, TextEncoding::Utf8);
        // An empty file empties the text area and disables the text commands.
        put(path, "");
        m_chosen = {path};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(changes.size(), 2);
        QVERIFY(Form1->Memo1->toPlainText().isEmpty());
        QVERIFY(!Form1->Button2->isEnabled() && !Form1->Button5->isEnabled());
        QCOMPARE(Form1->Memo1->Lines.Encoding, TextEncoding::Legacy);
    }

    // Each CR LF, every other CR and every other LF of a file is one break in the text
    // area, and CR LF once saved; the same lines loaded again, whatever their breaks, leave
    // the text area untouched.
    void lineBreaksOnLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("cr lf") << QByteArray("a\r\nb") << u"a\nb"_s;
        QTest::newRow("cr") << QByteArray("a\rb") << u"a\nb"_s;
        QTest::newRow("lf") << QByteArray("a\nb") << u"a\nb"_s;
        QTest::newRow("lf cr is two") << QByteArray("\n\r") << u"\n\n"_s;
        QTest::newRow("cr cr lf is two") << QByteArray("\r\r\n") << u"\n\n"_s;
        QTest::newRow("cr lf lf is two") << QByteArray("\r\n\n") << u"\n\n"_s;
        QTest::newRow("cr cr cr") << QByteArray("\r\r\r") << u"\n\n\n"_s;
        QTest::newRow("lf lf cr lf") << QByteArray("\n\n\r\n") << u"\n\n\n"_s;
        QTest::newRow("mixed") << QByteArray("a\nb\rc\r\nd") << u"a\nb\nc\nd"_s;
        QTest::newRow("at the start") << QByteArray("\nabc\r\n") << u"\nabc\n"_s;
        QTest::newRow("at the end") << QByteArray("a\r\nbc\r") << u"a\nbc\n"_s;
        QTest::newRow("cr before nul") << QByteArray("a\r\0\nb", 6) << u"a\n"_s;
    }
    void lineBreaksOnLoad()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        MemoLines& lines = Form1->Memo1->Lines;
        const QString file = m_dir.filePath(u"breaks.txt"_s);
        put(file, bytes);
        lines.LoadFromFile(file);
        QCOMPARE(Form1->Memo1->toPlainText(), shown);
        const QByteArray crLf = shown.toUtf8().replace("\n", "\r\n");
        const QString saved = m_dir.filePath(u"breaks-saved.txt"_s);
        lines.SaveToFile(saved);
        QCOMPARE(contents(saved), crLf);

        QSignalSpy changes(Form1->Memo1, &Memo::changed);
        const QString again = m_dir.filePath(u"again.txt"_s);
        for (const QByteArray& same :
             {bytes, crLf, shown.toUtf8(), QByteArray(crLf).replace("\r\n", "\r")}) {
            put(again, same);
            lines.LoadFromFile(again);
        }
        QCOMPARE(changes.size(), 0);
        // One more break, or one less, is another text.
        for (const QByteArray& other :
             {crLf + "\n", crLf.chopped(crLf.endsWith("\r\n") ? 2 : 1), "x" + crLf}) {
            put(again, other);
            lines.LoadFromFile(again);
            lines.LoadFromFile(file);
        }
        QCOMPARE(changes.size(), 6);
    }

    // U+2028 and U+2029 are characters of a line like any other: read, counted, edited
    // around, copied and pasted as the text area shows them.
    void separatorsAreLineText_data()
    {
        QTest::addColumn<bool>("wordWrap");
        QTest::newRow("word wrap on") << true;
        QTest::newRow("word wrap off") << false;
    }
    void separatorsAreLineText()
    {
        QFETCH(bool, wordWrap);
        if (!wordWrap)
            QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton);
        m_chosen = {m_golden + u"utf8-separators.txt"_s};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        const MemoLines& lines = Form1->Memo1->Lines;
        const QStringList loaded = {u"one\u2028two"_s, u"three\u2029four"_s};
        QCOMPARE(lines.Count().wait(), 2);
        QCOMPARE((QStringList{lines[0], lines[1]}), loaded);
        // Typed after the first separator, and the whole text copied and pasted again.
        QTextCursor caret = Form1->Memo1->textCursor();
        caret.setPosition(4);
        Form1->Memo1->setTextCursor(caret);
        typeText(u"+"_s);
        Form1->Memo1->selectAll();
        Form1->Memo1->copy();
        QTest::keyClick(Form1->Memo1, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(Form1->Memo1, Qt::Key_Return);
        Form1->Memo1->paste();
        const QString edited = u"one\u2028+two"_s;
        QCOMPARE(lines.Count().wait(), 4);
        QCOMPARE((QStringList{lines[0], lines[1], lines[2], lines[3]}),
                 (QStringList{edited, loaded[1], edited, loaded[1]}));
        const QString saved = m_dir.filePath(u"separators.txt"_s);
        m_chosen = {saved};
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        const QString text = edited + u"\r\n"_s + loaded[1];
        QCOMPARE(contents(saved), "\xEF\xBB\xBF" + (text + u"\r\n"_s + text).toUtf8());
    }

    // Every character that an encoding can hold comes back from Load and Save byte for
    // byte, and reads in its line as the file has it: also those that the text area's
    // document keeps for itself.
    void everyCharacterKept_data()
    {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<bool>("wrap");
        QTest::newRow("utf-8") << TextEncoding::Utf8 << false;
        QTest::newRow("utf-16le") << TextEncoding::Utf16LE << false;
        QTest::newRow("utf-16be") << TextEncoding::Utf16BE << false;
        QTest::newRow("utf-16le, word wrap on") << TextEncoding::Utf16LE << true;
    }
    void everyCharacterKept()
    {
        QFETCH(TextEncoding, encoding);
        QFETCH(bool, wrap);
        const QStringList lines = everyCharacterLines(encoding != TextEncoding::Utf8);
        const QString text = lines.join(u"\r\n"_s);
        QByteArray bytes;
        if (encoding == TextEncoding::Utf8) {
            bytes = "\xEF\xBB\xBF" + text.toUtf8();
        } else {
            const bool little = encoding == TextEncoding::Utf16LE;
            bytes = little ? "\xFF\xFE" : "\xFE\xFF";
            for (const QChar unit : text) {
                char pair[2];
                if (little)
                    qToLittleEndian(unit.unicode(), pair);
                else
                    qToBigEndian(unit.unicode(), pair);
                bytes.append(pair, 2);
            }
        }
        const QString file = m_dir.filePath(u"every.txt"_s);
        put(file, bytes);
        const QString saved = m_dir.filePath(u"every-saved.txt"_s);
        if (!wrap)
            QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton);
        m_chosen = {file, saved};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        QVERIFY2(contents(saved) == bytes, "the saved file differs from the loaded one");
        const MemoLines& read = Form1->Memo1->Lines;
        if (wrap) {
            // The lines as shown, one after the other, are the file's lines.
            QString shown;
            for (int i = 0, n = read.Count().wait(); i < n; ++i)
                shown += read[i];
            QCOMPARE(shown, lines.join(QString()));
        } else {
            QCOMPARE(read.Count().wait(), lines.size());
            for (int i = 0; i < lines.size(); ++i)
                QCOMPARE(read[i], lines[i]);
        }
    }

    void rememberedEncodingSurvivesClearAndEditing()
    {
        // Save before any Load writes the locale's set (UTF-8 here) without a mark.
        const QString first = m_dir.filePath(u"first.txt"_s);
        Form1->Memo1->insertPlainText(u"caf\u00e9"_s);
        m_chosen = {first};
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(contents(first), QByteArray("caf\xc3\xa9"));

        m_chosen = {m_golden + u"utf16be.txt"_s};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QTest::mouseClick(Form1->Button3, Qt::LeftButton); // Clear Text
        typeText(u"x"_s);
        const QString second = m_dir.filePath(u"second"_s); // no extension is added
        m_chosen = {second};
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(contents(second), QByteArray("\xFE\xFF\0x", 4));
    }

    void savedTextIsTheLogicalText()
    {
        // A wrapped paragraph is one line in the file; the last line has no break added.
        const QString paragraph = QString(u"word "_s).repeated(80).trimmed();
        Form1->Memo1->setPlainText(paragraph + u"\n\nend"_s);
        QVERIFY(Form1->Memo1->Lines.Count().wait() > 3);
        const QString path = m_dir.filePath(u"wrapped.txt"_s);
        Form1->Button5->setEnabled(true);
        m_chosen = {path};
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(contents(path), (paragraph + u"\r\n\r\nend"_s).toUtf8());
        // Replacing an existing file asks nothing.
        Form1->Memo1->setPlainText(u"new\n"_s);
        m_chosen = {path};
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(contents(path), QByteArray("new\r\n"));
        QVERIFY(m_watcher->boxes.isEmpty());
    }

    // A Save that meets a file-size limit shows the write error and keeps the old file,
    // the program going on.
    void fileSizeLimitShowsTheWriteError()
    {
        const QString path = m_dir.filePath(u"limited.txt"_s);
        put(path, "old text");
        Form1->Memo1->setPlainText(QString(100000, u'x'));
        m_chosen = {path};
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        const rlimit limit{4096, before.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &before); });
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Stream write error."_s);
        QCOMPARE(contents(path), QByteArray("old text"));
    }

    void dialogsOfferTheLastChoice()
    {
        const QString path = m_dir.filePath(u"last.txt"_s);
        put(path, "x");
        QStringList filters; // the filter each dialog offered when it opened
        m_onFileDialog = [&filters](QFileDialog* dialog) {
            filters << dialog->selectedNameFilter();
            if (filters.size() == 1)
                dialog->selectNameFilter(u"Any file (*.*)"_s);
        };
        m_chosen = {path};
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QTest::mouseClick(Form1->Button4, Qt::LeftButton); // cancelled
        QCOMPARE(m_offered.last(), path);
        QCOMPARE(filters, QStringList({u"Text file (*.txt)"_s, u"Any file (*.*)"_s}));
        QCOMPARE(Form1->Memo1->toPlainText(), u"x"_s);
    }

    // A name typed key by key, as the window system delivers the keys, is the name taken:
    // nothing offered while typing changes it or takes the Return.
    void typedNameIsTaken()
    {
        const QString path = m_dir.filePath(u"typed.txt"_s);
        put(path, "typed");
        m_onFileDialog = [&path](QFileDialog* dialog) {
            QWindow* window = dialog->windowHandle();
            for (const QChar key : path)
                QTest::keyClick(window, key.toLatin1());
            QTest::keyClick(window, Qt::Key_Return);
        };
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(Form1->Memo1->toPlainText(), u"typed"_s);
    }

    void cancellingChangesNothing()
    {
        typeText(u"keep"_s);
        QSignalSpy changes(Form1->Memo1, &Memo::changed);
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        QCOMPARE(m_offered.size(), 2);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(Form1->Memo1->toPlainText(), u"keep"_s);
        QVERIFY(m_watcher->boxes.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("load");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<TextEncoding>>("encodingAfter");
        QTest::newRow("missing file")
            << u"%1/missing.txt"_s << true
            << u"Cannot open file \"%1/missing.txt\". No such file or directory."_s
            << std::optional<TextEncoding>();
        QTest::newRow("invalid utf-8")
            << m_golden + u"utf8-invalid.txt"_s << true
            << u"No mapping for the Unicode character exists in the target multi-byte code page."_s
            << std::optional(TextEncoding::Utf8);
        QTest::newRow("one byte after a utf-16 mark")
            << m_golden + u"utf16le-one-byte.txt"_s << true
            << u"No mapping for the Unicode character exists in the target multi-byte code page."_s
            << std::optional(TextEncoding::Utf16LE);
        QTest::newRow("save into a missing folder")
            << u"%1/no/such.txt"_s << false
            << u"Cannot create file \"%1/no/such.txt\". No such file or directory."_s
            << std::optional<TextEncoding>();
    }
    void failures()
    {
        QFETCH(QString, file);
        QFETCH(bool, load);
        QFETCH(QString, message);
        QFETCH(std::optional<TextEncoding>, encodingAfter);
        typeText(u"stays"_s);
        m_chosen = {QString(file).replace(u"%1"_s, m_dir.path())};
        QTest::mouseClick(load ? Form1->Button4 : Form1->Button5, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, QString(message).replace(u"%1"_s, m_dir.path()));
        QCOMPARE(m_watcher->boxes[0].title, u"Velmora"_s);
        QCOMPARE(Form1->Memo1->toPlainText(), u"stays"_s);
        QVERIFY(Form1->Button5->isEnabled());
        QCOMPARE(Form1->Memo1->Lines.Encoding, encodingAfter);
    }

    // A text that the memory left cannot hold is refused before its file is read: a file of
    // 160 MiB, whose bytes alone would fit, under an address-space limit of what the program
    // maps and 256 MiB more.
    void tooBigForMemoryIsRefusedUnread()
    {
        const QString path = m_dir.filePath(u"big.txt"_s);
        const qint64 size = qint64(160) << 20;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("\xEF\xBB\xBF"
                                "a sparse text"),
                     16);
            QVERIFY(file.resize(size));
        }
        typeText(u"stays"_s);
        QSignalSpy changes(Form1->Memo1, &Memo::changed);
        const qint64 readBefore = bytesRead();
        m_chosen = {path};
        {
            const AddressSpaceLimit limit(256 << 20);
            QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        }
        QVERIFY2(bytesRead() - readBefore < size / 4,
                 qPrintable(QString::number(bytesRead() - readBefore)));
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Text exceeds memo capacity."_s);
        QCOMPARE(Form1->Memo1->toPlainText(), u"stays"_s);
        QCOMPARE(changes.size(), 0);
        QVERIFY(Form1->Button5->isEnabled());
        QCOMPARE(Form1->Memo1->Lines.Encoding, TextEncoding::Utf8);
    }

    // Memory that runs out while a file without a size is read (a pipe that gives more than
    // the memory left can hold) ends in the capacity error too, not in the allocator's text.
    void memoryRunningOutWhileReading()
    {
        const QString fifo = m_dir.filePath(u"endless"_s);
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        // A reader of the test's own, so that the writer can open the pipe before the Load
        // does; once it closes too, the writer's next write fails and it stops.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        std::promise<void> opened;
        std::thread writer([&fifo, &opened] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            opened.set_value();
            const QByteArray chunk(1 << 20, 'x');
            for (int i = 0; i < 1024 && ::write(fd, chunk.constData(), chunk.size()) > 0; ++i) {
            }
            ::close(fd);
        });
        opened.get_future().wait();
        typeText(u"stays"_s);
        QString message;
        {
            const AddressSpaceLimit limit(256 << 20);
            message = failure<EInvalidOperation>([&] { Form1->Memo1->Lines.LoadFromFile(fifo); });
        }
        ::close(reader);
        writer.join();
        std::signal(SIGPIPE, previous);
        QCOMPARE(message, u"Text exceeds memo capacity"_s);
        QCOMPARE(Form1->Memo1->toPlainText(), u"stays"_s);
    }

    // A Load or Save holds the window once its dialog is done: the busy cursor shows until
    // it ends, also when it fails, and never over a dialog or an error box.
    void busyCursorWhileLoadOrSaveWorks()
    {
        const QString path = m_dir.filePath(u"cursor.txt"_s);
        put(path, "loaded");
        QList<int> shapes; // the override cursor's shape at each look, -1 for none
        const auto look = [&shapes] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            shapes << (cursor ? int(cursor->shape()) : -1);
        };
        m_onFileDialog = [&](QFileDialog*) { look(); };
        m_watcher->onBox = [&](QMessageBox*) { look(); };
        const QMetaObject::Connection changes = connect(Form1->Memo1, &Memo::changed, this, look);
        m_chosen = {path, m_dir.filePath(u"missing.txt"_s), m_dir.filePath(u"saved.txt"_s),
                    m_dir.filePath(u"no/such.txt"_s)};
        for (QPushButton* command :
             {Form1->Button4, Form1->Button4, Form1->Button5, Form1->Button5}) {
            QTest::mouseClick(command, Qt::LeftButton);
            look();
        }
        disconnect(changes);
        m_watcher->onBox = nullptr;
        const int none = -1;
        const int busy = Qt::WaitCursor;
        // Load: its dialog, its change, its end; a failed Load: dialog, box, end; the same
        // for Save, which raises no change.
        QCOMPARE(shapes,
                 (QList<int>{none, busy, none, none, none, none, none, none, none, none, none}));
        QCOMPARE(m_watcher->boxes.size(), 2);
        QCOMPARE(contents(m_dir.filePath(u"saved.txt"_s)), QByteArray("loaded"));
    }

private:
    // The bytes that this process has read from files so far.
    static qint64 bytesRead()
    {
        QFile io(u"/proc/self/io"_s);
        if (!io.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return -1;
    }

    void typeText(const QString& text)
    {
        Form1->Memo1->setFocus();
        QTest::keyClicks(Form1->Memo1, text);
    }

    QString m_golden; // the folder of the golden files
    QTemporaryDir m_dir;
    RecordingVoice m_voice;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<ModalWatcher> m_watcher;
    QStringList m_chosen;         // the files the next dialogs choose; cancelled when empty
    QStringList m_offered;        // the file each dialog offered when it opened
    QList<QFileDialog*> m_opened; // each dialog that opened, in turn
    std::function<void(QFileDialog*)> m_onFileDialog; // looks at each as it opens
};

QTEST_MAIN(TestLoadSave)
#include "tst_loadsave.moc"
