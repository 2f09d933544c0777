#include "printer/currentprinter.h"
#include "printing/linesource.h"
#include "support/modalwatcher.h"
#include "support/printjobs.h"
#include "support/program.h"
#include "support/recordingvoice.h"
#include "windows/About/about.h"

#include <QComboBox>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>

using namespace Qt::StringLiterals;

// Both Print commands, their one dialog and real jobs through the test print server.
class TestPrintCommand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!PrintJobs::available())
            QSKIP("No test print server with its queue PDF as the default printer: run the "
                  "tests through scripts/test");
    }

    void init()
    {
        m_program = std::make_unique<Program>();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        m_watcher = std::make_unique<ModalWatcher>();
        m_dialogs.clear();
        m_watcher->onDialog = [this](QDialog* dialog) {
            auto* print = qobject_cast<QPrintDialog*>(dialog);
            if (!print)
                return;
            auto* copies = print->findChild<QSpinBox*>(u"copies"_s);
            m_dialogs.push_back({print->options(), print->parentWidget(),
                                 print->windowModality() == Qt::ApplicationModal,
                                 copies ? copies->value() : -1});
            if (m_copies <= 0) {
                dialog->reject();
                return;
            }
            if (m_beforeAccept)
                m_beforeAccept(print);
            copies->setValue(m_copies);
            dialog->accept();
        };
        m_copies = 1;
        m_beforeAccept = nullptr;
    }
    void cleanup()
    {
        m_watcher.reset();
        m_program.reset();
    }

    void cancellingPrintsNothing()
    {
        PrintJobs jobs;
        Form1->Memo1->setPlainText(u"not printed"_s);
        m_copies = 0;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_dialogs.size(), size_t(1));
        const auto& shown = m_dialogs.front();
        // All pages only: no page range, no selection, no printing to a file.
        for (auto option :
             {QAbstractPrintDialog::PrintPageRange, QAbstractPrintDialog::PrintSelection,
              QAbstractPrintDialog::PrintToFile, QAbstractPrintDialog::PrintCurrentPage})
            QVERIFY(!shown.options.testFlag(option));
        QCOMPARE(shown.parent, Form1);
        QVERIFY(shown.applicationModal);
        QVERIFY(m_watcher->boxes.isEmpty());
        QVERIFY(!CurrentPrinter::instance().isPrinting());
        QTest::qWait(500);
        QCOMPARE(jobs.newJobs(), 0);
    }

    void readerWindowPrintsItsLinesOnPages()
    {
        // Enough lines for several pages; each is its own row.
        QStringList lines;
        for (int i = 1; i <= 150; ++i)
            lines << u"Line number %1 of the text"_s.arg(i);
        Form1->CBMemoWW->click(); // logical lines, whatever the text area's width
        Form1->Memo1->setPlainText(lines.join(u'\n'));
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        const int pages = PrintJobs::pageCount(pdf);
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
        QStringList printed;
        for (int page = 1; page <= pages; ++page)
            printed << PrintJobs::pageText(pdf, page).split(u'\n', Qt::SkipEmptyParts);
        printed.removeAll(u"\f"_s);
        QCOMPARE(printed, lines);
    }

    void aboutBoxPrintsTheLicence()
    {
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QVERIFY(m_watcher->boxes.isEmpty());
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        // The text read back from the PDF loses the letters that the font joins into one
        // glyph ("ff", "fi", "fl"), leaving a control character or a blank: compare
        // without those letters, blanks and control characters.
        const auto comparable = [](QString text) {
            return text.remove(QRegularExpression(u"[fil\\s\\p{Cc}]"_s));
        };
        QString printed;
        for (int page = 1, pages = PrintJobs::pageCount(pdf); page <= pages; ++page)
            printed += comparable(PrintJobs::pageText(pdf, page));
        // Every line the licence text shows, in order.
        qsizetype at = 0;
        const MemoLines& licence = AboutBox->Memo1->Lines;
        QVERIFY(licence.Count().wait() > 100);
        for (int i = 0; i < licence.Count().wait(); ++i) {
            const QString line = comparable(licence[i]);
            if (line.isEmpty())
                continue;
            at = printed.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(u"line %1 missing: %2"_s.arg(i).arg(line)));
        }
    }

    void copiesAndPrinterAreSharedByBothCommands()
    {
        Form1->Memo1->setPlainText(u"three copies"_s);
        PrintJobs jobs;
        m_copies = 3;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(CurrentPrinter::instance().printer().copyCount(), 3);
        // The document is sent once; the printer makes the copies.
        QVERIFY(!jobs.waitForPdf().isEmpty());
        QTest::qWait(300);
        QCOMPARE(jobs.newJobs(), 1);
        // The About box's Print opens on the same printer and count.
        m_copies = 0;
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QTest::mouseClick(AboutBox->Button1, Qt::LeftButton);
        QCOMPARE(m_dialogs.size(), size_t(2));
        QCOMPARE(m_dialogs[1].copies, 3);
    }

    void acceptedWhileADocumentIsOpen()
    {
        CurrentPrinter& current = CurrentPrinter::instance();
        const int copies = current.printer().copyCount();
        current.setPrinting(true); // as a failed command leaves it
        Form1->Memo1->setPlainText(u"nested"_s);
        m_copies = copies + 1;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        current.setPrinting(false);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Printing in progress."_s);
        QCOMPARE(current.printer().copyCount(), copies);
    }

    void chosenPrinterGoneWhenAccepted()
    {
        // A second queue, chosen in the dialog and deleted by its administrator before the
        // user clicks Print.
        QVERIFY(PrintJobs::run(u"lpadmin"_s,
                               {u"-p"_s, u"Spare"_s, u"-E"_s, u"-v"_s, u"file:///dev/null"_s,
                                u"-m"_s, u"lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"_s}));
        const auto removeSpare = qScopeGuard([] {
            PrintJobs::run(u"lpadmin"_s, {u"-x"_s, u"Spare"_s});
        });
        m_beforeAccept = [](QPrintDialog* dialog) {
            dialog->findChild<QComboBox*>(u"printers"_s)->setCurrentText(u"Spare"_s);
            QVERIFY(PrintJobs::run(u"lpadmin"_s, {u"-x"_s, u"Spare"_s}));
        };
        Form1->Memo1->setPlainText(u"after the printer went"_s);
        PrintJobs jobs;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(m_watcher->boxes[0].text, u"Operation not supported on selected printer."_s);
        QCOMPARE(CurrentPrinter::instance().printer().printerName(), u"Spare"_s);
        QVERIFY(!CurrentPrinter::instance().isPrinting());

        // The next dialog opens on a printer that is there, and its one job is the only one.
        m_beforeAccept = nullptr;
        QTest::mouseClick(Form1->Button8, Qt::LeftButton);
        QCOMPARE(m_watcher->boxes.size(), 1);
        QCOMPARE(CurrentPrinter::instance().printer().printerName(), u"PDF"_s);
        const QString pdf = jobs.waitForPdf();
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(jobs.newJobs(), 1);
        QCOMPARE(PrintJobs::pageText(pdf, 1).trimmed(), u"after the printer went"_s);
    }

    // The job holds the window from the dialog's end to its own: the busy cursor shows
    // while the lines are printed, not over the dialog, and goes with the job.
    void busyCursorWhilePrinting()
    {
        struct Watched : LineSource {
            LineCount Count() const override { return look(), 2; }
            QString operator[](int) const override { return look(), u"line"_s; }
            void look() const
            {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                shapes << (cursor ? int(cursor->shape()) : -1);
            }
            mutable QList<int> shapes; // the override cursor's shape at each look, -1 for none
        } lines;
        m_beforeAccept = [&lines](QPrintDialog*) { lines.look(); };
        PrintJobs jobs;
        PrintLines(lines, PrintFont::of(*Form1->Memo1), AboutBox->PrintDialog1, Form1);
        lines.look();
        const int none = -1;
        const int busy = Qt::WaitCursor;
        QCOMPARE(lines.shapes, (QList<int>{none, busy, busy, busy, none}));
        QVERIFY(!jobs.waitForPdf().isEmpty());
    }

private:
    struct Shown {
        QAbstractPrintDialog::PrintDialogOptions options;
        QWidget* parent;
        bool applicationModal;
        int copies;
    };
    RecordingVoice m_voice;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<ModalWatcher> m_watcher;
    std::vector<Shown> m_dialogs;
    int m_copies = 1; // what the next dialog sets, or 0 to cancel it
    std::function<void(QPrintDialog*)> m_beforeAccept; // what the user does before accepting
};

QTEST_MAIN(TestPrintCommand)
#include "tst_printcommand.moc"
