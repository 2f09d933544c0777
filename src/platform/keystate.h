#pragma once

#include <QObject>

constexpr int VK_ESCAPE = 0x1B;

// The state of a key as the events taken from the queue so far leave it: bit 0x80 is set
// while the key is down. Only Escape is tracked, which is all the program asks about.
short GetKeyState(int virtualKey);

// Follows Escape's presses and releases as the application dispatches them. Installed on
// the application object for as long as it lives.
class KeyStateTracker : public QObject {
    Q_OBJECT

public:
    explicit KeyStateTracker(QObject* application);
    ~KeyStateTracker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
