#include "answeringwait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

bool answering = false;

// While the window system is answered, holds back what the excluded user input does not
// cover but could still run a command or end the program in the middle of the wait, and
// hands it back when the wait is over, for the next pass to take.
class Gate : public QObject {
public:
    Gate()
    {
        answering = true;
        qApp->installEventFilter(this);
    }

    ~Gate() override
    {
        qApp->removeEventFilter(this);
        answering = false;
        for (auto& [receiver, event] : m_held) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        }
        for (const QPointer<QWindow>& window : m_closes) {
            if (window)
                QMetaObject::invokeMethod(
                    window, [window] { window->close(); }, Qt::QueuedConnection);
        }
        // Qt's X11 connection keeps the input it held back aside and looks at it again only
        // when woken: without this, a click or a close request made during the wait would
        // wait for the next event from the display.
        if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher())
            dispatcher->wakeUp();
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // A widget's timer (a click an accessible action or a mnemonic made, a repeating
        // button) fires again after the wait, as Qt's timers repeat until stopped.
        if (type == QEvent::Timer)
            return receiver->isWidgetType();
        // On Wayland the compositor's close request arrives with the pings, not as input.
        if (type == QEvent::Close && receiver->isWindowType()) {
            event->ignore();
            m_closes.emplace_back(static_cast<QWindow*>(receiver));
            return true;
        }
        // The program's own posted events, such as the quit request.
        if (type >= QEvent::User && type <= QEvent::MaxUser) {
            m_held.emplace_back(receiver, event->clone());
            return true;
        }
        return false;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
    std::vector<QPointer<QWindow>> m_closes;
};

// Whether a wait on this thread has a window system to answer.
bool canAnswer()
{
    // A program without a window system has a plain QCoreApplication, which qGuiApp would
    // take for a QGuiApplication.
    const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (answering || !application || QThread::currentThread() != application->thread())
        return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWindow* window) { return window->isVisible(); });
}

} // namespace

bool waitAnswering(const std::function<bool()>& done,
                   const std::function<bool(std::chrono::milliseconds)>& waitSlice,
                   Clock::duration limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    std::optional<Gate> gate;
    if (canAnswer())
        gate.emplace();
    for (;;) {
        if (done())
            return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !waitSlice(std::min(left, answerSlice)))
            return false;
        if (gate)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}
