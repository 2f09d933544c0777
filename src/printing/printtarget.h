#pragma once

#include <QPainter>

class QPaintDevice;

// What a text print channel draws its document on: the current printer, or any other
// paged device. It owns the painter, so a document left open by a failed command stays
// open with its pages until the target ends it.
class PrintTarget {
public:
    PrintTarget() = default;
    PrintTarget(const PrintTarget&) = delete;
    PrintTarget& operator=(const PrintTarget&) = delete;
    virtual ~PrintTarget() = default;

    // The surface for a new document, or null when none can be made.
    virtual QPaintDevice* surface() = 0;
    // Ends the page being drawn and starts the next one.
    virtual void newPage() = 0;

    QPainter& painter() { return m_painter; }
    bool isPrinting() const { return m_printing; }
    void setPrinting(bool printing) { m_printing = printing; }

protected:
    // Called by each target's destructor while its surface still exists.
    void endOpenDocument()
    {
        if (m_painter.isActive())
            m_painter.end();
        m_printing = false;
    }

private:
    QPainter m_painter;
    bool m_printing = false;
};
