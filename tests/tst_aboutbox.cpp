/*
 * Qt Test suite for the About box, run against the program's global Form1 and AboutBox. init
 * records speech with a RecordingVoice, builds a Program and shows the reader window, and cleanup
 * tears them down in reverse order. One test instead runs a whole Application::start of its own.
 * The remaining tests open the box with Button6 and check several things: layout, window flags and
 * bevels, centring, that closing only hides the box, kept position, scroll and focus, keys, tab
 * order, a read-only licence that can still be copied, and the licence text's layout.
 */
#include "shell/application.h"
#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/About/about.h"
#include "windows/Main/main.h"

#include <QApplication>
#include <QClipboard>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace {

// These are the licence's headings in the order they must appear; licenceStructure also requires
// them to be the only lines numbered this way.
const QStringList headings = {u"1. Affected Parties"_s,
                              u"2. Object"_s,
                              u"3. Duration of the Agreement"_s,
                              u"4. Your Rights"_s,
                              u"4.1 Installing"_s,
                              u"4.2 Functionality"_s,
                              u"4.3 Technical Support"_s,
                              u"5. Prohibited Uses"_s,
                              u"5.1 Distribution"_s,
                              u"5.2 Multimedia"_s,
                              u"5.3 Making Modifications"_s,
                              u"6. Warranty"_s,
                              u"7. Legal Action"_s,
                              u"8. Change of Terms"_s};

// Runs a function when a widget receives a given event.
class EventHook : public QObject {
public:
    // The hook does not take ownership of itself; createdHiddenBeforeTheReaderWindowIsShown
    // parents it to the watched window so that it ends with it.
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> action)
        : m_type(type)
        , m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_action();
        // Returning false lets the event go on to the widget, so the hook only observes.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_action;
};

int countAboutBoxes()
{
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        count += qobject_cast<TAboutBox*>(window) != nullptr;
    return count;
}

} // namespace

class TestAboutBox : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_voice = std::make_unique<RecordingVoice>();
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }
    void cleanup()
    {
        m_program.reset();
        m_voice.reset();
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelSize");
        const QString box = u"box"_s;
        const QString sans = u"MS Sans Serif"_s;
        // Geometries are relative to the parent column; "box" is the About box itself, and
        // captions are checked only for buttons and labels.
        QTest::newRow("Panel1") << u"Panel1"_s << box << QRect(8, 8, 365, 315) << QString() << sans
                                << 11;
        QTest::newRow("ProductName") << u"ProductName"_s << u"Panel1"_s << QRect(2, 2, 359, 23)
                                     << u"Velmora, V1.0"_s << u"Neon Lights"_s << 19;
        QTest::newRow("Copyright") << u"Copyright"_s << u"Panel1"_s << QRect(2, 29, 359, 17)
                                   << u"Copyright (c) 2026 The Velmora developers"_s << sans << 11;
        QTest::newRow("Memo1") << u"Memo1"_s << u"Panel1"_s << QRect(2, 53, 361, 260) << QString()
                               << sans << 11;
        QTest::newRow("OKButton") << u"OKButton"_s << box << QRect(298, 329, 75, 25) << u"OK"_s
                                  << sans << 11;
        QTest::newRow("Button1") << u"Button1"_s << box << QRect(8, 329, 75, 25) << u"Print"_s
                                 << sans << 11;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, family);
        QFETCH(int, pixelSize);
        const std::map<QString, QWidget*> controls = {{u"box"_s, AboutBox},
                                                      {u"Panel1"_s, AboutBox->Panel1},
                                                      {u"ProductName"_s, AboutBox->ProductName},
                                                      {u"Copyright"_s, AboutBox->Copyright},
                                                      {u"Memo1"_s, AboutBox->Memo1},
                                                      {u"OKButton"_s, AboutBox->OKButton},
                                                      {u"Button1"_s, AboutBox->Button1}};
        // std::map::at throws if a name or parent in the table is not one of these keys.
        QWidget* control = controls.at(name);
        QCOMPARE(control->parentWidget(), controls.at(parent));
        QCOMPARE(control->geometry(), geometry);
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), caption);
            QVERIFY(button->icon().isNull());
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->alignment(), Qt::AlignCenter);
        }
        QCOMPARE(control->font().family(), family);
        QCOMPARE(control->font().pixelSize(), pixelSize);
    }

    void windowSettings()
    {
        QCOMPARE(AboutBox->windowTitle(), u"About"_s);
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(AboutBox->size(), QSize(381, 362));
        QCOMPARE(AboutBox->minimumSize(), QSize(381, 362));
        QCOMPARE(AboutBox->maximumSize(), QSize(381, 362));
        const Qt::WindowFlags flags = AboutBox->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(AboutBox->backgroundRole(), QPalette::Button);
        QCOMPARE(AboutBox->parentWidget(), Form1);
        QVERIFY(!AboutBox->isVisible());
        QVERIFY(AboutBox->OKButton->isDefault());
        QVERIFY(!AboutBox->Button1->isDefault());

        Memo* memo = AboutBox->Memo1;
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QVERIFY(memo->wordWrap());
        QVERIFY(memo->tabChangesFocus());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QFile licence(u":/licence.txt"_s);
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QCOMPARE(memo->toPlainText(), QString::fromUtf8(licence.readAll()));

        // Two bevels of one pixel: dark then light at the top left, light then dark at the
        // bottom right; the licence text fills the width inside them and sits on the
        // bottom one.
        QFrame* panel = AboutBox->Panel1;
        // The width is 2: two one-pixel bevels.
        QCOMPARE(panel->frameWidth(), 2);
        const QImage image = panel->grab().toImage();
        const QRgb dark = panel->palette().color(QPalette::Dark).rgb();
        const QRgb light = panel->palette().color(QPalette::Light).rgb();
        // The bevel and memo checks are worked through the table's numbers: for a 365 by 315
        // panel, right is 364 and bottom is 314. The memo at (2, 53, 361, 260) ends at x 362 and y
        // 312, two pixels inside each edge.
        const int right = panel->width() - 1;
        const int bottom = panel->height() - 1;
        QCOMPARE(image.pixel(0, 100), dark);
        QCOMPARE(image.pixel(1, 100), light);
        QCOMPARE(image.pixel(100, 0), dark);
        QCOMPARE(image.pixel(100, 1), light);
        QCOMPARE(image.pixel(right, 100), light);
        QCOMPARE(image.pixel(right - 1, 100), dark);
        QCOMPARE(image.pixel(100, bottom), light);
        QCOMPARE(image.pixel(100, bottom - 1), dark);
        const QRect memoRect = memo->geometry();
        QCOMPARE(memoRect.left(), 2);
        QCOMPARE(memoRect.right(), right - 2);
        QCOMPARE(memoRect.bottom(), bottom - 2);
    }

    void createdHiddenBeforeTheReaderWindowIsShown()
    {
        // The fixture's program is dropped first so that this test can run the application from
        // its start on its own.
        cleanup();
        RecordingVoice voice;
        QStringList seen;
        // The event filter records the box's state at the moment the reader window is first shown.
        // The zero-delay timer runs once the event loop turns. It opens the box, notes that it is
        // visible, and clicks Button7, after which start must return exit code 0 with both forms
        // gone.
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            application.createForm(AboutBox);
            auto* hook = new EventHook(Form1, QEvent::Show, [&] {
                seen << u"reader shown, box %1"_s.arg(!AboutBox               ? u"missing"_s
                                                      : AboutBox->isVisible() ? u"visible"_s
                                                                              : u"hidden"_s);
            });
            hook->setParent(Form1);
            QTimer::singleShot(0, Form1, [&] {
                Form1->Button6->click();
                seen << u"after About, box %1"_s.arg(AboutBox->isVisible() ? u"visible"_s
                                                                           : u"hidden"_s);
                Form1->Button7->click();
            });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(seen, QStringList({u"reader shown, box hidden"_s, u"after About, box visible"_s}));
        QCOMPARE(voice.spoken(), QStringList({u"Welcome."_s, u"Goodbye"_s}));
        QCOMPARE(Form1, nullptr);
        QCOMPARE(AboutBox, nullptr);
        QCOMPARE(countAboutBoxes(), 0);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<TForm1*>(window));
    }

    void aboutShowsOneBoxCentredInFront()
    {
        TAboutBox* const box = AboutBox;
        // Off the middle, so that centring on it would not centre on the screen.
        Form1->move(0, 0);
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QVERIFY(box->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), box);
        QCOMPARE(QApplication::focusWidget(), box->Memo1);
        // An owned window of the reader window: kept in front of it, no task-bar entry.
        QCOMPARE(box->windowHandle()->transientParent(), Form1->windowHandle());
        const QRect area = Form1->screen()->availableGeometry();
        const QRect outer = box->frameGeometry();
        // The box's outer frame is centred in the screen's available area. For example, in a
        // 1920-pixel-wide area, a 391-pixel frame would sit at x 764.
        QCOMPARE(outer.topLeft(), QPoint(area.left() + (area.width() - outer.width()) / 2,
                                         area.top() + (area.height() - outer.height()) / 2));

        Form1->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), Form1);
        // A second click only brings the same box back in front: there is still one box, and it
        // has not moved.
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), box);
        QCOMPARE(AboutBox, box);
        QCOMPARE(countAboutBoxes(), 1);
        QCOMPARE(box->frameGeometry(), outer);
    }

    void closingOnlyHides_data()
    {
        QTest::addColumn<bool>("byOK");
        QTest::addColumn<QString>("focus"); // where the focus is when the box is closed
        QTest::newRow("OK") << true << u"OKButton"_s;
        QTest::newRow("close box") << false << u"Button1"_s;
    }
    void closingOnlyHides()
    {
        QFETCH(bool, byOK);
        QFETCH(QString, focus);
        // QPointer turns null if the box is deleted, so QVERIFY(box) proves that closing kept the
        // object alive.
        const QPointer<TAboutBox> box = AboutBox;
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), box.data());
        const QPoint place = box->pos();
        box->Memo1->verticalScrollBar()->setValue(7);
        // The focus is moved off the memo before closing. Clicking OK moves it to OK, while
        // close() leaves it on Print. The reopened box must bring back that focus, along with
        // scroll position 7 and its place.
        box->Button1->setFocus();
        if (byOK)
            QTest::mouseClick(box->OKButton, Qt::LeftButton);
        else
            box->close();
        QVERIFY(box);
        QVERIFY(!box->isVisible());
        QVERIFY(Form1->isVisible());
        // Pending events are run so that any quit that closing might have queued would take effect
        // before terminated() is checked.
        m_program->application.processMessages();
        QVERIFY(!m_program->application.terminated());

        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), box.data());
        QCOMPARE(AboutBox, box.data());
        QCOMPARE(box->pos(), place);
        QCOMPARE(box->Memo1->verticalScrollBar()->value(), 7);
        QCOMPARE(QApplication::focusWidget(),
                 focus == u"OKButton"_s ? static_cast<QWidget*>(box->OKButton) : box->Button1);
    }

    void movedBoxComesBackWhereMoved()
    {
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), AboutBox);
        // Moved the way the window system moves it for the user.
        AboutBox->windowHandle()->setFramePosition(QPoint(30, 40));
        QTRY_COMPARE(AboutBox->pos(), QPoint(30, 40));
        QTest::mouseClick(AboutBox->OKButton, Qt::LeftButton);
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QVERIFY(AboutBox->isVisible());
        QCOMPARE(AboutBox->pos(), QPoint(30, 40));
    }

    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<int>("printClicks");
        // Escape never closes the box. Return closes it only when OK has the focus, and on Print
        // it clicks Print once.
        QTest::newRow("Escape in the text") << u"Memo1"_s << int(Qt::Key_Escape) << true << 0;
        QTest::newRow("Escape on OK") << u"OKButton"_s << int(Qt::Key_Escape) << true << 0;
        QTest::newRow("Return in the text") << u"Memo1"_s << int(Qt::Key_Return) << true << 0;
        QTest::newRow("keypad Enter in the text") << u"Memo1"_s << int(Qt::Key_Enter) << true << 0;
        QTest::newRow("Return on OK") << u"OKButton"_s << int(Qt::Key_Return) << false << 0;
        QTest::newRow("Return on Print") << u"Button1"_s << int(Qt::Key_Return) << true << 1;
    }
    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, staysOpen);
        QFETCH(int, printClicks);
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), AboutBox);
        QWidget* target = focus == u"Memo1"_s      ? static_cast<QWidget*>(AboutBox->Memo1)
                          : focus == u"OKButton"_s ? AboutBox->OKButton
                                                   : AboutBox->Button1;
        target->setFocus();
        const QString text = AboutBox->Memo1->toPlainText();
        QSignalSpy prints(AboutBox->Button1, &QPushButton::clicked);
        ModalWatcher watcher; // answers what Print shows: its dialog, or its error
        // Print's dialog is rejected so that the keyboard test does not block on it.
        watcher.onDialog = [](QDialog* dialog) { dialog->reject(); };
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(AboutBox->isVisible(), staysOpen);
        QCOMPARE(prints.size(), printClicks);
        // An unchanged text shows that Return and Enter in the read-only memo inserted nothing.
        QCOMPARE(AboutBox->Memo1->toPlainText(), text);
    }

    void tabCyclesTextOkPrint()
    {
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), AboutBox->Memo1);
        // Tab order: from the memo to OK, then Print, then back to the memo.
        for (QWidget* next :
             {static_cast<QWidget*>(AboutBox->OKButton), static_cast<QWidget*>(AboutBox->Button1),
              static_cast<QWidget*>(AboutBox->Memo1)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void licenceCannotChangeButSelectsAndCopies()
    {
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), AboutBox->Memo1);
        Memo* memo = AboutBox->Memo1;
        const QString text = memo->toPlainText();
        // Typing, deleting and pasting must all leave the text unchanged.
        QTest::keyClicks(memo, u"xy"_s);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Delete);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo->toPlainText(), text);
        QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
        QVERIFY(memo->textCursor().hasSelection());
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);
        // The licence has to scroll at all for the check that Ctrl+End reaches the bottom to mean
        // anything.
        QVERIFY(memo->verticalScrollBar()->maximum() > 0);
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    }

    void readerCommandsWorkWhileOpen()
    {
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activeWindow(), AboutBox);
        // Button1 of the reader window still speaks while the box is open, so the box does not
        // block that window.
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(m_voice->spoken(),
                 QStringList({u"Welcome."_s, u"Hello there, I am a virtual speaking robot."_s}));
        QVERIFY(AboutBox->isVisible());
    }

    void licenceLinesFitTheTextArea()
    {
        // Shown (and printed) as written: no line is wrapped a second time on screen.
        AboutBox->show();
        QVERIFY(QTest::qWaitForWindowExposed(AboutBox));
        Memo* memo = AboutBox->Memo1;
        const int logical = memo->document()->blockCount();
        // Each display line must be one logical line. A trailing newline leaves an empty last
        // block with no line of its own, so that block is left out of the count.
        QCOMPARE(memo->Lines.Count().wait(),
                 logical - (memo->document()->lastBlock().text().isEmpty() ? 1 : 0));
    }

    void licenceStructure()
    {
        const QStringList lines = AboutBox->Memo1->toPlainText().split(u'\n');
        for (const QString& line : lines) {
            // Each line is at most 67 characters, with no leading or trailing spaces.
            QVERIFY2(line.size() <= 67, qPrintable(line));
            QVERIFY2(line == line.trimmed(), qPrintable(line));
        }
        QVERIFY(!lines.first().isEmpty()); // the preamble

        // Each heading in order, alone on its line between blank lines; nothing else
        // numbered like a heading.
        qsizetype at = 0;
        std::map<QString, qsizetype> lineOf;
        for (const QString& heading : headings) {
            // Searching from just after the previous heading enforces the order. at > 1 fails on a
            // missing heading (-1) and leaves room for the preamble and a blank line before the
            // first heading.
            at = lines.indexOf(heading, at + 1);
            QVERIFY2(at > 1, qPrintable(heading));
            QVERIFY(lines[at - 1].isEmpty());
            QVERIFY(lines[at + 1].isEmpty());
            // The line after the blank that follows a heading is its section's first paragraph.
            QVERIFY(!lines[at + 2].isEmpty());
            lineOf[heading] = at;
        }
        const QRegularExpression numbered(u"^\\d+(\\.\\d+)?\\.? "_s);
        // The pattern matches "4. " as well as "4.1 ", so any other numbered line would show up in
        // the filter.
        QCOMPARE(lines.filter(numbered), headings);

        // Section 5.1 ends with a lead-in line and three dash items.
        const QStringList items = lines.filter(QRegularExpression(u"^- \\S"_s));
        QCOMPARE(items.size(), 3);
        const qsizetype last = lineOf[u"5.2 Multimedia"_s] - 2;
        QCOMPARE(lines.mid(last - 2, 3), items);
        QVERIFY(lines[last - 3].endsWith(u':'));
        // The lead-in must come after the 5.1 heading and its blank line, so that it lies within
        // section 5.1.
        QVERIFY(last - 3 > lineOf[u"5.1 Distribution"_s] + 1);

        // Section 6 ends with the disclaimer in capitals, two blank lines either side; no
        // other paragraphs are more than one blank line apart.
        const qsizetype warranty = lineOf[u"6. Warranty"_s];
        const qsizetype legal = lineOf[u"7. Legal Action"_s];
        // QStringList(2) is two empty strings: the two blank lines before the section 7 heading.
        QCOMPARE(lines.mid(legal - 2, 2), QStringList(2));
        qsizetype start = legal - 3;
        // The loop walks back from the disclaimer's last line to its first, which follows a blank
        // line.
        while (!lines[start - 1].isEmpty())
            --start;
        QVERIFY(start > warranty + 2);
        QCOMPARE(lines.mid(start - 2, 2), QStringList(2));
        // Exactly two blanks stand before the disclaimer, with text above them.
        QVERIFY(!lines[start - 3].isEmpty());
        const QString disclaimer = lines.mid(start, legal - 2 - start).join(u' ');
        QCOMPARE(disclaimer, disclaimer.toUpper());
        QVERIFY(disclaimer.contains(u"WARRANTY"_s));
        QVERIFY(disclaimer.contains(u"LIABLE"_s));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The only pairs of blank lines allowed are those that end at start - 1 and legal - 1,
            // around the disclaimer.
            const bool inGap = i == start - 1 || i == legal - 1;
            QVERIFY2(inGap || !lines[i].isEmpty() || !lines[i - 1].isEmpty(),
                     qPrintable(u"two blank lines at %1"_s.arg(i)));
        }
    }

private:
    // The voice is made before the program and reset after it, so it spans the program's whole
    // life.
    std::unique_ptr<RecordingVoice> m_voice;
    std::unique_ptr<Program> m_program;
};

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
