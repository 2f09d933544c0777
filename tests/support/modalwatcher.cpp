/*
 * Polls every 5 ms for the active modal window. A message box is recorded together with the other
 * visible top-level windows, handed to onBox, then answered; any other dialog goes only to
 * onDialog.
 */
#include "modalwatcher.h"

#include <QAbstractButton>
#include <QApplication>

ModalWatcher::ModalWatcher()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start(5);
}

void ModalWatcher::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && onDialog)
            onDialog(dialog);
        return;
    }
    Box seen{box->windowTitle(),
             box->text(),
             box->icon(),
             box->buttons().size(),
             box->parentWidget(),
             box->windowModality() == Qt::ApplicationModal,
             {}};
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != box && window->isVisible())
            seen.visibleWindows << window->windowTitle();
    }
    boxes << seen;
    if (onBox)
        onBox(box);
    // onBox may already have closed the box; otherwise Ok is clicked when the box has one, else it
    // is accepted.
    if (box->isVisible())
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
}
