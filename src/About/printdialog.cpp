#include "printdialog.h"

#include <QPrintDialog>

PrintDialog::PrintDialog(QObject* owner)
    : QObject(owner)
{
}

bool PrintDialog::execute(QPrinter& printer, QWidget* window)
{
    QPrintDialog dialog(&printer, window);
    // Printer, properties and copies only: every page is printed, there is no selection
    // to print, and no file to print to.
    dialog.setOptions(QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintShowPageSize);
    dialog.setWindowModality(Qt::ApplicationModal);
    return dialog.exec() == QDialog::Accepted;
}
