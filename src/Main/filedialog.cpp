#include "filedialog.h"

#include <QFileSystemModel>

namespace {

const QString anyFile = u"Any file (*.*)"_qs;

} // namespace

FileDialog::FileDialog(QWidget* parent, AcceptMode mode)
    : QFileDialog(parent)
{
    // Our own dialog rather than the desktop's, so that the filters behave alike everywhere.
    setOption(DontUseNativeDialog);
    setOption(DontConfirmOverwrite);
    setAcceptMode(mode);
    setFileMode(AnyFile);
    setNameFilters({u"Text file (*.txt)"_qs, anyFile});
    connect(this, &QFileDialog::filterSelected, this, &FileDialog::applyFilter);
}

// "*.*" stands for every file, names without a dot included.
void FileDialog::applyFilter(const QString& filter)
{
    if (filter != anyFile)
        return;
    if (auto* model = findChild<QFileSystemModel*>())
        model->setNameFilters({u"*"_qs});
}

std::optional<QString> FileDialog::choose()
{
    if (!m_lastFile.isEmpty())
        selectFile(m_lastFile);
    applyFilter(selectedNameFilter());
    if (exec() != Accepted || selectedFiles().isEmpty())
        return std::nullopt;
    m_lastFile = selectedFiles().constFirst();
    return m_lastFile;
}
