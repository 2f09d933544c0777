#include "support/modalwatcher.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/About/about.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Print with no default printer: ctest points CUPS_SERVER at a server that is not there.
class TestNoPrinter : public QObject {
    Q_OBJECT

private slots:
    void bothPrintCommandsReportItBeforeAnyDialog()
    {
        RecordingVoice voice;
        Program program;
        Form1->show();
        Form1->Memo1->setPlainText(u"text"_s);
        ModalWatcher watcher;
        int dialogs = 0;
        watcher.onDialog = [&](QDialog* dialog) {
            ++dialogs;
            dialog->reject();
        };
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QTest::mouseClick(Form1->Button8, Qt::LeftButton); // looks again, and fails again
        QCOMPARE(dialogs, 0);
        QCOMPARE(watcher.boxes.size(), 3);
        for (const auto& box : watcher.boxes) {
            QCOMPARE(box.text, u"There is no default printer currently selected."_s);
            QCOMPARE(box.title, u"Velmora"_s);
        }
    }
};

QTEST_MAIN(TestNoPrinter)
#include "tst_noprinter.moc"
