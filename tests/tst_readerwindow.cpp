/*
 * Qt tests of the reader window: its control layout, window settings, tab order, start-up
 * greeting, spoken commands and how failures are reported. Most tests declare a RecordingVoice
 * before building the program, so the voice is destroyed after it. The RecordingVoice records what
 * is spoken, can be set to fail when created or invoked, and counts live voice objects in `alive`.
 * A test either takes the start-up state from a `Program`, or runs `Application::start` with a
 * callback that creates Form1 and queues a zero-delay close. A ModalWatcher records each message
 * box shown: its title, text, icon, parent, button count, modality and the windows visible at that
 * moment.
 */
#include "platform/exception.h"
#include "shell/application.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/Main/main.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Titles of the top-level widgets visible right now, in the order QApplication lists them; an
// empty list means no window was on screen.
QStringList visibleWindows()
{
    QStringList titles;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            titles << window->windowTitle();
    }
    return titles;
}

// The program as start-up leaves it, without running its loop.

} // namespace

// Form1 is a global form pointer that the program under test sets; each slot builds its own
// program, so no state carries over between tests.
class TestReaderWindow : public QObject {
    Q_OBJECT

private slots:
    // One row per control: where it sits, its text, whether it starts enabled and the picture on
    // it. A rectangle with zero size, as for both labels, means the label sizes itself and only
    // its top-left corner is fixed. A glyph name selects `:/glyphs/<name>.svg`, and an empty one
    // means the button has no icon.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("glyph"); // the picture on a button, if any
        QTest::newRow("Label1") << u"Label1"_s << QRect(8, 8, 0, 0) << u"Line to read"_s << true
                                << QString();
        QTest::newRow("Edit1") << u"Edit1"_s << QRect(8, 27, 448, 21)
                               << u"Hello there, I am a virtual speaking robot."_s << true
                               << QString();
        QTest::newRow("Button1") << u"Button1"_s << QRect(8, 54, 75, 25) << u"Read Line"_s << true
                                 << u"page"_s;
        QTest::newRow("CBMemoWW") << u"CBMemoWW"_s << QRect(381, 81, 75, 17) << u"Word Wrap"_s
                                  << true << QString();
        QTest::newRow("Label2") << u"Label2"_s << QRect(8, 85, 0, 0)
                                << u"Text to read (Press the 'Esc' key to stop reading)"_s << true
                                << QString();
        QTest::newRow("Memo1") << u"Memo1"_s << QRect(8, 104, 448, 254) << QString() << true
                               << QString();
        QTest::newRow("Edit2") << u"Edit2"_s << QRect(8, 359, 447, 21) << QString() << true
                               << QString();
        QTest::newRow("Button2") << u"Button2"_s << QRect(7, 388, 97, 25) << u"Read Text"_s << false
                                 << u"page"_s;
        QTest::newRow("Button8") << u"Button8"_s << QRect(183, 388, 96, 25) << u"Print"_s << false
                                 << u"printer"_s;
        QTest::newRow("Button3") << u"Button3"_s << QRect(359, 386, 96, 25) << u"Clear Text"_s
                                 << false << u"eraser"_s;
        QTest::newRow("Button4") << u"Button4"_s << QRect(7, 419, 97, 25) << u"Load"_s << true
                                 << u"open"_s;
        QTest::newRow("Button5") << u"Button5"_s << QRect(124, 419, 96, 25) << u"Save"_s << false
                                 << u"floppy"_s;
        QTest::newRow("Button6") << u"Button6"_s << QRect(241, 419, 96, 25) << u"About"_s << true
                                 << u"info"_s;
        QTest::newRow("Button7") << u"Button7"_s << QRect(359, 419, 96, 25) << u"Exit"_s << true
                                 << u"exit"_s;
    }

    // Data rows carry only names, so the map turns each name into the widget; `std::map::at`
    // throws on a name that is not in it.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        QFETCH(QString, glyph);

        RecordingVoice voice;
        Program program;
        const std::map<QString, QWidget*> controls = {
            {u"Label1"_s, Form1->Label1},   {u"Edit1"_s, Form1->Edit1},
            {u"Button1"_s, Form1->Button1}, {u"CBMemoWW"_s, Form1->CBMemoWW},
            {u"Label2"_s, Form1->Label2},   {u"Memo1"_s, Form1->Memo1},
            {u"Edit2"_s, Form1->Edit2},     {u"Button2"_s, Form1->Button2},
            {u"Button8"_s, Form1->Button8}, {u"Button3"_s, Form1->Button3},
            {u"Button4"_s, Form1->Button4}, {u"Button5"_s, Form1->Button5},
            {u"Button6"_s, Form1->Button6}, {u"Button7"_s, Form1->Button7}};
        QWidget* control = controls.at(name);
        // Every control sits directly on the form, with no panel or layout in between.
        QCOMPARE(control->parentWidget(), Form1);
        // Labels size themselves to their text.
        if (geometry.size().isEmpty())
            QCOMPARE(control->geometry(), QRect(geometry.topLeft(), control->sizeHint()));
        else
            QCOMPARE(control->geometry(), geometry);
        // The remaining checks depend on the kind of control: buttons, labels and line edits each
        // compare their text, and any other control has its caption column left unchecked.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QCOMPARE(button->text(), caption);
            // An icon is expected exactly when the row names a glyph.
            QCOMPARE(button->icon().isNull(), glyph.isEmpty());
            if (!glyph.isEmpty()) {
                QCOMPARE(button->iconSize(), QSize(16, 16));
                const QIcon picture(u":/glyphs/%1.svg"_s.arg(glyph));
                // Both icons are drawn at 16×16 and compared as images, so the check passes when
                // the button shows the same picture as the resource.
                QCOMPARE(button->icon().pixmap(16, 16).toImage(), picture.pixmap(16, 16).toImage());
            }
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), caption);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), caption);
        }
        QCOMPARE(control->isEnabled(), enabled);
        // Every control uses 11-pixel Tahoma, set in pixels rather than points.
        QCOMPARE(control->font().family(), u"Tahoma"_s);
        QCOMPARE(control->font().pixelSize(), 11);
    }

    // Checks the form as start-up leaves it, before and after it is shown.
    void windowSettings()
    {
        RecordingVoice voice;
        Program program;
        Application& application = program.application;
        QCOMPARE(application.mainForm(), Form1);
        QCOMPARE(Form1->windowTitle(), u"Velmora"_s);
        QCOMPARE(Form1->size(), QSize(463, 448));
        QVERIFY(Form1->Edit2->isReadOnly());
        QVERIFY(Form1->Memo1->tabChangesFocus());
        QVERIFY(Form1->Memo1->wordWrap());
        QVERIFY(Form1->CBMemoWW->isChecked());
        QCOMPARE(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Centred on the desktop; by the client size until the frame is known, then by the
        // outer size, frame included.
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        // Integer halves are used, so with a 1920×1080 desktop the corner is (960 − 231, 540 −
        // 224) = (729, 316).
        QCOMPARE(Form1->pos(),
                 QPoint(desktop.width() / 2 - 463 / 2, desktop.height() / 2 - 448 / 2));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        const QSize outer = Form1->frameGeometry().size();
        // Once the window is shown the frame is known, so centring uses the outer size instead.
        QCOMPARE(Form1->frameGeometry().topLeft(),
                 QPoint(desktop.width() / 2 - outer.width() / 2,
                        desktop.height() / 2 - outer.height() / 2));
        // No control follows the window's size.
        const QRect memo = Form1->Memo1->geometry();
        // Enlarging to 900×700 must move nothing: neither Memo1 nor the bottom-right Exit button
        // follows the window's edges.
        Form1->resize(900, 700);
        QCOMPARE(Form1->Memo1->geometry(), memo);
        QCOMPARE(Form1->Button7->geometry(), QRect(359, 419, 96, 25));
    }

    // Walks the focus chain with Tab and checks each stop.
    void tabOrder()
    {
        RecordingVoice voice;
        Program program;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The first activation puts the focus in Edit1.
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
        // With the text area empty, Read Text, Clear Text, Save and Print are passed over.
        const QList<QWidget*> expected = {Form1->Button1,  Form1->Memo1, Form1->Button4,
                                          Form1->CBMemoWW, Form1->Edit2, Form1->Button6,
                                          Form1->Button7,  Form1->Edit1};
        // The last expected stop is Edit1 again, which shows the chain wraps round.
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The buttons are enabled directly, so this second walk checks only the order, not what
        // enables them.
        Form1->Memo1->setPlainText(u"x"_s);
        for (QPushButton* b : {Form1->Button2, Form1->Button3, Form1->Button5, Form1->Button8})
            b->setEnabled(true);
        const QList<QWidget*> full = {
            Form1->Button2, Form1->Button3, Form1->Button4, Form1->Button5, Form1->CBMemoWW,
            Form1->Edit2,   Form1->Button6, Form1->Button7, Form1->Button8, Form1->Edit1};
        // Starting from Memo1 shows that Tab leaves the text area instead of typing a tab, since
        // it has tabChangesFocus.
        Form1->Memo1->setFocus();
        for (QWidget* next : full) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Focus reached by Tab or by the program selects a line box's whole text, and focus reached by
    // a click does not.
    void editsSelectAllUnlessClicked()
    {
        RecordingVoice voice;
        Program program;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The first activation puts the focus in Edit1 with its text selected, so typing
        // replaces the sample sentence.
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
        QVERIFY(Form1->Edit1->hasSelectedText());
        QTest::keyClicks(Form1->Edit1, u"Hi"_s);
        QCOMPARE(Form1->Edit1->text(), u"Hi"_s);

        Form1->Edit2->setText(u"line"_s);
        // A click at (5,5) places the caret, so nothing is selected.
        QTest::mouseClick(Form1->Edit2, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(QApplication::focusWidget(), Form1->Edit2);
        QVERIFY(!Form1->Edit2->hasSelectedText());
        // Focus given by the program (OtherFocusReason) selects the whole text again.
        Form1->Edit1->setFocus(Qt::OtherFocusReason);
        QVERIFY(Form1->Edit1->hasSelectedText());
        // Backtab from Edit1 wraps to Exit, then goes back over About to Edit2, whose text is then
        // selected in full.
        QTest::keyClick(Form1->Edit1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), Form1->Button7);
        QTest::keyClick(Form1->Button7, Qt::Key_Backtab);
        QTest::keyClick(Form1->Button6, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), Form1->Edit2);
        QCOMPARE(Form1->Edit2->selectedText(), u"line"_s);
        // Enter in Edit1 does not speak the line.
        Form1->Edit1->setFocus();
        // Return in Edit1 triggers no command: the recording holds only the start-up greeting.
        QTest::keyClick(Form1->Edit1, Qt::Key_Return);
        QCOMPARE(voice.spoken(), QStringList{u"Welcome."_s});
    }

    // Runs the real start-up through its event loop.
    void startUpGreetsBeforeAnyWindowIsShown()
    {
        RecordingVoice voice;
        QStringList windowsWhileGreeting;
        QString textWhenShown;
        bool commandsDisabled = false;
        // The hook runs while the greeting is spoken and records which windows are visible at that
        // moment.
        voice.whileSpeaking = [&](int) { windowsWhileGreeting = visibleWindows(); };
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            // A zero-delay timer fires only once the loop runs, after start-up has finished, so it
            // sees the window as first shown.
            QTimer::singleShot(0, Form1, [&] {
                textWhenShown = Form1->Memo1->toPlainText() + u"|"_s + visibleWindows().join(u',');
                commandsDisabled = !Form1->Button2->isEnabled() && !Form1->Button3->isEnabled() &&
                                   !Form1->Button5->isEnabled() && !Form1->Button8->isEnabled();
                Form1->close();
            });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(voice.spoken(), QStringList{u"Welcome."_s});
        QCOMPARE(windowsWhileGreeting, QStringList());
        // The empty text before the bar shows the text area starts empty, and Velmora is then the
        // only visible window.
        QCOMPARE(textWhenShown, u"|Velmora"_s);
        QVERIFY(commandsDisabled);
        // After the loop ends no voice object is left, and Form1 has been reset to null.
        QCOMPARE(voice.alive, 0);
        QCOMPARE(Form1, nullptr);
    }

    // When the voice cannot be created, one critical box with a single button appears before any
    // window is visible.
    void failingGreetingIsShownOnceBeforeTheWindow()
    {
        RecordingVoice voice;
        voice.createResult = SPEECH_E_NO_VOICE_DATA;
        ModalWatcher watcher;
        QString textWhenShown;
        bool commandsDisabled = false;
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            QTimer::singleShot(0, Form1, [&] {
                textWhenShown = Form1->Memo1->toPlainText();
                commandsDisabled = !Form1->Button2->isEnabled() && !Form1->Button8->isEnabled();
                Form1->close();
            });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(watcher.boxes.size(), 1);
        const auto& box = watcher.boxes.first();
        QCOMPARE(box.title, u"Velmora"_s);
        QCOMPARE(box.text,
                 u"The speech engine's voice data could not be found, ProgID: \"SAPI.SpVoice\""_s);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttonCount, 1);
        QCOMPARE(box.visibleWindows, QStringList());
        // In this case the text area still reads "Memo1" when the window appears.
        QCOMPARE(textWhenShown, u"Memo1"_s);
        QVERIFY(commandsDisabled);
    }

    // An exception thrown from the start-up callback ends the run with exit code 1.
    void errorEscapingStartUp()
    {
        ModalWatcher watcher;
        const int exitCode = Application::start(
            [](Application&) { throw Exception(u"The window layout cannot be read"_s); });
        QCOMPARE(exitCode, 1);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, u"Application Error"_s);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes[0].buttonCount, 1);
        QVERIFY(watcher.boxes[0].applicationModal);
        // The box text begins with the exception's class and module name, and ends with the
        // message, a period and CRLF.
        QVERIFY2(watcher.boxes[0].text.startsWith(
                     u"Exception Exception in module tst_readerwindow at "_s),
                 qPrintable(watcher.boxes[0].text));
        QVERIFY(watcher.boxes[0].text.endsWith(u".\r\nThe window layout cannot be read.\r\n"_s));
    }

    // Rows cover the sample sentence, an empty line and a line with leading and trailing blanks,
    // which must be spoken unchanged.
    void readLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("sample sentence") << u"Hello there, I am a virtual speaking robot."_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks kept") << u"  two  "_s;
    }
    void readLine()
    {
        QFETCH(QString, text);
        RecordingVoice voice;
        Program program;
        Application& application = program.application;
        Form1->show();
        // The sample row leaves Edit1 untouched, so it reads the text the window started with.
        if (text != Form1->Edit1->text())
            Form1->Edit1->setText(text);
        int aliveWhileSpeaking = -1;
        voice.whileSpeaking = [&](int) { aliveWhileSpeaking = voice.alive; };
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(voice.spoken(), QStringList({u"Welcome."_s, text}));
        // An empty line reaches the voice as a null text rather than as an empty one.
        QCOMPARE(voice.calls.back().textIsNull, text.isEmpty());
        // Exactly one voice object is alive while speaking, and it is released when the command
        // ends.
        QCOMPARE(aliveWhileSpeaking, 1);
        QCOMPARE(voice.alive, 0); // released when the command ended
        QCOMPARE(Form1->Edit1->text(), text);
        QVERIFY(!application.terminated());
    }

    // The line boxes have no length limit: a long paste is kept and spoken whole, and
    // Read Text's box shows any text whole.
    void longTextIsKeptWhole()
    {
        RecordingVoice voice;
        Program program;
        Form1->show();
        // 39988 spaces plus the 12 characters of "Marshmallow." make a 40000-character line.
        const QString text = QString(39988, u' ') + u"Marshmallow."_s;
        QGuiApplication::clipboard()->setText(text);
        // Ctrl+A then Ctrl+V replaces the sample sentence with the clipboard text.
        QTest::keyClick(Form1->Edit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Form1->Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Form1->Edit1->text(), text);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(voice.spoken().last(), text);
        Form1->Edit2->setText(text);
        QCOMPARE(Form1->Edit2->text(), text);
    }

    // A speech failure during Read Line shows its description in an application-modal box over
    // Form1, and the program keeps running.
    void readLineFailureIsShownAndTheProgramGoesOn()
    {
        RecordingVoice voice;
        Program program;
        Application& application = program.application;
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Edit1->setFocus();
        // DISP_E_EXCEPTION makes the voice return the exception record, whose description becomes
        // the box text with a period added.
        voice.invokeResult = DISP_E_EXCEPTION;
        voice.exception.bstrDescription = u"Audio device lost"_s;
        ModalWatcher watcher;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, u"Audio device lost."_s);
        QCOMPARE(watcher.boxes[0].title, u"Velmora"_s);
        QCOMPARE(watcher.boxes[0].parent.data(), Form1);
        QVERIFY(watcher.boxes[0].applicationModal);
        QCOMPARE(voice.alive, 0);
        // The window that was active gets its focus back.
        QTRY_COMPARE(QApplication::activeWindow(), Form1);
        QCOMPARE(QApplication::focusWidget(), Form1->Button1); // the click focused it
        QVERIFY(!application.terminated());
    }

    // Exit speaks "Goodbye" while the window is still visible, then queues the quit.
    void exitSaysGoodbyeThenCloses()
    {
        RecordingVoice voice;
        Program program;
        Application& application = program.application;
        Form1->show();
        bool visibleWhileSpeaking = false;
        voice.whileSpeaking = [&](int) { visibleWhileSpeaking = Form1->isVisible(); };
        QTest::mouseClick(Form1->Button7, Qt::LeftButton);
        QCOMPARE(voice.spoken(), QStringList({u"Welcome."_s, u"Goodbye"_s}));
        // The goodbye text is passed as a BSTR variant.
        QCOMPARE(voice.calls.back().textType, VARTYPE(VT_BSTR));
        QVERIFY(visibleWhileSpeaking);
        // The quit request waits in the queue; the window stays up until it is taken.
        QVERIFY(Form1->isVisible());
        QVERIFY(!application.terminated());
        // Handling the pending messages takes the queued quit request.
        application.processMessages();
        QVERIFY(application.terminated());
    }

    // If speaking the goodbye fails, the error box appears and no quit is queued; closing the
    // window still ends the program.
    void failingExitKeepsTheWindowOpen()
    {
        RecordingVoice voice;
        Program program;
        Application& application = program.application;
        Form1->show();
        voice.invokeResult = E_FAIL;
        ModalWatcher watcher;
        QTest::mouseClick(Form1->Button7, Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 1);
        // E_FAIL is reported by its system message, "Unspecified error.", with a period added.
        QCOMPARE(watcher.boxes[0].text, u"Unspecified error."_s);
        application.processMessages();
        QVERIFY(!application.terminated());
        Form1->close();
        application.processMessages();
        QVERIFY(application.terminated());
    }

    // Closing the window directly ends the run with exit code 0 and speaks no goodbye; only the
    // greeting is recorded.
    void closeBoxEndsWithoutSpeaking()
    {
        RecordingVoice voice;
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            QTimer::singleShot(0, Form1, [] { Form1->close(); });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(voice.spoken(), QStringList{u"Welcome."_s});
    }
};

QTEST_MAIN(TestReaderWindow)
#include "tst_readerwindow.moc"
