#include "placement.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <xcb/xcb.h>

namespace {

// The frame of a shown window, as Qt measures it. Until the window manager publishes
// its frame's extents, Qt measures the window manager's own windows around it, which
// while it takes the window in may not be its frame at all (KWin's window of one pixel):
// a frame grows the window on every side.
std::optional<QMargins> frameOf(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (!handle || !handle->isExposed())
        return std::nullopt;
    const QMargins margins = handle->frameMargins();
    if (margins.isNull() || margins.left() < 0 || margins.top() < 0 || margins.right() < 0 ||
        margins.bottom() < 0)
        return std::nullopt;
    return margins;
}

// The atom by which the window manager publishes a frame's extents on X11, or none.
xcb_atom_t frameExtentsAtom()
{
    static const xcb_atom_t atom = [] {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return xcb_atom_t(XCB_ATOM_NONE);
        const char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }();
    return atom;
}

// Places the window by its frame as soon as one shows, and again whenever the frame
// changes until the window manager has published its extents: the widget learns of a
// frame only from a move or a paint, and of its extents not at all, which may come after
// both (KWin). After that the window stays wherever it is moved.
class PlaceWhenFramed : public QObject, public QAbstractNativeEventFilter {
public:
    PlaceWhenFramed(QWidget* window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(std::move(placement))
        , m_extents(frameExtentsAtom())
    {
        window->installEventFilter(this);
        if (m_extents != XCB_ATOM_NONE)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~PlaceWhenFramed() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == m_window->internalWinId() && change->atom == m_extents) {
            m_published = true;
            // Looked at once Qt has taken the new extents in.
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
        const std::optional<QMargins> frame = frameOf(m_window);
        if (m_done || !frame)
            return;
        if (frame != m_placedBy) {
            m_placedBy = frame;
            m_window->windowHandle()->setFramePosition(
                m_placement(m_window->size().grownBy(*frame)));
        }
        // Without extents to wait for (not X11), the first frame is the one.
        if (m_published || m_extents == XCB_ATOM_NONE) {
            m_done = true;
            m_window->removeEventFilter(this);
            deleteLater();
        }
    }

    QWidget* m_window;
    Placement m_placement;
    const xcb_atom_t m_extents;
    std::optional<QMargins> m_placedBy;
    bool m_published = false;
    bool m_done = false;
};

} // namespace

void placeByFrame(QWidget* window, Placement placement)
{
    // Until the frame is known, the client size stands for the outer size.
    window->move(placement(window->size()));
    new PlaceWhenFramed(window, std::move(placement));
}
