#include "support/codepoints.h"
#include "support/files.h"
#include "support/program.h"
#include "support/recordingvoice.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace {

QStringList readLines(const MemoLines& lines)
{
    QStringList read;
    for (int i = 0, n = lines.Count(); i < n; ++i)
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
        QCOMPARE(list.Count(), lines.size());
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
        const int wrapped = Form1->Memo1->Lines.Count();
        QVERIFY(wrapped > 1);
        // Typing a second copy of the paragraph at the end doubles the lines.
        QTextCursor end = Form1->Memo1->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(u"\n"_s + paragraph);
        QCOMPARE(Form1->Memo1->Lines.Count(), 2 * wrapped);
        // A narrower text area shows more lines.
        Form1->Memo1->resize(200, 254);
        QVERIFY(Form1->Memo1->Lines.Count() > 2 * wrapped);
    }

    void neverShownTextAreaCountsAtItsSize()
    {
        m_program.reset();
        Program hidden;
        Form1->Memo1->setPlainText(paragraph);
        const int count = Form1->Memo1->Lines.Count();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Memo1->Lines.Count(), count);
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
        QCOMPARE(Form1->Memo1->Lines.Count(), 1);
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
        const int wrapped = memo->Lines.Count();
        QVERIFY(wrapped > 1);
        QSignalSpy changes(memo, &Memo::changed);

        QTest::mouseClick(Form1->CBMemoWW, Qt::LeftButton);
        QVERIFY(!memo->wordWrap());
        QCOMPARE(memo->toPlainText(), paragraph);
        QCOMPARE(memo->textCursor().anchor(), 10);
        QCOMPARE(memo->textCursor().position(), 25);
        QCOMPARE(memo->Lines.Count(), 1);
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
        QCOMPARE(memo->Lines.Count(), wrapped);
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
        memo->Lines.Count(); // every paragraph laid out before the edit
        QTextCursor cursor(memo->document());
        cursor.setPosition(memo->document()->findBlockByNumber(25).position() + 300);
        cursor.insertText(u"\n"_s);
        const int counted = memo->Lines.Count();
        memo->replaceText(memo->toPlainText()); // the same text laid out afresh
        QCOMPARE(counted, memo->Lines.Count());
    }

private:
    std::unique_ptr<Program> m_program;
    RecordingVoice m_voice;
};

QTEST_MAIN(TestTextArea)
#include "tst_textarea.moc"
