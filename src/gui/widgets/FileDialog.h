#pragma once

#include <QString>

#include <functional>

// Every file dialog of the application goes through GetOpenFileName or
// GetSaveFileName, so that a test can choose the file instead of a person.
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

// The folder dialog: the chosen folder's full path, or an empty text when
// cancelled. The open dialog's answerer answers it in tests.
QString GetExistingDirectory(QWidget* parent, const FileDialogRequest& request = {});

// The save dialog: the file's full path, or an empty text when cancelled.
// directory may name the proposed file. With several filters ("Plain text
// (*.txt);;SubRip subtitles (*.srt)") a name typed without an extension
// gets the chosen filter's.
QString GetSaveFileName(QWidget* parent, const FileDialogRequest& request = {});

// The same for save dialogs: while set, it answers instead of a dialog.
void SetSaveFileDialogAnswerer(FileDialogAnswerer answerer);
