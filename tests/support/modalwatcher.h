#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

// Answers every message box the program shows, as a user would, and records it.
class ModalWatcher : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QList<QAbstractButton*>::size_type buttonCount;
        QPointer<QWidget> parent;
        bool applicationModal;
        QStringList visibleWindows; // the other top-level windows on screen meanwhile
    };

    ModalWatcher();
    QList<Box> boxes;

    // Called with each box before it is answered; by default the box is accepted.
    std::function<void(QMessageBox*)> onBox;
    // Answers every other modal dialog (a file or print dialog); left open when unset.
    std::function<void(QDialog*)> onDialog;

private:
    void poll();
    QTimer m_timer;
};
