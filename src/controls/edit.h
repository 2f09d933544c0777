#pragma once

#include <QLineEdit>

// A one-line edit box that selects its whole text when the focus enters it from the
// keyboard or by the program, but not by a click.
class Edit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
