#include "filedialog.h"

#include <QFileSystemModel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {

const QString anyFile = u"Any file (*.*)"_s;

} // namespace

FileDialog::FileDialog(QWidget* owner, QFileDialog::AcceptMode mode, QString defaultSuffix)
    : m_owner(owner)
    , m_mode(mode)
    , m_defaultSuffix(std::move(defaultSuffix))
{
}

QFileDialog& FileDialog::dialog()
{
    if (m_dialog)
        return *m_dialog;
    m_dialog = std::make_unique<QFileDialog>(m_owner);
    // Our own dialog rather than the desktop's, so that the filters behave alike everywhere.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_dialog->setOption(QFileDialog::DontConfirmOverwrite);
    m_dialog->setAcceptMode(m_mode);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setDefaultSuffix(m_defaultSuffix);
    m_dialog->setNameFilters({u"Text file (*.txt)"_s, anyFile});
    QObject::connect(m_dialog.get(), &QFileDialog::filterSelected, m_dialog.get(),
                     [this](const QString& filter) { applyFilter(filter); });
    // No completion list under the name box: it takes the keyboard while it shows, so
    // that keys typed meanwhile may be lost or change the name, and it can outlive the
    // dialog. The list of files still shows what matches the name typed.
    if (auto* name = m_dialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
        name->setCompleter(nullptr);
    return *m_dialog;
}

// "*.*" stands for every file, names without a dot included.
void FileDialog::applyFilter(const QString& filter)
{
    if (filter != anyFile)
        return;
    if (auto* model = m_dialog->findChild<QFileSystemModel*>())
        model->setNameFilters({u"*"_s});
}

std::optional<QString> FileDialog::choose()
{
    QFileDialog& files = dialog();
    if (!m_lastFile.isEmpty())
        files.selectFile(m_lastFile);
    applyFilter(files.selectedNameFilter());
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty())
        return std::nullopt;
    m_lastFile = files.selectedFiles().constFirst();
    return m_lastFile;
}
