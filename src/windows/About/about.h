#pragma once

#include "controls/memo.h"
#include "windows/dialogs/printdialog.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

// The About box: the product name, the copyright line and the licence terms. It is made
// once at start-up, hidden, as an owned window of the reader window, and shown modeless;
// closing it in any way only hides it.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* owner);

    QFrame* Panel1;
    QLabel* ProductName;
    QLabel* Copyright;
    QPushButton* OKButton;
    Memo* Memo1;
    QPushButton* Button1;
    PrintDialog PrintDialog1;

    void OKButtonClick(QObject* Sender);
    void Button1Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void centreOnActiveScreen();
};

extern TAboutBox* AboutBox;
