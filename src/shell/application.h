#pragma once

#include "platform/keystate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <QWidget>
#include <exception>
#include <functional>
#include <vector>

// The application shell: creates the windows, runs the event loop until the main window
// is closed, offers the pending-event pass and shows the errors that handlers raise.
// One exists while the program runs.
class Application : public QObject {
    Q_OBJECT

public:
    Application();
    ~Application() override;

    static Application* instance();

    const QString& title() const { return m_title; }
    void setTitle(QString title) { m_title = std::move(title); }

    // Creates a window and keeps it until the loop ends; the first one created is the
    // main window, whose closing ends the program, and owns the ones created after it.
    template <class Form> void createForm(Form*& reference)
    {
        reference = new Form(m_mainForm.data());
        m_forms.push_back([&reference] {
            delete reference;
            reference = nullptr;
        });
        if (!m_mainForm)
            setMainForm(reference);
    }
    QWidget* mainForm() const { return m_mainForm; }

    // Shows the main window and dispatches events until the terminate flag is set, then
    // destroys the windows.
    void run();

    // Dispatches every event that is waiting, each to its end, and returns as soon as
    // the queue is empty, never waiting. A quit request met on the way only sets the
    // terminate flag.
    void processMessages();
    bool terminated() const { return m_terminated; }

    // The error display.
    void showException(const std::exception& error);

    // Runs a handler; an exception ends it and goes to the error display.
    template <class Handler> void guarded(Handler&& handler) noexcept
    {
        try {
            handler();
        } catch (const std::exception& error) {
            showException(error);
        }
    }

    // The whole program: the start-up steps around `createForms`, the event loop and the
    // shutdown. Returns the exit code; an error escaping start-up is reported in an
    // "Application Error" box and gives 1.
    static int start(const std::function<void(Application&)>& createForms);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMainForm(QWidget* form);
    void destroyForms();

    QString m_title;
    QTranslator m_toolkitTexts;
    QPointer<QWidget> m_mainForm;
    std::vector<std::function<void()>> m_forms; // each destroys one window
    bool m_terminated = false;
    KeyStateTracker m_keyState;
};

// Connects a control's signal to a window's handler `void Handler(QObject* sender)`
// through the error display.
template <class Sender, class Signal, class Form>
void connectHandler(Sender* sender, Signal signal, Form* form, void (Form::*handler)(QObject*))
{
    QObject::connect(sender, signal, form, [sender, form, handler] {
        Application::instance()->guarded([&] { (form->*handler)(sender); });
    });
}

// Connects a control's signal that reports an error met outside any handler (in the
// background) to the error display.
template <class Sender, class Signal> void connectFailures(Sender* sender, Signal signal)
{
    QObject::connect(sender, signal, Application::instance(), [](const std::exception& error) {
        Application::instance()->showException(error);
    });
}
