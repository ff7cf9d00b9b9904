#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// "Notes…" of the list: the note and tags of one recording, or tags added
// to several at once (their notes and other tags stay). The files are
// written when the user presses OK; a file that cannot be written is told
// and the dialog stays open with what was typed.
class NotesDialog : public QDialog {
    Q_OBJECT

public:
    NotesDialog(std::vector<std::string> recordingPaths, const QStringList& knownTags, QWidget* parent = nullptr);

    // The recordings whose notes file was written.
    const std::vector<std::string>& changedRecordings() const { return changed; }

    void accept() override;

private:
    void CreateControls(const QStringList& knownTags);
    void ReadSingle();
    bool SaveSingle();
    bool AddTagsToAll();
    void ShowWriteFailure(const std::string& path, int result);

    std::vector<std::string> paths;
    std::vector<std::string> changed;
    bool damaged = false;
    QString damage;
    QLabel* lblNotesProblem = nullptr;
    QLineEdit* edTags = nullptr;
    QPlainTextEdit* memoNote = nullptr;
};
