#pragma once

#include <QPoint>
#include <QSize>
#include <functional>

class QWidget;

// Where a window goes for its outer size, frame included.
using Placement = std::function<QPoint(QSize outer)>;

// Places a top-level window by its outer size. On X11 the frame is known only once the
// window manager has taken the window in: until then the client size stands for the outer
// size, and the first time a frame shows the window is placed again by it. After that the
// window stays wherever it is moved.
void placeByFrame(QWidget* window, Placement placement);
