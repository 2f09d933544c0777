/*
 * Stores the message, its UTF-8 bytes for what(), and the return address taken inside the
 * constructor.
 */
#include "exception.h"

// noinline keeps the constructor a real call, so return address 0 lies in the code that built the
// exception.
__attribute__((noinline)) Exception::Exception(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
    , m_address(__builtin_extract_return_addr(__builtin_return_address(0)))
{
}
