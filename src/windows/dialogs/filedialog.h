#pragma once

#include <QFileDialog>
#include <memory>
#include <optional>

// A file dialog that offers, when it opens again, the file and filter last chosen in it
// during this run. Its window is built the first time it opens, not with the window it
// belongs to, and kept from then on; it goes before that window.
class FileDialog {
public:
    FileDialog(QWidget* owner, QFileDialog::AcceptMode mode, QString defaultSuffix = {});
    Q_DISABLE_COPY_MOVE(FileDialog) // its dialog calls back into it

    // The full path of the file the user chose, or nothing when the dialog was cancelled.
    std::optional<QString> choose();

private:
    QFileDialog& dialog();
    void applyFilter(const QString& filter);

    QWidget* m_owner;
    QFileDialog::AcceptMode m_mode;
    QString m_defaultSuffix;
    std::unique_ptr<QFileDialog> m_dialog;
    QString m_lastFile;
};
