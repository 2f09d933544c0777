/*
 * Declares the reader window: an edit line, a memo holding the text, glyph push buttons drawing on
 * a seven-icon list, open and save file dialogs and a word-wrap check box, with one click handler
 * per command taking its sender.
 */
#pragma once

#include "controls/edit.h"
#include "controls/memo.h"
#include "windows/dialogs/filedialog.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

// The glyphs of the reader window's buttons.
class ImageList {
public:
    ImageList();
    // std::array::at checks the index, so anything outside 0 to 6 throws std::out_of_range rather
    // than reading past the icons.
    const QIcon& operator[](int index) const { return m_icons.at(index); }
    static constexpr int count = 7;

private:
    std::array<QIcon, count> m_icons;
};

// The reader window: a line to read, the text to read line by line, and the commands.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* owner = nullptr);

    Edit* Edit1;
    QPushButton* Button1;
    QLabel* Label1;
    Memo* Memo1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label2;
    // Held by value; each FileDialog builds its window on first use and offers again the file and
    // filter last chosen in it.
    FileDialog OpenDialog1;
    FileDialog SaveDialog1;
    ImageList ImageList1;
    QCheckBox* CBMemoWW;
    Edit* Edit2;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void CBMemoWWClick(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Memo1Change(QObject* Sender);

private:
    QPushButton* button(const QString& caption, QRect geometry, int glyph);
    void setTextCommandsEnabled(bool enabled);
};

extern TForm1* Form1;
