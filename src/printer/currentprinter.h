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

    QPaintDevice* surface() override;
    void newPage() override;

private:
    QPrinter m_printer;
};
