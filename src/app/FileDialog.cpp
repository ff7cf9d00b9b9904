/*
 * Asks the single process-wide answerer first, if SetFileDialogAnswerer has set one, and shows
 * Qt's own file-open dialog only when there is none.
 */
#include "app/FileDialog.h"

#include <QFileDialog>

#include <utility>

namespace {

FileDialogAnswerer& Answerer()
{
    static FileDialogAnswerer answerer;
    return answerer;
}

} // namespace

QString GetOpenFileName(QWidget* parent, const FileDialogRequest& request)
{
    if (Answerer())
        return Answerer()(request);
    return QFileDialog::getOpenFileName(parent, request.caption, request.directory, request.filter);
}

void SetFileDialogAnswerer(FileDialogAnswerer answerer)
{
    Answerer() = std::move(answerer);
}
