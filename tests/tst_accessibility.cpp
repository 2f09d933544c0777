/*
 * Checks what assistive technology is told about the main window and the About box: each control's
 * role, name, description, read-only state and label relation, and the order in which Tab moves
 * focus through the main window. A data table keyed by control name drives one check per control.
 * Before each test, init builds a fresh RecordingVoice and Program, and cleanup tears them down.
 * The control helper turns a row's tag into the live widget.
 */
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/About/about.h"
#include "windows/Main/main.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;

// QTest columns need a registered metatype, so without this the role column could not be added.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// The controls of both windows by the names the table rows use.
QWidget* control(const QString& name)
{
    // The table is a local, not a static, so it is rebuilt on every call. The widget pointers are
    // therefore read from the windows of the test that is running now. An unknown name yields
    // nullptr, which controls() stops at with QVERIFY.
    const QHash<QString, QWidget*> controls = {
        {u"Form1"_s, Form1},
        {u"Form1.Label1"_s, Form1->Label1},
        {u"Form1.Edit1"_s, Form1->Edit1},
        {u"Form1.Button1"_s, Form1->Button1},
        {u"Form1.Label2"_s, Form1->Label2},
        {u"Form1.CBMemoWW"_s, Form1->CBMemoWW},
        {u"Form1.Memo1"_s, Form1->Memo1},
        {u"Form1.Edit2"_s, Form1->Edit2},
        {u"Form1.Button2"_s, Form1->Button2},
        {u"Form1.Button8"_s, Form1->Button8},
        {u"Form1.Button3"_s, Form1->Button3},
        {u"Form1.Button4"_s, Form1->Button4},
        {u"Form1.Button5"_s, Form1->Button5},
        {u"Form1.Button6"_s, Form1->Button6},
        {u"Form1.Button7"_s, Form1->Button7},
        {u"AboutBox"_s, AboutBox},
        {u"AboutBox.ProductName"_s, AboutBox->ProductName},
        {u"AboutBox.Copyright"_s, AboutBox->Copyright},
        {u"AboutBox.Memo1"_s, AboutBox->Memo1},
        {u"AboutBox.OKButton"_s, AboutBox->OKButton},
        {u"AboutBox.Button1"_s, AboutBox->Button1},
    };
    return controls.value(name);
}

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* const interface = QAccessible::queryAccessibleInterface(widget);
    // A widget with no accessible interface records an empty name rather than crashing the Tab
    // walk.
    return interface ? interface->text(QAccessible::Name) : QString();
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The voice is made before the program and released after it in cleanup, so the program
        // never outlives it.
        m_voice = std::make_unique<RecordingVoice>();
        m_program = std::make_unique<Program>();
    }

    void cleanup()
    {
        m_program.reset();
        m_voice.reset();
    }

    void controls_data()
    {
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("labelledBy");
        QTest::addColumn<bool>("readOnly");

        // An empty string here means "none expected". For labelledBy it is tested with isEmpty
        // below.
        const QString none;
        QTest::newRow("Form1") << QAccessible::Window << u"Velmora"_s << none << none << false;
        QTest::newRow("Form1.Label1")
            << QAccessible::StaticText << u"Line to read"_s << none << none << true;
        QTest::newRow("Form1.Edit1")
            << QAccessible::EditableText << u"Line to read"_s << none << u"Form1.Label1"_s << false;
        QTest::newRow("Form1.Button1")
            << QAccessible::PushButton << u"Read Line"_s << none << none << false;
        QTest::newRow("Form1.Label2")
            << QAccessible::StaticText << u"Text to read (Press the 'Esc' key to stop reading)"_s
            << none << none << true;
        QTest::newRow("Form1.CBMemoWW")
            << QAccessible::CheckBox << u"Word Wrap"_s << none << none << false;
        QTest::newRow("Form1.Memo1")
            << QAccessible::EditableText << u"Text to read"_s
            << u"Press the 'Esc' key to stop reading"_s << u"Form1.Label2"_s << false;
        QTest::newRow("Form1.Edit2")
            << QAccessible::EditableText << u"Line being read"_s
            << u"The line of the text that Read Text is speaking"_s << none << true;
        QTest::newRow("Form1.Button2")
            << QAccessible::PushButton << u"Read Text"_s << none << none << false;
        QTest::newRow("Form1.Button8")
            << QAccessible::PushButton << u"Print"_s << none << none << false;
        QTest::newRow("Form1.Button3")
            << QAccessible::PushButton << u"Clear Text"_s << none << none << false;
        QTest::newRow("Form1.Button4")
            << QAccessible::PushButton << u"Load"_s << none << none << false;
        QTest::newRow("Form1.Button5")
            << QAccessible::PushButton << u"Save"_s << none << none << false;
        QTest::newRow("Form1.Button6")
            << QAccessible::PushButton << u"About"_s << none << none << false;
        QTest::newRow("Form1.Button7")
            << QAccessible::PushButton << u"Exit"_s << none << none << false;
        QTest::newRow("AboutBox") << QAccessible::Dialog << u"About"_s << none << none << false;
        QTest::newRow("AboutBox.ProductName")
            << QAccessible::StaticText << u"Velmora, V1.0"_s << none << none << true;
        QTest::newRow("AboutBox.Copyright")
            << QAccessible::StaticText << u"Copyright (c) 2026 The Velmora developers"_s << none
            << none << true;
        QTest::newRow("AboutBox.Memo1")
            << QAccessible::EditableText << u"Licence terms"_s << none << none << true;
        QTest::newRow("AboutBox.OKButton")
            << QAccessible::PushButton << u"OK"_s << none << none << false;
        QTest::newRow("AboutBox.Button1")
            << QAccessible::PushButton << u"Print"_s << none << none << false;
    }

    void controls()
    {
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, labelledBy);
        QFETCH(bool, readOnly);

        // The row's data tag doubles as the control key, so every tag must match a name in
        // control().
        QWidget* const widget = control(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(widget);
        QAccessibleInterface* const interface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(interface);
        QCOMPARE(interface->role(), role);
        QCOMPARE(interface->text(QAccessible::Name), name);
        QCOMPARE(interface->text(QAccessible::Description), description);
        // readOnly is a bit field of QAccessible::State and is converted to compare against the
        // bool column.
        QCOMPARE(bool(interface->state().readOnly), readOnly);

        QList<QAccessibleInterface*> labels;
        // Only the related interface is kept, because the query already filters for Label
        // relations.
        for (const auto& [other, relation] : interface->relations(QAccessible::Label))
            labels << other;
        // A row without a label expects no Label relation at all. Otherwise it expects exactly
        // one, whose interface must be the same pointer Qt returns for the named control.
        const QList<QAccessibleInterface*> expectedLabels =
            labelledBy.isEmpty()
                ? QList<QAccessibleInterface*>()
                : QList{QAccessible::queryAccessibleInterface(control(labelledBy))};
        QCOMPARE(labels, expectedLabels);
    }

    void tabOrderNames()
    {
        Form1->show();
        // Keyboard focus and Tab only work once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // Typing a text enables Read Text, Clear Text, Save and Print, so Tab stops at them.
        QTest::keyClicks(Form1->Memo1, u"Some text"_s);
        // Print being enabled shows the typing reached Memo1 and the buttons it enables are now
        // Tab stops.
        QVERIFY(Form1->Button8->isEnabled());
        Form1->Edit1->setFocus(Qt::TabFocusReason);

        // There are thirteen names for twelve stops: the last entry returns to the first, so focus
        // must wrap around. The labels are not stops. Print comes last, although Button8 sits
        // between Read Text and Clear Text in the table.
        const QStringList expected = {u"Line to read"_s, u"Read Line"_s,  u"Text to read"_s,
                                      u"Read Text"_s,    u"Clear Text"_s, u"Load"_s,
                                      u"Save"_s,         u"Word Wrap"_s,  u"Line being read"_s,
                                      u"About"_s,        u"Exit"_s,       u"Print"_s,
                                      u"Line to read"_s};
        QStringList visited;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QWidget* const focus = QApplication::focusWidget();
            QVERIFY(focus);
            // Qt's focus widget and the focused flag that screen readers see must agree at every
            // stop.
            QVERIFY(QAccessible::queryAccessibleInterface(focus)->state().focused);
            visited << accessibleName(focus);
            // Each name is recorded before Tab is pressed, so visited[0] is Edit1, where focus was
            // placed.
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The lists are compared whole at the end, so a failure shows the entire order rather than
        // only the first wrong stop.
        QCOMPARE(visited, expected);
    }

private:
    std::unique_ptr<RecordingVoice> m_voice;
    std::unique_ptr<Program> m_program;
};

// QTEST_MAIN creates the QApplication that the widgets and the focus handling need.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
