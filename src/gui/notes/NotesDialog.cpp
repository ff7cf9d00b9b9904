/*
 * Edits the tags and note of one recording, or adds tags to several at once; the number of paths
 * decides which, for the whole life of the dialog. With one path the notes file is read into the
 * fields at the start, and OK writes both back. With several, nothing is read beforehand and OK
 * only adds. Both ways write through NotesFile::update, collect the written paths in changed, and
 * return false to keep the dialog open.
 */
#include "gui/notes/NotesDialog.h"

#include "gui/widgets/MessageBox.h"
#include "gui/widgets/Named.h"
#include "gui/widgets/TagCompleter.h"
#include "core/log/Log.h"
#include "core/notes/NotesFile.h"
#include "core/platform/FileSystem.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstring>

namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

NotesDialog::NotesDialog(std::vector<std::string> recordingPaths, const QStringList& knownTags, QWidget* parent)
    : QDialog(parent)
    , paths(std::move(recordingPaths))
{
    setObjectName("frmNotes");
    CreateControls(knownTags);
    // Runs after CreateControls, whose fields it fills; memoNote exists only when there is one
    // path.
    if (paths.size() == 1)
        ReadSingle();
}

void NotesDialog::CreateControls(const QStringList& knownTags)
{
    const bool single = paths.size() == 1;
    setWindowTitle(single ? QString("Notes: %1").arg(FromUtf8(GetFileNamePart(paths.front())))
                          : QString("Tags for %1 recordings").arg(paths.size()));
    lblNotesProblem = Named(new QLabel(this), "lblNotesProblem");
    lblNotesProblem->setWordWrap(true);
    lblNotesProblem->setTextFormat(Qt::PlainText);
    lblNotesProblem->hide();
    edTags = Named(new QLineEdit(this), "edTags");
    edTags->setPlaceholderText("words, separated by spaces or commas");
    new TagCompleter(knownTags, edTags);

    auto* form = new QFormLayout;
    form->addRow(single ? "&Tags" : "&Add tags", edTags);
    if (single) {
        memoNote = Named(new QPlainTextEdit(this), "memoNote");
        // Tab moves on to the buttons instead of typing a tab character into the note.
        memoNote->setTabChangesFocus(true);
        form->addRow("&Note", memoNote);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &NotesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &NotesDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblNotesProblem);
    layout->addLayout(form, 1);
    if (!single)
        layout->addWidget(new QLabel("Their notes and other tags stay as they are.", this));
    layout->addWidget(buttons);
    resize(single ? 420 : 360, single ? 300 : 120);
}

// Damage is remembered as well as shown, because SaveSingle must ask before it replaces such a
// file. The fields are filled in either case, with whatever notes the file object holds after
// reading.
void NotesDialog::ReadSingle()
{
    NotesFile file(paths.front());
    file.read();
    if (file.state() == NotesFile::State::Damaged) {
        damaged = true;
        damage = QString::fromStdString(file.problem());
        lblNotesProblem->setText(QString("The notes file %1 is damaged: %2. It stays as it is unless you choose to "
                                         "replace it when you press OK.")
                                     .arg(FromUtf8(GetFileNamePart(file.path())), damage));
        lblNotesProblem->show();
    }
    edTags->setText(QString::fromStdString(TagsText(file.notes().tags)));
    memoNote->setPlainText(QString::fromStdString(file.notes().note));
}

void NotesDialog::accept()
{
    // On false the dialog stays open with the input intact, so the user can try again or cancel.
    const bool saved = paths.size() == 1 ? SaveSingle() : AddTagsToAll();
    if (saved)
        QDialog::accept();
}

bool NotesDialog::SaveSingle()
{
    const std::string& path = paths.front();
    bool replace = false;
    if (damaged) {
        const MessageBoxRequest question { windowTitle(),
            QString("The notes file is damaged (%1).\nReplace it with what you entered? What it holds now is lost.")
                .arg(damage),
            QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No };
        // Any answer but Yes returns before the file is touched.
        if (ShowMessageBox(this, question) != QMessageBox::Yes)
            return false;
        replace = true;
    }
    const std::vector<std::string> tags = ParseTags(edTags->text().toStdString());
    const std::string note = memoNote->toPlainText().toStdString();
    // A new file object, not the one read at the start. The callback sets the tags and the note
    // and leaves any other field of the notes alone.
    NotesFile file(path);
    const int result = file.update(
        [&](RecordingNotes& notes) {
            notes.tags = tags;
            notes.note = note;
        },
        replace);
    if (result != 0) {
        ShowWriteFailure(file.path(), result);
        return false;
    }
    changed.push_back(path);
    return true;
}

// A damaged file is passed over, while any other failure ends the loop at once; files written
// before it keep their new tags. With A, B and C where only B is damaged, A and C go into changed
// and B is named in the message.
bool NotesDialog::AddTagsToAll()
{
    const std::vector<std::string> tags = ParseTags(edTags->text().toStdString());
    // Nothing to add counts as success: the dialog closes and no file is written.
    if (tags.empty())
        return true;
    QStringList skipped;
    for (const std::string& path : paths) {
        NotesFile file(path);
        // Tags are added to those already there, and no replace argument is given, unlike in
        // SaveSingle.
        const int result = file.update([&](RecordingNotes& notes) {
            for (const std::string& tag : tags)
                notes.addTag(tag);
        });
        if (result == NotesFile::kDamagedFile) {
            skipped.append(FromUtf8(GetFileNamePart(file.path())));
            continue;
        }
        if (result != 0) {
            ShowWriteFailure(file.path(), result);
            return false;
        }
        changed.push_back(path);
    }
    // Skipped files do not hold the dialog open; they are listed once, after the others have been
    // written.
    if (!skipped.isEmpty())
        ShowMessage(this, windowTitle(),
            QString("These notes files are damaged and were left as they are:\n%1\nOpen \"Notes…\" on one recording "
                    "to replace its file.")
                .arg(skipped.join("\n")),
            QMessageBox::Warning);
    return true;
}

// The result is a negated errno, so -13 becomes strerror(13), "Permission denied" on Linux. That
// text comes in the locale's encoding, hence fromLocal8Bit, and is turned into UTF-8 for the log.
void NotesDialog::ShowWriteFailure(const std::string& path, int result)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(-result));
    LOG("Notes not saved to %s: %s", path.c_str(), reason.toUtf8().constData());
    ShowMessage(this, windowTitle(),
        QString("Cannot save the notes to %1: %2.\nWhat you entered stays here.").arg(FromUtf8(path), reason),
        QMessageBox::Warning);
}
