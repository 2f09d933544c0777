#include "printing/printlines.h"
#include "support/codepoints.h"
#include "support/files.h"
#include "support/program.h"
#include "support/recordingtarget.h"
#include "support/recordingvoice.h"
#include "support/shownlines.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <random>

using namespace Qt::StringLiterals;

namespace {

QStringList readLines(const MemoLines& lines)
{
    QStringList read;
    for (int i = 0, n = lines.Count().wait(); i < n; ++i)
        read << lines[i];
    return read;
}

// Whether each of the commands that work on the text is enabled; they go together.
QList<bool> textCommands()
{
    QList<bool> enabled;
    for (QPushButton* b : {Form1->Button2, Form1->Button3, Form1->Button5, Form1->Button8})
        enabled << b->isEnabled();
    return enabled;
}
const QList<bool> allEnabled(4, true);
const QList<bool> allDisabled(4, false);

const QString paragraph =
    u"The quick brown fox jumps over the lazy dog while the reader keeps reading every "
    "word of this rather long paragraph aloud, one shown line after the other, until "
    "the very end of it has been reached."_s;

// The characters that the document keeps for itself, and the one it shows them as.
const QString reservedCharacters = u"\uFDD2\u2028a\u2029\uFDD0\uFDD1\uFDD2"_s;

// Paragraphs of words of 1 to 12 letters, from a seeded generator.
QString randomText(std::mt19937& random, int paragraphs)
{
    QStringList lines;
    for (int p = 0; p < paragraphs; ++p) {
        QStringList words;
        for (int w = std::uniform_int_distribution(0, 80)(random); w > 0; --w)
            words << QString(std::uniform_int_distribution(1, 12)(random),
                             QChar(u'a' + std::uniform_int_distribution(0, 25)(random)));
        lines << words.join(u' ');
    }
    return lines.join(u'\n');
}

// A line list that changes the text area's text while its first line is being printed,
// as a command run by the print job's pending-event pass does.
class ChangedWhilePrinting : public LineSource {
public:
    ChangedWhilePrinting(const MemoLines& lines, std::function<void()> change)
        : m_lines(lines)
        , m_change(std::move(change))
    {
    }
    LineCount Count() const override { return m_lines.Count(); }
    QString operator[](int index) const override
    {
        const QString line = m_lines[index];
        if (index == 0)
            m_change();
        read << line;
        return line;
    }
    mutable QStringList read;

private:
    const MemoLines& m_lines;
    std::function<void()> m_change;
};

} // namespace

class TestTextArea : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
    }
    void cleanup() { m_program.reset(); }

    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << true << QStringList();
        QTest::newRow("single break") << u"\n"_s << true << QStringList{QString()};
        QTest::newRow("abc") << u"abc"_s << true << QStringList{u"abc"_s};
        QTest::newRow("abc, break") << u"abc\n"_s << true << QStringList{u"abc"_s};
        QTest::newRow("abc, two breaks")
            << u"abc\n\n"_s << true << QStringList{u"abc"_s, QString()};
        QTest::newRow("only blanks") << u"   "_s << true << QStringList{u"   "_s};
        QTest::newRow("inner empty line")
            << u"a\n\nb"_s << false << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("5000 units, wrap off") << QString(5000, u'x') + u"\nnext"_s << false
                                              << QStringList{QString(4096, u'x'), u"next"_s};
        QTest::newRow("paragraph, wrap off") << paragraph << false << QStringList{paragraph};
    }
    void lines()
    {
        QFETCH(QString, text);
        QFETCH(bool, wrap);
        QFETCH(QStringList, lines);
        Form1->Memo1->setWordWrap(wrap);
        Form1->Memo1->setPlainText(text);
        const MemoLines& list = Form1->Memo1->Lines;
        QCOMPARE(list.Count().wait(), lines.size());
        QCOMPARE(readLines(list), lines);
        QCOMPARE(list.isEmpty(), lines.isEmpty());
        // At and past the end, and before the start, a line reads as an empty text.
        for (int index : {int(lines.size()), int(lines.size()) + 1, 1000000, -1})
            QCOMPARE(list[index], QString());
    }

    void wrappedParagraphReadsAsShown()
    {
        Form1->Memo1->setPlainText(paragraph + u"\nshort"_s);
        const QStringList read = readLines(Form1->Memo1->Lines);
        QVERIFY2(read.size() >= 4, qPrintable(read.join(u'|')));
        QCOMPARE(read.last(), u"short"_s);
        const QStringList shown = read.mid(0, read.size() - 1);
        QCOMPARE(shown.join(QString()), paragraph);
        // Each line fits the text area, and no line could have taken the next word.
        const QFontMetricsF metrics(Form1->Memo1->font());
        const qreal width =
            Form1->Memo1->viewport()->width() - 2 * Form1->Memo1->document()->documentMargin();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QVERIFY(metrics.horizontalAdvance(shown[i].trimmed()) <= width);
            if (i + 1 < shown.size()) {
                const QString longer = shown[i] + shown[i + 1].section(u' ', 0, 0);
                QVERIFY(metrics.horizontalAdvance(longer) > width);
            }
        }
    }

    void countFollowsEditsAndWidth()
    {
        Form1->Memo1->setPlainText(paragraph);
        const int wrapped = Form1->Memo1->Lines.Count().wait();
        QVERIFY(wrapped > 1);
        // Typing a second copy of the paragraph at the end doubles the lines.
        QTextCursor end = Form1->Memo1->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(u"\n"_s + paragraph);
        QCOMPARE(Form1->Memo1->Lines.Count().wait(), 2 * wrapped);
        // A narrower text area shows more lines.
        Form1->Memo1->resize(200, 254);
        QVERIFY(Form1->Memo1->Lines.Count().wait() > 2 * wrapped);
    }

    void neverShownTextAreaCountsAtItsSize()
    {
        m_program.reset();
        Program hidden;
        Form1->Memo1->setPlainText(paragraph);
        const int count = Form1->Memo1->Lines.Count().wait();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Memo1->Lines.Count().wait(), count);
    }

    void changeNotification()
    {
        Memo* memo = Form1->Memo1;
        QSignalSpy changes(memo, &Memo::changed);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_A);
        QCOMPARE(changes.size(), 1);
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, u"bc"_s);
        QCOMPARE(changes.size(), 4);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QCOMPARE(changes.size(), 5);
        memo->selectAll();
        QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier); // cut
        QCOMPARE(changes.size(), 6);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier); // paste
        QCOMPARE(changes.size(), 7);
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier); // undo
        QCOMPARE(changes.size(), 8);
        // Moving the caret or selecting changes nothing.
        QTest::keyClick(memo, Qt::Key_Left);
        memo->selectAll();
        QCOMPARE(changes.size(), 8);
        // Neither Clear nor a word wrap switch raises it.
        QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton);
        QVERIFY(!memo->wordWrap());
        memo->Lines.Clear();
        QCOMPARE(changes.size(), 8);
        QVERIFY(memo->toPlainText().isEmpty());
    }

    void enablingRuleThroughKeys()
    {
        QCOMPARE(textCommands(), allDisabled);
        Form1->Memo1->setFocus();
        QTest::keyClick(Form1->Memo1, Qt::Key_Space);
        QCOMPARE(textCommands(), allEnabled);
        QTest::keyClick(Form1->Memo1, Qt::Key_Backspace);
        QCOMPARE(textCommands(), allDisabled);
        // A single line break is one (empty) line.
        QTest::keyClick(Form1->Memo1, Qt::Key_Return);
        QCOMPARE(textCommands(), allEnabled);
        QCOMPARE(Form1->Memo1->Lines.Count().wait(), 1);
        // Edit2 is left alone by the rule.
        Form1->Edit2->setText(u"shown"_s);
        QTest::keyClick(Form1->Memo1, Qt::Key_Backspace);
        QCOMPARE(Form1->Edit2->text(), u"shown"_s);
    }

    void clearText()
    {
        Form1->Memo1->setFocus();
        QTest::keyClicks(Form1->Memo1, u"some text"_s);
        Form1->Edit2->setText(u"some"_s);
        QCOMPARE(textCommands(), allEnabled);
        QSignalSpy changes(Form1->Memo1, &Memo::changed);
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QVERIFY(Form1->Memo1->toPlainText().isEmpty());
        QVERIFY(Form1->Edit2->text().isEmpty());
        QCOMPARE(textCommands(), allDisabled);
        QCOMPARE(changes.size(), 0);
    }

    void wordWrapSwitchKeepsTextAndSelection()
    {
        Memo* memo = Form1->Memo1;
        memo->setFocus();
        QApplication::clipboard()->setText(paragraph);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(textCommands(), allEnabled);
        QTextCursor selection = memo->textCursor();
        selection.setPosition(10);
        selection.setPosition(25, QTextCursor::KeepAnchor);
        memo->setTextCursor(selection);
        const int wrapped = memo->Lines.Count().wait();
        QVERIFY(wrapped > 1);
        QSignalSpy changes(memo, &Memo::changed);

        QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton);
        QVERIFY(!memo->wordWrap());
        QCOMPARE(memo->toPlainText(), paragraph);
        QCOMPARE(memo->textCursor().anchor(), 10);
        QCOMPARE(memo->textCursor().position(), 25);
        QCOMPARE(memo->Lines.Count().wait(), 1);
        QCOMPARE(textCommands(), allEnabled);
        // Lines run on past the right edge, and the text follows the caret sideways
        // without a scroll bar; the vertical one stays.
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QTest::keyClick(memo, Qt::Key_End);
        QVERIFY(memo->horizontalScrollBar()->value() > 0);

        Form1->CBMemoWW->setFocus();
        QTest::keyClick(Form1->CBMemoWW, Qt::Key_Space); // by keyboard
        QVERIFY(memo->wordWrap());
        QCOMPARE(memo->Lines.Count().wait(), wrapped);
        QCOMPARE(changes.size(), 0);
    }

    // Pasted, read line by line and copied out again, the whole range comes back as it
    // went in: no character is taken for a mark of the document's own.
    void everyCharacterPastedAndCopied_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::newRow("word wrap on") << true;
        QTest::newRow("word wrap off") << false;
    }
    void everyCharacterPastedAndCopied()
    {
        QFETCH(bool, wrap);
        // The clipboard carries scalar values only.
        const QStringList lines = everyCharacterLines(false);
        Memo* memo = Form1->Memo1;
        memo->setWordWrap(wrap);
        memo->setFocus();
        QApplication::clipboard()->setText(lines.join(u'\n'));
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        const QStringList read = readLines(memo->Lines);
        if (wrap) {
            QVERIFY(read.size() > lines.size());
            QCOMPARE(read.join(QString()), lines.join(QString()));
        } else {
            QCOMPARE(read, lines);
        }
        QApplication::clipboard()->clear();
        memo->selectAll();
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), lines.join(u'\n'));
    }

    // However they come in, the characters that the document keeps for itself are
    // characters of the line, also next to one of them and along with the character the
    // text area shows them as; undo and redo keep them so.
    void reservedCharactersComeInAsThemselves_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("line");
        const QString& incoming = reservedCharacters;
        QTest::newRow("paste") << u"paste"_s << u"\u2029"_s + incoming;
        // Keys that type no printable character type nothing, as ever.
        QTest::newRow("keys") << u"keys"_s << u"\u2029\u2028a\u2029\uFDD0\uFDD1"_s;
        QTest::newRow("input method") << u"input method"_s << u"\u2029"_s + incoming;
        QTest::newRow("input method, replacing") << u"input method, replacing"_s << incoming;
        QTest::newRow("load") << u"load"_s << incoming;
    }
    void reservedCharactersComeInAsThemselves()
    {
        QFETCH(QString, way);
        QFETCH(QString, line);
        const QString& incoming = reservedCharacters;
        Memo* memo = Form1->Memo1;
        memo->replaceText(u"\u2029"_s);
        memo->setFocus();
        memo->moveCursor(QTextCursor::End); // after the first one's stand-in
        if (way == u"paste") {
            QApplication::clipboard()->setText(incoming);
            QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        } else if (way == u"keys") {
            for (const QChar c : incoming) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(memo, &press);
            }
        } else if (way.startsWith(u"input method")) {
            QInputMethodEvent commit;
            commit.setCommitString(incoming, way.endsWith(u"replacing") ? -1 : 0,
                                   way.endsWith(u"replacing") ? 1 : 0);
            QApplication::sendEvent(memo, &commit);
        } else {
            QTemporaryDir dir;
            const QString file = dir.filePath(u"reserved.txt"_s);
            put(file, "\xEF\xBB\xBF" + incoming.toUtf8());
            memo->Lines.LoadFromFile(file);
        }
        QCOMPARE(readLines(memo->Lines), QStringList{line});
        QApplication::clipboard()->clear();
        memo->selectAll();
        memo->copy();
        QCOMPARE(QApplication::clipboard()->text(), line);
        if (way == u"load")
            return;
        while (memo->document()->isUndoAvailable())
            memo->undo();
        QCOMPARE(readLines(memo->Lines), QStringList{u"\u2029"_s});
        while (memo->document()->isRedoAvailable())
            memo->redo();
        QCOMPARE(readLines(memo->Lines), QStringList{line});
    }

    // Shift+Return breaks the line as Return does, so that the break is the file's too.
    void shiftReturnBreaksTheLine()
    {
        Memo* memo = Form1->Memo1;
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_A);
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(memo, Qt::Key_B);
        QCOMPARE(memo->document()->blockCount(), 2);
        QCOMPARE(readLines(memo->Lines), (QStringList{u"a"_s, u"b"_s}));
    }

    void paragraphSplitOutOfViewIsCounted()
    {
        Memo* memo = Form1->Memo1;
        memo->replaceText(QStringList(30, paragraph.repeated(4)).join(u'\n'));
        memo->Lines.Count().wait(); // every paragraph laid out before the edit
        QTextCursor cursor(memo->document());
        cursor.setPosition(memo->document()->findBlockByNumber(25).position() + 300);
        cursor.insertText(u"\n"_s);
        const int counted = memo->Lines.Count().wait();
        memo->replaceText(memo->toPlainText()); // the same text laid out afresh
        QCOMPARE(counted, memo->Lines.Count().wait());
    }

    // The line count and the lines that the worker's count finds equal those of the text
    // area's own layout, for each kind of text and at several widths.
    void countEqualsTheLayout_data()
    {
        QTest::addColumn<QString>("text");
        const auto rows = [](const char* name, const QString& text) {
            QTest::newRow(name) << text;
        };
        rows("Latin prose", QStringList(8, paragraph).join(u'\n'));
        rows("words wider than the area",
             u"Pneumonoultramicroscopicsilicovolcanoconiosis"_s.repeated(9) + u" a b "_s +
                 QString(3000, u'x') + u"\n"_s + QString(50, u'w') + u"\n\nshort"_s);
        rows("CJK", u"\u65e5\u672c\u8a9e\u306e\u6587\u306f\u8a9e\u306e\u9593\u306b"
                    "\u7a7a\u767d\u304c\u3042\u308a\u307e\u305b\u3093\u3002"_s.repeated(30) +
                        u"\n\u4e2d\u6587\u6587\u672c "_s.repeated(40));
        rows("right to left",
             u"\u0627\u0644\u0646\u0635 \u0627\u0644\u0639\u0631\u0628\u064a "
             "\u064a\u0642\u0631\u0623 \u0645\u0646 \u0627\u0644\u064a\u0645\u064a\u0646 "_s
                     .repeated(25) +
                 u"\n\u05e2\u05d1\u05e8\u05d9\u05ea mixed with Latin "_s.repeated(30));
        rows("combining marks", u"e\u0301a\u0300o\u0308 \u0939\u093f\u0928\u094d\u0926\u0940 "
                                "Vi\u1ec7t Nam "_s.repeated(60));
        rows("tabs", u"a\tbb\tccc\t\tdddd\t"_s.repeated(40) + u"\n\t\t\tindented"_s);
        QString reserved;
        for (char32_t c :
             {0x2028, 0x2029, 0xFDD0, 0xFDD1, 0xFDD2, 0xFDD3, 0xFDD4, 0xFDEF, 0xFFFE, 0xFFFF,
              0xFFFC, 0xFEFF, 0x0001, 0x001F, 0x0085, 0x009F, 0x1FFFE, 0x10FFFF})
            reserved += u"word "_s + QString::fromUcs4(&c, 1) + u" "_s;
        rows("separators and reserved characters", reserved.repeated(12));
        rows("empty paragraphs", u"\n\n"_s + paragraph + u"\n\n\n"_s);
    }
    void countEqualsTheLayout()
    {
        QFETCH(QString, text);
        Memo* memo = Form1->Memo1;
        for (const int width : {448, 301, 173, 97}) {
            memo->resize(width, memo->height());
            memo->replaceText(text);
            // The count first, so that it is the worker's, not the lines' looked up, and
            // both before the text area is made to lay out every paragraph.
            const int count = memo->Lines.Count().wait();
            const QStringList read = readLines(memo->Lines);
            const QStringList shown = shownLines(memo, text.split(u'\n'));
            QCOMPARE(count, shown.size());
            QCOMPARE(read, shown);
        }
    }

    // Thousands of edits of every kind at random places, each followed by the count and
    // every line compared with the text area's own layout.
    void randomEditsKeepTheIndex()
    {
        Memo* memo = Form1->Memo1;
        std::mt19937 random(20261217);
        const auto uniform = [&](int low, int high) {
            return std::uniform_int_distribution(low, high)(random);
        };
        memo->replaceText(randomText(random, 40));
        memo->setFocus();
        for (int step = 0; step < 2500; ++step) {
            QTextCursor cursor(memo->document());
            cursor.setPosition(uniform(0, memo->document()->characterCount() - 1));
            memo->setTextCursor(cursor);
            const int what = memo->document()->characterCount() > 40000 ? 1 : uniform(0, 99);
            QString done;
            if (what < 40) {
                const QString typed = randomText(random, 1).left(uniform(1, 12));
                QTest::keyClicks(memo, typed);
                if (uniform(0, 3) == 0)
                    QTest::keyClick(memo, Qt::Key_Return);
                done = u"typed"_s;
            } else if (what < 65) {
                cursor.setPosition(qMin(cursor.position() + uniform(1, 2000),
                                        memo->document()->characterCount() - 1),
                                   QTextCursor::KeepAnchor);
                memo->setTextCursor(cursor);
                QTest::keyClick(memo, Qt::Key_Delete);
                done = u"deleted"_s;
            } else if (what < 80) {
                // Now and then more paragraphs than an edit counts at once.
                QApplication::clipboard()->setText(randomText(random, uniform(2, 90)));
                QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
                done = u"pasted"_s;
            } else if (what < 92) {
                QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
                done = u"undone"_s;
            } else if (what < 97) {
                memo->setWordWrap(!memo->wordWrap());
                done = u"wrap switched"_s;
            } else {
                memo->replaceText(randomText(random, uniform(1, 120)));
                done = u"loaded"_s;
            }
            if (uniform(0, 2) == 0)
                QCoreApplication::processEvents();
            const int count = memo->Lines.Count().wait();
            const QStringList read = readLines(memo->Lines);
            const QStringList shown = shownLines(memo);
            const QString where = u"step %1, %2"_s.arg(step).arg(done);
            QVERIFY2(count == shown.size(), qPrintable(where));
            QVERIFY2(read == shown, qPrintable(where));
        }
    }

    // Print goes by index up to the count it took at its start, whatever a command run
    // during the job does to the text.
    void printGoesUpToTheCountAtItsStart()
    {
        Memo* memo = Form1->Memo1;
        const QString text = QStringList(200, paragraph).join(u'\n');
        memo->replaceText(text);
        const QStringList before = shownLines(memo);
        memo->replaceText(text); // counted anew, so the count is still under way at the start
        ChangedWhilePrinting lines(memo->Lines, [memo] { memo->replaceText(u"one\ntwo"_s); });
        RecordingTarget target(800, 100000);
        printDocument(target, lines, memo->font(), 96, Qt::black);
        QStringList expected(before.size(), QString());
        expected[0] = before[0];
        expected[1] = u"two"_s;
        QCOMPARE(lines.read, expected);
    }

private:
    std::unique_ptr<Program> m_program;
    RecordingVoice m_voice;
};

QTEST_MAIN(TestTextArea)
#include "tst_textarea.moc"
