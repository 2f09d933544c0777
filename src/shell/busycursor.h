#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>

// A command that holds the window (a Load, a Save, a print job) keeps it from repainting:
// the busy cursor says that it is at work until the returned guard ends, however the
// command ends.
[[nodiscard]] inline auto busyCursor()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    return qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
}
