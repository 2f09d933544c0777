#include "edit.h"

#include <QAccessible>
#include <QFocusEvent>

namespace {

// Qt tells assistive technologies of a focus change only after the focus events, so the
// selection a box makes or drops as the focus enters or leaves it would reach a screen
// reader first, which then takes the caret or selection change for the focus change and
// says the text without the box, or not at all. Those changes are part of the focus
// change, which presents the box with its text and selection: they are held back.
class FocusSelectionMute {
public:
    explicit FocusSelectionMute(QObject* box)
        : m_box(box)
        , m_outer(s_active)
        , m_previous(QAccessible::installUpdateHandler(&FocusSelectionMute::update))
    {
        s_active = this;
    }
    ~FocusSelectionMute()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_active = m_outer;
    }
    FocusSelectionMute(const FocusSelectionMute&) = delete;
    FocusSelectionMute& operator=(const FocusSelectionMute&) = delete;

private:
    static void update(QAccessibleEvent* event)
    {
        const bool caretOrSelection = event->type() == QAccessible::TextCaretMoved ||
                                      event->type() == QAccessible::TextSelectionChanged;
        // A box's focus events can run inside another's: each holds back its own changes.
        const FocusSelectionMute* outermost = s_active;
        for (const FocusSelectionMute* mute = s_active; mute; mute = mute->m_outer) {
            if (caretOrSelection && event->object() == mute->m_box)
                return;
            outermost = mute;
        }
        // Anything else goes on as if no handler were installed.
        QAccessible::installUpdateHandler(outermost->m_previous);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(&FocusSelectionMute::update);
    }

    static inline FocusSelectionMute* s_active = nullptr;
    QObject* const m_box;
    FocusSelectionMute* const m_outer;
    const QAccessible::UpdateHandler m_previous;
};

} // namespace

void Edit::focusInEvent(QFocusEvent* event)
{
    const FocusSelectionMute mute(this);
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason)
        selectAll();
}

void Edit::focusOutEvent(QFocusEvent* event)
{
    const FocusSelectionMute mute(this);
    QLineEdit::focusOutEvent(event);
}
