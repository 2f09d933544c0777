#pragma once

#include <QObject>

class QPrinter;
class QWidget;

// The program's one print dialog, which both Print commands open. It holds what the
// dialog offers and builds the toolkit's dialog only while it runs: making one asks the
// print system for its printers, which the program should not wait for at start-up.
class PrintDialog : public QObject {
    Q_OBJECT

public:
    explicit PrintDialog(QObject* owner);

    // Runs the dialog modal over `window`, opened on `printer`; true when the user accepts
    // it, which leaves the chosen printer and settings in `printer`.
    bool execute(QPrinter& printer, QWidget* window);
};
