#include "systemtext.h"

#include <cstring>
#include <locale.h>

QString trimSystemText(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1).unicode() <= 0x20 || text.at(end - 1) == u'.'))
        --end;
    text.truncate(end);
    return text;
}

QString errnoText(int error)
{
    // In the language of the user's messages and in UTF-8, however the toolkit and the
    // engine have left the process's character classes, which the C library would
    // otherwise convert the text to.
    static const locale_t messages = [] {
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t());
        const locale_t both = utf8 ? newlocale(LC_MESSAGES_MASK, "", utf8) : locale_t();
        return both ? both : utf8;
    }();
    return trimSystemText(
        QString::fromUtf8(messages ? strerror_l(error, messages) : strerror(error)));
}
