#pragma once

#include "printing/printtarget.h"

#include <QPrinter>

class QPrinterInfo;

// The process's printer, shared by both Print commands: made at the first Print from
// the system's default printer and ended with the application, which also ends a
// document that a failed command left open.
class CurrentPrinter : public PrintTarget {
public:
    explicit CurrentPrinter(const QPrinterInfo& info);
    ~CurrentPrinter() override;

    // Throws when no printer has been made yet and the system has no default printer;
    // the next call then looks again.
    static CurrentPrinter& instance();

    QPrinter& printer() { return m_printer; }

    // After the dialog has written its choice into printer(): throws when the chosen
    // printer has gone from the print server meanwhile, so that its settings cannot be
    // written and a job sent to it would be lost. The printer stays chosen.
    void checkChosenPrinter() const;

    QPaintDevice* surface() override;
    void newPage() override;

private:
    QPrinter m_printer;
};
