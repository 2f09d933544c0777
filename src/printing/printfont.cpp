/*
 * Rescales font heights between resolutions through whole points.
 */
#include "printfont.h"

#include <QFont>
#include <cmath>

int fontHeightAt(int height, int fromPpi, int toPpi)
{
    // Height -13 at 96 ppi is 9.75, rounded to 10 points; at 600 ppi that is 83.3, giving -83.
    const double points = std::round(-height * 72.0 / fromPpi);
    return -int(std::round(points * toPpi / 72.0));
}

QFont fontForDevice(const QFont& font, int fontPpi, int devicePpi)
{
    const int height = font.pixelSize() > 0 ? -font.pixelSize()
                                            : -int(std::round(font.pointSizeF() * fontPpi / 72.0));
    QFont result = font;
    result.setPixelSize(fontPpi == devicePpi ? -height : -fontHeightAt(height, fontPpi, devicePpi));
    return result;
}
