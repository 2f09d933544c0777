#include "application.h"

#include "errortext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

Application* current = nullptr;

// Posted when the main window closes; taking it from the queue ends the loop.
const QEvent::Type quitRequest = QEvent::Type(QEvent::registerEventType());

} // namespace

Application::Application()
    : m_keyState(qApp)
{
    Q_ASSERT(!current);
    current = this;
    QApplication::setQuitOnLastWindowClosed(false);
    // A file-size limit then fails the write that meets it, which Save reports, where the
    // signal's default would end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication::setWindowIcon(QIcon(u":/velmora.svg"_s));
    // The installed desktop entry, by which the desktop matches the windows to the launcher.
    QGuiApplication::setDesktopFileName(u"org.velmora.Velmora"_s);
    // The windows name faces that Linux desktops lack. Rather than the desktop's wider
    // default, a face of the same widths keeps every caption inside its control.
    for (const QString& face : {u"Tahoma"_s, u"MS Sans Serif"_s})
        QFont::insertSubstitutions(face, {u"Liberation Sans"_s, u"Arimo"_s});
    // The toolkit's own texts (the text areas' context menus, the file and print dialogs)
    // in the user's language, as the desktop's other programs show them. The program's own
    // texts do not go through translation, so they stay as they are.
    if (m_toolkitTexts.load(QLocale(), u"qtbase"_s, u"_"_s,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_toolkitTexts);
}

Application::~Application()
{
    destroyForms();
    QCoreApplication::removeTranslator(&m_toolkitTexts);
    current = nullptr;
}

void Application::destroyForms()
{
    while (!m_forms.empty()) {
        m_forms.back()();
        m_forms.pop_back();
    }
}

Application* Application::instance()
{
    return current;
}

void Application::setMainForm(QWidget* form)
{
    m_mainForm = form;
    form->installEventFilter(this);
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the main window, in any way, asks the program to end; the window stays on
    // screen until the loop is done.
    if (watched == m_mainForm && event->type() == QEvent::Close) {
        event->ignore();
        QCoreApplication::postEvent(this, new QEvent(quitRequest));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool Application::event(QEvent* event)
{
    if (event->type() == quitRequest) {
        m_terminated = true;
        return true;
    }
    return QObject::event(event);
}

void Application::run()
{
    m_mainForm->show();
    while (!m_terminated)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    destroyForms();
}

void Application::processMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::showException(const std::exception& error)
{
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const auto text = errorDisplayText(error);
    if (!text)
        return;
    const QPointer<QWidget> active = QApplication::activeWindow();
    const QPointer<QWidget> focus = QApplication::focusWidget();
    QMessageBox box(QMessageBox::Critical, m_title, *text, QMessageBox::Ok, active);
    // The box is the program's own: its button reads "OK" whatever the toolkit's language.
    box.button(QMessageBox::Ok)->setText(u"OK"_s);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (active) {
        active->activateWindow();
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    }
}

int Application::start(const std::function<void(Application&)>& createForms)
{
    try {
        Application application;
        application.setTitle(u"Velmora"_s);
        createForms(application);
        application.run();
    } catch (const std::exception& error) {
        QMessageBox box(QMessageBox::Critical, u"Application Error"_s, startupErrorText(error),
                        QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return 1;
    }
    return 0;
}
