#include "printlines.h"

#include "linesource.h"
#include "textprintchannel.h"

void printDocument(PrintTarget& target, const LineSource& lines, const QFont& font, int fontPpi,
                   const QColor& color)
{
    TextPrintChannel channel(target);
    channel.open();
    channel.setFont(font, fontPpi, color);
    const int count = lines.Count();
    for (int i = 0; i < count; ++i)
        channel.writeLine(lines[i]);
    channel.close();
}
