#include "systemtext.h"

#include <cstring>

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
    return trimSystemText(QString::fromLocal8Bit(strerror(error)));
}
