#pragma once

#include "platform/exception.h"

// Why the system names no default printer. The print server is asked on a connection of
// its own: when it cannot be reached, the failure carries the connection's system error
// code and text; when it answers with an error, the server's status code and text; when it
// answers, it simply has no default printer.
Exception noDefaultPrinterError();
