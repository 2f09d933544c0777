/*
 * RecordingTarget is a print target that paints on itself through the recording engine, which
 * newPage advances one page at a time from 0, so a test can read the page and place of each text
 * from engine.drawn.
 */
#pragma once

#include "printing/printtarget.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QStringList>
#include <QTextItem>

// A paint device of a fixed size and resolution that records each text drawn on it as
// "page x,y text", with (x, y) the top-left corner of the text's cell.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    // Setting refuseBegin makes a painter fail to begin on the device.
    bool begin(QPaintDevice*) override { return !refuseBegin; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& baseline, const QTextItem& item) override
    {
        // Rounds the top of the text's cell from the baseline, e.g. baseline y 100.4 with ascent
        // 12 gives 88.
        const int top = qRound(baseline.y() - item.ascent());
        using namespace Qt::StringLiterals;
        drawn << u"%1 %2,%3 %4"_s.arg(page).arg(qRound(baseline.x())).arg(top).arg(item.text());
    }
    Type type() const override { return User; }

    bool refuseBegin = false;
    int page = 0;
    QStringList drawn;
};

class RecordingTarget : public PrintTarget, public QPaintDevice {
public:
    RecordingTarget(int width, int height)
        : m_width(width)
        , m_height(height)
    {
    }
    ~RecordingTarget() override { endOpenDocument(); }

    QPaintDevice* surface() override { return this; }
    void newPage() override { ++engine.page; }
    // The engine is mutable because this const override must hand out a writable engine.
    QPaintEngine* paintEngine() const override { return &engine; }

    static constexpr int dpi = 96;
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_width;
        case PdmHeight:
            return m_height;
        case PdmWidthMM:
            // Converts pixels at 96 dpi to whole millimetres, e.g. 960 px gives 960*254/96/10 =
            // 254 mm.
            return m_width * 254 / dpi / 10;
        case PdmHeightMM:
            return m_height * 254 / dpi / 10;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0xffffff;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            // Metrics not listed fall back to QPaintDevice's own answer.
            return QPaintDevice::metric(metric);
        }
    }

private:
    int m_width;
    int m_height;
};
