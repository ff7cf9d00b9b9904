/*
 * Shows the file dialogs, or lets a stored answerer reply in their place. Opening a file and
 * choosing a folder share one answerer, while saving has its own, so setting one does not affect
 * the other. The answerers are kept without a lock, so they have to be set and used on the same
 * thread.
 */
#include "gui/widgets/FileDialog.h"

#include <QFileDialog>
#include <QStringList>

#include <utility>

namespace {

// Returns a reference, so the setter can replace the function in place; it starts out empty, which
// means real dialogs.
FileDialogAnswerer& Answerer()
{
    static FileDialogAnswerer answerer;
    return answerer;
}

FileDialogAnswerer& SaveAnswerer()
{
    static FileDialogAnswerer answerer;
    return answerer;
}

// "txt" from "Plain text (*.txt)"; empty when the filter has no extension.
QString FilterSuffix(const QString& filter)
{
    const qsizetype star = filter.indexOf("*.");
    if (star < 0)
        return {};
    // Starts after "*." and stops at the first character that is no letter or digit: the ")" in
    // "(*.txt)". For "*.*" it stops at once and the suffix is empty.
    qsizetype end = star + 2;
    while (end < filter.size() && filter[end].isLetterOrNumber())
        ++end;
    return filter.mid(star + 2, end - star - 2);
}

} // namespace

QString GetOpenFileName(QWidget* parent, const FileDialogRequest& request)
{
    if (Answerer())
        return Answerer()(request);
    return QFileDialog::getOpenFileName(parent, request.caption, request.directory, request.filter);
}

QString GetExistingDirectory(QWidget* parent, const FileDialogRequest& request)
{
    if (Answerer())
        return Answerer()(request);
    return QFileDialog::getExistingDirectory(parent, request.caption, request.directory);
}

void SetFileDialogAnswerer(FileDialogAnswerer answerer)
{
    Answerer() = std::move(answerer);
}

QString GetSaveFileName(QWidget* parent, const FileDialogRequest& request)
{
    if (SaveAnswerer())
        return SaveAnswerer()(request);
    QFileDialog dialog(parent, request.caption, request.directory);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.filter.isEmpty()) {
        const QStringList filters = request.filter.split(";;");
        dialog.setNameFilters(filters);
        // filterSelected reports a choice made by the user, so the suffix of the filter shown at
        // first has to be set here.
        dialog.setDefaultSuffix(FilterSuffix(filters.front()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& filter) { dialog.setDefaultSuffix(FilterSuffix(filter)); });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void SetSaveFileDialogAnswerer(FileDialogAnswerer answerer)
{
    SaveAnswerer() = std::move(answerer);
}
