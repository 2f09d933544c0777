#include "placement.h"

#include <QEvent>
#include <QWidget>

namespace {

bool frameKnown(const QWidget* window)
{
    return window->frameGeometry().size() != window->size();
}

// Places the window again by its outer size the first time its frame shows.
class PlaceWhenFramed : public QObject {
public:
    PlaceWhenFramed(QWidget* window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(std::move(placement))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Move) &&
            frameKnown(m_window)) {
            m_window->removeEventFilter(this);
            m_window->move(m_placement(m_window->frameGeometry().size()));
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    Placement m_placement;
};

} // namespace

void placeByFrame(QWidget* window, Placement placement)
{
    window->move(placement(window->frameGeometry().size()));
    if (!frameKnown(window))
        new PlaceWhenFramed(window, std::move(placement));
}
