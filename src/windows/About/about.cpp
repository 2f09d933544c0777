#include "about.h"

#include "platform/exception.h"
#include "shell/application.h"
#include "shell/placement.h"
#include "version.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QShowEvent>

using namespace Qt::StringLiterals;

TAboutBox* AboutBox = nullptr;

namespace {

QString licenceText()
{
    QFile file(u":/licence.txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(u"The licence terms cannot be read"_s);
    return QString::fromUtf8(file.readAll());
}

} // namespace

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(u"About"_s);
    setFixedSize(381, 362);
    setBackgroundRole(QPalette::Button);
    QFont font(u"MS Sans Serif"_s);
    font.setPixelSize(11);
    setFont(font);

    // A lowered outer and a raised inner bevel of one pixel each.
    Panel1 = new QFrame(this);
    Panel1->setGeometry(8, 8, 365, 315);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);

    ProductName = new QLabel(
        u"Velmora, V%1.%2"_s.arg(VELMORA_VERSION_MAJOR).arg(VELMORA_VERSION_MINOR), Panel1);
    ProductName->setGeometry(2, 2, 359, 23);
    ProductName->setAlignment(Qt::AlignCenter);
    QFont nameFont(u"Neon Lights"_s);
    nameFont.setPixelSize(19);
    ProductName->setFont(nameFont);

    Copyright = new QLabel(u"Copyright (c) 2026 The Velmora developers"_s, Panel1);
    Copyright->setGeometry(2, 29, 359, 17);
    Copyright->setAlignment(Qt::AlignCenter);

    OKButton = new QPushButton(u"OK"_s, this);
    OKButton->setGeometry(298, 329, 75, 25);
    OKButton->setDefault(true);

    // Fills the panel's inner width and sits on its inner bottom edge.
    Memo1 = new Memo(Panel1);
    const QRect inner = Panel1->contentsRect();
    Memo1->setGeometry(inner.left(), inner.bottom() + 1 - 260, inner.width(), 260);
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->replaceText(licenceText());
    Memo1->setAccessibleName(u"Licence terms"_s);

    Button1 = new QPushButton(u"Print"_s, this);
    Button1->setGeometry(8, 329, 75, 25);

    setTabOrder(Memo1, OKButton);
    setTabOrder(OKButton, Button1);

    connectHandler(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
    connectHandler(Button1, &QPushButton::clicked, this, &TAboutBox::Button1Click);
    connectFailures(Memo1, &Memo::failed);
}

void TAboutBox::OKButtonClick(QObject*)
{
    close();
}

void TAboutBox::Button1Click(QObject*)
{
    PrintLines(Memo1->Lines, PrintFont::of(*Memo1), PrintDialog1, parentWidget());
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // Only the first showing places the box; after that it stays where it was left, moved
    // by the user or not. Placing it marks it as moved, which also keeps the dialog from
    // centring itself on the reader window.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved))
        centreOnActiveScreen();
    QDialog::showEvent(event);
}

void TAboutBox::centreOnActiveScreen()
{
    const QWidget* active = QApplication::activeWindow();
    const QRect area = (active ? active : parentWidget())->screen()->availableGeometry();
    placeByFrame(this, [area](QSize outer) {
        return QPoint(area.left() + (area.width() - outer.width()) / 2,
                      area.top() + (area.height() - outer.height()) / 2);
    });
}

// A dialog would close on Escape and press its default button on Enter from the licence
// text; this box does neither. A focused button takes Enter itself.
void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}
