#include "printserver.h"

#include "platform/systemtext.h"

#include <cups/cups.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

Exception systemError(int code, const QString& text)
{
    return Exception(u"System Error.  Code: %1.\r\n%2"_s.arg(QString::number(code), text));
}

} // namespace

Exception noDefaultPrinterError()
{
    // Connected here rather than by the lookup, whose own error texts are those of the
    // socket it closed afterwards, not of the connection that failed.
    std::unique_ptr<http_t, decltype(&httpClose)> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr),
        &httpClose);
    if (!http)
        return systemError(cupsLastError(),
                           trimSystemText(QString::fromUtf8(cupsLastErrorString())));
    if (httpReconnect2(http.get(), 30000, nullptr) != 0)
        return systemError(httpError(http.get()), errnoText(httpError(http.get())));
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    cupsFreeDests(count, dests);
    const ipp_status_t status = cupsLastError();
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)
        return systemError(status, trimSystemText(QString::fromUtf8(cupsLastErrorString())));
    return Exception(u"There is no default printer currently selected"_s);
}
