#pragma once

#include <QString>

#include <functional>

// Every file-open dialog of the application goes through GetOpenFileName,
// so that a test can choose the file instead of a person.
struct FileDialogRequest {
    QString caption;
    QString directory;
    QString filter; // empty: every file
};

using FileDialogAnswerer = std::function<QString(const FileDialogRequest& request)>;

class QWidget;

// Shows the dialog modally: the chosen file's full path, or an empty text
// when the dialog was cancelled.
QString GetOpenFileName(QWidget* parent, const FileDialogRequest& request = {});

// While an answerer is set, no dialog is shown: the answerer's text is
// returned (empty for "cancelled"). An empty answerer shows dialogs again.
void SetFileDialogAnswerer(FileDialogAnswerer answerer);
