#pragma once

class QFont;

// The character height (negative, in pixels) at `toPpi` of a font whose height is
// `height` at `fromPpi`, keeping its size in whole points; both roundings take halves
// away from zero.
int fontHeightAt(int height, int fromPpi, int toPpi);

// `font`, whose size is meant at `fontPpi` pixels per inch, sized in pixels of a device
// of `devicePpi`, so the print has the same point size as the text area.
QFont fontForDevice(const QFont& font, int fontPpi, int devicePpi);
