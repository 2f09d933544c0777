#include "currentprinter.h"

#include "printserver.h"

#include <QCoreApplication>
#include <QPrinterInfo>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<CurrentPrinter>& theCurrentPrinter()
{
    static std::unique_ptr<CurrentPrinter> printer;
    return printer;
}

// Runs while the application still has its fonts and print support, so an open
// document can still be finished.
void dropCurrentPrinter()
{
    theCurrentPrinter().reset();
}

} // namespace

CurrentPrinter::CurrentPrinter(const QPrinterInfo& info)
    : m_printer(info, QPrinter::HighResolution)
{
}

CurrentPrinter::~CurrentPrinter()
{
    endOpenDocument();
}

CurrentPrinter& CurrentPrinter::instance()
{
    auto& printer = theCurrentPrinter();
    if (!printer) {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            throw noDefaultPrinterError();
        printer = std::make_unique<CurrentPrinter>(info);
        qAddPostRoutine(dropCurrentPrinter);
    }
    return *printer;
}

void CurrentPrinter::checkChosenPrinter() const
{
    if (QPrinterInfo::printerInfo(m_printer.printerName()).isNull())
        throw Exception(u"Operation not supported on selected printer"_s);
}

QPaintDevice* CurrentPrinter::surface()
{
    if (!m_printer.isValid())
        return nullptr;
    return &m_printer;
}

// A page the printer cannot start shows as a short print, as any other device fault.
void CurrentPrinter::newPage()
{
    m_printer.newPage();
}
