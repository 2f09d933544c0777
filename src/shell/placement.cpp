#include "placement.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <xcb/xproto.h>

namespace {

// A frame grows the window on every side. While a window manager is still taking the
// window in, Qt may measure a frame that does not (KWin's frame of one pixel as it
// reparents the window): that frame is not the one to place by.
bool isFrame(const QMargins& margins)
{
    return !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
           margins.bottom() >= 0;
}

// Places the window by its outer size once its frame is known.
bool placeFramed(QWidget* window, const Placement& placement)
{
    const QRect outer = window->frameGeometry();
    const QRect client = window->geometry();
    if (isFrame(QMargins(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom()))) {
        window->move(placement(outer.size()));
        return true;
    }
    // A window manager may frame a window without moving it, and the widget learns of its
    // frame only from a move; the shown window itself knows it.
    QWindow* handle = window->windowHandle();
    const QMargins margins = handle && handle->isExposed() ? handle->frameMargins() : QMargins();
    if (!isFrame(margins))
        return false;
    handle->setFramePosition(placement(window->size().grownBy(margins)));
    return true;
}

// Places the window again the first time it is shown, moved or painted with a frame, or
// its frame is published on X11: a window manager may frame the window only after it has
// been mapped and painted, and nothing tells the widget of it.
class PlaceWhenFramed : public QObject, public QAbstractNativeEventFilter {
public:
    PlaceWhenFramed(QWidget* window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(std::move(placement))
    {
        window->installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~PlaceWhenFramed() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event)->window ==
                m_window->internalWinId()) {
            // Looked at once Qt has taken the change in.
            QMetaObject::invokeMethod(this, &PlaceWhenFramed::place, Qt::QueuedConnection);
        }
        return false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Paint)
            place();
        return false;
    }

private:
    void place()
    {
        if (m_placed || !placeFramed(m_window, m_placement))
            return;
        m_placed = true;
        m_window->removeEventFilter(this);
        deleteLater();
    }

    QWidget* m_window;
    Placement m_placement;
    bool m_placed = false;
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
