#pragma once

#include "shell/application.h"
#include "windows/About/about.h"
#include "windows/Main/main.h"

#include <QMouseEvent>
#include <QTest>

// The program as start-up leaves it, without running its loop.
struct Program {
    Program()
    {
        using namespace Qt::StringLiterals;
        application.setTitle(u"Velmora"_s);
        application.createForm(Form1);
        application.createForm(AboutBox);
    }
    Application application;
};

// A click as the user gives it: queued, and dispatched by the next event processing.
inline void postClick(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
}

// A key event as the user gives it: queued for the focused widget.
inline void postKey(QEvent::Type type, Qt::Key key, bool autoRepeat = false)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Form1;
    QCoreApplication::postEvent(target, new QKeyEvent(type, key, {}, QString(), autoRepeat));
}
