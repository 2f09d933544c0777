/*
 * Exercises Read Text (Button2) against a RecordingVoice that logs each object it creates, looks
 * up, speaks through and releases, and that runs a hook on every utterance. Before each test, init
 * starts a Program, shows Form1 and swaps in a fresh voice, so logs and call indices start clean.
 * Each test fills Memo1 through setText and may set m_action to post keys or clicks at a chosen
 * call index. It then clicks Button2 through readText and checks the spoken lines, what Edit2
 * showed at each utterance, and the live-object count. The hook reads m_action and fills m_shown
 * and m_cursorChanged, which tests inspect after readText returns.
 */
#include "support/files.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "support/shownlines.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Read Text with a voice that records what it speaks and can act while it speaks: what
// it queues is dispatched by the reading's next pending-event pass, as what the user does
// during a line is.
class TestReadText : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_voice = std::make_unique<RecordingVoice>();
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        m_voice = std::make_unique<RecordingVoice>(); // counts objects from 1 again
        m_shown.clear();
        m_cursorChanged = false;
        // Runs once per utterance, with call counting this voice's utterances from 0. It records
        // Edit2 first, so m_shown[i] is what was on screen while utterance i was spoken.
        m_voice->whileSpeaking = [this](int call) {
            // Form1 may already be gone, as when the close box ends the program in
            // closeBoxDuringReadingEndsAfterIt; a null string is recorded then.
            m_shown << (Form1 ? Form1->Edit2->text() : QString());
            // Sticky: once any utterance sees an override cursor or a cursor set on the form, the
            // flag stays true for the test.
            m_cursorChanged = m_cursorChanged || QGuiApplication::overrideCursor() ||
                              (Form1 && Form1->testAttribute(Qt::WA_SetCursor));
            if (m_action)
                m_action(call);
        };
        // Cleared after the hook is installed; each test sets its own action after init.
        m_action = nullptr;
    }
    void cleanup()
    {
        // The program is torn down before the voice it was started with.
        m_program.reset();
        m_voice.reset();
        // Leave Escape up for the next test.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, {});
        // Sent to the application, so a press left down by the held-Escape cases doesn't carry
        // into later tests.
        QCoreApplication::sendEvent(qApp, &release);
    }

    void readsEveryLineAfterShowingIt()
    {
        // The trailing newline adds no fourth line: three lines are spoken, not four.
        setText(u"first\nsecond\nthird\n"_s);
        readText();
        QCOMPARE(m_voice->spoken(), QStringList({u"first"_s, u"second"_s, u"third"_s}));
        // Each line is in Edit2 before it is spoken.
        QCOMPARE(m_shown, m_voice->spoken());
        QCOMPARE(Form1->Edit2->text(), u"third"_s);
        // Nothing marks that a reading is in progress, the cursor included.
        QVERIFY(!m_cursorChanged);
        // Each line gets its own object, released right after the next one is created.
        QCOMPARE(
            m_voice->log,
            QStringList({u"create 1"_s, u"lookup 1 Speak"_s, u"speak 1 first"_s, u"create 2"_s,
                         u"release 1"_s, u"lookup 2 Speak"_s, u"speak 2 second"_s, u"create 3"_s,
                         u"release 2"_s, u"lookup 3 Speak"_s, u"speak 3 third"_s, u"release 3"_s}));
    }

    // A timer queued while "a" is spoken fires in the pass that follows it. Seeing one live object
    // there shows object 1 is still held; the log above releases it only after object 2 is
    // created.
    void previousObjectLivesThroughTheNextPass()
    {
        setText(u"a\nb"_s);
        int aliveDuringPass = -1;
        // Captures locals by reference; this is safe only because the reading, and so every call,
        // ends inside readText below.
        m_action = [&](int call) {
            if (call == 0)
                QTimer::singleShot(0, [&] { aliveDuringPass = m_voice->alive; });
        };
        readText();
        QCOMPARE(aliveDuringPass, 1);
        QCOMPARE(m_voice->alive, 0);
    }

    void escape_data()
    {
        // duringLine is the call that presses Escape; -1 means pressed on call 0 and left down
        // with auto-repeat.
        QTest::addColumn<int>("duringLine");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QString>("shownAtEnd");
        // Escape down during call 1 stops before "third" is spoken, yet "third" is already shown,
        // so the key is checked after a line is shown and before it is spoken.
        QTest::newRow("held during line 2")
            << 1 << false << QStringList({u"first"_s, u"second"_s}) << u"third"_s;
        // A press and release within one line leaves the key up by the next check, so nothing
        // stops.
        QTest::newRow("pressed and released during line 1")
            << 0 << true << QStringList({u"first"_s, u"second"_s, u"third"_s}) << u"third"_s;
        QTest::newRow("held down, repeating, during line 1")
            << -1 << false << QStringList({u"first"_s}) << u"second"_s;
    }
    void escape()
    {
        QFETCH(int, duringLine);
        QFETCH(bool, release);
        QFETCH(QStringList, spoken);
        QFETCH(QString, shownAtEnd);
        setText(u"first\nsecond\nthird"_s);
        m_action = [&](int call) {
            // Only the chosen call acts; for -1 that is call 0.
            if (duringLine >= 0 && call != duringLine)
                return;
            if (duringLine < 0 && call != 0)
                return;
            postKey(QEvent::KeyPress, Qt::Key_Escape);
            if (release)
                postKey(QEvent::KeyRelease, Qt::Key_Escape);
            if (duringLine < 0) { // a held key repeats
                // An auto-repeat release and press pair keeps the key reported as held, so reading
                // stops after "first", with "second" shown.
                postKey(QEvent::KeyRelease, Qt::Key_Escape, true);
                postKey(QEvent::KeyPress, Qt::Key_Escape, true);
            }
        };
        readText();
        QCOMPARE(m_voice->spoken(), spoken);
        QCOMPARE(Form1->Edit2->text(), shownAtEnd);
        QCOMPARE(m_voice->alive, 0);
    }

    void escapeHeldWhenClicked()
    {
        setText(u"first\nsecond"_s);
        // Focus on Button2 sends the key press to it; the key is never released before the click.
        Form1->Button2->setFocus();
        QTest::keyPress(Form1->Button2, Qt::Key_Escape);
        readText();
        QCOMPARE(m_voice->spoken(), QStringList());
        QCOMPARE(Form1->Edit2->text(), u"first"_s);
    }

    void clearTextDuringLine1Of5()
    {
        setText(u"l0\nl1\nl2\nl3\nl4"_s);
        // Button3 empties Memo1 while "l1" is spoken.
        m_action = [](int call) {
            if (call == 1)
                postClick(Form1->Button3);
        };
        readText();
        // The line count taken at the start stays 5; indices past the cleared text give null
        // strings, which are shown and spoken as such.
        QCOMPARE(m_voice->spoken(),
                 QStringList({u"l0"_s, u"l1"_s, QString(), QString(), QString()}));
        QCOMPARE(m_shown.mid(2), QStringList({QString(), QString(), QString()}));
        // The voice gets a null string, not an empty one.
        QVERIFY(m_voice->calls[2].textIsNull);
        // With the text empty, Button2 is disabled.
        QVERIFY(!Form1->Button2->isEnabled());
    }

    void exitDuringLine0Of3()
    {
        setText(u"l0\nl1\nl2"_s);
        m_action = [](int call) {
            if (call == 0)
                postClick(Form1->Button7);
        };
        readText();
        // Goodbye is spoken in the pass after line 1 is shown; the reading goes on, and
        // the program ends after it.
        QCOMPARE(m_voice->spoken(), QStringList({u"l0"_s, u"Goodbye"_s, u"l1"_s, u"l2"_s}));
        // Call 1 is "Goodbye", and Edit2 already shows "l1" then.
        QCOMPARE(m_shown[1], u"l1"_s);
        QVERIFY(m_program->application.terminated());
        QVERIFY(Form1->isVisible());
    }

    void closeBoxDuringReadingEndsAfterIt()
    {
        // The fixture's program is dropped so Application::start can run a whole program of its
        // own, returning its exit code when it ends.
        m_program.reset();
        const int exitCode = Application::start([this](Application& application) {
            application.createForm(Form1);
            Form1->Memo1->setPlainText(u"l0\nl1\nl2"_s);
            m_action = [](int call) {
                // Call 0 is the greeting "Welcome.", so call 1 is "l0".
                if (call == 1) // the close box, while "l0" is spoken
                    Form1->close();
            };
            // Queued so the click lands once start's event loop runs, after the form exists and
            // holds its text.
            QTimer::singleShot(0, Form1, [] { Form1->Button2->click(); });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(m_voice->spoken(), QStringList({u"Welcome."_s, u"l0"_s, u"l1"_s, u"l2"_s}));
    }

    // What the commands with a dialog or a window of their own do when started during a
    // reading, and that the reading then goes on with its own index.
    void commandsDuringReading_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QString>("dialog");
        // Commands that leave the text alone let the reading finish with these three lines.
        const QStringList read = {u"l0"_s, u"l1"_s, u"l2"_s};
        QTest::newRow("Read Line")
            << u"Read Line"_s
            << QStringList(
                   {u"l0"_s, u"Hello there, I am a virtual speaking robot."_s, u"l1"_s, u"l2"_s})
            << QString();
        // The remaining lines are the loaded file's.
        QTest::newRow("Load") << u"Load"_s << QStringList({u"l0"_s, u"f1"_s, u"f2"_s})
                              << u"QFileDialog"_s;
        QTest::newRow("Save") << u"Save"_s << read << u"QFileDialog"_s;
        QTest::newRow("Print") << u"Print"_s << read << u"QPrintDialog"_s;
        QTest::newRow("About") << u"About"_s << read << QString();
    }
    void commandsDuringReading()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, spoken);
        QFETCH(QString, dialog);
        QTemporaryDir dir;
        const QString loaded = dir.filePath(u"loaded.txt"_s);
        const QString saved = dir.filePath(u"saved.txt"_s);
        put(loaded, "f0\nf1\nf2");
        ModalWatcher watcher;
        QStringList dialogs;
        // Each modal dialog opened is recorded by class name; file dialogs are filled in and
        // accepted.
        watcher.onDialog = [&](QDialog* opened) {
            dialogs << QString::fromLatin1(opened->metaObject()->className());
            auto* files = qobject_cast<QFileDialog*>(opened);
            if (!files) {
                opened->reject(); // the print dialog: nothing printed
                return;
            }
            // Load opens the file with "f0\nf1\nf2"; Save writes to a separate path.
            const QString path = files->acceptMode() == QFileDialog::AcceptOpen ? loaded : saved;
            files->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
            // Waits until the dialog has taken the typed name before accepting, or the accept
            // would use no file.
            QTRY_COMPARE(files->selectedFiles(), QStringList{path});
            opened->accept();
        };
        // at() throws on a row whose command has no button here.
        const std::map<QString, QPushButton*> buttons = {{u"Read Line"_s, Form1->Button1},
                                                         {u"Load"_s, Form1->Button4},
                                                         {u"Save"_s, Form1->Button5},
                                                         {u"Print"_s, Form1->Button8},
                                                         {u"About"_s, Form1->Button6}};
        QPushButton* const button = buttons.at(command);
        setText(u"l0\nl1\nl2"_s);
        m_action = [button](int call) {
            if (call == 0)
                postClick(button);
        };
        readText();
        QCOMPARE(m_voice->spoken(), spoken);
        QCOMPARE(dialogs, dialog.isEmpty() ? QStringList() : QStringList{dialog});
        // No message box opened during any of these commands.
        QVERIFY(watcher.boxes.isEmpty());
        // The last thing spoken is also the last thing shown.
        QCOMPARE(Form1->Edit2->text(), spoken.last());
        if (command == u"Save")
            QCOMPARE(contents(saved), QByteArray("l0\r\nl1\r\nl2"));
        QCOMPARE(AboutBox->isVisible(), command == u"About");
        QCOMPARE(m_voice->alive, 0);
    }

    void nestedReadText()
    {
        setText(u"a\nb\nc"_s);
        // Button2 clicked during "a" starts a second reading inside the first.
        m_action = [](int call) {
            if (call == 0)
                postClick(Form1->Button2);
        };
        readText();
        // The inner reading speaks a, b, c; the outer one then resumes at its own index 1 with b
        // and c.
        QCOMPARE(m_voice->spoken(), QStringList({u"a"_s, u"a"_s, u"b"_s, u"c"_s, u"b"_s, u"c"_s}));
        QCOMPARE(m_voice->alive, 0);
    }

    void typingChangesTheLinesStillToBeRead()
    {
        setText(u"a\nb\nc"_s);
        m_action = [](int call) {
            if (call == 0) {
                // The caret goes to the end of Memo1, and Memo1 gets focus, so the posted keys
                // type there.
                QTextCursor cursor(Form1->Memo1->document());
                cursor.movePosition(QTextCursor::End);
                Form1->Memo1->setTextCursor(cursor);
                Form1->Memo1->setFocus();
                postKey(QEvent::KeyPress, Qt::Key_Return);
                QCoreApplication::postEvent(Form1->Memo1,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_X, {}, u"x"_s));
                // Ctrl+Home moves back to the start before the deletes.
                QCoreApplication::postEvent(
                    Form1->Memo1,
                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier));
                // Two deletes at the start take the first line and its break.
                for (int i = 0; i < 2; ++i)
                    QCoreApplication::postEvent(
                        Form1->Memo1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, {}));
            }
        };
        // Text becomes "b\nc\nx". The count of 3 taken at the start holds, so indices 1 and 2 read
        // "c" and "x".
        readText();
        // The first line went, so line 1 is now "c"; the new fourth line is not read.
        QCOMPARE(m_voice->spoken(), QStringList({u"a"_s, u"c"_s, u"x"_s}));
    }

    void wordWrapSwitchedDuringReading()
    {
        const QString paragraph = QString(u"word "_s).repeated(60).trimmed();
        setText(paragraph);
        // The count is taken while wrapped, and the reading keeps it after wrap is switched off.
        const int wrapped = Form1->Memo1->Lines.Count().wait();
        QVERIFY(wrapped >= 3);
        const QString firstShown = Form1->Memo1->Lines[0];
        m_action = [](int call) {
            if (call == 0)
                postClick(Form1->CBMemoWW);
        };
        readText();
        // Line 0 was read while wrapped; without wrap the text is one line, so every
        // later index is past its end.
        QVERIFY(!Form1->Memo1->wordWrap());
        // Every index after 0 is past the single unwrapped line, so it is read as a null string.
        QStringList expected(wrapped, QString());
        expected[0] = firstShown;
        QCOMPARE(m_voice->spoken(), expected);
    }

    // Read Text of one long paragraph just loaded, which the worker is still counting, waits
    // for the count with the window system answered: a timer due at once fires before the
    // first line is shown, not only in the pass that follows it.
    void waitsForTheCountAnswering()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"long.txt"_s);
        // 800000 repeats of five bytes make one 4,000,000-byte paragraph, long enough that the
        // count isn't ready at the click.
        put(path, QByteArray("word ").repeated(800000));
        Form1->Memo1->Lines.LoadFromFile(path);
        QString shownWhenAnswered = u"(not fired)"_s;
        // Edit2 still empty when this fires shows the timer ran before the first line was shown.
        QTimer::singleShot(0, [&] { shownWhenAnswered = Form1->Edit2->text(); });
        m_action = [](int call) {
            // Escape during the first line stops the reading after it, keeping the test short.
            if (call == 0)
                postKey(QEvent::KeyPress, Qt::Key_Escape);
        };
        readText();
        QCOMPARE(shownWhenAnswered, QString());
        QCOMPARE(m_voice->spoken(), QStringList({Form1->Memo1->Lines[0]}));
    }

    // A long text's count is still being finished while the first line is spoken; what the
    // pass then does to the text changes the lines read, never their number.
    void textChangedBeforeTheCountIsComplete_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("cleared") << u"clear"_s;
        QTest::newRow("lines lost") << u"lose"_s;
        QTest::newRow("lines gained") << u"gain"_s;
        QTest::newRow("word wrap switched") << u"wrap"_s;
    }
    void textChangedBeforeTheCountIsComplete()
    {
        QFETCH(QString, change);
        const QString paragraph = QString(u"word "_s).repeated(150).trimmed();
        // 400 long paragraphs joined by newlines, each wrapping into several shown lines.
        const QString text = QStringList(400, paragraph).join(u'\n');
        setText(text);
        const QStringList before = shownLines(Form1->Memo1);
        setText(text); // counted anew from the click on
        m_action = [change](int call) {
            if (call != 0)
                return;
            if (change == u"clear")
                return postClick(Form1->Button3);
            if (change == u"wrap")
                return postClick(Form1->CBMemoWW);
            // Deferred to a timer so the document edit runs in the pass after the first line, not
            // inside the speak call.
            QTimer::singleShot(0, [change] {
                QTextCursor cursor(Form1->Memo1->document());
                if (change == u"gain") {
                    cursor.insertText(u"gained\n"_s.repeated(5000));
                    return;
                }
                // Removes everything from the document's midpoint to its end.
                cursor.setPosition(Form1->Memo1->document()->characterCount() / 2);
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            });
        };
        readText();
        const QStringList after = shownLines(Form1->Memo1);
        QStringList expected = {before[0]};
        for (int i = 1; i < before.size(); ++i)
            expected << after.value(i);
        QCOMPARE(m_voice->spoken(), expected);
    }

    void wrappedParagraphIsReadLineByLine()
    {
        setText(QString(u"word "_s).repeated(60).trimmed());
        // Needs at least three wrapped lines, so line-by-line reading is actually tested.
        const int count = Form1->Memo1->Lines.Count().wait();
        QVERIFY(count >= 3);
        readText();
        QCOMPARE(m_voice->spoken().size(), count);
        // Joined and simplified, the spoken lines give back the paragraph's words, so no text is
        // lost or repeated at the wraps.
        QCOMPARE(m_voice->spoken().join(QString()).simplified(),
                 QString(u"word "_s).repeated(60).trimmed());
        QCOMPARE(m_shown, m_voice->spoken());
    }

    void longLineIsCut()
    {
        // Wrap off keeps the 5000 characters on one line; only the first 4096 are spoken.
        Form1->Memo1->setWordWrap(false);
        setText(QString(5000, u'y'));
        readText();
        QCOMPARE(m_voice->spoken(), QStringList{QString(4096, u'y')});
    }

    void failingVoiceEndsTheReading()
    {
        setText(u"a\nb\nc"_s);
        m_action = [this](int call) {
            if (call == 1) {
                // From the second speak call on, the voice's Invoke fails with this exception
                // description.
                m_voice->invokeResult = DISP_E_EXCEPTION;
                m_voice->exception.bstrDescription = u"Audio lost"_s;
            }
        };
        ModalWatcher watcher;
        readText();
        // "b" is recorded because the call was made; "c" is never attempted.
        QCOMPARE(m_voice->spoken(), QStringList({u"a"_s, u"b"_s}));
        QCOMPARE(watcher.boxes.size(), 1);
        // The box shows the exception's description with a full stop added.
        QCOMPARE(watcher.boxes[0].text, u"Audio lost."_s);
        QCOMPARE(Form1->Edit2->text(), u"b"_s);
        QCOMPARE(m_voice->alive, 0);
    }

    void emptyTextReadsNothing()
    {
        setText(QString());
        // Clearing the text disables Button2; it is enabled again here so the click reaches the
        // reading.
        Form1->Button2->setEnabled(true);
        readText();
        QCOMPARE(m_voice->spoken(), QStringList());
        QVERIFY(Form1->Edit2->text().isEmpty());
    }

private:
    void setText(const QString& text)
    {
        // A non-empty text must enable Button2, or readText's click would do nothing.
        Form1->Memo1->setPlainText(text);
        if (text.isEmpty())
            return;
        QVERIFY(Form1->Button2->isEnabled());
    }

    // Returns only after the whole reading, which runs its pending-event passes inside the click.
    void readText() { QTest::mouseClick(Form1->Button2, Qt::LeftButton); }

    std::unique_ptr<RecordingVoice> m_voice;
    std::unique_ptr<Program> m_program;
    bool m_cursorChanged = false; // a cursor set while a line was being spoken
    QStringList m_shown;          // Edit2 at each utterance
    // Run by the hook with the call index after Edit2 is recorded; null means the voice only
    // speaks.
    std::function<void(int)> m_action;
};

// Creates the application and runs each test slot between init and cleanup.
QTEST_MAIN(TestReadText)
#include "tst_readtext.moc"
