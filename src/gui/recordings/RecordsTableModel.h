#pragma once

#include "core/catalogue/Record.h"

#include <QAbstractTableModel>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ArrowImages;

// The recordings table: row i shows the record at position view[i] of the
// catalogue. Catalogue and view belong to the recordings window; every change
// to either goes through changeRows so that the table never shows a stale
// row.
class RecordsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColumnDir,
        ColumnTimestamp,
        ColumnNumber,
        ColumnContactName,
        ColumnFilename,
        ColumnExt,
        ColumnTranscription,
        ColumnSize,
        ColumnTags,
        ColumnFolder,
        ColumnDuration,
        ColumnCount
    };
    // The image index (0 arrow down, 1 arrow up, -1 none) of a cell or header.
    static constexpr int ImageIndexRole = Qt::UserRole + 1;

    RecordsTableModel(const std::vector<S_RECORD>& records, const std::vector<uint32_t>& view,
        const ArrowImages& images, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Runs the change of catalogue or view; afterwards the table has the
    // view's row count and repaints every row.
    void changeRows(const std::function<void()>& change);
    // Records changed in place (a reloaded transcription state): repaint.
    void repaintRows();
    // Runs a change that gives the view one more row at row, or takes the
    // rows first to last out, without touching the others: selection and
    // scrolling stay.
    void insertViewRow(int row, const std::function<void()>& change);
    void removeViewRows(int first, int last, const std::function<void()>& change);
    // Runs a change that takes the rows marked in removed (one flag per row
    // before it) out of the view and keeps the others in their order, in
    // one pass however scattered the rows are: the selection and the
    // current row stay on the rows that stay.
    void removeScatteredViewRows(const std::vector<bool>& removed, const std::function<void()>& change);

    // The filter the view was made with: a record whose transcript it
    // matched shows the words around the hit as its Transcription tooltip.
    void setFilter(const std::string& text, int8_t mode);

    int headerImage(int column) const;
    void setHeaderImage(int column, int image);

    static QString HeaderText(int column);
    static QString CellText(const S_RECORD& record, int column);
    static int DirectionImage(const S_RECORD& record);
    static QString DirectionText(const S_RECORD& record);
    // Beside "mono" or "stereo" when the user corrected the transcript.
    static constexpr const char* kCorrectedMark = " \u270E";
    // "m:ss" or "h:mm:ss"; empty while the length is not known.
    static QString DurationText(int64_t milliseconds);
    static QString TimestampToolTip(const S_RECORD& record);

private:
    const S_RECORD* recordAt(int row) const;
    QVariant ToolTip(const S_RECORD& record, int column) const;
    static QVariant NotesToolTip(const S_RECORD& record);
    static QString OneSideToolTip(const S_RECORD& record);
    static QString SideName(int8_t side);

    const std::vector<S_RECORD>& records;
    const std::vector<uint32_t>& view;
    const ArrowImages& images;
    std::array<int, ColumnCount> headerImages;
    std::string filterText;
    int8_t filterMode = 0;
};
