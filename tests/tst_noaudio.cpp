#include "platform/espeakvoice.h"
#include "support/modalwatcher.h"
#include "support/program.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The real engine with no sound server to play to (ctest points PULSE_SERVER at a socket
// that does not exist, and the machine has no sound card).
class TestNoAudio : public QObject {
    Q_OBJECT

private slots:
    void failingGreetingThenTheWindowComesUp()
    {
        const auto voice = registerEspeakVoice();
        ModalWatcher watcher;
        QString textWhenShown;
        const int exitCode = Application::start([&](Application& application) {
            application.createForm(Form1);
            QTimer::singleShot(0, Form1, [&] {
                textWhenShown = Form1->Memo1->toPlainText();
                // Read Line reports the error too, and the program goes on.
                QTest::mouseClick(Form1->Button1, Qt::LeftButton);
                Form1->close();
            });
        });
        QCOMPARE(exitCode, 0);
        QCOMPARE(watcher.boxes.size(), 2);
        for (const auto& box : watcher.boxes)
            QCOMPARE(box.text, u"No audio output device could be opened for speech."_s);
        QCOMPARE(watcher.boxes[0].visibleWindows, QStringList());
        QCOMPARE(textWhenShown, u"Memo1"_s);
    }
};

QTEST_MAIN(TestNoAudio)
#include "tst_noaudio.moc"
