#include "printdialog.h"

#include "platform/exception.h"
#include "printer/currentprinter.h"
#include "printing/printlines.h"

#include <QPrintDialog>
#include <QPrinterInfo>

using namespace Qt::StringLiterals;

bool PrintDialog::Execute(QWidget* owner)
{
    CurrentPrinter& current = CurrentPrinter::instance();
    // While a document is open its printer must not change, so the dialog then works on
    // a copy of the choice, which accepting can only refuse.
    QPrinter copy(QPrinterInfo::printerInfo(current.printer().printerName()),
                  QPrinter::HighResolution);
    copy.setCopyCount(current.printer().copyCount());
    QPrinter& edited = current.isPrinting() ? copy : current.printer();

    QPrintDialog dialog(&edited, owner);
    // All pages only, and no printing to a file.
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (current.isPrinting())
        throw Exception(u"Printing in progress"_s);
    current.checkChosenPrinter();
    return true;
}

PrintFont PrintFont::of(const QWidget& textArea)
{
    return {textArea.font(), textArea.logicalDpiY(), textArea.palette().color(QPalette::Text)};
}

void PrintLines(const LineSource& lines, const PrintFont& font, PrintDialog& dialog, QWidget* owner)
{
    if (!dialog.Execute(owner))
        return;
    printDocument(CurrentPrinter::instance(), lines, font.font, font.pixelsPerInch, font.color);
}
