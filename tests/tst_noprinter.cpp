#include "support/modalwatcher.h"
#include "support/printjobs.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/About/about.h"

#include <QPrinterInfo>
#include <QTest>

using namespace Qt::StringLiterals;

// Print when the system names no default printer: ctest runs each case in a process of its
// own, with the print server it needs.
class TestNoPrinter : public QObject {
    Q_OBJECT

private slots:
    // The test print server is there, but the default printer that PRINTER names is not
    // one of its queues.
    void reachableServerWithoutDefault()
    {
        if (!PrintJobs::serverRunning())
            QSKIP("No test print server with its queue PDF: run the tests through scripts/test");
        QVERIFY(QPrinterInfo::defaultPrinter().isNull());
        checkBothPrintCommands(u"There is no default printer currently selected."_s);
    }

    // CUPS_SERVER names a socket that no server listens on: the print server's client
    // reports the connection as failed with EHOSTDOWN.
    void unreachableServer()
    {
        checkBothPrintCommands(u"System Error.  Code: 112.\r\nHost is down."_s);
    }

private:
    // Each Print looks for the default printer again, fails before any dialog and shows
    // `message` in the error display.
    static void checkBothPrintCommands(const QString& message)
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
            QCOMPARE(box.text, message);
            QCOMPARE(box.title, u"Velmora"_s);
        }
    }
};

QTEST_MAIN(TestNoPrinter)
#include "tst_noprinter.moc"
