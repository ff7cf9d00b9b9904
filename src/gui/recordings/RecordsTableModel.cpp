/*
 * Answers the table's questions from two lists: view holds, row by row, positions in records, and
 * recordAt resolves a row through both. data and headerData turn what they find into text, icons,
 * image numbers and tooltips. The lists are changed by the caller's function, run inside
 * changeRows, insertViewRow, removeViewRows or removeScatteredViewRows, which send Qt's
 * notifications around it. A change made outside them leaves attached views with rows that no
 * longer match.
 */
#include "gui/recordings/RecordsTableModel.h"

#include "gui/widgets/ArrowImages.h"
#include "core/catalogue/Catalogue.h"
#include "core/transcript/AudioFileChannel.h"

#include <QIcon>

#include <cstdlib>

RecordsTableModel::RecordsTableModel(
    const std::vector<S_RECORD>& records, const std::vector<uint32_t>& view, const ArrowImages& images, QObject* parent)
    : QAbstractTableModel(parent)
    , records(records)
    , view(view)
    , images(images)
{
    // No column carries an arrow until setHeaderImage gives it one.
    headerImages.fill(ArrowImages::None);
}

int RecordsTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a cell, and a table's cells have none.
    return parent.isValid() ? 0 : static_cast<int>(view.size());
}

int RecordsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordsTableModel::data(const QModelIndex& index, int role) const
{
    const S_RECORD* record = index.isValid() ? recordAt(index.row()) : nullptr;
    if (!record)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(*record, index.column());
    case Qt::DecorationRole:
        if (index.column() == ColumnDir)
            return images.icon(DirectionImage(*record));
        return {};
    // The image's number instead of its icon, for callers that need to compare or draw it
    // themselves; other columns answer None.
    case ImageIndexRole:
        return index.column() == ColumnDir ? DirectionImage(*record) : ArrowImages::None;
    case Qt::ToolTipRole:
        return ToolTip(*record, index.column());
    default:
        return {};
    }
}

QVariant RecordsTableModel::ToolTip(const S_RECORD& record, int column) const
{
    if (column == ColumnDir) {
        const QString text = DirectionText(record);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (column == ColumnTimestamp) {
        const QString text = TimestampToolTip(record);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    // The transcription column has one tooltip for several states, so the order decides: a failure
    // first, then the filter's match, then a one-sided transcription, then the corrected mark.
    if (column == ColumnTranscription && !record.transcriptionFailure.empty()) {
        QString text = "Transcription failed: " + QString::fromStdString(record.transcriptionFailure);
        // A failed new attempt does not erase what an earlier one made, and the cell itself only
        // says "failed".
        if (record.hasMonoTranscription || record.hasStereoTranscription)
            text += "\nThe earlier transcription is kept.";
        else if (record.transcribedSide != 0)
            text += QString("\nOnly the %1 has a transcription.").arg(SideName(record.transcribedSide));
        return text;
    }
    if (column == ColumnTags)
        return NotesToolTip(record);
    if (column == ColumnTranscription && !filterText.empty()) {
        const std::string snippet = FilterMatchSnippet(record, filterText, filterMode);
        if (!snippet.empty())
            return QString::fromUtf8(snippet.data(), static_cast<qsizetype>(snippet.size()));
    }
    if (column == ColumnTranscription && record.transcribedSide != 0 && !record.hasMonoTranscription
        && !record.hasStereoTranscription)
        return OneSideToolTip(record);
    if (column == ColumnTranscription && record.transcriptCorrected)
        return "Corrected by you; the transcript as it was made is kept beside it";
    return {};
}

QString RecordsTableModel::SideName(int8_t side)
{
    // Everything but L reads as the right side, so callers check first that transcribedSide is not
    // 0.
    return side == L ? "left side (Me)" : "right side (the other party)";
}

QString RecordsTableModel::OneSideToolTip(const S_RECORD& record)
{
    return QString("Only the %1 has a transcription, so the filter does not search it; transcribe the recording "
                   "again for both sides.")
        .arg(SideName(record.transcribedSide));
}

QVariant RecordsTableModel::NotesToolTip(const S_RECORD& record)
{
    // A damaged notes file is told before the note, as CellText does in the same column.
    if (!record.notesProblem.empty())
        return "The notes file cannot be read: " + QString::fromStdString(record.notesProblem);
    if (record.note.empty())
        return {};
    // The first lines of the note.
    constexpr qsizetype kShownCharacters = 300;
    QString note = QString::fromStdString(record.note);
    // Counted after decoding, in QString's units and not in UTF-8 bytes: a note of 450 shows its
    // first 300 and an ellipsis.
    if (note.size() > kShownCharacters)
        note = note.left(kShownCharacters) + "\u2026";
    return note;
}

// Kept only for the snippet in the tooltip. The rows shown depend on view alone, so no
// notification is sent.
void RecordsTableModel::setFilter(const std::string& text, int8_t mode)
{
    filterText = text;
    filterMode = mode;
}

QVariant RecordsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return HeaderText(section);
    case Qt::DecorationRole:
        return images.icon(headerImages[section]);
    case ImageIndexRole:
        return headerImages[section];
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        // The column is as narrow as its arrows.
        return section == ColumnDir ? QVariant("Direction of the call") : QVariant();
    default:
        return {};
    }
}

// For changes that may touch any row. A reset makes attached views drop their selection and
// current cell, so a caller that wants them kept has to restore them.
void RecordsTableModel::changeRows(const std::function<void()>& change)
{
    beginResetModel();
    change();
    endResetModel();
}

// The row is the place the new entry has after the change, which must add exactly one entry to
// view.
void RecordsTableModel::insertViewRow(int row, const std::function<void()>& change)
{
    beginInsertRows({}, row, row);
    change();
    endInsertRows();
}

// Both ends are included and count as before the change: 3 to 5 means that the change must take
// three entries out of view.
void RecordsTableModel::removeViewRows(int first, int last, const std::function<void()>& change)
{
    beginRemoveRows({}, first, last);
    change();
    endRemoveRows();
}

// Takes one flag per row of the view as it stands before the change. Kept rows close up in their
// old order: flags no, yes, no, yes, no give the new rows 0, -1, 1, -1, 2. The change must leave
// view in just that order, or selections end up on other recordings.
void RecordsTableModel::removeScatteredViewRows(const std::vector<bool>& removed, const std::function<void()>& change)
{
    // One layout change instead of a removal per row, each of which would
    // make the view and its header walk all their rows.
    Q_EMIT layoutAboutToBeChanged();
    std::vector<int> newRows(removed.size(), -1);
    int kept = 0;
    for (size_t row = 0; row < removed.size(); ++row) {
        if (!removed[row])
            newRows[row] = kept++;
    }
    change();
    // Selections are held as persistent indexes, some made only in answer to
    // layoutAboutToBeChanged, so the list is read after that signal. Those on kept rows move
    // along; those on removed rows become invalid.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const auto row = static_cast<size_t>(index.row());
        // index() checks against the current rowCount, which fits the new row numbers because the
        // change has already run.
        after.append(row < newRows.size() && newRows[row] >= 0 ? this->index(newRows[row], index.column())
                                                               : QModelIndex());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

void RecordsTableModel::repaintRows()
{
    // An empty view has no first and last cell to name as the range.
    if (!view.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int RecordsTableModel::headerImage(int column) const
{
    return column >= 0 && column < ColumnCount ? headerImages[column] : ArrowImages::None;
}

void RecordsTableModel::setHeaderImage(int column, int image)
{
    // The range check guards the array; an unchanged image sends no signal, so the header is not
    // repainted for nothing.
    if (column < 0 || column >= ColumnCount || headerImages[column] == image)
        return;
    headerImages[column] = image;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

QString RecordsTableModel::HeaderText(int column)
{
    switch (column) {
    case ColumnDir:
        return "Dir";
    case ColumnTimestamp:
        return "Date and time";
    case ColumnNumber:
        return "Number";
    case ColumnContactName:
        return "Contact name";
    case ColumnFilename:
        return "File name";
    case ColumnExt:
        return "Type";
    case ColumnTranscription:
        return "Transcription";
    case ColumnSize:
        return "Size";
    case ColumnTags:
        return "Tags";
    case ColumnFolder:
        return "Folder";
    case ColumnDuration:
        return "Duration";
    default:
        return {};
    }
}

QString RecordsTableModel::CellText(const S_RECORD& record, int column)
{
    switch (column) {
    case ColumnTimestamp:
        // A name that tells no time shows the file's own time.
        return QString::fromStdString(record.timeFromFile ? record.localTime : record.timestamp);
    case ColumnNumber:
        return QString::fromStdString(record.number);
    case ColumnContactName:
        return QString::fromStdString(record.contactName);
    case ColumnFilename:
        return QString::fromStdString(record.fileName);
    case ColumnExt: {
        const std::string_view extension = GetFileExtension(record.fileName);
        // The length is passed along because a string_view need not end in a zero byte.
        return QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    }
    case ColumnTranscription:
        // The failure hides an earlier result in the cell; the tooltip tells that it is kept.
        // Without one, mono is named before stereo, and one side only when neither exists.
        if (!record.transcriptionFailure.empty())
            return "failed";
        if (record.hasMonoTranscription)
            return record.transcriptCorrected ? QString("mono") + kCorrectedMark : QString("mono");
        if (record.hasStereoTranscription)
            return record.transcriptCorrected ? QString("stereo") + kCorrectedMark : QString("stereo");
        if (record.transcribedSide != 0)
            return "one side";
        return {};
    case ColumnSize:
        return QString::number(record.size);
    case ColumnTags:
        if (!record.notesProblem.empty())
            return "notes damaged";
        return QString::fromStdString(TagsText(record.tags));
    case ColumnFolder:
        return QString::fromStdString(record.folder);
    case ColumnDuration:
        return DurationText(record.durationMs);
    default:
        return {};
    }
}

// A negative length is unknown and leaves the cell empty, while 0 shows "0:00". Parts of a second
// are cut off: 754999 ms gives 754 s and "12:34"; from 3600 s on hours are added, so 3725000 ms
// gives "1:02:05".
QString RecordsTableModel::DurationText(int64_t milliseconds)
{
    if (milliseconds < 0)
        return {};
    const int64_t seconds = milliseconds / 1000;
    if (seconds < 3600)
        return QString::asprintf("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    return QString::asprintf("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
        static_cast<int>(seconds % 60));
}

QString RecordsTableModel::TimestampToolTip(const S_RECORD& record)
{
    if (record.timeFromFile)
        return "The file name tells no time: this is the time the file was last changed.";
    if (!record.hasUtcOffset)
        return {};
    // The sign is written separately, since -30 / 60 is 0 and would lose it: -330 gives
    // "UTC-05:30", -30 gives "UTC-00:30".
    const int minutes = std::abs(record.utcOffsetMinutes);
    const QString offset = QString::asprintf("UTC%c%02d:%02d", record.utcOffsetMinutes < 0 ? '-' : '+', minutes / 60, minutes % 60);
    QString text = QString("The time where the call was recorded (%1)").arg(offset);
    // Added only where this computer's clock shows something else than the call's own time.
    if (!record.localTime.empty() && record.localTime != record.timestamp)
        text += QString("; %1 on this computer's clock").arg(QString::fromStdString(record.localTime));
    return text + ".";
}

int RecordsTableModel::DirectionImage(const S_RECORD& record)
{
    switch (record.direction) {
    case 1:
        return ArrowImages::ArrowDown; // incoming
    case 2:
        return ArrowImages::ArrowUp; // outgoing
    case kDirectionConference:
        return ArrowImages::Conference;
    case kDirectionOther:
        return ArrowImages::OtherDirection;
    default:
        return ArrowImages::None;
    }
}

// Follows the same cases as DirectionImage, so a new direction belongs in both. An empty text
// means no tooltip.
QString RecordsTableModel::DirectionText(const S_RECORD& record)
{
    switch (record.direction) {
    case 1:
        return "incoming";
    case 2:
        return "outgoing";
    case kDirectionConference:
        return "conference call";
    case kDirectionOther:
        return "neither incoming nor outgoing (an internal call, or the recorder did not say)";
    default:
        return {};
    }
}

// Checks the row and also the position it leads to, so a view entry beyond the end of records
// gives null instead of a read out of bounds. The pointer is good only until records changes.
const S_RECORD* RecordsTableModel::recordAt(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= view.size() || view[row] >= records.size())
        return nullptr;
    return &records[view[row]];
}
