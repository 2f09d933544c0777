#include "main.h"

#include "platform/keystate.h"
#include "shell/application.h"
#include "shell/busycursor.h"
#include "shell/placement.h"
#include "speech/speaktext.h"
#include "windows/About/about.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QScreen>
#include <limits>

using namespace Qt::StringLiterals;

TForm1* Form1 = nullptr;

namespace {

// Assistive technology takes a plain top-level widget for a client area; the reader
// window is the program's main window and is announced as one.
QAccessibleInterface* readerWindowAccessible(const QString& className, QObject* object)
{
    if (className == u"TForm1"_s)
        return new QAccessibleWidget(static_cast<TForm1*>(object), QAccessible::Window);
    return nullptr;
}

void installReaderWindowAccessible()
{
    QAccessible::installFactory(readerWindowAccessible);
}
Q_COREAPP_STARTUP_FUNCTION(installReaderWindowAccessible)

} // namespace

ImageList::ImageList()
{
    const char* const glyphs[count] = {"page", "eraser", "open",   "floppy",
                                       "info", "exit",   "printer"};
    for (int i = 0; i < count; ++i)
        m_icons[i] = QIcon(u":/glyphs/%1.svg"_s.arg(QLatin1String(glyphs[i])));
}

QPushButton* TForm1::button(const QString& caption, QRect geometry, int glyph)
{
    auto* button = new QPushButton(ImageList1[glyph], caption, this);
    button->setGeometry(geometry);
    button->setIconSize(QSize(16, 16));
    return button;
}

TForm1::TForm1(QWidget* owner)
    : QWidget(owner)
    , OpenDialog1(this, QFileDialog::AcceptOpen, u"txt"_s)
    , SaveDialog1(this, QFileDialog::AcceptSave)
{
    setWindowTitle(u"Velmora"_s);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(11);
    setFont(font);
    resize(463, 448);

    Edit1 = new Edit(u"Hello there, I am a virtual speaking robot."_s, this);
    Edit1->setGeometry(8, 27, 448, 21);
    Button1 = button(u"Read Line"_s, {8, 54, 75, 25}, 0);
    Label1 = new QLabel(u"Line to read"_s, this);
    Label1->move(8, 8);
    Label1->adjustSize();
    Memo1 = new Memo(this);
    Memo1->setGeometry(8, 104, 448, 254);
    Memo1->replaceText(u"Memo1"_s);
    Button2 = button(u"Read Text"_s, {7, 388, 97, 25}, 0);
    Button3 = button(u"Clear Text"_s, {359, 386, 96, 25}, 1);
    Button4 = button(u"Load"_s, {7, 419, 97, 25}, 2);
    Button5 = button(u"Save"_s, {124, 419, 96, 25}, 3);
    Label2 = new QLabel(u"Text to read (Press the 'Esc' key to stop reading)"_s, this);
    Label2->move(8, 85);
    Label2->adjustSize();
    CBMemoWW = new QCheckBox(u"Word Wrap"_s, this);
    CBMemoWW->setGeometry(381, 81, 75, 17);
    CBMemoWW->setChecked(true);
    Edit2 = new Edit(this);
    Edit2->setGeometry(8, 359, 447, 21);
    Edit2->setReadOnly(true);
    // Neither line box has a length limit (a line edit keeps 32767 characters by default).
    for (Edit* edit : {Edit1, Edit2})
        edit->setMaxLength(std::numeric_limits<int>::max());
    Button6 = button(u"About"_s, {241, 419, 96, 25}, 4);
    Button7 = button(u"Exit"_s, {359, 419, 96, 25}, 5);
    Button8 = button(u"Print"_s, {183, 388, 96, 25}, 6);

    // The labels name the fields below them for assistive technology. The text area's
    // label is too long for a name: its first words name it, its hint describes it.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Memo1);
    Memo1->setAccessibleName(u"Text to read"_s);
    Memo1->setAccessibleDescription(u"Press the 'Esc' key to stop reading"_s);
    Edit2->setAccessibleName(u"Line being read"_s);
    Edit2->setAccessibleDescription(u"The line of the text that Read Text is speaking"_s);

    setTextCommandsEnabled(false);

    QWidget* const tabOrder[] = {Edit1,   Button1,  Memo1, Button2, Button3, Button4,
                                 Button5, CBMemoWW, Edit2, Button6, Button7, Button8};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connectHandler(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connectHandler(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connectHandler(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connectHandler(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connectHandler(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connectHandler(CBMemoWW, &QCheckBox::clicked, this, &TForm1::CBMemoWWClick);
    connectHandler(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connectHandler(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connectHandler(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connectHandler(Memo1, &Memo::changed, this, &TForm1::Memo1Change);
    connectFailures(Memo1, &Memo::failed);

    // Centred on the desktop that spans all monitors.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    placeByFrame(this, [desktop](QSize outer) {
        return QPoint(
            qMax(desktop.left(), desktop.left() + desktop.width() / 2 - outer.width() / 2),
            qMax(desktop.top(), desktop.top() + desktop.height() / 2 - outer.height() / 2));
    });

    Application::instance()->guarded([this] { FormCreate(this); });
}

void TForm1::FormCreate(QObject*)
{
    VoiceHolder voice;
    QString greeting = u"Welcome."_s;
    SpeakText(greeting, voice);
    Memo1->Lines.Clear();
}

void TForm1::Button1Click(QObject*)
{
    VoiceHolder voice;
    QString text = Edit1->text();
    SpeakText(text, voice);
}

void TForm1::Button7Click(QObject*)
{
    VoiceHolder voice;
    SpeakText(u"Goodbye", voice);
    close();
}

void TForm1::Button2Click(QObject*)
{
    VoiceHolder voice;
    const LineCount count = Memo1->Lines.Count();
    // A long paragraph still being counted is waited for with the desktop answered, rather
    // than counted or laid out here while the window stands still.
    for (int i = 0;; ++i) {
        waitLineAnswering(Memo1->Lines, i);
        if (!count.exceeds(i))
            return;
        Edit2->setText(Memo1->Lines[i]);
        // Repaints the line and runs what the user did meanwhile, other commands included.
        Application::instance()->processMessages();
        if (GetKeyState(VK_ESCAPE) & 0x80)
            return;
        // The pass may have changed the text.
        waitLineAnswering(Memo1->Lines, i);
        QString line = Memo1->Lines[i];
        SpeakText(line, voice);
    }
}

void TForm1::Button4Click(QObject*)
{
    if (const auto path = OpenDialog1.choose()) {
        const auto busy = busyCursor();
        Memo1->Lines.LoadFromFile(*path);
    }
}

void TForm1::Button5Click(QObject*)
{
    if (const auto path = SaveDialog1.choose()) {
        const auto busy = busyCursor();
        Memo1->Lines.SaveToFile(*path);
    }
}

void TForm1::Button3Click(QObject*)
{
    Memo1->Lines.Clear();
    Edit2->clear();
    setTextCommandsEnabled(false);
}

void TForm1::CBMemoWWClick(QObject*)
{
    Memo1->setWordWrap(CBMemoWW->isChecked());
}

// Shows the About box modeless; shown already, it only comes to the front.
void TForm1::Button6Click(QObject*)
{
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

void TForm1::Button8Click(QObject*)
{
    PrintLines(Memo1->Lines, PrintFont::of(*Memo1), AboutBox->PrintDialog1, this);
}

void TForm1::Memo1Change(QObject*)
{
    setTextCommandsEnabled(!Memo1->Lines.isEmpty());
}

// Print, Clear Text, Save and Read Text, in that order.
void TForm1::setTextCommandsEnabled(bool enabled)
{
    for (QPushButton* command : {Button8, Button3, Button5, Button2})
        command->setEnabled(enabled);
}
