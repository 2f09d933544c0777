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

// The real engine where it cannot speak. The engine starts once per process, so ctest runs
// each case in a process of its own.
class TestNoSpeech : public QObject {
    Q_OBJECT

private slots:
    // No sound server to play to: ctest points PULSE_SERVER at a socket that does not
    // exist, and the machine has no sound card.
    void noSoundServer()
    {
        greetingFailsThenEveryCommandThatSpeaks(
            u"No audio output device could be opened for speech."_s);
    }

    // The engine's voice data gone: an empty folder is mounted over it in a mount namespace
    // of this process alone.
    void noVoiceData()
    {
        QString data;
        for (const QString& candidate :
             {u"/usr/lib/x86_64-linux-gnu/espeak-ng-data"_s, u"/usr/lib/espeak-ng-data"_s,
              u"/usr/share/espeak-ng-data"_s}) {
            if (QFileInfo(candidate).isDir())
                data = candidate;
        }
        QVERIFY2(!data.isEmpty(), "espeak-ng's voice data is not installed");
        const QTemporaryDir empty;
        QVERIFY(empty.isValid());
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("No private mount namespace here (the tests run as root in CI)");
        QVERIFY(mount(empty.path().toLocal8Bit().constData(), data.toLocal8Bit().constData(),
                      nullptr, MS_BIND, nullptr) == 0);
        QVERIFY(QDir(data).isEmpty());
        greetingFailsThenEveryCommandThatSpeaks(
            u"The speech engine's voice data could not be found, ProgID: \"SAPI.SpVoice\""_s);
    }

private:
    // The greeting's failure is shown before the window comes up, which it does with its
    // text as it was (the creation handler ended before emptying it); Read Line and Exit
    // then fail the same way, and the program goes on until it is closed.
    static void greetingFailsThenEveryCommandThatSpeaks(const QString& message)
    {
        const auto voice = registerEspeakVoice();
        ModalWatcher watcher;
        QString textWhenShown;
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            QTimer::singleShot(0, Form1, [&] {
                textWhenShown = Form1->Memo1->toPlainText();
                QTest::mouseClick(Form1->Button1, Qt::LeftButton);
                QTest::mouseClick(Form1->Button7, Qt::LeftButton);
                Form1->close();
            });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(watcher.boxes.size(), 3);
        for (const auto& box : watcher.boxes)
            QCOMPARE(box.text, message);
        QCOMPARE(watcher.boxes[0].visibleWindows, QStringList());
        QCOMPARE(textWhenShown, u"Memo1"_s);
    }
};

QTEST_MAIN(TestNoSpeech)
#include "tst_nospeech.moc"
