#include "keystate.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {
bool escapeDown = false;
}

short GetKeyState(int virtualKey)
{
    return virtualKey == VK_ESCAPE && escapeDown ? short(0xFF80) : short(0);
}

KeyStateTracker::KeyStateTracker(QObject* application)
{
    application->installEventFilter(this);
}

KeyStateTracker::~KeyStateTracker()
{
    escapeDown = false;
}

bool KeyStateTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            escapeDown = true;
        break;
    case QEvent::KeyRelease: {
        // A held key repeats as release-press pairs marked auto-repeat; those releases
        // are not the key going up.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
            escapeDown = false;
        break;
    }
    case QEvent::ApplicationDeactivate:
        // The release of a key held while another program takes the keyboard never
        // reaches us; do not leave it down for good.
        escapeDown = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
