#include "platform/answeringwait.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A wait of `length` that only sleeps between the answers; `during` runs at each look.
bool waitFor(std::chrono::milliseconds length, const std::function<void()>& during = {})
{
    const auto end = std::chrono::steady_clock::now() + length;
    return waitAnswering(
        [&] {
            if (during)
                during();
            return std::chrono::steady_clock::now() >= end;
        },
        [](std::chrono::milliseconds slice) {
            std::this_thread::sleep_for(slice);
            return true;
        },
        10s);
}

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

// While a line is heard, the window is repainted but nothing the user did meanwhile runs;
// it all runs in the next pass, in order.
class TestAnsweringWait : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_window = std::make_unique<PaintCounter>();
        m_window->resize(200, 100);
        m_button = new QPushButton(u"Read Line"_s, m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCoreApplication::processEvents();
    }

    void cleanup() { m_window.reset(); }

    void repaintsWhileWaiting()
    {
        const int before = m_window->paints;
        bool asked = false;
        QVERIFY(waitFor(300ms, [&] {
            if (!std::exchange(asked, true))
                m_window->update();
        }));
        QCOMPARE_GT(m_window->paints, before);
    }

    // An accessible "press" clicks through the button's timer: it waits for the pass.
    void buttonClickWaits()
    {
        QSignalSpy clicked(m_button, &QPushButton::clicked);
        m_button->animateClick();
        QVERIFY(waitFor(400ms));
        QCOMPARE(clicked.count(), 0);
        QTRY_COMPARE(clicked.count(), 1);
    }

    // The program's own posted events, the quit request among them, keep their order.
    void ownPostedEventsWait()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        struct Receiver : QObject {
            std::vector<int> seen;
            bool event(QEvent* event) override
            {
                if (event->type() != type)
                    return QObject::event(event);
                seen.push_back(int(seen.size()));
                return true;
            }
        } receiver;
        QCoreApplication::postEvent(&receiver, new QEvent(type));
        QCoreApplication::postEvent(&receiver, new QEvent(type));
        QVERIFY(waitFor(100ms));
        QVERIFY(receiver.seen.empty());
        QCoreApplication::processEvents();
        QCOMPARE(receiver.seen, (std::vector<int>{0, 1}));
    }

    // As a Wayland compositor asks a window to close: through the window, not as input.
    void closeRequestWaits()
    {
        QWindow* window = m_window->windowHandle();
        QMetaObject::invokeMethod(
            window, [window] { window->close(); }, Qt::QueuedConnection);
        QVERIFY(waitFor(100ms));
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY(!m_window->isVisible());
    }

    // A wait inside a wait answers nothing: nothing may run twice over.
    void nestedWaitAnswersNothing()
    {
        int paintsInside = -1;
        QVERIFY(waitFor(50ms, [&] {
            if (paintsInside >= 0)
                return;
            m_window->update();
            paintsInside = m_window->paints;
            QVERIFY(waitFor(100ms));
            QCOMPARE(m_window->paints, paintsInside);
        }));
    }

    void failedSliceEndsTheWait()
    {
        int slices = 0;
        QVERIFY(!waitAnswering([] { return false; },
                               [&](std::chrono::milliseconds) { return ++slices < 3; }, 10s));
        QCOMPARE(slices, 3);
        QVERIFY(!waitAnswering([] { return false; },
                               [](std::chrono::milliseconds slice) {
                                   std::this_thread::sleep_for(slice);
                                   return true;
                               },
                               60ms));
    }

private:
    std::unique_ptr<PaintCounter> m_window;
    QPushButton* m_button = nullptr;
};

QTEST_MAIN(TestAnsweringWait)
#include "tst_answeringwait.moc"
