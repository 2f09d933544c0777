#pragma once

#include <QColor>
#include <QFont>

class LineSource;
class QWidget;

// The program's one print dialog. It opens on the current printer and its settings; an
// accepted choice becomes the current printer for both Print commands.
class PrintDialog {
public:
    // Runs the dialog modal over all of the program's windows, owned by `owner`. Returns
    // false when the user cancels. Throws when there is no printer to print on, and
    // "Printing in progress" when accepted while a document is open, and when the chosen
    // printer has gone from the print server while the dialog was open.
    bool Execute(QWidget* owner);
};

// A text area's font as printing takes it: its size is meant at `pixelsPerInch`.
struct PrintFont {
    QFont font;
    int pixelsPerInch;
    QColor color;

    static PrintFont of(const QWidget& textArea);
};

// Runs `dialog` owned by `owner` and, unless it is cancelled, prints `lines` in `font` on
// the current printer.
void PrintLines(const LineSource& lines, const PrintFont& font, PrintDialog& dialog,
                QWidget* owner);
