/*
 * Runs the window that lists recorded calls, plays and deletes them, and has them transcribed.
 * records holds the calls in sort order and filteredIndexes the ascending positions in it of the
 * rows shown, so code that moves, adds or erases records must renumber or rebuild filteredIndexes
 * as well. A startup timer makes the first scan; after that the folder watcher hands in changes,
 * and a half-second timer collects lengths, transcript texts, arrivals and ended jobs. The
 * selection and the open transcription windows are matched to recordings by path, because
 * positions shift with these changes.
 */
#include "gui/recordings/FormRecordings.h"

#include "gui/widgets/DesktopNotification.h"
#include "gui/widgets/JumpToClickStyle.h"
#include "gui/widgets/MessageBox.h"
#include "gui/widgets/Named.h"
#include "core/settings/Settings.h"
#include "core/log/Log.h"
#include "gui/models/FormModelDownload.h"
#include "core/models/ModelChoice.h"
#include "core/models/ModelFile.h"
#include "core/platform/ApplicationPaths.h"
#include "core/platform/FileSystem.h"
#include "core/catalogue/Catalogue.h"
#include "core/contacts/Contacts.h"
#include "gui/player/PlaybackSpeedBox.h"
#include "gui/player/PlayerControls.h"
#include "gui/notes/NotesDialog.h"
#include "gui/recordings/RecordingRemoval.h"
#include "gui/recordings/RecordingsWatcher.h"
#include "gui/recordings/RecordsTableModel.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/transcript/TranscriptCorrection.h"
#include "core/transcription/AudioFileTranscriber.h"
#include "core/transcription/CreateEngines.h"
#include "gui/transcription/FormTranscription.h"
#include "core/transcription/TranscriptionProgressText.h"
#include "core/transcription/TranscriptionScheduler.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

bool HasTranscription(const S_RECORD& record)
{
    return record.hasMonoTranscription || record.hasStereoTranscription;
}

constexpr int kStartupDelayMs = 500;
constexpr int kPlayerPositionIntervalMs = 40;
constexpr int kTranscriptionIntervalMs = 500;
// The box gets one item for each mode from 0 to 6, and the index of the chosen item is stored as
// the mode. The two must stay equal: an item put in between would change what a stored setting
// means.
constexpr int kTranscriptionFilterModes = 7;

struct ColumnWidth {
    int column;
    int width;
};
// "Contact name" takes the remaining width; "Filename" is hidden by width 0
// but its cells still hold the full paths.
constexpr ColumnWidth kColumnWidths[] = {
    { RecordsTableModel::ColumnDir, 26 },
    { RecordsTableModel::ColumnTimestamp, 120 },
    { RecordsTableModel::ColumnNumber, 100 },
    { RecordsTableModel::ColumnFilename, 0 },
    { RecordsTableModel::ColumnExt, 40 },
    { RecordsTableModel::ColumnTranscription, 80 },
    { RecordsTableModel::ColumnSize, 60 },
    { RecordsTableModel::ColumnTags, 100 },
    { RecordsTableModel::ColumnFolder, 100 },
    { RecordsTableModel::ColumnDuration, 60 },
};

// How the settings ask the recordings folder to be scanned. The
// application's own temporary files and models are never listed, also
// when the recordings folder holds them.
ScanOptions RecordingsScanOptions()
{
    // Built anew at each call, so a scan takes the settings as they are now. The watcher gets
    // options of its own when it is made, which is why FollowRecordingsFolder makes a new one when
    // these settings change.
    ScanOptions options;
    options.includeSubfolders = appSettings.recordings.includeSubfolders;
    std::string error;
    if (NamingScheme::FromSetting(appSettings.recordings.namingScheme, options.scheme, error) != 0)
        LOG("Naming scheme \"%s\" not used: %s; the names are read as with \"auto\"",
            appSettings.recordings.namingScheme.c_str(), error.c_str());
    options.excludedFolders = { GetExecutableDir() + kPathSeparator + "tmp", GetModelsFolder() };
    return options;
}

// The memory a job needs for a recording's audio, estimated from the
// largest file: a telephone-rate WAVE file takes about twice its size
// as the engine's samples.
uint64_t AudioBytesOf(uint64_t largestRecordingBytes)
{
    return 2 * largestRecordingBytes;
}

QString FileNameOf(const std::string& path)
{
    // The name is a view into path, not a string of its own, so its length goes along with the
    // pointer.
    const std::string_view name = GetFileNamePart(path);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// The order matters: the menu connects to the table and PlayerControls takes pointers to widgets
// and a timer, so all of these are made first. The startup timer already runs by then, but it can
// fire no sooner than the event loop runs, when playerControls exists and the contacts are read.
TfrmRecordings::TfrmRecordings(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("frmRecordings");
    setWindowTitle("Recordings");
    CreateControls();
    CreatePopupMenu();
    CreateTimers();

    // At rest the player offers Play only.
    playerControls = std::make_unique<PlayerControls>(
        PlayerControls::Widgets { TrackBar, btnPlay, btnPause, btnStop, trbarVolume, tmrRefreshPlayerPosition,
            lblPlayerTime, lblPlayerStatus },
        [this]() -> std::optional<std::string> {
            // Asked at each press of Play, so the topmost selected row of that moment is played,
            // whatever was selected when the player was made.
            if (const S_RECORD* record = SelectedRecord())
                return record->fileName;
            return std::nullopt;
        });
    cbPlaybackSpeed->bind(playerControls.get());

    connect(playerControls.get(), &PlayerControls::stateChanged, this, &TfrmRecordings::ShowPlayingCall);
    // The stored widths were restored in CreateControls and may have given this column some width,
    // so it is closed again here.
    lvRecords->horizontalHeader()->resizeSection(RecordsTableModel::ColumnFilename, 0);
    lblTranscriptionState->clear();
    FillTranscriptionFilter();
    CreateKeys();
    FormCreate();
}

TfrmRecordings::~TfrmRecordings()
{
    // Comes first, while the watcher and the catalogue cache still exist: it stores how far the
    // folder was seen, which the next start needs to find calls that arrived in between.
    RememberFollowedFolder();
    // The table outlives the members it shows (children go with the QWidget
    // base); it must not ask for a row while it is taken down.
    lvRecords->setModel(nullptr);
    // These windows have no parent that would delete them, and they play through this window's
    // player, so they must go before playerControls does. A pointer whose window was closed
    // already is null, and deleting null does nothing.
    for (const QPointer<TfrmTranscription>& window : transcriptionWindows)
        delete window.data();
}

void TfrmRecordings::CreateControls()
{
    // The model reads records and filteredIndexes directly. Code that changes what the table shows
    // therefore does so inside a call of the model, such as changeRows or insertViewRow, so that
    // the view learns of it.
    model = new RecordsTableModel(records, filteredIndexes, lvImages, this);

    lvRecords = Named(new QTableView(this), "lvRecords");
    lvRecords->setModel(model);
    lvRecords->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRecords->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvRecords->setSortingEnabled(false);
    lvRecords->setShowGrid(false);
    lvRecords->setWordWrap(false);
    lvRecords->setIconSize(QSize(ArrowImages::Size, ArrowImages::Size));
    lvRecords->setContextMenuPolicy(Qt::CustomContextMenu);
    // Tab moves on to the filter and the buttons instead of from cell to cell.
    lvRecords->setTabKeyNavigation(false);
    lvRecords->verticalHeader()->hide();
    lvRecords->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A row is as high as the taller of the arrow image and a line of text, each with a small
    // margin. With a text height of 20 that is at least 24 pixels.
    lvRecords->verticalHeader()->setDefaultSectionSize(std::max(ArrowImages::Size + 2, fontMetrics().height() + 4));
    // The filter sees the table's keys before the table does; eventFilter decides which of them
    // are used up.
    lvRecords->installEventFilter(this);

    QHeaderView* header = lvRecords->horizontalHeader();
    // Without this the header would raise narrow widths, such as the 26 of the direction column,
    // to the minimum of the style.
    header->setMinimumSectionSize(0);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const ColumnWidth& column : kColumnWidths)
        header->resizeSection(column.column, column.width);
    // The widths are laid out for a small font; a full timestamp must fit
    // whatever font the desktop gives.
    const int timestampWidth
        = fontMetrics().horizontalAdvance("0000-00-00 00:00:00") + 3 * fontMetrics().averageCharWidth();
    // This can widen the column but not narrow it: a text that needs 95 pixels leaves the 120 of
    // kColumnWidths, one that needs 150 makes the column 150 wide.
    header->resizeSection(RecordsTableModel::ColumnTimestamp,
        std::max(header->sectionSize(RecordsTableModel::ColumnTimestamp), timestampWidth));
    // A SIP address of an extension at a PBX shows whole.
    const int numberWidth = fontMetrics().horizontalAdvance("sip:+4930123456@pbx.example.org")
        + 2 * fontMetrics().averageCharWidth();
    header->resizeSection(RecordsTableModel::ColumnNumber,
        std::max(header->sectionSize(RecordsTableModel::ColumnNumber), numberWidth));
    // Set after the fixed widths, so that this one column takes up what the others leave and gives
    // way when they grow.
    header->setSectionResizeMode(RecordsTableModel::ColumnContactName, QHeaderView::Stretch);
    // Comes after the defaults and the font's minimum widths, so that a width the user chose wins
    // over both.
    RestoreColumnWidths();
    // Connected after the widths are restored, and it must stay so. StoreColumnWidths replaces the
    // stored list at each resize, while RestoreColumnWidths is still reading that same list by
    // reference; a resize reported in the middle of that would pull it away and store defaults as
    // the user's choice.
    connect(header, &QHeaderView::sectionResized, this, &TfrmRecordings::StoreColumnWidths);

    // In the list's place while the folder has no recordings at all.
    lblNoRecordings = Named(new QLabel(lvRecords->viewport()), "lblNoRecordings");
    lblNoRecordings->setTextFormat(Qt::PlainText);
    lblNoRecordings->setWordWrap(true);
    lblNoRecordings->setAlignment(Qt::AlignCenter);
    lblNoRecordings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblNoRecordings->hide();
    auto* emptyList = new QVBoxLayout(lvRecords->viewport());
    emptyList->addWidget(lblNoRecordings);

    connect(header, &QHeaderView::sectionClicked, this, &TfrmRecordings::lvRecordsColumnClick);
    connect(lvRecords, &QTableView::doubleClicked, this, &TfrmRecordings::lvRecordsDblClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lvRecords, 1);
    layout->addWidget(CreateBottomPanel());
}

QWidget* TfrmRecordings::CreateBottomPanel()
{
    auto* pnlBottom = Named(new QWidget(this), "pnlBottom");

    btnRefreshRecordList = Named(new QPushButton("Refresh list", pnlBottom), "btnRefreshRecordList");
    btnRefreshRecordList->setShortcut(QKeySequence(Qt::Key_F5));
    btnRefreshRecordList->setToolTip("Refresh list (F5)");
    connect(btnRefreshRecordList, &QPushButton::clicked, this, &TfrmRecordings::btnRefreshRecordListClick);
    auto* lblFilter = Named(new QLabel("Filter", pnlBottom), "lblFilter");
    edFilter = Named(new QLineEdit(pnlBottom), "edFilter");
    edFilter->setToolTip("Filter (Ctrl+F; Escape clears it)");
    // Needed for Escape, which eventFilter turns into clearing the field.
    edFilter->installEventFilter(this);
    lblFilter->setBuddy(edFilter);
    connect(edFilter, &QLineEdit::textChanged, this, &TfrmRecordings::edFilterChange);
    cbTranscriptionFilter = Named(new QComboBox(pnlBottom), "cbTranscriptionFilter");
    cbTranscriptionFilter->setEditable(false);
    cbTranscriptionFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(btnRefreshRecordList);
    filterRow->addSpacing(8);
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(edFilter, 1);
    filterRow->addWidget(cbTranscriptionFilter);

    auto* lblItems = Named(new QLabel("Recordings:", pnlBottom), "lblItems");
    lblItemsCount = Named(new QLabel("0", pnlBottom), "lblItemsCount");
    lblItemsSize = Named(new QLabel("0 MB", pnlBottom), "lblItemsSize");
    lblTranscriptionState = Named(new QLabel(pnlBottom), "lblTranscriptionState");
    lblTranscriptionState->setTextFormat(Qt::PlainText);
    pbTranscription = Named(new QProgressBar(pnlBottom), "pbTranscription");
    pbTranscription->setTextVisible(false);
    pbTranscription->setMaximumWidth(160);
    pbTranscription->hide();

    auto* itemsRow = new QHBoxLayout;
    itemsRow->addWidget(lblItems);
    itemsRow->addWidget(lblItemsCount);
    itemsRow->addSpacing(16);
    itemsRow->addWidget(lblItemsSize);
    itemsRow->addSpacing(24);
    itemsRow->addWidget(pbTranscription);
    itemsRow->addWidget(lblTranscriptionState, 1);
    lblRecordingsFolder = Named(new QLabel(pnlBottom), "lblRecordingsFolder");
    lblRecordingsFolder->setTextFormat(Qt::PlainText);
    lblRecordingsFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    itemsRow->addWidget(lblRecordingsFolder);

    auto* layout = new QVBoxLayout(pnlBottom);
    layout->setContentsMargins(4, 4, 4, 2);
    layout->setSpacing(3);
    layout->addLayout(filterRow);
    layout->addLayout(itemsRow);
    // Also makes lblPlayerStatus, as a child of the position panel, so it has to run before that
    // label is given its new parent below.
    layout->addWidget(CreatePlayerPanel());
    // Why a recording cannot be played, on a line of its own under the
    // player: the whole width of the window, so that the reason fits.
    lblPlayerStatus->setParent(pnlBottom);
    layout->addWidget(lblPlayerStatus);
    return pnlBottom;
}

QWidget* TfrmRecordings::CreatePlayerPanel()
{
    auto* pnlPlayer = Named(new QWidget(this), "pnlPlayer");
    pnlPlayer->setFixedHeight(41);
    auto* pnlPlayerControl = Named(new QWidget(pnlPlayer), "pnlPlayerControl");

    btnPlay = Named(new QPushButton("Play", pnlPlayerControl), "btnPlay");
    btnPause = Named(new QPushButton(PlayerControls::kPauseCaption, pnlPlayerControl), "btnPause");
    btnStop = Named(new QPushButton("Stop", pnlPlayerControl), "btnStop");
    // Pause and Resume take turns on one button of one width.
    const int pauseWidth = std::max(btnPause->sizeHint().width(),
        btnPause->fontMetrics().horizontalAdvance(PlayerControls::kResumeCaption) + 2 * btnPause->fontMetrics().averageCharWidth() + 12);
    btnPause->setMinimumWidth(pauseWidth);
    for (QPushButton* button : { btnPlay, btnPause, btnStop })
        button->setAutoDefault(false);
    connect(btnPlay, &QPushButton::clicked, this, &TfrmRecordings::btnPlayClick);
    connect(btnPause, &QPushButton::clicked, this, &TfrmRecordings::btnPauseClick);
    connect(btnStop, &QPushButton::clicked, this, &TfrmRecordings::btnStopClick);

    auto* controls = new QHBoxLayout(pnlPlayerControl);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(2);
    controls->addWidget(btnPlay);
    controls->addWidget(btnPause);
    controls->addWidget(btnStop);

    // The position bar counts tenths of a second; it shows only while
    // playing, with the time beside it, and its panel keeps its place while
    // it is hidden. When a recording cannot be played, a line below the
    // player says why (see CreateBottomPanel).
    auto* pnlPosition = Named(new QWidget(pnlPlayer), "pnlPosition");
    TrackBar = Named(new QSlider(Qt::Horizontal, pnlPosition), "TrackBar");
    // A starting range of ten seconds. While a recording plays, PlayerControls sets the maximum to
    // its length in tenths, so one of 65 seconds gives 650.
    TrackBar->setRange(0, 100);
    TrackBar->setTickInterval(10);
    TrackBar->setTickPosition(QSlider::TicksBothSides);
    TrackBar->hide();
    // This filter is for the keys, so that the arrows and Space work on the bar as on the table.
    // PlayerControls puts a filter of its own on the same bar for the mouse.
    TrackBar->installEventFilter(this);
    lblPlayerTime = Named(new QLabel(pnlPlayer), "lblPlayerTime");
    lblPlayerTime->setTextFormat(Qt::PlainText);
    lblPlayerTime->hide();
    lblPlayerStatus = Named(new QLabel(pnlPosition), "lblPlayerStatus");
    lblPlayerStatus->setTextFormat(Qt::PlainText);
    cbPlaybackSpeed = new PlaybackSpeedBox(pnlPlayer);

    // -100 is loudest: at the right end, as volume controls go.
    auto* lblVolume = Named(new QLabel("Volume", pnlPlayer), "lblVolume");
    trbarVolume = Named(new QSlider(Qt::Horizontal, pnlPlayer), "trbarVolume");
    trbarVolume->setRange(-100, 0);
    trbarVolume->setValue(-100);
    trbarVolume->setInvertedAppearance(true);
    trbarVolume->setTickPosition(QSlider::NoTicks);
    trbarVolume->setFixedWidth(100);
    lblVolume->setBuddy(trbarVolume);
    // A click sets the volume where it lands, not a page towards it.
    JumpToClickStyle::Apply(trbarVolume);
    // Connected after the range and the value are set: the handler uses playerControls, which does
    // not exist yet while the controls are made, so the setValue above must not reach it.
    connect(trbarVolume, &QSlider::valueChanged, this, &TfrmRecordings::trbarVolumeChange);

    lblPlayingCall = Named(new QLabel(pnlPlayer), "lblPlayingCall");
    lblPlayingCall->setTextFormat(Qt::PlainText);
    lblPlayingCall->hide();

    auto* position = new QHBoxLayout(pnlPosition);
    position->setContentsMargins(0, 0, 0, 0);
    position->addWidget(TrackBar, 1);

    auto* layout = new QHBoxLayout(pnlPlayer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlPlayerControl, 0, Qt::AlignLeft);
    layout->addWidget(lblPlayingCall);
    layout->addWidget(pnlPosition, 1);
    layout->addWidget(lblPlayerTime);
    layout->addSpacing(8);
    layout->addWidget(cbPlaybackSpeed);
    layout->addSpacing(8);
    layout->addWidget(lblVolume);
    layout->addWidget(trbarVolume);
    return pnlPlayer;
}

void TfrmRecordings::CreatePopupMenu()
{
    popupRecords = Named(new QMenu(this), "popupRecords");
    auto addItem = [this](const char* name, const char* caption, void (TfrmRecordings::*handler)()) {
        QAction* item = Named(popupRecords->addAction(caption), name);
        connect(item, &QAction::triggered, this, handler);
        return item;
    };
    // The pointers are kept for items that change later: popupRecordsPopup enables or renames some
    // of them each time the menu opens, and the shortcuts below are attached to two.
    miCopyNumber = addItem("miCopyNumber", "&Copy number", &TfrmRecordings::miCopyNumberClick);
    miPopupRecordsCopy = addItem("miPopupRecordsCopy", "Copy &file name", &TfrmRecordings::miPopupRecordsCopyClick);
    miOpenFileInDefaultPlayer = addItem(
        "miOpenFileInDefaultPlayer", "&Open in the default player", &TfrmRecordings::miOpenFileInDefaultPlayerClick);
    miTranscribeFile = addItem("miTranscribeFile", "&Transcribe recording", &TfrmRecordings::miTranscribeFileClick);
    miShowFileTranscription
        = addItem("miShowFileTranscription", "&Show transcription", &TfrmRecordings::miShowFileTranscriptionClick);
    miNotes = addItem("miNotes", "&Notes\u2026", &TfrmRecordings::miNotesClick);
    miDeleteFiles = addItem("miDeleteFiles", "&Delete selected recordings", &TfrmRecordings::miDeleteFilesClick);
    // The table's own keys run these (see eventFilter); the menu shows them.
    miCopyNumber->setShortcut(QKeySequence::Copy);
    miDeleteFiles->setShortcut(QKeySequence::Delete);
    // The context limits the shortcuts to the menu itself. With a wider one Ctrl+C or Delete could
    // also act on a recording while the user edits the text of the filter.
    for (QAction* item : { miCopyNumber, miDeleteFiles })
        item->setShortcutContext(Qt::WidgetShortcut);

    connect(popupRecords, &QMenu::aboutToShow, this, &TfrmRecordings::popupRecordsPopup);
    // The table reports the position in its viewport's coordinates, below the header, so it is the
    // viewport that maps it to the screen.
    connect(lvRecords, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& position) { popupRecords->popup(lvRecords->viewport()->mapToGlobal(position)); });
}

void TfrmRecordings::CreateTimers()
{
    // Fires once, as its handler stops it. The window can thus appear before the first scan, which
    // reads the folder on this thread.
    tmrStartup = Named(new QTimer(this), "tmrStartup");
    tmrStartup->setInterval(kStartupDelayMs);
    connect(tmrStartup, &QTimer::timeout, this, &TfrmRecordings::tmrStartupTimer);
    tmrStartup->start();

    // Not started here. PlayerControls starts it when a recording is played and stops it once it
    // finds the player idle.
    tmrRefreshPlayerPosition = Named(new QTimer(this), "tmrRefreshPlayerPosition");
    tmrRefreshPlayerPosition->setInterval(kPlayerPositionIntervalMs);
    connect(tmrRefreshPlayerPosition, &QTimer::timeout, this, &TfrmRecordings::tmrRefreshPlayerPositionTimer);

    tmrTransciption = Named(new QTimer(this), "tmrTransciption");
    tmrTransciption->setInterval(kTranscriptionIntervalMs);
    connect(tmrTransciption, &QTimer::timeout, this, &TfrmRecordings::tmrTransciptionTimer);
    // Runs as long as the window lives. Ended jobs, found lengths and later texts are fetched from
    // queues rather than announced, so without this tick they would not show.
    tmrTransciption->start();
}

void TfrmRecordings::FillTranscriptionFilter()
{
    for (int mode = 0; mode < kTranscriptionFilterModes; ++mode)
        cbTranscriptionFilter->addItem(QString::fromStdString(GetTranscriptionFilterName(mode)));
    cbTranscriptionFilter->setToolTip("What the filter searches: the call's details (time, number, name, notes and "
                                      "tags), the transcripts, or both; my side is the left channel (Me) or a mono "
                                      "transcript, the other side the right channel");
    const int stored = appSettings.recordings.transcriptionFilter;
    // A setting outside the list, say 9, leaves the box without a choice. The setting itself stays
    // as it is, and ApplyFilter goes on using it until the user picks an item.
    cbTranscriptionFilter->setCurrentIndex(stored >= 0 && stored < cbTranscriptionFilter->count() ? stored : -1);
    // Connected only now: filling the box is not a choice of the user.
    connect(cbTranscriptionFilter, &QComboBox::currentIndexChanged, this, &TfrmRecordings::cbTranscriptionFilterChange);
}

void TfrmRecordings::FormCreate()
{
    ReadContacts();
}

// At the start and at every "Refresh list" (F5), so that a contacts file put
// right takes effect without a restart.
void TfrmRecordings::ReadContacts()
{
    // When no contacts file is found, nothing is read and the contacts from the last reading stay
    // in use.
    const std::string contactsPath = FindContactsFile(appSettings.contacts.fileName);
    if (!contactsPath.empty()) {
        appContacts.setFileName(contactsPath);
        appContacts.read();
    }
}

void TfrmRecordings::CreateKeys()
{
    auto* findShortcut = new QShortcut(QKeySequence::Find, this);
    findShortcut->setObjectName("scFindFilter");
    connect(findShortcut, &QShortcut::activated, this, [this] {
        edFilter->setFocus(Qt::ShortcutFocusReason);
        edFilter->selectAll();
    });
    // The order of the eye: the table, then the row of the filter, then the
    // player.
    QWidget* order[] = { lvRecords, btnRefreshRecordList, edFilter, cbTranscriptionFilter, btnPlay, btnPause, btnStop,
        trbarVolume, TrackBar };
    // Links each widget to the next, so nine widgets take eight calls; the bound i + 1 keeps the
    // last one from reaching past the array.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// The table's keys that stand for menu items; true when the key was one.
bool TfrmRecordings::lvRecordsShortcut(QKeyEvent* key)
{
    if (key->matches(QKeySequence::Copy)) {
        miCopyNumberClick();
        return true;
    }
    if (key->matches(QKeySequence::Delete)) {
        miDeleteFilesClick();
        return true;
    }
    return false;
}

bool TfrmRecordings::eventFilter(QObject* watched, QEvent* event)
{
    // Escape is used up while there is text to clear. In an empty field it goes on to whatever
    // else handles it, such as closing a dialog.
    if (watched == edFilter && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !edFilter->text().isEmpty()) {
        edFilter->clear();
        return true;
    }
    // Used up here, because the table would answer Copy itself by putting the text of the current
    // cell on the clipboard instead of the number.
    if (watched == lvRecords && event->type() == QEvent::KeyPress && lvRecordsShortcut(static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::KeyPress && (watched == lvRecords || watched == TrackBar)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The arrows jump in the recording and yet come back as not used up, so the table still
        // scrolls and the bar still moves its thumb; Space does end here while a recording plays.
        if (lvRecordsKeyDown(key))
            return true;
        if (watched == lvRecords && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            lvRecordsKeyPress(key);
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmRecordings::tmrStartupTimer()
{
    tmrStartup->stop();
    // The sort kept from the last run, else the newest call first; the
    // catalogue is still empty, so this only sets the state and the arrow.
    const int stored = appSettings.recordings.sortColumn;
    // The stored column is checked because it comes from the settings: one outside the table, such
    // as -1 or one past the last, would otherwise reach the header and the sorting.
    if (stored >= 0 && stored < RecordsTableModel::ColumnCount)
        SetSortState(stored, appSettings.recordings.sortDescending);
    else
        SetSortState(RecordsTableModel::ColumnTimestamp, true);
    RefreshRecordList();
}

// Reads the folder anew in a fixed order: the watcher is started, the old records give their
// transcripts to the cache, the list is emptied, filled, sorted and filtered, and the selection is
// put back by path. It runs at the start, at "Refresh list" and when the watcher has lost changes.
void TfrmRecordings::RefreshRecordList()
{
    // The watch begins before the listing, so a call that lands while the folder is read is
    // reported by the watcher. If the listing finds it as well, AddArrivedRecordings drops the
    // second one.
    FollowRecordingsFolder(GetRecordingsFolder());
    // The selection stays on the same recordings, wherever they now stand.
    const std::vector<std::string> selected = SelectedPaths();
    const bool firstListing = !catalogueCache;
    if (firstListing) {
        catalogueCache = std::make_unique<CatalogueCache>(GetExecutableDir() + kPathSeparator + "catalogue.sqlite");
        // Has to run before ListingDone at the end, which writes this run's time over the one the
        // earlier run left.
        ReadEarlierRun();
    }
    // Taken before the folder is read, not after, as ListingDone stores it as the time up to which
    // everything is known.
    const int64_t listingStarted = FileClockNowNs();
    // The records' transcripts move over to the new listing where their
    // files are unchanged.
    TakeLaterTexts(true);
    // The cache must get the records before they are cleared. What it keeps here spares reading
    // unchanged transcripts again in the scan below.
    model->changeRows([this] {
        catalogueCache->keep(records);
        records.clear();
    });
    // The positions in filteredIndexes belong to the records just cleared. Filtering the empty
    // list drops them before the scan puts other records in those places.
    ApplyFilter();
    // The list stands in the order its header shows, also after a scan;
    // rows equal in that column keep the order of their file names (time,
    // then the rest), whatever order the folder lists them in.
    model->changeRows([this] {
        ScanOptions options = RecordingsScanOptions();
        options.cache = catalogueCache.get();
        // The list stands at once; the transcripts' texts follow.
        options.textsLater = true;
        ReadRecordings(GetRecordingsFolder(), records, LookupContactName, options);
        // A listing of one folder already comes in that order.
        const auto byName = [](const S_RECORD& a, const S_RECORD& b) { return a.fileName < b.fileName; };
        if (!std::is_sorted(records.begin(), records.end(), byName))
            std::sort(records.begin(), records.end(), byName);
        // The scan makes new records that know nothing of failed jobs, so the failures this window
        // remembers are written into them again.
        if (!failedTranscriptions.empty())
            for (S_RECORD& record : records)
                if (const auto failed = failedTranscriptions.find(record.fileName); failed != failedTranscriptions.end())
                    record.transcriptionFailure = failed->second;
        // Lengths that have to be looked up come in later; ShowFoundDurations fetches them at the
        // timer's ticks.
        durations.fill(records);
        if (sortColumn >= 0)
            SortRecords(records, sortColumn, sortDescending);
    });
    ApplyFilter();
    ShowRecordingsFolder();
    // Only after the filter has run are there rows to select. A recording that is gone or filtered
    // out drops out of the selection.
    SelectPaths(selected);
    ShowWhereRecordingsAreLookedFor();
    ListingDone(listingStarted);
    // Once per run, and after the scan, since the arrivals are sought among the records just
    // listed.
    if (firstListing)
        LookForArrivalsWhileClosed();
}

void TfrmRecordings::ShowWhereRecordingsAreLookedFor()
{
    // Asks for records and not for rows shown: a filter that matches nothing leaves the table
    // empty without this text, which would wrongly say that the folder is.
    if (!records.empty()) {
        lblNoRecordings->hide();
        return;
    }
    lblNoRecordings->setText(
        QString("No recordings yet.\n\nVellowin lists the recorded calls in\n%1\n\nSave or copy your recordings "
                "there and press F5, or choose another folder in Configuration > Settings (General, Recordings).")
            .arg(QString::fromStdString(GetRecordingsFolder())));
    lblNoRecordings->show();
}

void TfrmRecordings::TakeLaterTexts(bool waitForThem)
{
    // Nothing to take before the first scan has made the cache, or once the texts have been taken.
    if (!catalogueCache || !catalogueCache->hasLaterTexts())
        return;
    // The timer passes false and leaves again while the texts are being read, so it does not hold
    // up the window. The callers that need the texts, such as the filter, pass true and wait.
    if (!waitForThem && !catalogueCache->laterTextsReady())
        return;
    // Qt keeps override cursors on a stack, so this needs its matching restore below; a return put
    // in between would leave the wait cursor on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ::FillLaterTexts(records, *catalogueCache);
    QGuiApplication::restoreOverrideCursor();
    model->repaintRows();
}

void TfrmRecordings::ShowFoundDurations()
{
    const std::vector<DurationReader::Found> found = durations.take();
    if (found.empty())
        return;
    // One pass builds the index, so that many found lengths do not each search the whole list. The
    // keys are views into the records' own paths and hold as long as records is not changed, which
    // is to the end of this method.
    std::unordered_map<std::string_view, S_RECORD*> byPath;
    byPath.reserve(records.size());
    for (S_RECORD& record : records)
        byPath.emplace(record.fileName, &record);
    for (const DurationReader::Found& length : found) {
        // A recording can have left the list while its length was read; its result is dropped.
        if (const auto record = byPath.find(length.path); record != byPath.end())
            record->second->durationMs = length.durationMs;
    }
    model->repaintRows();
}

void TfrmRecordings::ShowRecordingsFolder()
{
    const QString folder = QString::fromStdString(GetRecordingsFolder());
    lblRecordingsFolder->setText(folder);
    lblRecordingsFolder->setToolTip(QString("The recordings listed are in %1%2 (see settings)")
            .arg(folder, appSettings.recordings.includeSubfolders ? " and its subfolders" : ""));
    // The Folder column shows when the list comes from more than one folder.
    const bool inSubfolders
        = std::any_of(records.begin(), records.end(), [](const S_RECORD& record) { return !record.folder.empty(); });
    // The column is judged by the records listed and not by the setting: with subfolders switched
    // on but all calls in the main folder it stays hidden.
    lvRecords->horizontalHeader()->setSectionHidden(RecordsTableModel::ColumnFolder, !inSubfolders);
}

std::vector<std::string> TfrmRecordings::SelectedPaths() const
{
    std::vector<std::string> paths;
    for (const int row : SelectedRows())
        if (static_cast<size_t>(row) < filteredIndexes.size())
            paths.push_back(records[filteredIndexes[row]].fileName);
    return paths;
}

void TfrmRecordings::SelectPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    // A set, as each row shown is looked up in it; after "select all" both lists can be long.
    const std::set<std::string> wanted(paths.begin(), paths.end());
    QItemSelection selection;
    int first = -1;
    for (size_t row = 0; row < filteredIndexes.size(); ++row) {
        if (!wanted.contains(records[filteredIndexes[row]].fileName))
            continue;
        const int at = static_cast<int>(row);
        selection.select(model->index(at, 0), model->index(at, RecordsTableModel::ColumnCount - 1));
        if (first < 0)
            first = at;
    }
    // None of the recordings is shown any more, so the selection and the scroll position are left
    // alone.
    if (first < 0)
        return;
    // NoUpdate moves the current row, from which the arrow keys go on, without touching the
    // selection. The next call then replaces the selection in one step instead of row by row.
    lvRecords->selectionModel()->setCurrentIndex(model->index(first, 0), QItemSelectionModel::NoUpdate);
    lvRecords->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvRecords->scrollTo(model->index(first, 0));
}

void TfrmRecordings::FollowRecordingsFolder(const std::string& folder)
{
    // The settings that decide what the watcher reports, joined with line ends: folder /calls with
    // subfolders and the scheme auto gives the lines "/calls", "1" and "auto". A new setting that
    // affects the watch has to be added here, or a change of it would keep the old watcher.
    const std::string setup = folder + '\n' + (appSettings.recordings.includeSubfolders ? "1" : "0") + '\n'
        + appSettings.recordings.namingScheme;
    if (watcher && followedSetup == setup)
        return;
    // While the old watcher is still there: how far it saw its folder is stored before the next
    // line replaces it.
    RememberFollowedFolder();
    followedSetup = setup;
    watcher = std::make_unique<RecordingsWatcher>(folder, RecordingsScanOptions());
    // Queued, so the list changes from the event loop and not in the middle of the watcher's own
    // work, nor inside a listing that is being made.
    connect(watcher.get(), &RecordingsWatcher::changesWaiting, this, &TfrmRecordings::ApplyFolderChanges,
        Qt::QueuedConnection);
}

bool TfrmRecordings::isFollowingFolder() const
{
    return watcher && watcher->ready();
}

void TfrmRecordings::ApplyFolderChanges()
{
    if (!watcher)
        return;
    // The row at the top of the table stays there, unless the table shows
    // its beginning, where new calls of a newest-first list come in.
    const QPersistentModelIndex top = lvRecords->indexAt(QPoint(1, 1));
    // Read before the first change, because inserted rows move the scroll bar's meaning. At the
    // beginning nothing is held in place, so new calls come into view at the top.
    const bool atBeginning = lvRecords->verticalScrollBar()->value() == 0;
    for (RecordingsFolderChanges& changes : watcher->takeChanges()) {
        // After lost changes the single lists cannot be relied on to be complete. The whole folder
        // is read again, which covers whatever else this batch holds, so the rest of it is
        // skipped.
        if (changes.lost) {
            LOG("Changes of the recordings folder were missed; the list is read again");
            RefreshRecordList();
            continue;
        }
        // Removals go before arrivals: a file that was removed and came back under the same name
        // would otherwise be taken for one already listed, dropped as an arrival and then removed.
        RemoveGoneRecords(changes.removed, changes.removedFolders);
        AddArrivedRecordings(std::move(changes.added));
        ResizeRecords(changes.resized);
        ReloadTranscriptions(changes.transcriptionsChanged);
        ReloadSideFiles(changes.notesChanged, changes.metadataChanged);
    }
    if (!atBeginning && top.isValid())
        lvRecords->scrollTo(top, QAbstractItemView::PositionAtTop);
    UpdateItemLabels();
}

void TfrmRecordings::AddArrivedRecordings(std::vector<S_RECORD> arrived)
{
    if (arrived.empty())
        return;
    // A recording that the scan found meanwhile is listed once.
    std::vector<bool> listed(arrived.size());
    {
        // Maps each new path to its place in arrived. With arrivals a, b, a and b already in the
        // list, the second a and then b are marked as listed, and the first a alone is added. The
        // keys are views into arrived, so the map ends with this block, before records are moved
        // out of it.
        std::unordered_map<std::string_view, size_t> wanted;
        for (size_t i = 0; i < arrived.size(); ++i) {
            if (!wanted.emplace(arrived[i].fileName, i).second)
                listed[i] = true;
        }
        for (const S_RECORD& record : records) {
            if (const auto found = wanted.find(record.fileName); found != wanted.end())
                listed[found->second] = true;
        }
    }
    std::vector<S_RECORD> fresh;
    std::vector<std::pair<std::string, int64_t>> untranscribed;
    const std::string prefix = WithTrailingSeparator(watcher->folder());
    QString lastName;
    for (size_t i = 0; i < arrived.size(); ++i) {
        if (listed[i])
            continue;
        S_RECORD& record = arrived[i];
        if (std::optional<std::string> name = LookupContactName(record.number))
            record.contactName = std::move(*name);
        UpdateSearchForms(record);
        // The path may have failed earlier in this run, left the folder and come back; the list
        // then shows the failure again.
        if (const auto failed = failedTranscriptions.find(record.fileName); failed != failedTranscriptions.end())
            record.transcriptionFailure = failed->second;
        const std::string name
            = record.fileName.starts_with(prefix) ? record.fileName.substr(prefix.size()) : record.fileName;
        LOG("New recording: %s", name.c_str());
        lastName = QString::fromStdString(name);
        // Noted before the record is moved into fresh, which leaves its path empty or unspecified.
        // The size goes along because the engines are prepared for the largest file.
        if (!record.hasMonoTranscription && !record.hasStereoTranscription)
            untranscribed.emplace_back(record.fileName, record.size);
        fresh.push_back(std::move(record));
    }
    if (fresh.empty())
        return;
    InsertRecords(std::move(fresh));
    // One message for the whole batch; when several calls arrive together it names the last of
    // them, while the log has them all.
    Q_EMIT recordingArrived("New recording: " + lastName);
    TranscribeAutomatically(untranscribed);
}

void TfrmRecordings::InsertRecords(std::vector<S_RECORD> fresh)
{
    // The filter runs over the new records before they are merged, as the merge takes them away.
    // The result holds places in fresh, which positions.added turns into places in records.
    const std::vector<uint32_t> matching
        = ::ApplyFilter(fresh, edFilter->text().toStdString(), appSettings.recordings.transcriptionFilter);
    // Say A and C stand at 0 and 1 and B is merged between them: moved becomes 0, 2 and added
    // becomes 1. The rows 0, 1 are renumbered to 0, 2, and B then goes in at row 1, which makes 0,
    // 1, 2.
    const CataloguePositions positions = MergeRecords(records, std::move(fresh), sortColumn, sortDescending);
    // The rows shown keep their records, now at their new positions.
    for (uint32_t& position : filteredIndexes)
        position = positions.moved[position];
    std::vector<uint32_t> shown;
    for (const uint32_t index : matching)
        shown.push_back(positions.added[index]);
    std::sort(shown.begin(), shown.end());
    for (const uint32_t position : shown) {
        // The search relies on filteredIndexes being ascending. The rows stand in the order of the
        // records, so the place found is also the row at which the call belongs.
        const auto at = std::lower_bound(filteredIndexes.begin(), filteredIndexes.end(), position);
        const int row = static_cast<int>(at - filteredIndexes.begin());
        // The position is put in inside the model's call, which tells the view of the new row; the
        // selection and the current row stay with their recordings.
        model->insertViewRow(row, [&] { filteredIndexes.insert(filteredIndexes.begin() + row, position); });
    }
}

void TfrmRecordings::RemoveGoneRecords(const std::vector<std::string>& files, const std::vector<std::string>& folders)
{
    if (files.empty() && folders.empty())
        return;
    const std::unordered_set<std::string_view> goneFiles(files.begin(), files.end());
    const std::unordered_set<std::string_view> goneFolders(folders.begin(), folders.end());
    RemoveRecords([&](const S_RECORD& record) {
        const std::string_view path = record.fileName;
        if (goneFiles.contains(path))
            return true;
        // The folders the recording lies in, innermost first.
        for (size_t end = path.rfind(kPathSeparator); end != std::string_view::npos && end > 0;
             end = path.rfind(kPathSeparator, end - 1)) {
            // For /calls/a/b.wav this asks for /calls/a and then /calls, and the loop ends at the
            // leading separator. Comparing whole folders keeps a removed /calls/a from taking
            // /calls/ab along, which a plain comparison of beginnings would do.
            if (goneFolders.contains(path.substr(0, end)))
                return true;
        }
        return false;
    });
}

void TfrmRecordings::RemoveRecords(const std::function<bool(const S_RECORD&)>& gone)
{
    std::vector<bool> erase(records.size());
    bool any = false;
    for (size_t position = 0; position < records.size(); ++position) {
        erase[position] = gone(records[position]);
        any = any || erase[position];
    }
    // When nothing matched, the model is not touched, so the view has nothing to update.
    if (any)
        RemoveRecordsAt(erase);
}

// Takes a flag for each record, so erase must be as long as records. The rows go first, while
// their positions still fit, then the records themselves, and at last the remaining rows are
// renumbered.
void TfrmRecordings::RemoveRecordsAt(const std::vector<bool>& erase)
{
    // The rows that go, as runs of neighbours: a folder that goes often
    // stands together in the list.
    std::vector<bool> rowGoes(filteredIndexes.size());
    // First and last row of each run, both included: the rows 2, 3, 4 and 9 become (2, 4) and (9,
    // 9). That is why the erase below ends at the last row plus one.
    std::vector<std::pair<int, int>> runs;
    for (size_t row = 0; row < filteredIndexes.size(); ++row) {
        if (!erase[filteredIndexes[row]])
            continue;
        rowGoes[row] = true;
        const int at = static_cast<int>(row);
        if (!runs.empty() && runs.back().second == at - 1)
            runs.back().second = at;
        else
            runs.emplace_back(at, at);
    }
    // A few runs are removed as such, the last first so that the rows before
    // keep their numbers; many at once, in one pass.
    constexpr size_t kRunsRemovedOneByOne = 16;
    if (runs.size() <= kRunsRemovedOneByOne) {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run)
            model->removeViewRows(run->first, run->second, [&] {
                filteredIndexes.erase(filteredIndexes.begin() + run->first, filteredIndexes.begin() + run->second + 1);
            });
    } else {
        model->removeScatteredViewRows(rowGoes, [&] {
            // Moves the rows that stay to the front in one pass and cuts off the rest. kept does
            // not overtake row, so no entry is overwritten before it was read.
            size_t kept = 0;
            for (size_t row = 0; row < filteredIndexes.size(); ++row) {
                if (!rowGoes[row])
                    filteredIndexes[kept++] = filteredIndexes[row];
            }
            filteredIndexes.resize(kept);
        });
    }
    // Erasing position 1 of four records turns the rows 0, 2, 3 into 0, 1, 2. No row points at an
    // erased record any more at this time, so each one has a new position to look up.
    const CataloguePositions positions = EraseRecords(records, erase);
    for (uint32_t& position : filteredIndexes)
        position = positions.moved[position];
}

void TfrmRecordings::ResizeRecords(const std::vector<std::pair<std::string, int64_t>>& resized)
{
    if (resized.empty())
        return;
    for (const auto& [path, size] : resized) {
        // The new size shows in its row, but the row is not moved, even when the list is sorted by
        // size; the next sorting or refresh puts it in its place.
        if (S_RECORD* record = FindRecord(path))
            record->size = size;
    }
    model->repaintRows();
}

void TfrmRecordings::ReloadTranscriptions(const std::vector<std::string>& stems)
{
    const std::vector<uint32_t> positions = PositionsOfStems(stems);
    // Each position is read in place, so neither the order nor the filter's choice of rows changes
    // here. ReloadSideFiles, in contrast, lets its records be placed anew.
    for (const uint32_t position : positions)
        LoadTranscriptionState(records[position]);
    if (!positions.empty())
        model->repaintRows();
}

std::vector<uint32_t> TfrmRecordings::PositionsOfStems(const std::vector<std::string>& stems) const
{
    std::vector<uint32_t> positions;
    if (stems.empty())
        return positions;
    // A stem is a recording's path without its extension, as the files beside a recording share
    // it. Two recordings that differ in the extension alone both match the same stem.
    const std::unordered_set<std::string_view> wanted(stems.begin(), stems.end());
    for (size_t position = 0; position < records.size(); ++position) {
        const std::string_view path = records[position].fileName;
        if (wanted.contains(path.substr(0, path.size() - GetFileExtension(path).size())))
            positions.push_back(static_cast<uint32_t>(position));
    }
    return positions;
}

void TfrmRecordings::ReloadSideFiles(const std::vector<std::string>& notesOf, const std::vector<std::string>& metadataOf)
{
    std::vector<uint32_t> positions = PositionsOfStems(notesOf);
    for (const uint32_t position : positions)
        LoadNotesState(records[position]);
    const ScanOptions options = RecordingsScanOptions();
    for (const uint32_t position : PositionsOfStems(metadataOf)) {
        S_RECORD& record = records[position];
        ReadRecordingFields(record, options);
        // The contacts have the last word: a number they know replaces the name the fields gave,
        // and one they do not know leaves it.
        if (std::optional<std::string> name = LookupContactName(record.number)) {
            record.contactName = std::move(*name);
            UpdateSearchForms(record);
        }
        positions.push_back(position);
    }
    // One recording can stand in both lists, when its notes and its metadata changed together.
    // ReplaceRecords needs each position once; a double one would put the recording into the list
    // twice.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    ReplaceRecords(positions);
}

// Takes the records out and puts them in again, because changed notes, tags or names can alter
// both their place in the sorting and whether they pass the filter. A repaint alone would leave
// them where they were. Rows taken out lose their selection, so that is noted before and restored
// after.
void TfrmRecordings::ReplaceRecords(const std::vector<uint32_t>& positions)
{
    if (positions.empty())
        return;
    std::vector<bool> erase(records.size());
    std::vector<S_RECORD> changed;
    changed.reserve(positions.size());
    for (const uint32_t position : positions) {
        erase[position] = true;
        // Copied and not moved: the selected paths below are still read from records, and a moved
        // record would have lost its path.
        changed.push_back(records[position]);
    }
    const std::vector<std::string> selected = SelectedPaths();
    const QModelIndex current = lvRecords->currentIndex();
    const std::string currentPath = current.isValid() && static_cast<size_t>(current.row()) < filteredIndexes.size()
        ? records[filteredIndexes[current.row()]].fileName
        : std::string();
    // Holds just the selected recordings that are replaced; the rows of the others are not removed
    // and keep their selection themselves.
    std::unordered_set<std::string> reselect;
    for (const std::string& path : selected)
        if (std::any_of(changed.begin(), changed.end(), [&](const S_RECORD& record) { return record.fileName == path; }))
            reselect.insert(path);
    const bool currentChanged = std::any_of(
        changed.begin(), changed.end(), [&](const S_RECORD& record) { return record.fileName == currentPath; });

    RemoveRecordsAt(erase);
    InsertRecords(std::move(changed));

    // Nothing that was selected or current was replaced, so the user's selection stays as the view
    // has it.
    if (reselect.empty() && !currentChanged)
        return;
    QItemSelection selection;
    for (size_t row = 0; row < filteredIndexes.size(); ++row) {
        const std::string& path = records[filteredIndexes[row]].fileName;
        const int at = static_cast<int>(row);
        if (reselect.contains(path))
            selection.select(model->index(at, 0), model->index(at, RecordsTableModel::ColumnCount - 1));
        // The view moved its current row to a neighbour when this one was taken out; it goes back
        // to the same recording in the same column, without changing the selection.
        if (currentChanged && path == currentPath)
            lvRecords->selectionModel()->setCurrentIndex(model->index(at, current.column()), QItemSelectionModel::NoUpdate);
    }
    // Select adds to what is still selected. Clearing first, as SelectPaths does, would drop the
    // rows that were not replaced.
    lvRecords->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool TfrmRecordings::AutomaticToolsReady()
{
    std::string problem;
    // With servers as the engine neither the program nor a model file is needed on this computer.
    // Problems go to the log and not into a message box, since nobody asked for this transcription
    // just now.
    if (appSettings.transcription.engine != Settings::kEngineServer) {
        if (!FileExists(GetWhisperExePath()))
            problem = "the whisper.cpp executable was not found (see settings)";
        else if (const ModelFileState state = CheckModelFile(GetWhisperModelPath()); state != ModelFileState::Model)
            problem = DescribeModelFileState(state, GetWhisperModelPath());
    }
    // Said once, not at every arrival.
    if (!problem.empty() && problem != automaticProblem)
        LOG("New recordings are not transcribed: %s", problem.c_str());
    // Stored also when it is empty, so that a problem that was put right and comes back later is
    // logged again.
    automaticProblem = problem;
    return problem.empty();
}

void TfrmRecordings::TranscribeAutomatically(const std::vector<std::pair<std::string, int64_t>>& recordings)
{
    if (!appSettings.transcription.automatic)
        return;
    std::vector<std::pair<std::string, int64_t>> wanted;
    for (const auto& recording : recordings) {
        // A recording that was queued by itself once is not queued so again in this run, also when
        // its file goes away and comes back.
        if (!automaticallyQueued.contains(recording.first))
            wanted.push_back(recording);
    }
    if (wanted.empty())
        return;
    // What cannot be queued now is queued at the next start.
    const auto keepForNextStart = [&] {
        for (const auto& recording : wanted)
            RememberAutomaticTranscription(recording.first);
    };
    // The paths are written to the catalogue cache, where the next start finds them in
    // ReadEarlierRun.
    if (!AutomaticToolsReady()) {
        keepForNextStart();
        return;
    }
    // The engines are replaced only while the scheduler is idle. Beside a running batch the new
    // recordings are handled by the engines it has, even if one of the new files is larger than
    // the size these were made for.
    if (!appTranscription.busy()) {
        int64_t largest = 0;
        for (const auto& recording : wanted)
            largest = std::max(largest, recording.second);
        appTranscription.setEngines(CreateEngines(appSettings, AudioBytesOf(static_cast<uint64_t>(largest))),
                                    AutomaticThreadBudget(appSettings));
    }
    // As for the user's own batches: the settings' threads and silence.
    appTranscription.setSpeechDetection(SpeechDetectionOf(appSettings));
    if (appTranscription.slotCount() == 0) {
        if (automaticProblem.empty())
            LOG("New recordings are not transcribed: no speech-to-text engine can be used (see settings)");
        automaticProblem = "no engine";
        keepForNextStart();
        return;
    }
    std::vector<std::string> paths;
    for (const auto& recording : wanted)
        paths.push_back(recording.first);
    // Only the paths the scheduler gives back are marked, so one it did not take can still be
    // queued at another time.
    for (const std::string& path : appTranscription.add(paths)) {
        automaticallyQueued.insert(path);
        RememberAutomaticTranscription(path);
    }
    // Unlike a batch the user starts, this does not set batchOpen, so its end alone brings no
    // closing text and no desktop notification.
    ShowTranscriptionProgress();
}

// Until it succeeds, the next start knows it.
void TfrmRecordings::RememberAutomaticTranscription(const std::string& path)
{
    // Held in memory for RememberAutomaticEnding and in the cache for the next start. False stands
    // for not failed: a recording left like this is queued ahead of the arrivals at the next
    // start.
    automaticPending.insert(path);
    if (catalogueCache)
        catalogueCache->setAutomaticTranscription(path, false);
}

void TfrmRecordings::ReadEarlierRun()
{
    earlierFollowedUntil = catalogueCache->followedUntil(GetRecordingsFolder());
    earlierAutomatic = catalogueCache->automaticTranscriptions();
}

void TfrmRecordings::ListingDone(int64_t startedNs)
{
    // The watch ran before the listing began: everything in place before
    // then is listed, everything after is an arrival.
    lastListingNs = startedNs;
    // A listing from 12:00:00 to 12:00:09 stores 12:00:00. A call that came at 12:00:05 is then
    // looked at once more at the next start, which costs little; storing the end could miss it for
    // good.
    if (watcher)
        catalogueCache->setFollowedUntil(watcher->folder(), startedNs);
}

void TfrmRecordings::RememberFollowedFolder()
{
    // Without a listing the calls already in the folder were not seen, so no time may be stored:
    // the next start would take them for known and pass them over.
    if (!watcher || !catalogueCache || lastListingNs == 0)
        return;
    catalogueCache->setFollowedUntil(watcher->folder(), watcher->seenUntil());
}

// Sorts out what the earlier run left: recordings it queued and did not finish, those that failed,
// and those that came while no run was there to see them. The first two are known from the cache;
// for the third ArrivalCheck is started, and tmrTransciptionTimer goes on when it is done.
void TfrmRecordings::LookForArrivalsWhileClosed()
{
    if (!appSettings.transcription.automatic)
        return;
    const std::string folder = GetRecordingsFolder();
    const std::string prefix = WithTrailingSeparator(folder);
    std::unordered_map<std::string_view, const S_RECORD*> listed;
    listed.reserve(records.size());
    for (const S_RECORD& record : records)
        listed.emplace(record.fileName, &record);
    // The exchange empties the member, so the entries are used this one time. Those of other
    // folders stay in the cache, as the prefix test comes before forgetting; it ends in a
    // separator, so /calls does not match /calls2.
    for (const CatalogueCache::AutomaticTranscription& earlier : std::exchange(earlierAutomatic, {})) {
        if (!earlier.path.starts_with(prefix))
            continue; // another recordings folder's
        const auto found = listed.find(earlier.path);
        // Nothing is left to do for a recording that is gone or was transcribed in the meantime,
        // so its entry is deleted and does not come up at each start.
        if (found == listed.end() || HasTranscription(*found->second)) {
            catalogueCache->forgetAutomaticTranscription(earlier.path);
            continue;
        }
        automaticPending.insert(earlier.path);
        (earlier.failed ? failedEarlier : unfinishedEarlier).push_back(earlier.path);
    }
    // Without the time of the last watch, old calls cannot be told from arrivals. Queueing all
    // that have no transcript could start work on a whole archive, so just the entries of the
    // earlier run are taken up.
    if (!earlierFollowedUntil) {
        LOG("Recordings that arrived while Vellowin was closed are not looked for: %s",
            catalogueCache->persistent()
                ? "the catalogue cache does not tell when the recordings folder was last followed (it is new, was "
                  "deleted or was made anew)"
                : "the catalogue cache cannot be used");
        QueueArrivalsWhileClosed();
        return;
    }
    std::vector<std::string> candidates;
    for (const S_RECORD& record : records) {
        // Pending recordings are left out: QueueArrivalsWhileClosed adds them from its own lists,
        // and they would be queued twice.
        if (!HasTranscription(record) && !automaticPending.contains(record.fileName))
            candidates.push_back(record.fileName);
    }
    arrivalCheck = std::make_unique<ArrivalCheck>(std::move(candidates), *earlierFollowedUntil);
}

void TfrmRecordings::QueueArrivalsWhileClosed()
{
    std::vector<ArrivalCheck::Arrived> arrived;
    // Missing when the time of the last watch was not known. The reset keeps the timer from
    // finding the finished check again at its next tick.
    if (arrivalCheck) {
        arrived = arrivalCheck->take();
        arrivalCheck.reset();
    }
    if (arrived.empty() && unfinishedEarlier.empty() && failedEarlier.empty())
        return;
    std::unordered_map<std::string_view, int64_t> sizes;
    sizes.reserve(records.size());
    for (const S_RECORD& record : records)
        sizes.emplace(record.fileName, record.size);
    std::vector<std::pair<std::string, int64_t>> queue;
    const auto add = [&](const std::string& path) {
        // Time has passed since the check began, and a path no longer in the list is left out
        // without a word. The size found here is the one of the list.
        if (const auto found = sizes.find(path); found != sizes.end())
            queue.emplace_back(path, found->second);
    };
    // Those the earlier run began with first, those that failed last; a
    // call still being recorded waits until it is complete.
    const auto quietTime = RecordingsWatcher::Options().quietTime;
    // Files changed after this moment may still be written to. With a quiet time of five seconds,
    // a call last changed three seconds ago waits and one changed a minute ago is queued.
    const int64_t settledBefore = FileClockNowNs() - std::chrono::nanoseconds(quietTime).count();
    for (const std::string& path : unfinishedEarlier)
        add(path);
    for (const ArrivalCheck::Arrived& recording : arrived) {
        if (recording.modifiedNs <= settledBefore)
            add(recording.path);
        else
            arrivalsBeingWritten[recording.path] = { recording.size, recording.modifiedNs };
    }
    for (const std::string& path : failedEarlier)
        add(path);
    // Looks at the waiting ones again after one quiet time; QueueSettledArrivals starts itself
    // anew for as long as some are left.
    if (!arrivalsBeingWritten.empty())
        QTimer::singleShot(quietTime, this, &TfrmRecordings::QueueSettledArrivals);
    std::vector<std::string> parts;
    if (!arrived.empty())
        parts.push_back(std::to_string(arrived.size()) + (arrived.size() == 1 ? " recording" : " recordings")
            + " that arrived while Vellowin was closed");
    if (!unfinishedEarlier.empty())
        parts.push_back(std::to_string(unfinishedEarlier.size()) + " left unfinished");
    if (!failedEarlier.empty())
        parts.push_back(std::to_string(failedEarlier.size()) + " that failed before, tried once more");
    std::string text;
    // The last part is joined with "and", those before it with commas, as in "3 recordings that
    // arrived while Vellowin was closed, 1 left unfinished and 2 that failed before, tried once
    // more".
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    LOG("Transcribing by itself: %s", text.c_str());
    // Cleared after the text has counted them and before anything else can call this method, so
    // that they are queued once.
    unfinishedEarlier.clear();
    failedEarlier.clear();
    TranscribeAutomatically(queue);
}

void TfrmRecordings::QueueSettledArrivals()
{
    const auto quietTime = RecordingsWatcher::Options().quietTime;
    const int64_t settledBefore = FileClockNowNs() - std::chrono::nanoseconds(quietTime).count();
    std::vector<std::pair<std::string, int64_t>> settled;
    // The loop has no step of its own: erase gives the next entry, and an entry that stays is
    // stepped over by hand.
    for (auto entry = arrivalsBeingWritten.begin(); entry != arrivalsBeingWritten.end();) {
        const std::optional<FileStatus> status = GetFileStatus(entry->first);
        if (!status || !status->isRegularFile) {
            entry = arrivalsBeingWritten.erase(entry); // gone meanwhile
            continue;
        }
        const std::pair<int64_t, int64_t> now { static_cast<int64_t>(status->size), status->modifiedNs };
        // Unchanged for the quiet time also counts (a clock that runs ahead).
        if (status->modifiedNs > settledBefore && now != entry->second) {
            // The file was changed lately and differs from the last look, so the new size and time
            // are noted for the next one. A call seen with 100 bytes and now with 200 waits; if
            // the next look finds the same 200 and the same time, it is queued.
            entry->second = now;
            ++entry;
            continue;
        }
        settled.emplace_back(entry->first, now.first);
        entry = arrivalsBeingWritten.erase(entry);
    }
    if (!arrivalsBeingWritten.empty())
        QTimer::singleShot(quietTime, this, &TfrmRecordings::QueueSettledArrivals);
    TranscribeAutomatically(settled);
}

void TfrmRecordings::RememberAutomaticEnding(const TranscriptionScheduler::Finished& finished)
{
    // Recordings that the user alone had queued are not kept in the cache, so their endings are of
    // no concern here.
    if (!automaticPending.contains(finished.path))
        return;
    // A stopped one is left for the next start, as one the application
    // closed on.
    if (finished.ending == TranscriptionScheduler::Ending::Done) {
        automaticPending.erase(finished.path);
        catalogueCache->forgetAutomaticTranscription(finished.path);
    } else if (finished.ending == TranscriptionScheduler::Ending::Failed) {
        // Stays in the cache, marked as failed, and is tried once more at the next start, behind
        // all others.
        catalogueCache->setAutomaticTranscription(finished.path, true);
    }
}

// Sets the state, the arrow and the settings but does not sort; the callers do that afterwards. A
// new call of it without sorting would show an arrow that the rows do not follow.
void TfrmRecordings::SetSortState(int column, bool descending)
{
    sortColumn = column;
    sortDescending = descending;
    for (int other = 0; other < RecordsTableModel::ColumnCount; ++other)
        model->setHeaderImage(other, other != column ? ArrowImages::None
                                         : descending ? ArrowImages::ArrowDown
                                                      : ArrowImages::ArrowUp);
    appSettings.recordings.sortColumn = column;
    appSettings.recordings.sortDescending = descending;
}

void TfrmRecordings::RestoreColumnWidths()
{
    // The widths the user left at the last close; a stretching column
    // keeps stretching, and a damaged width keeps the default.
    constexpr int kWidestColumn = 10000;
    const std::vector<int32_t>& stored = appSettings.recordings.columnWidths;
    QHeaderView* header = lvRecords->horizontalHeader();
    // The stored list can be shorter or longer than the table has columns: the extra widths are
    // ignored, and columns without one keep their default, as do widths such as -1 or 20000.
    for (size_t column = 0; column < stored.size() && column < RecordsTableModel::ColumnCount; ++column) {
        if (stored[column] >= 0 && stored[column] <= kWidestColumn)
            header->resizeSection(static_cast<int>(column), stored[column]);
    }
}

void TfrmRecordings::StoreColumnWidths()
{
    const QHeaderView* header = lvRecords->horizontalHeader();
    std::vector<int32_t> widths;
    for (int column = 0; column < RecordsTableModel::ColumnCount; ++column)
        widths.push_back(header->sectionSize(column));
    appSettings.recordings.columnWidths = std::move(widths);
}

void TfrmRecordings::ApplyFilter()
{
    const std::string text = edFilter->text().toStdString();
    // The filter may search the transcripts, so their texts must be there first, even if the
    // window waits for them. With an empty filter each record passes whatever its text, and
    // nothing is waited for.
    if (!text.empty())
        TakeLaterTexts(true);
    const int8_t mode = appSettings.recordings.transcriptionFilter;
    // Replaces the rows and hands the model the same text and mode in one change, so that it does
    // not draw new rows by an old filter.
    model->changeRows([this, &text, mode] {
        filteredIndexes = ::ApplyFilter(records, text, mode);
        model->setFilter(text, mode);
    });
    UpdateItemLabels();
}

void TfrmRecordings::UpdateItemLabels()
{
    uint64_t totalBytes = 0;
    // Counts the rows shown and not all records, so the labels follow the filter.
    for (const uint32_t position : filteredIndexes)
        totalBytes += static_cast<uint64_t>(records[position].size);
    lblItemsCount->setText(QString::number(filteredIndexes.size()));
    lblItemsSize->setText(FormatItemsSize(totalBytes));
}

QString TfrmRecordings::FormatItemsSize(uint64_t totalBytes)
{
    // One decimal with the locale's separator and no digit grouping, at most
    // eight significant digits; beyond that scientific notation.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    double megabytes = static_cast<double>(totalBytes) / 1048576.0;
    // 1572864 bytes are 1.5 MB by the last line. From ten million megabytes on, the whole digits
    // already make eight, so the decimal is rounded to a zero; from a hundred million on,
    // 123456789 becomes about 1.2345679E+08.
    if (megabytes >= 1e8)
        return locale.toString(megabytes, 'E', 7) + " MB";
    if (megabytes >= 1e7)
        megabytes = std::round(megabytes);
    return locale.toString(megabytes, 'f', 1) + " MB";
}

std::vector<int> TfrmRecordings::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : lvRecords->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model gives the rows in no promised order. Sorted, the first is the topmost,
    // which the actions on one recording use and from which the deletion picks the next row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int TfrmRecordings::FirstSelectedRow() const
{
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

const S_RECORD* TfrmRecordings::SelectedRecord() const
{
    const int row = FirstSelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= filteredIndexes.size())
        return nullptr;
    // A pointer into records: it holds until a record is added, removed or sorted. Code that lets
    // events run in between should keep the path and look it up again.
    return &records[filteredIndexes[row]];
}

bool TfrmRecordings::isTranscriptionRunning() const
{
    return appTranscription.busy();
}

void TfrmRecordings::ShowRefusal(const char* text)
{
    ShowMessage(this, windowTitle(), text, QMessageBox::Information);
}

void TfrmRecordings::btnRefreshRecordListClick()
{
    // Before the scan, which asks the contacts for the name of each number it lists.
    ReadContacts();
    RefreshRecordList();
}

void TfrmRecordings::lvRecordsColumnClick(int column)
{
    // The header image remembers the direction: first click descending.
    SetSortState(column, model->headerImage(column) != ArrowImages::ArrowDown);
    if (!records.empty())
        model->changeRows([this] { SortRecords(records, sortColumn, sortDescending); });
    // Sorting moved the records under the positions in filteredIndexes, so the rows are made anew.
    // Clicks on one column alternate: no arrow gives descending, the arrow down gives ascending,
    // the arrow up descending again.
    ApplyFilter();
}

void TfrmRecordings::edFilterChange()
{
    ApplyFilter();
}

void TfrmRecordings::cbTranscriptionFilterChange(int index)
{
    appSettings.recordings.transcriptionFilter = static_cast<int8_t>(index);
    ApplyFilter();
}

void TfrmRecordings::popupRecordsPopup()
{
    const S_RECORD* record = SelectedRecord();
    // Set each time the menu opens, as a transcript can have come or gone since the last time.
    miShowFileTranscription->setEnabled(record && (record->hasMonoTranscription || record->hasStereoTranscription));
    miNotes->setEnabled(record != nullptr);
    miNotes->setText(SelectedRows().size() > 1 ? "&Tags\u2026" : "&Notes\u2026");
}

QStringList TfrmRecordings::KnownTags() const
{
    QStringList tags;
    for (const S_RECORD& record : records)
        for (const std::string& tag : record.tags)
            tags.append(QString::fromStdString(tag));
    // Duplicates are removed by exact spelling while the sorting ignores case, so "Work" and
    // "work" both stay and stand next to each other.
    tags.removeDuplicates();
    tags.sort(Qt::CaseInsensitive);
    return tags;
}

void TfrmRecordings::miNotesClick()
{
    // Paths and not rows, since the dialog runs its own event loop and the watcher may move or
    // remove records while it is open.
    std::vector<std::string> paths;
    for (const int row : SelectedRows())
        if (static_cast<size_t>(row) < filteredIndexes.size())
            paths.push_back(records[filteredIndexes[row]].fileName);
    if (paths.empty())
        return;
    NotesDialog dialog(paths, KnownTags(), this);
    dialog.exec();
    // Goes by the files written and not by how the dialog was closed: with several recordings some
    // can be written before one fails, and the user may then cancel.
    for (const std::string& path : dialog.changedRecordings())
        ReloadNotes(path);
}

void TfrmRecordings::ReloadNotes(const std::string& path)
{
    if (S_RECORD* record = FindRecord(path)) {
        // Updates the one record in place so that it shows at once; its position and the filter's
        // choice are left as they are.
        LoadNotesState(*record);
        model->repaintRows();
    }
}

void TfrmRecordings::miCopyNumberClick()
{
    if (const S_RECORD* record = SelectedRecord())
        QApplication::clipboard()->setText(QString::fromStdString(record->number));
}

void TfrmRecordings::miPopupRecordsCopyClick()
{
    if (const S_RECORD* record = SelectedRecord())
        QApplication::clipboard()->setText(QString::fromStdString(record->fileName));
}

void TfrmRecordings::miOpenFileInDefaultPlayerClick()
{
    // The system's default application for the file type; its answer is not checked.
    if (const S_RECORD* record = SelectedRecord())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(record->fileName)));
}

// Names the call as the list shows it; says that a transcription stays only
// where there is one.
QString TfrmRecordings::DeleteQuestion(const std::vector<int>& rows) const
{
    // Needs at least one row, and each within filteredIndexes; the caller returns early when
    // nothing is selected.
    if (rows.size() > 1) {
        const bool anyTranscribed = std::any_of(
            rows.begin(), rows.end(), [this](int row) { return HasTranscription(records[filteredIndexes[row]]); });
        return QString("Delete the %1 selected recordings?\nThey go to the trash%2.")
            .arg(rows.size())
            .arg(anyTranscribed ? "; their transcriptions stay" : "");
    }
    const S_RECORD& record = records[filteredIndexes[rows.front()]];
    const std::string& who = record.contactName.empty() ? record.number : record.contactName;
    // "YYYY-MM-DD HH:MM" of the stored "YYYY-MM-DD HH:MM:SS".
    const QString when = QString::fromStdString(record.timestamp.substr(0, 16));
    QString what;
    // Direction 1 is an incoming call and 2 an outgoing one; any other value is asked about by
    // file name. Name or number and time are added where known, so with neither it reads "Delete
    // the incoming call?".
    if (record.direction == 1 || record.direction == 2) {
        what = record.direction == 1 ? "the incoming call" : "the outgoing call";
        if (!who.empty())
            what += (record.direction == 1 ? " from " : " to ") + QString::fromStdString(who);
        if (!when.isEmpty())
            what += " of " + when;
    } else {
        what = "the recording " + FileNameOf(record.fileName);
    }
    return "Delete " + what + "?\nThe recording goes to the trash"
        + (HasTranscription(record) ? "; its transcription stays." : ".");
}

void TfrmRecordings::miDeleteFilesClick()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const MessageBoxRequest request { windowTitle(), DeleteQuestion(rows), QMessageBox::Warning,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No };
    if (ShowMessageBox(this, request) != QMessageBox::Yes)
        return;

    std::vector<uint32_t> positions;
    // Turns rows into positions in records, which is what the removal and the erasing work with.
    for (const int row : rows)
        positions.push_back(filteredIndexes[row]);
    const std::set<uint32_t> removed = RemoveRecordings(positions);
    // Highest first, so that each erase leaves the lower positions valid.
    model->changeRows([this, &removed] {
        for (auto position = removed.rbegin(); position != removed.rend(); ++position)
            records.erase(records.begin() + *position);
    });
    ApplyFilter();
    // The row after the deleted ones takes the selection (the last row at
    // the end of the list), so that the keys go on from there.
    if (const int count = model->rowCount(); count > 0 && !removed.empty()) {
        // After deleting rows 3 and 4 of ten, row 3 is the call that followed them. After deleting
        // the last row of ten, the smaller value, 8, is the new last one.
        const int next = std::min(rows.front(), count - 1);
        lvRecords->selectionModel()->setCurrentIndex(
            model->index(next, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

std::set<uint32_t> TfrmRecordings::RemoveRecordings(const std::vector<uint32_t>& positions)
{
    // Only the audio file goes; its transcription files stay. A recording
    // that could not be removed keeps its row, and the user learns why.
    std::set<uint32_t> removed;
    std::vector<std::pair<uint32_t, std::string>> stayed;
    std::vector<uint32_t> withoutTrash;
    for (const uint32_t position : positions) {
        // No result may appear for a recording that is gone, and it is not
        // played on from the trash.
        appTranscription.stopPath(records[position].fileName);
        // Compares with the last file played, also when it has ended, so that the player is
        // stopped before its file is moved.
        if (playerControls->fileName() == records[position].fileName)
            playerControls->stop();
        const RecordingRemoval::Result result = RecordingRemoval::moveToTrash(records[position].fileName);
        // Three ways from here: gone, so the caller erases the record; no trash for it, gathered
        // for one common question below; anything else stays, with its reason.
        if (RecordingRemoval::removed(result.outcome))
            removed.insert(position);
        else if (result.outcome == RecordingRemoval::Outcome::NoTrash)
            withoutTrash.push_back(position);
        else
            stayed.emplace_back(position, result.reason);
    }
    if (!withoutTrash.empty()) {
        // Asked once for all of them together. A no counts each as having stayed, with that as its
        // reason, so that the closing message names them too.
        const bool forGood = AskDeleteForGood(withoutTrash);
        for (const uint32_t position : withoutTrash) {
            if (!forGood) {
                stayed.emplace_back(position, "the trash cannot take it, and it was not deleted for good");
                continue;
            }
            const RecordingRemoval::Result result = RecordingRemoval::deleteForGood(records[position].fileName);
            if (RecordingRemoval::removed(result.outcome))
                removed.insert(position);
            else
                stayed.emplace_back(position, result.reason);
        }
    }
    if (!stayed.empty())
        ShowRecordingsThatStayed(stayed);
    return removed;
}

namespace {

// Keeps the message boxes from outgrowing the screen: twelve recordings give ten lines and "and 2
// more".
constexpr size_t kNamesListed = 10;

} // namespace

bool TfrmRecordings::AskDeleteForGood(const std::vector<uint32_t>& positions)
{
    QString names;
    for (size_t i = 0; i < positions.size() && i < kNamesListed; ++i)
        names += FileNameOf(records[positions[i]].fileName) + "\n";
    if (positions.size() > kNamesListed)
        names += QString("and %1 more\n").arg(positions.size() - kNamesListed);
    const QString text = QString("The trash cannot take %1 on its drive:\n%2\nDelete for good? This cannot be undone.")
                             .arg(positions.size() == 1 ? QString("this recording")
                                                        : QString("these %1 recordings").arg(positions.size()),
                                 names);
    const MessageBoxRequest question { windowTitle(), text, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No };
    return ShowMessageBox(this, question) == QMessageBox::Yes;
}

void TfrmRecordings::ShowRecordingsThatStayed(const std::vector<std::pair<uint32_t, std::string>>& stayed)
{
    QString lines;
    for (size_t i = 0; i < stayed.size() && i < kNamesListed; ++i)
        lines += FileNameOf(records[stayed[i].first].fileName) + ": " + QString::fromStdString(stayed[i].second)
            + "\n";
    if (stayed.size() > kNamesListed)
        lines += QString("and %1 more (see the log)\n").arg(stayed.size() - kNamesListed);
    const QString text = QString("%1 not deleted and stay%2 in the list:\n%3")
                             .arg(stayed.size() == 1 ? QString("This recording was")
                                                     : QString("%1 recordings were").arg(stayed.size()),
                                 stayed.size() == 1 ? "s" : "", lines);
    ShowMessage(this, windowTitle(), text.trimmed(), QMessageBox::Warning);
}

void TfrmRecordings::GenerateMissingTranscriptions()
{
    // First, because it tells the user what is missing and may offer a model; without the tools
    // nothing else here matters.
    if (CheckTranscriptionTools() != 0)
        return;
    if (isTranscriptionRunning()) {
        ShowRefusal("Recordings are being transcribed already.\nStop that first (Tools > Stop transcribing) to start "
                    "anew.");
        return;
    }
    // The rows shown now without a transcription, in display order. A job
    // looks again when it begins: a channel done meanwhile is skipped.
    std::vector<std::string> paths;
    uint64_t largest = 0;
    // Goes through the rows shown, so the filter decides which recordings are transcribed.
    for (const uint32_t position : filteredIndexes) {
        const S_RECORD& record = records[position];
        if (record.hasMonoTranscription || record.hasStereoTranscription)
            continue;
        if (!CanStoreTranscriptions(record.fileName))
            continue;
        paths.push_back(record.fileName);
        // A negative size counts as zero; turned into an unsigned number as it is, it would become
        // the largest of all.
        largest = std::max(largest, static_cast<uint64_t>(std::max<int64_t>(record.size, 0)));
    }
    if (paths.empty()) {
        batchEnd = filteredIndexes.empty() ? "Nothing to transcribe: the list is empty."
                                           : "Nothing to transcribe: every recording in the list has a transcription.";
        // With no job running the state label shows batchEnd, so the sentence set above appears in
        // the status line instead of a message box.
        ShowTranscriptionProgress();
        return;
    }
    if (PrepareEngines(largest) != 0)
        return;
    appTranscription.add(paths);
    batchEnd.clear();
    batchStopped = false;
    // Tells the timer that a batch of the user's is open, so that ShowBatchEnd runs once the
    // scheduler is idle. The old closing text is cleared, or it would show again until then.
    batchOpen = true;
    ShowTranscriptionProgress();
}

void TfrmRecordings::StopTranscribing()
{
    // Does not wait: the workers end their jobs on their own threads.
    batchStopped = appTranscription.busy();
    // batchStopped was set before this call, as the scheduler may be idle right after it.
    // ShowBatchEnd passes it on, so that the closing text can tell a stopped batch from a finished
    // one.
    appTranscription.stop();
}

void TfrmRecordings::StopAll()
{
    // The output thread has ended when stop returns.
    playerControls->stop();
    StopTranscribing();
}

void TfrmRecordings::lvRecordsDblClick()
{
    // Starts from the beginning, also when another recording or this same one is playing.
    playerControls->RestartSelected();
}

void TfrmRecordings::StepPlaybackSpeed(int steps)
{
    playerControls->StepSpeed(steps);
}

bool TfrmRecordings::lvRecordsKeyDown(QKeyEvent* event)
{
    return playerControls->lvRecordsKeyDown(*event);
}

void TfrmRecordings::lvRecordsKeyPress(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        playerControls->RestartSelected();
}

void TfrmRecordings::btnPlayClick()
{
    playerControls->btnPlayClick();
}

void TfrmRecordings::btnPauseClick()
{
    playerControls->btnPauseClick();
}

void TfrmRecordings::btnStopClick()
{
    playerControls->btnStopClick();
}

void TfrmRecordings::trbarVolumeChange(int position)
{
    playerControls->trbarVolumeChange(position);
}

QString TfrmRecordings::CallName(const S_RECORD& record)
{
    const std::string& who = record.contactName.empty() ? record.number : record.contactName;
    // "YYYY-MM-DD HH:MM" of the stored "YYYY-MM-DD HH:MM:SS".
    const QString when = QString::fromStdString(record.timestamp.substr(0, 16));
    // Gives "name, time" when both are known, one of them when the other is missing, and the file
    // name when both are. The number stands in for a missing name.
    if (who.empty())
        return when.isEmpty() ? FileNameOf(record.fileName) : when;
    return when.isEmpty() ? QString::fromStdString(who) : QString::fromStdString(who) + ", " + when;
}

// The player panel and the window title name the call that is playing.
void TfrmRecordings::ShowPlayingCall()
{
    const std::string path = playerControls->playingFile();
    // The player reports its state at each 40 ms tick while it plays, so most calls end here,
    // without setting texts and titles again.
    if (path == playingCallPath)
        return;
    playingCallPath = path;
    const S_RECORD* record = path.empty() ? nullptr : FindRecord(path);
    // A recording that left the list can still be playing; it is then named by its file.
    const QString name = path.empty() ? QString() : record ? CallName(*record) : FileNameOf(path);
    lblPlayingCall->setText(name);
    lblPlayingCall->setToolTip(QString::fromStdString(path));
    lblPlayingCall->setVisible(!name.isEmpty());
    // The frame that holds this widget gets the call's name. As a window of its own the widget
    // keeps its title "Recordings", which its message boxes use.
    if (QWidget* frame = window(); frame != this)
        frame->setWindowTitle(name.isEmpty() ? QString("Vellowin") : name + " – Vellowin");
}

void TfrmRecordings::tmrRefreshPlayerPositionTimer()
{
    playerControls->tmrRefreshPlayerPositionTimer();
}

// Gives 0 when transcribing can begin and -1 when not. In the second case the user has been told
// here or in CheckTranscriptionModel, so callers just return.
int TfrmRecordings::CheckTranscriptionTools()
{
    // Servers need neither the program nor a model here; PrepareEngines
    // tells when no server is set up.
    if (appSettings.transcription.engine == Settings::kEngineServer)
        return 0;
    if (!FileExists(GetWhisperExePath())) {
        ShowMessage(this, windowTitle(), "The speech-to-text program (whisper-cli) was not found.\nChoose it in Configuration > Settings.", QMessageBox::Warning);
        return -1;
    }
    return CheckTranscriptionModel();
}

int TfrmRecordings::CheckTranscriptionModel()
{
    ModelFileState state = CheckModelFile(GetWhisperModelPath());
    // A download can help when the file is missing or is no model. Other states are reported with
    // their reason instead.
    const bool offered = state == ModelFileState::Missing || state == ModelFileState::NotAModel;
    // Looked at again after a download, because an installed model need not be the one the setting
    // names.
    if (offered && OfferModelDownload(state))
        state = CheckModelFile(GetWhisperModelPath());
    if (state == ModelFileState::Model)
        return 0;
    if (state != ModelFileState::Missing) {
        const std::string reason = DescribeModelFileState(state, GetWhisperModelPath());
        LOG("Transcription refused: %s", reason.c_str());
        // The offer has already shown the reason, so no second box follows it: for a file that is
        // no model, with the download declined, the reason goes to the log and -1 is returned.
        if (!offered)
            ShowMessage(this, windowTitle(), QString::fromStdString(reason) + "\nSee settings.", QMessageBox::Warning);
    }
    return -1;
}

bool TfrmRecordings::OfferModelDownload(ModelFileState state)
{
    const std::string lookedFor = ModelPathLookedFor(appSettings.transcription.model);
    const QString text = state == ModelFileState::Missing
        ? QString("whisper.cpp model file not found:\n%1\nNote: there are multiple models available, in multiple "
                  "sizes, English-only or multilingual.\nGet one with \"Get a model…\" or see settings.")
              .arg(QString::fromStdString(lookedFor))
        : QString::fromStdString(DescribeModelFileState(state, GetWhisperModelPath()))
            + "\nGet one with \"Get a model…\" or choose another file in Configuration > Settings.";
    const MessageBoxRequest request { windowTitle(), text, QMessageBox::Warning,
        QMessageBox::Open | QMessageBox::Close, QMessageBox::Close, { { QMessageBox::Open, "Get a model…" } } };
    if (ShowMessageBox(this, request) != QMessageBox::Open)
        return false;
    TfrmModelDownload dialog(appSettings, GetSettingsFilePath(), this);
    // The model the setting names, when the list has it.
    dialog.selectModelFile(lookedFor);
    dialog.exec();
    // Counts what was installed and not how the dialog was closed, so closing it after a download
    // still has the model checked again.
    return !dialog.installedModel().empty();
}

int TfrmRecordings::PrepareEngines(uint64_t largestRecordingBytes)
{
    // The engines of a running batch are left in place, so a recording added beside it uses them.
    // The speech detection below is set in both cases.
    if (!appTranscription.busy())
        appTranscription.setEngines(CreateEngines(appSettings, AudioBytesOf(largestRecordingBytes)),
                                    AutomaticThreadBudget(appSettings));
    appTranscription.setSpeechDetection(SpeechDetectionOf(appSettings));
    // With servers as the engine the earlier checks pass without looking further, so a missing
    // server shows up here as no slot at all.
    if (appTranscription.slotCount() == 0) {
        ShowMessage(this, windowTitle(), "No speech-to-text engine can be used.\nSee settings and the log.",
            QMessageBox::Warning);
        return -1;
    }
    return 0;
}

void TfrmRecordings::miTranscribeFileClick()
{
    const int row = FirstSelectedRow();
    // Asked before the tools, so that nobody downloads a model for a recording whose folder cannot
    // take the transcript.
    if (row >= 0 && static_cast<size_t>(row) < filteredIndexes.size()
        && !CanStoreTranscriptions(records[filteredIndexes[row]].fileName))
        return;
    if (CheckTranscriptionTools() != 0)
        return;
    if (row < 0 || static_cast<size_t>(row) >= filteredIndexes.size())
        return;
    const S_RECORD& record = records[filteredIndexes[row]];
    const std::string path = record.fileName;
    const std::vector<std::string> running = appTranscription.runningPaths();
    // Refuses a recording that is being worked on now; one that still waits in the queue goes on
    // to addFirst.
    if (std::find(running.begin(), running.end(), path) != running.end()) {
        ShowRefusal("This recording is being transcribed already.");
        return;
    }
    bool redo = false;
    // Corrected transcripts get a question of their own, which names the files the corrections go
    // to. Both questions end in redo, without which the job would find the transcript there and
    // skip it.
    if (record.transcriptCorrected) {
        if (!KeepCorrectionsBeforeTranscribing(records[filteredIndexes[row]]))
            return;
        redo = true;
    } else if (record.hasMonoTranscription || record.hasStereoTranscription) {
        const MessageBoxRequest question { windowTitle(),
            "This recording has a transcription already.\nTranscribe it again?", QMessageBox::Warning,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No };
        if (ShowMessageBox(this, question) != QMessageBox::Yes)
            return;
        redo = true;
    }
    // Beside a running batch it goes first, to the next free engine.
    if (PrepareEngines(static_cast<uint64_t>(std::max<int64_t>(record.size, 0))) != 0)
        return;
    appTranscription.addFirst(path, redo);
    batchEnd.clear();
    batchStopped = false;
    batchOpen = true;
    ShowTranscriptionProgress();
}

bool TfrmRecordings::KeepCorrectionsBeforeTranscribing(S_RECORD& record)
{
    // The names the corrections will be kept under, told before they are.
    QStringList names;
    for (const uint8_t channel : { MONO, L, R }) {
        const std::string path = GetTranscriptionFileName(record.fileName, channel);
        if (!FileExists(path) || !IsCorrectedTranscription(path))
            continue;
        // Looks for the first free number: if the files for 1 and 2 exist, 3 is told. Nothing is
        // moved yet, so a no to the question leaves all as it was.
        unsigned number = 1;
        while (PathEntryExists(GetCorrectedTranscriptionFileName(path, number)))
            ++number;
        names.append(FileNameOf(GetCorrectedTranscriptionFileName(path, number)));
    }
    const MessageBoxRequest question { windowTitle(),
        QString("This transcript has your corrections. Transcribing again replaces them; the corrections are kept in "
                "%1.\nTranscribe again?")
            .arg(names.join(" and ")),
        QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No };
    if (ShowMessageBox(this, question) != QMessageBox::Yes)
        return false;
    std::vector<std::string> kept;
    // 0 when all went well, else a negative system error number, which strerror turns into the
    // reason shown below.
    const int result = KeepCorrections(record.fileName, kept);
    for (const std::string& path : kept)
        LOG("Corrections of %s kept in %s", record.fileName.c_str(), path.c_str());
    // Done before the result is looked at: with two channels one may have been kept before the
    // other failed, and the list should show what is on the disk now.
    LoadTranscriptionState(record);
    model->repaintRows();
    if (result != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(-result));
        LOG("Corrections of %s not kept: %s", record.fileName.c_str(), reason.toUtf8().constData());
        ShowMessage(this, windowTitle(),
            QString("The corrections cannot be kept beside the recording: %1.\nThe recording is not transcribed again.")
                .arg(reason),
            QMessageBox::Warning);
        return false;
    }
    return true;
}

void TfrmRecordings::miShowFileTranscriptionClick()
{
    const S_RECORD* record = SelectedRecord();
    if (!record)
        return;
    // The window is made from this record, so a text that is still to come has to be filled in
    // first.
    TakeLaterTexts(true);
    // No owner: the window is independent of the list and frees itself when
    // closed. It plays through this window's player.
    auto* window = new TfrmTranscription(*record);
    window->setPlayer(playerControls.get());
    window->setKnownTags(KnownTags());
    // What the window saves shows in the list at once, and in the other
    // windows on the same recording.
    connect(window, &TfrmTranscription::notesChanged, this, [this, window](const QString& path) {
        const std::string file = path.toStdString();
        ReloadNotes(file);
        // The window that saved has the notes already and is left out. An entry can be null, as
        // closed windows are removed from the list no earlier than the next opening.
        for (const QPointer<TfrmTranscription>& other : transcriptionWindows)
            if (other && other != window && other->fileName() == file)
                other->ReloadNotes();
    });
    connect(window, &TfrmTranscription::transcriptChanged, this, [this](const QString& path) {
        // Looked up by path at each signal, since the window can outlast the record's place in the
        // list; when it is gone, nothing happens.
        if (S_RECORD* changed = FindRecord(path.toStdString())) {
            LoadTranscriptionState(*changed);
            model->repaintRows();
        }
    });
    // The words the filter found in the transcript are found in the window
    // ("tag:" words are no words of the transcript).
    const int8_t mode = appSettings.recordings.transcriptionFilter;
    const std::string searched = ParseFilterQuery(edFilter->text().toStdString()).text;
    // In mode 0, or when nothing but tags was typed, the window opens without a search.
    if (!searched.empty() && mode >= 1 && mode <= 6)
        window->FindText(QString::fromStdString(searched));
    // Drops closed windows first, so that back() below is one that still exists and its visibility
    // can be asked.
    std::erase_if(transcriptionWindows, [](const QPointer<TfrmTranscription>& open) { return open.isNull(); });
    if (!transcriptionWindows.empty() && transcriptionWindows.back()->isVisible())
        window->CascadeFrom(transcriptionWindows.back());
    transcriptionWindows.emplace_back(window);
    window->show();
}

void TfrmRecordings::tmrTransciptionTimer()
{
    // This and the next call take what is ready and do not wait, so the tick stays short.
    ShowFoundDurations();
    TakeLaterTexts(false);
    if (arrivalCheck && arrivalCheck->done())
        QueueArrivalsWhileClosed();
    // Before the progress and the end of the batch, so the rows show their results when the
    // closing text appears.
    ReloadFinishedTranscriptions();
    ShowTranscriptionProgress();
    const bool running = isTranscriptionRunning();
    // Also a batch that began and ended between two ticks.
    if (batchOpen && !running) {
        batchOpen = false;
        ShowBatchEnd();
    }
    // Tells of a change once and not at each tick, so that listeners can switch their controls by
    // it.
    if (running != transcriptionWasRunning) {
        transcriptionWasRunning = running;
        Q_EMIT transcriptionRunningChanged(running);
    }
}

// The status line keeps what the batch did until the next one starts; a
// user who is in another window gets a desktop notification too.
void TfrmRecordings::ShowBatchEnd()
{
    // The flag is read for the text and then reset, so that a stop does not colour the text of the
    // next batch.
    batchEnd = QString::fromStdString(BatchEndText(appTranscription.progress(), batchStopped));
    batchStopped = false;
    ShowTranscriptionProgress();
    // Asks the whole frame and not this widget, as the list may sit inside a larger window.
    if (!window()->isActiveWindow())
        SendDesktopNotification("Vellowin", batchEnd);
}

void TfrmRecordings::ShowTranscriptionProgress()
{
    const TranscriptionScheduler::Progress progress = appTranscription.progress();
    const std::vector<std::string> running = appTranscription.runningPaths();
    // Idle: the label holds the closing text of the last batch, or is empty when there was none.
    if (!appTranscription.busy()) {
        lblTranscriptionState->setText(batchEnd);
        pbTranscription->hide();
        return;
    }
    if (progress.total <= 1 && running.size() == 1) {
        // One recording: the label names it.
        QString text = QString("Transcribing %1...").arg(FileNameOf(running.front()));
        if (progress.resting > 0)
            text += " " + QString::fromStdString(UnavailableServersText(progress));
        lblTranscriptionState->setText(text);
        pbTranscription->hide();
        return;
    }
    lblTranscriptionState->setText(QString::fromStdString(TranscriptionProgressText(progress)));
    // A maximum of 0 would turn the bar into Qt's endless busy display, so it is at least 1.
    pbTranscription->setRange(0, static_cast<int>(std::max<size_t>(progress.total, 1)));
    // Failed recordings count as dealt with: with 3 done and 1 failed of 8 the bar stands at 4,
    // and it fills up even when some fail.
    pbTranscription->setValue(static_cast<int>(progress.done + progress.failed));
    pbTranscription->show();
}

S_RECORD* TfrmRecordings::FindRecord(const std::string& path)
{
    // Searches all records and not just the rows shown, so results also reach calls the filter
    // hides. The pointer holds until records is changed.
    const auto found
        = std::find_if(records.begin(), records.end(), [&](const S_RECORD& record) { return record.fileName == path; });
    return found == records.end() ? nullptr : &*found;
}

void TfrmRecordings::ReloadTranscriptionState(const TranscriptionScheduler::Finished& finished)
{
    // Before the search below, as the cache has to learn the ending even when the recording has
    // left the list.
    RememberAutomaticEnding(finished);
    // A stopped job changes nothing here: an earlier failure stays noted until a job for the same
    // recording is done.
    if (finished.ending == TranscriptionScheduler::Ending::Failed)
        failedTranscriptions[finished.path] = finished.reason.empty() ? "see the log" : finished.reason;
    else if (finished.ending == TranscriptionScheduler::Ending::Done)
        failedTranscriptions.erase(finished.path);
    S_RECORD* record = FindRecord(finished.path);
    if (!record)
        return;
    std::string buffer;
    LoadTranscriptionState(*record, buffer, catalogueCache.get());
    const auto failed = failedTranscriptions.find(finished.path);
    // Set after the state was loaded, and emptied when no failure is noted, so that a job that
    // succeeded clears the old reason from its row.
    record->transcriptionFailure = failed == failedTranscriptions.end() ? std::string() : failed->second;
    model->repaintRows();
}

void TfrmRecordings::ReloadFinishedTranscriptions()
{
    // Empties the queue, as several jobs can end between two ticks.
    while (const std::optional<TranscriptionScheduler::Finished> finished = appTranscription.popFinished())
        ReloadTranscriptionState(*finished);
}

bool TfrmRecordings::CanStoreTranscriptions(const std::string& recordingPath)
{
    // A read-only folder still lists and plays; only the transcription
    // files cannot go beside its recordings. Told once per folder.
    const std::string folder = GetFolderPart(recordingPath);
    const int writable = CheckFolderWritable(folder);
    if (writable == 0)
        return true;
    // insert tells whether the folder is new to the set. The message comes the first time; later
    // recordings there are still refused, without a word.
    if (readOnlyFoldersTold.insert(folder).second) {
        LOG("Transcriptions cannot be stored in %s: %s", folder.c_str(), std::strerror(-writable));
        ShowMessage(this, windowTitle(),
            QString("Transcriptions cannot be stored beside the recordings in %1: %2.\nThe recordings there are "
                    "listed and played, but not transcribed.")
                .arg(QString::fromStdString(folder), QString::fromLocal8Bit(std::strerror(-writable))),
            QMessageBox::Warning);
    }
    return false;
}
