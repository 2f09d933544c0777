#include "placement.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Places the window by its outer size once its frame is known.
bool placeFramed(QWidget* window, const Placement& placement)
{
    const QSize outer = window->frameGeometry().size();
    if (outer != window->size()) {
        window->move(placement(outer));
        return true;
    }
    // A window manager may frame a window without moving it, and the widget learns of its
    // frame only from a move; the shown window itself knows it.
    QWindow* handle = window->windowHandle();
    const QMargins margins = handle && handle->isExposed() ? handle->frameMargins() : QMargins();
    if (margins.isNull())
        return false;
    handle->setFramePosition(placement(window->size().grownBy(margins)));
    return true;
}

// Places the window again the first time it is shown, moved or painted with a frame.
class PlaceWhenFramed : public QObject {
public:
    PlaceWhenFramed(QWidget* window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(std::move(placement))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Paint) &&
            placeFramed(m_window, m_placement)) {
            m_window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    Placement m_placement;
};

} // namespace

void placeByFrame(QWidget* window, Placement placement)
{
    if (placeFramed(window, placement))
        return;
    // Until the frame is known, the client size stands for the outer size.
    window->move(placement(window->size()));
    new PlaceWhenFramed(window, std::move(placement));
}
