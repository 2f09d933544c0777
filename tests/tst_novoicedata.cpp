/*
 * Checks that the real speech engine fails cleanly when its voice data is hidden: the greeting and
 * Exit each show the same message. initTestCase finds the engine's data folder, moves the process
 * into a private mount namespace and bind-mounts the empty folder over the data. The test slot
 * then starts the program and, from a zero-delay timer, notes the text area's text, clicks Exit
 * and closes the form. The empty folder is a member so that it lasts as long as the mount over the
 * data.
 */
#include "platform/espeakvoice.h"
#include "support/modalwatcher.h"
#include "support/program.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sched.h>
#include <sys/mount.h>

using namespace Qt::StringLiterals;

// The real engine with its voice data gone: an empty folder is mounted over the data in
// a mount namespace of this process alone.
class TestNoVoiceData : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString data;
        // There is no break, so when several candidates exist the last one listed wins.
        for (const QString& candidate :
             {u"/usr/lib/x86_64-linux-gnu/espeak-ng-data"_s, u"/usr/lib/espeak-ng-data"_s,
              u"/usr/share/espeak-ng-data"_s}) {
            if (QFileInfo(candidate).isDir())
                data = candidate;
        }
        QVERIFY2(!data.isEmpty(), "espeak-ng's voice data is not installed");
        QVERIFY(m_empty.isValid());
        // Making "/" recursively private keeps the bind mount below from spreading outside this
        // process's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("No private mount namespace here (the tests run as root in CI)");
        QVERIFY(mount(m_empty.path().toLocal8Bit().constData(), data.toLocal8Bit().constData(),
                      nullptr, MS_BIND, nullptr) == 0);
        QVERIFY(QDir(data).isEmpty());
    }

    void greetingFailsOnceAndTheWindowComesUp()
    {
        const auto voice = registerEspeakVoice();
        ModalWatcher watcher;
        QString textWhenShown;
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            // The zero-delay timer fires only once the event loop runs, after the greeting's
            // failure box has been shown.
            QTimer::singleShot(0, Form1, [&] {
                textWhenShown = Form1->Memo1->toPlainText();
                QTest::mouseClick(Form1->Button7, Qt::LeftButton); // Exit fails too
                Form1->close();
            });
        });
        QCOMPARE(exitCode, 0);
        // One box for the greeting and one for Exit.
        QCOMPARE(watcher.boxes.size(), 2);
        for (const auto& box : watcher.boxes) {
            QCOMPARE(
                box.text,
                u"The speech engine's voice data could not be found, ProgID: \"SAPI.SpVoice\""_s);
        }
        // The greeting's box came up while no window was visible yet.
        QCOMPARE(watcher.boxes[0].visibleWindows, QStringList());
        QCOMPARE(textWhenShown, u"Memo1"_s);
    }

private:
    QTemporaryDir m_empty;
};

QTEST_MAIN(TestNoVoiceData)
#include "tst_novoicedata.moc"
