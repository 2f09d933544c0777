#pragma once

#include <QFileDialog>
#include <optional>

// A file dialog that offers, when it opens again, the file and filter last chosen in it
// during this run.
class FileDialog : public QFileDialog {
    Q_OBJECT

public:
    FileDialog(QWidget* parent, AcceptMode mode);

    // The full path of the file the user chose, or nothing when the dialog was cancelled.
    std::optional<QString> choose();

private:
    void applyFilter(const QString& filter);

    QString m_lastFile;
};
