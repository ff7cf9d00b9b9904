/*
 * Shows one recording's transcript in a window of its own and ties it to playback, search, export,
 * bookmarks and corrections. The dialogue is appended block by block to one text document, while
 * two parallel lists, blocks and places, keep each block's data and its positions there; clicks,
 * search hits and the playing highlight are translated through places. The player is handed in by
 * setPlayer, and its stateChanged signal drives slider, labels and highlight through
 * ShowPlayerState. Bookmark and name changes made here go through ChangeNotes, text corrections
 * through SaveBlockEdit, and both announce success by a signal. Construction order matters:
 * controls, then names and notes, then the transcript.
 */
#include "gui/transcription/FormTranscription.h"

#include "gui/notes/NotesDialog.h"
#include "gui/player/MarkedSlider.h"
#include "gui/widgets/FileDialog.h"
#include "gui/widgets/JumpToClickStyle.h"
#include "gui/widgets/MessageBox.h"
#include "gui/widgets/Named.h"
#include "core/audio/AudioFileFactory.h"
#include "core/audio/PlaybackTime.h"
#include "core/log/Log.h"
#include "core/notes/NotesFile.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/FileSystem.h"
#include "gui/player/PlaybackSpeedBox.h"
#include "gui/player/PlayerControls.h"
#include "core/text/TextFind.h"
#include "core/transcript/AudioFileChannel.h"
#include "core/transcript/AudioTranscriptionFilename.h"
#include "core/dialogue/TranscriptExport.h"
#include "core/transcript/TranscriptCorrection.h"
#include "core/transcript/WebAddresses.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

const QColor kHeadingColour(0, 0, 0);
const QColor kLocalColour(0, 0, 255);
const QColor kRemoteColour(255, 0, 0);
const QColor kMonoColour(128, 128, 128);
// The two hit colours have to stand out on this one, since ShowHighlights can lay search hits over
// the block that is playing.
const QColor kPlayingBackground(214, 232, 255);
const QColor kHitBackground(255, 240, 120);
const QColor kCurrentHitBackground(255, 160, 40);
constexpr qreal kHeadingPoints = 8;
constexpr qreal kTextPoints = 10;
constexpr qreal kTextIndentPoints = 10;
// The slider and its marks count tenths of a second, everything else milliseconds. Going through
// the slider drops the remainder: 12345 ms becomes 123, which reads back as 12300 ms.
constexpr int kMsPerTenth = 100;

constexpr const char* kPlayCaption = "Play";
constexpr const char* kExportFilter = "Plain text (*.txt);;SubRip subtitles (*.srt);;WebVTT subtitles (*.vtt)";

// Times come in milliseconds, so a block from 12340 to 15780 on channel L with the name "Me" reads
// "Me, from 12.3 s to 15.8 s:". A channel other than L and R has no known speaker and gets a
// heading without a name. The names are UTF-8, which is what %s expects in QString::asprintf.
QString Heading(const DialogueBlock& block, const std::string& localName, const std::string& partyName)
{
    // asprintf formats numbers in the C locale: one decimal with a point.
    const double from = block.from * 0.001;
    const double to = block.to * 0.001;
    switch (block.channel) {
    case L:
        return QString::asprintf("%s, from %.1f s to %.1f s:", localName.c_str(), from, to);
    case R:
        return QString::asprintf("%s, from %.1f s to %.1f s:", partyName.c_str(), from, to);
    default:
        return QString::asprintf("From %.1f s to %.1f s:", from, to);
    }
}

// Uses the same split as Heading: whatever is neither L nor R counts as mono and is shown in grey.
QColor TextColour(uint8_t channel)
{
    switch (channel) {
    case L:
        return kLocalColour;
    case R:
        return kRemoteColour;
    default:
        return kMonoColour;
    }
}

// A transcript holds what a stranger said on the phone: only web addresses
// are ever opened from it.
bool IsWebUrl(const QUrl& url)
{
    // QUrl keeps the scheme in lower case, so an address written with capitals passes as well,
    // while file, mailto and other schemes are refused.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QString FromUtf8(std::string_view text)
{
    // The length is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// UTF-16 units of the first bytes of a UTF-8 text, as the document counts.
int Utf16Length(const std::string& text, size_t bytes)
{
    // The byte count must end on a character boundary, or the cut character is counted as a
    // replacement character. For "Grüße" the first 4 bytes give 3 units, because ü takes two bytes
    // in UTF-8 and one unit in UTF-16.
    return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)).size());
}

// Builds a coloured range without touching the document's text or the user's own selection; it
// shows once it is passed to setExtraSelections. Positions are document positions, with the end
// exclusive.
QTextEdit::ExtraSelection Highlight(QTextDocument* document, int from, int to, const QColor& background,
                                    bool fullWidth)
{
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(document);
    selection.cursor.setPosition(from);
    selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
    selection.format.setBackground(background);
    // Colours the lines across the whole width of the view instead of just behind the letters.
    if (fullWidth)
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    return selection;
}

} // namespace

// The steps depend on each other. partyName must be set and the notes read before
// ShowTranscription, since the headings take their names from both. ReadRecordingLength falls back
// on the blocks just shown, and ShowBookmarks fills controls that CreateControls has made.
TfrmTranscription::TfrmTranscription(const S_RECORD& record, QWidget* parent)
    : QWidget(parent, Qt::Window), recordingPath(record.fileName)
{
    CreateControls();
    SetTitle("");
    edFile->setText(FromUtf8(GetFileNamePart(record.fileName)));
    partyName = PartyName(record);
    SetTitle((record.direction == 1 ? "Call from " : "Call to ") + partyName);
    ReadNotes();
    ShowTranscription(record, RemoteName());
    edRemoteName->setPlaceholderText(FromUtf8(partyName));
    ReadRecordingLength();
    ShowBookmarks();
    FormCreate();
}

// memoMain is created before the player strip and the find bar, because those install this window
// as an event filter and eventFilter looks at memoMain's viewport whichever object it is called
// for. The edit panel must exist before the notes are shown, as ShowBookmarks writes into its name
// fields.
void TfrmTranscription::CreateControls()
{
    setObjectName("frmTranscription");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(600, 400);
    setMinimumSize(250, 250);

    pnlTop = Named(new QWidget(this), "pnlTop");
    pnlTop->setFixedHeight(33);
    lblFileName = Named(new QLabel("File", pnlTop), "lblFileName");
    edFile = Named(new QLineEdit(pnlTop), "edFile");
    edFile->setReadOnly(true);
    QPalette filePalette = edFile->palette();
    filePalette.setColor(QPalette::Base, filePalette.color(QPalette::Button));
    edFile->setPalette(filePalette);
    btnExport = Named(new QPushButton("Export\u2026", pnlTop), "btnExport");
    btnExport->setAutoDefault(false);
    connect(btnExport, &QPushButton::clicked, this, &TfrmTranscription::btnExportClick);
    btnNotes = Named(new QPushButton("Notes\u2026", pnlTop), "btnNotes");
    btnNotes->setAutoDefault(false);
    connect(btnNotes, &QPushButton::clicked, this, &TfrmTranscription::btnNotesClick);
    btnEdit = Named(new QPushButton("Edit", pnlTop), "btnEdit");
    btnEdit->setAutoDefault(false);
    btnEdit->setCheckable(true);
    btnEdit->setToolTip("Correct the transcript: click a block to change its text");
    connect(btnEdit, &QPushButton::toggled, this, &TfrmTranscription::SetEditMode);
    auto* topLayout = new QHBoxLayout(pnlTop);
    topLayout->setContentsMargins(8, 5, 11, 5);
    topLayout->addWidget(lblFileName);
    topLayout->addWidget(edFile, 1);
    topLayout->addWidget(btnNotes);
    topLayout->addWidget(btnEdit);
    topLayout->addWidget(btnExport);

    memoMain = Named(new QTextEdit(this), "memoMain");
    memoMain->setReadOnly(true);
    // Selectable, but links are not followed by a click: only a double click
    // opens one, and a click on a heading plays (see eventFilter).
    memoMain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memoMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoMain->setFocusPolicy(Qt::ClickFocus);
    memoMain->setTabChangesFocus(false);
    memoMain->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without tracking, move events arrive only while a button is held, and the pointer could not
    // change to a hand over a heading.
    memoMain->viewport()->setMouseTracking(true);
    QFont memoFont("Tahoma");
    memoFont.setPixelSize(13);
    memoMain->setFont(memoFont);
    connect(memoMain, &QWidget::customContextMenuRequested, this, &TfrmTranscription::ShowContextMenu);
    // The scroll bar reports the window's own scrolling as well as the user's. ScrollBlockIntoView
    // raises scrollingToFollow around its move, so following the playback does not count as a user
    // scroll and pause itself.
    connect(memoMain->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!scrollingToFollow)
            lastUserScroll = std::chrono::steady_clock::now();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlTop);
    layout->addWidget(CreatePlayerStrip());
    layout->addWidget(memoMain, 1);
    layout->addWidget(CreateBookmarksPanel());
    layout->addWidget(CreateEditPanel());
    layout->addWidget(CreateFindBar());
    CreateShortcuts();
}

// The strip starts disabled and stays so until setPlayer gets a player. The slider and lblStatus
// have the same stretch because they take turns in one place: ShowPlayerState hides the slider
// while a playback error is shown.
QWidget* TfrmTranscription::CreatePlayerStrip()
{
    pnlPlayer = Named(new QWidget(this), "pnlPlayer");
    btnPlayPause = Named(new QPushButton(kPlayCaption, pnlPlayer), "btnPlayPause");
    btnPlayPause->setAutoDefault(false);
    // Leaves room for the Resume caption from the start, since ShowPlayerState changes the
    // button's text while the window is open.
    btnPlayPause->setMinimumWidth(btnPlayPause->fontMetrics().horizontalAdvance(PlayerControls::kResumeCaption)
                                  + 4 * btnPlayPause->fontMetrics().averageCharWidth());
    connect(btnPlayPause, &QPushButton::clicked, this, &TfrmTranscription::btnPlayPauseClick);
    trbarPosition = Named(new MarkedSlider(Qt::Horizontal, pnlPlayer), "trbarPosition");
    trbarPosition->setRange(0, 0);
    JumpToClickStyle::Apply(trbarPosition);
    trbarPosition->installEventFilter(this);
    connect(trbarPosition, &QSlider::valueChanged, this, [this](int tenths) {
        trbarPosition->setToolTip(QString::fromStdString(FormatPlaybackTime(static_cast<uint64_t>(tenths) * kMsPerTenth)));
    });
    lblTime = Named(new QLabel(pnlPlayer), "lblTime");
    lblTime->setTextFormat(Qt::PlainText);
    lblStatus = Named(new QLabel(pnlPlayer), "lblStatus");
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->hide();
    cbPlaybackSpeed = new PlaybackSpeedBox(pnlPlayer);
    btnBookmark = Named(new QPushButton("Bookmark", pnlPlayer), "btnBookmark");
    btnBookmark->setAutoDefault(false);
    btnBookmark->setToolTip("Bookmark the moment playing (Ctrl+B)");
    connect(btnBookmark, &QPushButton::clicked, this, &TfrmTranscription::AddBookmark);

    auto* layout = new QHBoxLayout(pnlPlayer);
    layout->setContentsMargins(8, 0, 11, 4);
    layout->addWidget(btnPlayPause);
    layout->addWidget(btnBookmark);
    layout->addWidget(trbarPosition, 1);
    layout->addWidget(lblStatus, 1);
    layout->addWidget(lblTime);
    layout->addWidget(cbPlaybackSpeed);
    pnlPlayer->setEnabled(false);
    return pnlPlayer;
}

// Typing searches at once through edFindChange, and Enter goes to the next hit. Shift+Enter has no
// signal of its own in QLineEdit, so it is caught by the event filter installed here.
QWidget* TfrmTranscription::CreateFindBar()
{
    pnlFind = Named(new QWidget(this), "pnlFind");
    auto* lblFind = Named(new QLabel("Find", pnlFind), "lblFind");
    edFind = Named(new QLineEdit(pnlFind), "edFind");
    lblFind->setBuddy(edFind);
    lblFindCount = Named(new QLabel(pnlFind), "lblFindCount");
    lblFindCount->setTextFormat(Qt::PlainText);
    btnFindPrevious = Named(new QPushButton("Previous", pnlFind), "btnFindPrevious");
    btnFindNext = Named(new QPushButton("Next", pnlFind), "btnFindNext");
    btnFindClose = Named(new QPushButton("Close", pnlFind), "btnFindClose");
    for (QPushButton* button : {btnFindPrevious, btnFindNext, btnFindClose}) {
        button->setAutoDefault(false);
        // A click on these buttons leaves the keyboard focus in edFind, so the user can go on
        // typing or press Enter for the next hit.
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(edFind, &QLineEdit::textChanged, this, &TfrmTranscription::edFindChange);
    connect(edFind, &QLineEdit::returnPressed, this, &TfrmTranscription::FindNext);
    connect(btnFindPrevious, &QPushButton::clicked, this, &TfrmTranscription::FindPrevious);
    connect(btnFindNext, &QPushButton::clicked, this, &TfrmTranscription::FindNext);
    connect(btnFindClose, &QPushButton::clicked, this, &TfrmTranscription::CloseFindBar);
    edFind->installEventFilter(this);

    auto* layout = new QHBoxLayout(pnlFind);
    layout->setContentsMargins(8, 4, 11, 4);
    layout->addWidget(lblFind);
    layout->addWidget(edFind, 1);
    layout->addWidget(lblFindCount);
    layout->addWidget(btnFindPrevious);
    layout->addWidget(btnFindNext);
    layout->addWidget(btnFindClose);
    pnlFind->hide();
    return pnlFind;
}

void TfrmTranscription::CreateShortcuts()
{
    const auto add = [this](const char* name, const QKeySequence& keys, void (TfrmTranscription::*handler)()) {
        auto* shortcut = Named(new QShortcut(keys, this), name);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    add("scFind", QKeySequence(Qt::CTRL | Qt::Key_F), &TfrmTranscription::ShowFindBar);
    add("scFindNext", QKeySequence(Qt::Key_F3), &TfrmTranscription::FindNext);
    add("scFindPrevious", QKeySequence(Qt::SHIFT | Qt::Key_F3), &TfrmTranscription::FindPrevious);
    // Plain keys such as space and the brackets can serve as window shortcuts because a Qt input
    // field with the focus claims printable characters for itself; typing them in edFind or
    // memoEdit enters text and does not reach the player.
    add("scPlayPause", QKeySequence(Qt::Key_Space), &TfrmTranscription::btnPlayPauseClick);
    add("scClose", QKeySequence(Qt::Key_Escape), &TfrmTranscription::EscapePressed);
    add("scSlower", QKeySequence(Qt::Key_BracketLeft), &TfrmTranscription::PlaySlower);
    add("scFaster", QKeySequence(Qt::Key_BracketRight), &TfrmTranscription::PlayFaster);
    add("scBookmark", QKeySequence(Qt::CTRL | Qt::Key_B), &TfrmTranscription::AddBookmark);
}

void TfrmTranscription::FormCreate()
{
    // Clicks and moves over a text edit go to its viewport, not to the text edit itself, so the
    // filter belongs there.
    memoMain->viewport()->installEventFilter(this);
    // Showing the transcript was no scrolling by the user.
    lastUserScroll = {};
}

void TfrmTranscription::SetTitle(const std::string& text)
{
    title = text;
    setWindowTitle(QStringLiteral("Transcription: %1").arg(QString::fromUtf8(title)));
}

// Returns 0 when a transcript is shown and -1 when the record has none; then a fixed notice takes
// its place, blocks stays empty, and export and editing are switched off.
int TfrmTranscription::ShowTranscription(const S_RECORD& record, const std::string& party)
{
    blocks.clear();
    places.clear();
    if (!record.hasMonoTranscription && !record.hasStereoTranscription) {
        memoMain->setPlainText(QString::fromUtf8(kNoTranscriptionText).replace("\r\n", "\n"));
        btnExport->setEnabled(false);
        btnEdit->setEnabled(false);
        return -1;
    }
    for (const DialogueBlock& block : BuildDialogue(record))
        AppendBlock(block, party);
    btnExport->setEnabled(true);
    btnEdit->setEnabled(true);
    memoMain->moveCursor(QTextCursor::Start);
    memoMain->verticalScrollBar()->setValue(memoMain->verticalScrollBar()->minimum());
    return 0;
}

void TfrmTranscription::AppendSegment(const Transcription& segment, uint8_t channel, const std::string& party)
{
    AppendBlock({segment.from, segment.to, channel, segment.text}, party);
}

// Appends a heading paragraph and a text paragraph and records where they lie. In an empty
// document, "Me, from 0.0 s to 2.5 s:" has 24 characters, so heading is 0 and text is 25, after
// the paragraph break; with "Hello" as the text, end is 30 and the next heading starts at 31.
// BlockAtPosition relies on these positions rising from block to block.
void TfrmTranscription::AppendBlock(const DialogueBlock& block, const std::string& party)
{
    QTextCursor cursor(memoMain->document());
    cursor.movePosition(QTextCursor::End);
    // An empty QTextDocument already holds one empty paragraph. The first heading takes it over;
    // inserting another would leave a blank line at the top.
    const bool firstBlock = memoMain->document()->isEmpty();

    // The heading reads as a link: a click on it plays from there.
    QTextBlockFormat headingBlock;
    headingBlock.setTextIndent(0);
    QTextCharFormat headingChars;
    headingChars.setFontPointSize(kHeadingPoints);
    headingChars.setFontWeight(QFont::Bold);
    headingChars.setForeground(kHeadingColour);
    headingChars.setFontUnderline(true);
    headingChars.setToolTip("Play from here");
    if (firstBlock) {
        cursor.setBlockFormat(headingBlock);
        cursor.setBlockCharFormat(headingChars);
    } else {
        cursor.insertBlock(headingBlock, headingChars);
    }
    BlockPlace place;
    place.heading = cursor.position();
    cursor.insertText(Heading(block, LocalName(), party), headingChars);

    QTextBlockFormat textBlock;
    // Text indents are in pixels, so points are converted by the screen's resolution: 10 points at
    // 96 dpi give about 13.3 pixels.
    textBlock.setTextIndent(kTextIndentPoints * logicalDpiY() / 72.0);
    QTextCharFormat textChars;
    textChars.setFontPointSize(kTextPoints);
    textChars.setFontWeight(QFont::Normal);
    textChars.setForeground(TextColour(block.channel));
    cursor.insertBlock(textBlock, textChars);
    place.text = cursor.position();
    AppendText(cursor, block.text, textChars);
    place.end = cursor.position();
    // Both lists grow together, one entry each per block, so that one index serves both. Code that
    // clears or fills one of them must do the same to the other.
    places.push_back(place);
    blocks.push_back(block);
}

// The text as it came (UTF-8, not trimmed), with its web addresses as links.
void TfrmTranscription::AppendText(QTextCursor& cursor, const std::string& text, const QTextCharFormat& format)
{
    // Counts the bytes already inserted, which requires addresses in rising order that do not
    // overlap. With an address at byte 4 of length 10, bytes 0 to 3 go in plain, 4 to 13 as a
    // link, and the rest from byte 14 after the loop.
    size_t shown = 0;
    for (const WebAddress& address : FindWebAddresses(text)) {
        cursor.insertText(QString::fromUtf8(text.data() + shown, address.begin - shown), format);
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(QString::fromStdString(address.url));
        link.setFontUnderline(true);
        cursor.insertText(QString::fromUtf8(text.data() + address.begin, address.length), link);
        shown = address.begin + address.length;
    }
    cursor.insertText(QString::fromUtf8(text.data() + shown, text.size() - shown), format);
}

void TfrmTranscription::ReadRecordingLength()
{
    // Until the recording plays, the bar spans the file's length, or the
    // transcript's when the file cannot be read.
    for (const DialogueBlock& block : blocks)
        recordingLengthMs = std::max<uint64_t>(recordingLengthMs, block.to);
    // The length of a readable file replaces the transcript's, even when it is shorter. A missing
    // file or one that cannot be opened leaves the estimate from the last block's end.
    if (FileExists(recordingPath)) {
        if (const std::unique_ptr<AudioFile> audio = CreateAudioFile(recordingPath))
            recordingLengthMs = FramesToMilliseconds(audio->totalFrames(), audio->sampleRate());
    }
    trbarPosition->setMaximum(static_cast<int>(recordingLengthMs / kMsPerTenth));
    lblTime->setText(QString::fromStdString(FormatPlaybackProgress(0, recordingLengthMs)));
}

// Gives the start position of the block's text and its length in document positions, without the
// heading; an index out of range gives -1 and 0.
std::pair<int, int> TfrmTranscription::blockTextRange(int index) const
{
    if (index < 0 || index >= blockCount())
        return {-1, 0};
    const BlockPlace& place = places[static_cast<size_t>(index)];
    return {place.text, place.end - place.text};
}

// Sees events before the watched widget does. Most are passed on: the slider still moves and the
// text edit still selects. Just two are swallowed, a double click that opened a link and
// Shift+Enter in the find field.
bool TfrmTranscription::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memoMain->viewport() && HandleViewportMouse(event))
        return true;
    if (watched == trbarPosition) {
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        if ((press || release) && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (press)
                trbarPositionMouseDown();
            else
                trbarPositionMouseUp();
        }
    }
    if (watched == edFind && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Has to be swallowed, for QLineEdit would otherwise emit returnPressed for the same key
        // and FindNext would undo the step back.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ShiftModifier)) {
            FindPrevious();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A click on a heading plays; a drag from it selects text as anywhere else,
// and a double click on a web address opens only the address.
bool TfrmTranscription::HandleViewportMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Remembers which heading the press began on, so that the release can tell a click from a
        // drag that merely ends on a heading. Any other button or place stores -1.
        pressedHeading = mouse->button() == Qt::LeftButton ? HeadingAt(mouse->position().toPoint()) : -1;
        pressPoint = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int heading = pressedHeading;
        pressedHeading = -1;
        // In edit mode a click outside the headings picks the block to correct. Movement below the
        // drag distance still counts as a click: from (100, 50) to (103, 52) is 5, under Qt's
        // usual 10.
        if (mouse->button() == Qt::LeftButton && heading < 0 && btnEdit->isChecked()
            && (mouse->position().toPoint() - pressPoint).manhattanLength() < QApplication::startDragDistance())
            EditBlock(BlockAtPosition(memoMain->cursorForPosition(mouse->position().toPoint()).position()));
        if (mouse->button() != Qt::LeftButton || heading < 0)
            return false;
        const QPoint at = mouse->position().toPoint();
        const bool click = (at - pressPoint).manhattanLength() < QApplication::startDragDistance();
        // All three conditions are needed: little movement, the release on the heading that was
        // pressed, and no selected text. Otherwise selecting words in a heading would start
        // playback.
        if (click && HeadingAt(at) == heading && !memoMain->textCursor().hasSelection())
            PlayBlock(heading);
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        // A second release follows a double click. Clearing the heading here keeps that release
        // from starting the block once more.
        pressedHeading = -1;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        return mouse->button() == Qt::LeftButton && OpenLinkAt(mouse->position().toPoint());
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool onHeading = mouse->buttons() == Qt::NoButton && player && HeadingAt(mouse->position().toPoint()) >= 0;
        memoMain->viewport()->setCursor(onHeading ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return false;
    }
    default:
        return false;
    }
}

// The layout works in document coordinates, so the scroll offsets are added to the viewport
// position first. ExactHit yields -1 beside the text, which makes the empty space to the right of
// a heading no part of it. A hit at or after the block's text start is not a heading either.
int TfrmTranscription::HeadingAt(const QPoint& viewportPosition) const
{
    const QPointF contents = QPointF(viewportPosition)
        + QPointF(memoMain->horizontalScrollBar()->value(), memoMain->verticalScrollBar()->value());
    const int position = memoMain->document()->documentLayout()->hitTest(contents, Qt::ExactHit);
    const int index = BlockAtPosition(position);
    if (index < 0 || position >= places[static_cast<size_t>(index)].text)
        return -1;
    return index;
}

// Finds the first block whose heading starts after the position and steps one back. With headings
// at 0, 31 and 80, position 50 stops at index 2 and gives 1, and position 31 gives 1 as well. Any
// position past the last heading belongs to the last block; -1 means there is no block.
int TfrmTranscription::BlockAtPosition(int position) const
{
    if (position < 0 || places.empty() || position < places.front().heading)
        return -1;
    const auto after = std::upper_bound(places.begin(), places.end(), position,
                                        [](int at, const BlockPlace& place) { return at < place.heading; });
    return static_cast<int>(after - places.begin()) - 1;
}

// Returns true only when an address was handed to the desktop. With false the double click goes on
// to the text edit, which selects the word as usual.
bool TfrmTranscription::OpenLinkAt(const QPoint& position)
{
    const QString href = memoMain->anchorAt(position);
    if (href.isEmpty())
        return false;
    const QUrl url(href);
    if (!IsWebUrl(url))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

void TfrmTranscription::ShowContextMenu(const QPoint& position)
{
    QMenu* menu = memoMain->createStandardContextMenu(position);
    menu->setObjectName("popupTranscription");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int index = BlockAtPosition(memoMain->cursorForPosition(position).position());
    QAction* playFromHere = Named(new QAction("&Play from here", menu), "miPlayFromHere");
    playFromHere->setEnabled(player && index >= 0);
    connect(playFromHere, &QAction::triggered, this, [this, index] { PlayBlock(index); });
    // The list is taken before anything is inserted, so its first entry stays the fixed point.
    // Each new action goes directly before it, which puts them in the order they are created:
    // play, bookmark, correct, then the separator. With an empty list the null pointer makes Qt
    // append.
    const QList<QAction*> standard = menu->actions();
    menu->insertAction(standard.isEmpty() ? nullptr : standard.front(), playFromHere);
    QAction* addBookmark = Named(new QAction("Add bookmark", menu), "miAddBookmark");
    addBookmark->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(addBookmark, &QAction::triggered, this, [this, index] {
        // While this recording plays, the bookmark marks the moment heard, as Ctrl+B does.
        // Otherwise it marks the start of the block under the mouse, or the slider's position when
        // there is none.
        if ((player && player->isPlayingFile(recordingPath)) || index < 0)
            AddBookmark();
        else
            AddBookmarkAt(blocks[static_cast<size_t>(index)].from);
    });
    menu->insertAction(standard.isEmpty() ? nullptr : standard.front(), addBookmark);
    QAction* editBlock = Named(new QAction("Correct this block", menu), "miEditBlock");
    editBlock->setEnabled(index >= 0);
    connect(editBlock, &QAction::triggered, this, [this, index] {
        // Edit mode comes first: it shows the panel, and memoEdit has to be visible for EditBlock
        // to give it the focus.
        btnEdit->setChecked(true);
        EditBlock(index);
    });
    menu->insertAction(standard.isEmpty() ? nullptr : standard.front(), editBlock);
    menu->insertSeparator(standard.isEmpty() ? nullptr : standard.front());
    QAction* copyAll = Named(menu->addAction("Copy a&ll"), "miCopyAll");
    copyAll->setEnabled(!blocks.empty());
    connect(copyAll, &QAction::triggered, this, &TfrmTranscription::miCopyAllClick);
    menu->popup(memoMain->viewport()->mapToGlobal(position));
}

void TfrmTranscription::PlaySlower()
{
    if (player)
        player->StepSpeed(-1);
}

void TfrmTranscription::PlayFaster()
{
    if (player)
        player->StepSpeed(1);
}

// Takes a new player or null. The old one's signals are cut first, so that a player no longer used
// here cannot refresh this window. The closing ShowPlayerState shows the new state at once instead
// of waiting for the next signal.
void TfrmTranscription::setPlayer(PlayerControls* controls)
{
    if (player)
        disconnect(player, nullptr, this, nullptr);
    player = controls;
    pnlPlayer->setEnabled(player != nullptr);
    if (player) {
        connect(player, &PlayerControls::stateChanged, this, &TfrmTranscription::ShowPlayerState);
        cbPlaybackSpeed->bind(player);
    }
    ShowPlayerState();
}

void TfrmTranscription::PlayBlock(int index)
{
    if (!player || index < 0 || index >= blockCount())
        return;
    // Playing from a block is a wish to follow it, whatever was scrolled.
    lastUserScroll = {};
    player->PlayFile(recordingPath, blocks[static_cast<size_t>(index)].from);
    // Forgetting the marked block makes FollowBlock see a change, so the block scrolls into view
    // even if it was the highlighted one already.
    highlighted = -1;
    ShowPlayerState();
}

// Pauses or resumes if this recording is the one in the player. If not, it starts the recording at
// the slider, so a position chosen beforehand is kept.
void TfrmTranscription::btnPlayPauseClick()
{
    if (!player)
        return;
    if (player->isPlayingFile(recordingPath)) {
        player->TogglePause();
        return;
    }
    lastUserScroll = {};
    player->PlayFile(recordingPath, static_cast<uint64_t>(trbarPosition->value()) * kMsPerTenth);
}

uint64_t TfrmTranscription::knownLengthMs() const
{
    if (player && player->isPlayingFile(recordingPath))
        return player->lengthMilliseconds();
    return recordingLengthMs;
}

// Brings the strip and the highlight in line with the player; it runs on each stateChanged and
// after direct calls. The player may be busy with another recording, so every value is taken from
// it only after isPlayingFile has confirmed this one.
void TfrmTranscription::ShowPlayerState()
{
    const bool playing = player && player->isPlayingFile(recordingPath);
    if (!playing) {
        btnPlayPause->setText(kPlayCaption);
        // The slider goes back to the start once, when playback of this recording ends. Later
        // calls leave it alone, or a position the user has set while nothing plays would be lost.
        if (wasPlaying)
            trbarPosition->setValue(0);
        wasPlaying = false;
        const uint64_t shown = static_cast<uint64_t>(trbarPosition->value()) * kMsPerTenth;
        lblTime->setText(player ? player->ProgressText(shown, knownLengthMs())
                                : QString::fromStdString(FormatPlaybackProgress(shown, knownLengthMs())));
        FollowBlock(-1);
        // The player still names this recording although it is not playing and has a message about
        // it: that is shown in the slider's place. Messages about other recordings are ignored
        // here.
        const bool failed = player && player->fileName() == recordingPath && !player->statusText().isEmpty();
        lblStatus->setText(failed ? player->statusText() : QString());
        lblStatus->setVisible(failed);
        trbarPosition->setVisible(!failed);
        return;
    }
    wasPlaying = true;
    lblStatus->hide();
    trbarPosition->show();
    // Holding the slider pauses the player for a moment only, so the button keeps the Pause
    // caption and does not flicker to Resume.
    btnPlayPause->setText(player->isPaused() && !barHeld ? PlayerControls::kResumeCaption
                                                         : PlayerControls::kPauseCaption);
    const uint64_t length = player->lengthMilliseconds();
    const uint64_t position = player->positionMilliseconds();
    // While the user holds the thumb, neither range nor value may change, or the thumb would jump
    // away; the time label then shows the thumb's position instead of the player's.
    if (!barHeld) {
        trbarPosition->setMaximum(static_cast<int>(length / kMsPerTenth));
        trbarPosition->setValue(static_cast<int>(position / kMsPerTenth));
    }
    lblTime->setText(
        player->ProgressText(barHeld ? static_cast<uint64_t>(trbarPosition->value()) * kMsPerTenth : position, length));
    FollowBlock(BlockAtTime(blocks, position));
}

// Held, the bar pauses this recording, so the thumb stays under the mouse;
// released, playback goes on from there.
void TfrmTranscription::trbarPositionMouseDown()
{
    barHeld = true;
    if (player && player->isPlayingFile(recordingPath) && !player->isPaused())
        player->TogglePause();
}

void TfrmTranscription::trbarPositionMouseUp()
{
    // Cleared before PlayFile, so that state changes from here on move the slider again. The
    // release starts playback also when this recording was stopped or paused before.
    barHeld = false;
    if (!player)
        return;
    lastUserScroll = {};
    player->PlayFile(recordingPath, static_cast<uint64_t>(trbarPosition->value()) * kMsPerTenth);
}

// The early return matters because the position is reported over and over during playback: the
// highlights are rebuilt only when another block begins. After a recent scroll by the user the
// highlight still moves on, but the view stays where it is.
void TfrmTranscription::FollowBlock(int index)
{
    if (index == highlighted)
        return;
    highlighted = index;
    ShowHighlights();
    if (index >= 0 && !userScrolledLately())
        ScrollBlockIntoView(index);
}

// A default time point stands for "not scrolled" and needs its own test: the steady clock's zero
// is arbitrary and could itself lie less than kFollowPause ago.
bool TfrmTranscription::userScrolledLately() const
{
    return lastUserScroll != std::chrono::steady_clock::time_point{}
        && std::chrono::steady_clock::now() - lastUserScroll < kFollowPause;
}

void TfrmTranscription::ScrollBlockIntoView(int index)
{
    const BlockPlace& place = places[static_cast<size_t>(index)];
    QTextDocument* document = memoMain->document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    const QRectF first = layout->blockBoundingRect(document->findBlock(place.heading));
    // The last character decides where the block ends. For an empty text, end - 1 would fall back
    // into the heading's paragraph, so the text's own start is the lower limit.
    const QRectF last = layout->blockBoundingRect(document->findBlock(std::max(place.text, place.end - 1)));
    QScrollBar* bar = memoMain->verticalScrollBar();
    const int top = static_cast<int>(first.top());
    const int bottom = static_cast<int>(last.bottom());
    const int height = memoMain->viewport()->height();
    // A block wholly in sight is left where it is. One taller than the view cannot pass this test
    // and is scrolled to its start. With a view of 300 pixels and a top at 1000, the bar goes to
    // 950; near the beginning it stops at 0.
    if (top >= bar->value() && bottom <= bar->value() + height)
        return;
    scrollingToFollow = true;
    // A little of the block before stays in sight.
    bar->setValue(std::max(0, top - height / 6));
    scrollingToFollow = false;
}

// setExtraSelections replaces the whole list, so the playing block and the search hits have to be
// set together each time. The hits are added last so that they show on top of the block's
// background.
void TfrmTranscription::ShowHighlights()
{
    QList<QTextEdit::ExtraSelection> selections;
    QTextDocument* document = memoMain->document();
    if (highlighted >= 0) {
        const BlockPlace& place = places[static_cast<size_t>(highlighted)];
        selections.append(Highlight(document, place.heading, place.end, kPlayingBackground, true));
    }
    for (size_t index = 0; index < hits.size(); ++index) {
        const auto& [position, length] = hits[index];
        const bool current = static_cast<int>(index) == currentHit;
        selections.append(Highlight(document, position, position + length,
                                    current ? kCurrentHitBackground : kHitBackground, false));
    }
    memoMain->setExtraSelections(selections);
}

void TfrmTranscription::ShowFindBar()
{
    pnlFind->show();
    edFind->setFocus();
    edFind->selectAll();
}

void TfrmTranscription::FindText(const QString& text)
{
    pnlFind->show();
    // setText emits textChanged only for a different text, so repeating the same search has to
    // call the handler itself.
    if (edFind->text() == text)
        edFindChange();
    else
        edFind->setText(text);
}

void TfrmTranscription::CloseFindBar()
{
    pnlFind->hide();
    hits.clear();
    currentHit = -1;
    ShowHighlights();
    memoMain->setFocus();
}

void TfrmTranscription::EscapePressed()
{
    if (pnlFind->isVisible())
        CloseFindBar();
    else
        close();
}

// Searches the blocks' own UTF-8 text, so headings are not searched and a hit cannot span two
// blocks. Byte offsets are then turned into document positions: in "Grüße", ß lies at byte 4 with
// length 2, which becomes text start + 3 with length 1.
void TfrmTranscription::edFindChange()
{
    hits.clear();
    const std::string needle = edFind->text().toStdString();
    for (size_t index = 0; index < blocks.size(); ++index) {
        const std::string& text = blocks[index].text;
        for (const TextHit& hit : FindTextHits(text, needle)) {
            const int begin = Utf16Length(text, hit.begin);
            const int end = Utf16Length(text, hit.begin + hit.length);
            hits.emplace_back(places[index].text + begin, end - begin);
        }
    }
    currentHit = hits.empty() ? -1 : 0;
    ShowCurrentHit();
}

void TfrmTranscription::FindNext()
{
    if (hits.empty())
        return;
    // Wraps around at the end: with 3 hits, index 2 goes to 0.
    currentHit = (currentHit + 1) % static_cast<int>(hits.size());
    ShowCurrentHit();
}

void TfrmTranscription::FindPrevious()
{
    if (hits.empty())
        return;
    const int count = static_cast<int>(hits.size());
    // The count is added first because % keeps the sign in C++: with 3 hits, index 0 gives (0 + 3
    // - 1) % 3 = 2, where -1 % 3 would stay -1.
    currentHit = (currentHit + count - 1) % count;
    ShowCurrentHit();
}

void TfrmTranscription::ShowCurrentHit()
{
    if (edFind->text().isEmpty())
        lblFindCount->clear();
    else if (hits.empty())
        lblFindCount->setText("Not found");
    else
        lblFindCount->setText(QString("%1 of %2").arg(currentHit + 1).arg(hits.size()));
    ShowHighlights();
    if (currentHit < 0)
        return;
    // The view moves to the hit; the highlight, not a selection, marks it.
    QTextCursor at(memoMain->document());
    at.setPosition(hits[static_cast<size_t>(currentHit)].first);
    memoMain->setTextCursor(at);
    // A scroll caused here counts as one by the user, since scrollingToFollow is not set. Playback
    // therefore does not pull the view away from the hit until kFollowPause has passed.
    memoMain->ensureCursorVisible();
}

std::string TfrmTranscription::PlainTextTranscript() const
{
    return ExportTranscript(blocks, RemoteName(), TranscriptFormat::PlainText, notes.bookmarks, LocalName());
}

void TfrmTranscription::miCopyAllClick()
{
    QApplication::clipboard()->setText(FromUtf8(PlainTextTranscript()));
}

void TfrmTranscription::btnExportClick()
{
    if (blocks.empty())
        return;
    // Cutting the file name off the end leaves the folder with its separator: "/rec/call.wav" has
    // 13 characters and the name 8, so the first 5, "/rec/", remain.
    const std::string_view folder = std::string_view(recordingPath).substr(
        0, recordingPath.size() - GetFileNamePart(recordingPath).size());
    const std::string proposed = std::string(folder) + GetFileBaseName(recordingPath) + ".txt";
    const QString chosen = GetSaveFileName(this, {"Export transcript", FromUtf8(proposed), kExportFilter});
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    // The format is derived from the path that was chosen, not from the filter selected in the
    // dialog. The result is 0 or a negative errno value, hence the sign change for strerror below.
    const int result = WriteFileAtomically(
        path, ExportTranscript(blocks, RemoteName(), TranscriptFormatForFile(path), notes.bookmarks, LocalName()));
    if (result == 0) {
        LOG("Transcript exported to %s", path.c_str());
        return;
    }
    const QString message = QString("Cannot write %1: %2").arg(chosen, QString::fromLocal8Bit(std::strerror(-result)));
    LOG("%s", message.toUtf8().constData());
    ShowMessage(this, windowTitle(), message, QMessageBox::Warning);
}

// Must be called before the window is first shown, as PlaceWindow runs once. The position is
// copied, so the previous window may close in the meantime.
void TfrmTranscription::CascadeFrom(const QWidget* previous)
{
    if (!previous)
        return;
    cascade = true;
    cascadeOrigin = previous->pos();
}

void TfrmTranscription::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hiding and showing the window again must not move it from where the user has put it.
    if (!placed) {
        placed = true;
        PlaceWindow();
    }
}

void TfrmTranscription::PlaceWindow()
{
    if (cascade) {
        // Each new window a step down and to the right of the last; back to
        // the top left corner of the screen when it would leave it.
        QPoint target = cascadeOrigin + QPoint(kCascadeStep, kCascadeStep);
        const QScreen* screen = QGuiApplication::screenAt(cascadeOrigin);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        // The step is accepted only if the whole frame fits into the usable area of the screen the
        // previous window is on; otherwise the cascade starts over in that screen's corner.
        if (available.isValid() && !available.contains(QRect(target, frameGeometry().size())))
            target = available.topLeft();
        move(target);
        return;
    }
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(candidate) && candidate->isVisible()) {
            QRect frame = frameGeometry();
            frame.moveCenter(candidate->frameGeometry().center());
            move(frame.topLeft());
            return;
        }
    }
}

// Notes, bookmarks and corrections.

namespace {

QString BookmarkTime(uint32_t milliseconds)
{
    return QString::fromStdString(FormatPlaybackTime(milliseconds));
}

QString ErrorText(int result)
{
    return QString::fromLocal8Bit(std::strerror(-result));
}

// Which of its side's segments a block is: the merge keeps each side's order.
size_t SegmentIndexOf(const std::vector<DialogueBlock>& blocks, int index)
{
    const uint8_t channel = blocks[static_cast<size_t>(index)].channel;
    return static_cast<size_t>(std::count_if(blocks.begin(), blocks.begin() + index,
        [channel](const DialogueBlock& block) { return block.channel == channel; }));
}

// " Hi there\n" has its first kept character at 1 and its last at 8, so 8 - 1 + 1 = 8 characters
// remain. A text of nothing but blanks gives an empty string.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

QWidget* TfrmTranscription::CreateBookmarksPanel()
{
    pnlBookmarks = Named(new QWidget(this), "pnlBookmarks");
    lblNotesProblem = Named(new QLabel(pnlBookmarks), "lblNotesProblem");
    lblNotesProblem->setTextFormat(Qt::PlainText);
    lblNotesProblem->setWordWrap(true);
    lblNotesProblem->hide();
    lvBookmarks = Named(new QTreeWidget(pnlBookmarks), "lvBookmarks");
    lvBookmarks->setColumnCount(2);
    lvBookmarks->setHeaderLabels({"Time", "Bookmark"});
    lvBookmarks->setRootIsDecorated(false);
    lvBookmarks->setMaximumHeight(110);
    lvBookmarks->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    lvBookmarks->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvBookmarks->header()->setStretchLastSection(true);
    auto* remove = Named(new QAction("Remove bookmark", lvBookmarks), "miRemoveBookmark");
    remove->setShortcut(QKeySequence::Delete);
    // Delete removes a bookmark only while the list itself has the focus. With a wider context it
    // would also fire during typing in a label's editor or in memoEdit.
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, &TfrmTranscription::RemoveSelectedBookmark);
    lvBookmarks->addAction(remove);
    connect(lvBookmarks, &QTreeWidget::itemChanged, this, &TfrmTranscription::lvBookmarksItemChanged);
    connect(lvBookmarks, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0 && player)
            player->PlayFile(recordingPath, item->data(0, Qt::UserRole).toUInt());
    });
    auto* layout = new QVBoxLayout(pnlBookmarks);
    layout->setContentsMargins(8, 2, 11, 2);
    layout->addWidget(lblNotesProblem);
    layout->addWidget(lvBookmarks);
    pnlBookmarks->hide();
    return pnlBookmarks;
}

QWidget* TfrmTranscription::CreateEditPanel()
{
    pnlEdit = Named(new QWidget(this), "pnlEdit");
    lblEditBlock = Named(new QLabel("Click a block to correct its text.", pnlEdit), "lblEditBlock");
    lblEditBlock->setTextFormat(Qt::PlainText);
    memoEdit = Named(new QPlainTextEdit(pnlEdit), "memoEdit");
    memoEdit->setTabChangesFocus(true);
    memoEdit->setMaximumHeight(80);
    memoEdit->setEnabled(false);
    btnSaveEdit = Named(new QPushButton("Save", pnlEdit), "btnSaveEdit");
    btnSaveEdit->setAutoDefault(false);
    btnSaveEdit->setEnabled(false);
    connect(btnSaveEdit, &QPushButton::clicked, this, [this] { SaveBlockEdit(); });
    auto* lblLocalName = new QLabel("My name", pnlEdit);
    edLocalName = Named(new QLineEdit(pnlEdit), "edLocalName");
    edLocalName->setPlaceholderText("Me");
    lblLocalName->setBuddy(edLocalName);
    auto* lblRemoteName = new QLabel("Their name", pnlEdit);
    edRemoteName = Named(new QLineEdit(pnlEdit), "edRemoteName");
    lblRemoteName->setBuddy(edRemoteName);
    // editingFinished comes with Enter and also when the field loses the focus, often without any
    // change, which is why SpeakerNamesChanged compares before it writes.
    for (QLineEdit* name : {edLocalName, edRemoteName})
        connect(name, &QLineEdit::editingFinished, this, &TfrmTranscription::SpeakerNamesChanged);

    auto* names = new QHBoxLayout;
    names->addWidget(lblLocalName);
    names->addWidget(edLocalName, 1);
    names->addWidget(lblRemoteName);
    names->addWidget(edRemoteName, 1);
    auto* text = new QHBoxLayout;
    text->addWidget(memoEdit, 1);
    text->addWidget(btnSaveEdit, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(pnlEdit);
    layout->setContentsMargins(8, 2, 11, 2);
    layout->addLayout(names);
    layout->addWidget(lblEditBlock);
    layout->addLayout(text);
    pnlEdit->hide();
    return pnlEdit;
}

std::string TfrmTranscription::LocalName() const
{
    return notes.localSpeaker.empty() ? std::string("Me") : notes.localSpeaker;
}

// A name given in the notes goes before the one taken from the record; LocalName falls back on
// "Me" in the same way.
std::string TfrmTranscription::RemoteName() const
{
    return notes.remoteSpeaker.empty() ? partyName : notes.remoteSpeaker;
}

void TfrmTranscription::ReadNotes()
{
    NotesFile file(recordingPath);
    file.read();
    notes = file.notes();
    notesProblem = file.problem();
}

// The old names are taken before ReadNotes overwrites them. Only a changed name makes it necessary
// to build the document anew, since bookmarks do not appear in it.
void TfrmTranscription::ReloadNotes()
{
    const std::string local = LocalName();
    const std::string remote = RemoteName();
    ReadNotes();
    if (LocalName() != local || RemoteName() != remote)
        RenderBlocks();
    ShowBookmarks();
}

void TfrmTranscription::ShowBookmarks()
{
    // Filling the items emits itemChanged for each piece of data. Without this flag
    // lvBookmarksItemChanged would take that for the user's edits and write the notes file.
    showingBookmarks = true;
    lvBookmarks->clear();
    QList<int> marks;
    for (const Bookmark& bookmark : notes.bookmarks) {
        auto* item = new QTreeWidgetItem(lvBookmarks, {BookmarkTime(bookmark.at), QString::fromStdString(bookmark.label)});
        item->setData(0, Qt::UserRole, bookmark.at);
        // The label as saved is kept beside the visible text. After an edit it is the only trace
        // of the old label, and together with the time it finds the bookmark in the notes.
        item->setData(1, Qt::UserRole, QString::fromStdString(bookmark.label));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setToolTip(0, "Play from here");
        marks.append(static_cast<int>(bookmark.at / kMsPerTenth));
    }
    trbarPosition->setMarks(marks);
    const bool damaged = !notesProblem.empty();
    lblNotesProblem->setText(damaged ? QString("The notes file is damaged (%1); bookmarks and names cannot be saved "
                                               "until it is replaced in \"Notes\u2026\".")
                                           .arg(QString::fromStdString(notesProblem))
                                     : QString());
    lblNotesProblem->setVisible(damaged);
    lvBookmarks->setVisible(!notes.bookmarks.empty());
    pnlBookmarks->setVisible(damaged || !notes.bookmarks.empty());
    edLocalName->setText(QString::fromStdString(notes.localSpeaker));
    edRemoteName->setText(QString::fromStdString(notes.remoteSpeaker));
    showingBookmarks = false;
}

// Every change this window itself makes to the notes passes through here. On failure the user is
// told, the window's copy stays as it was, and the result is returned. On success the copy is
// replaced before notesChanged is emitted; redrawing bookmarks or headings is left to the caller.
int TfrmTranscription::ChangeNotes(const std::function<void(RecordingNotes&)>& change)
{
    NotesFile file(recordingPath);
    const int result = file.update(change);
    if (result != 0) {
        ShowNotesWriteFailure(result);
        return result;
    }
    notes = file.notes();
    notesProblem.clear();
    Q_EMIT notesChanged(QString::fromStdString(recordingPath));
    return 0;
}

void TfrmTranscription::ShowNotesWriteFailure(int result)
{
    const std::string path = GetNotesFileName(recordingPath);
    // A damaged file has a result code of its own, not an errno value, and must be sorted out
    // before ErrorText is asked for a system message.
    const QString text = result == NotesFile::kDamagedFile
        ? QString("The notes file %1 is damaged and is left as it is; replace it in \"Notes\u2026\" first.")
              .arg(FromUtf8(path))
        : QString("Cannot save the notes to %1: %2.").arg(FromUtf8(path), ErrorText(result));
    LOG("%s", text.toUtf8().constData());
    ShowMessage(this, windowTitle(), text, QMessageBox::Warning);
}

void TfrmTranscription::AddBookmark()
{
    const bool playing = player && player->isPlayingFile(recordingPath);
    const uint64_t at = playing ? player->positionMilliseconds()
                                : static_cast<uint64_t>(trbarPosition->value()) * kMsPerTenth;
    // Bookmarks hold 32-bit milliseconds, so a larger position is held at the maximum instead of
    // wrapping round to a small one.
    AddBookmarkAt(static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX)));
}

void TfrmTranscription::AddBookmarkAt(uint32_t milliseconds)
{
    if (ChangeNotes([milliseconds](RecordingNotes& own) { own.addBookmark({milliseconds, {}}); }) != 0)
        return;
    ShowBookmarks();
    // The label is typed at once, while the call plays on.
    for (int row = lvBookmarks->topLevelItemCount() - 1; row >= 0; --row) {
        QTreeWidgetItem* item = lvBookmarks->topLevelItem(row);
        // ShowBookmarks has rebuilt the list, so the new row must be looked up again. The time
        // alone is not enough: if a bookmark labelled "price" lies at the same moment, the empty
        // label tells the new one apart.
        if (item->data(0, Qt::UserRole).toUInt() == milliseconds && item->text(1).isEmpty()) {
            lvBookmarks->setCurrentItem(item);
            lvBookmarks->editItem(item, 1);
            break;
        }
    }
}

void TfrmTranscription::lvBookmarksItemChanged(QTreeWidgetItem* item, int column)
{
    if (showingBookmarks || column != 1)
        return;
    const uint32_t at = item->data(0, Qt::UserRole).toUInt();
    const std::string before = item->data(1, Qt::UserRole).toString().toStdString();
    const std::string label = Trimmed(item->text(1).toStdString());
    const int result = ChangeNotes([&](RecordingNotes& own) {
        for (Bookmark& bookmark : own.bookmarks)
            if (bookmark.at == at && bookmark.label == before) {
                bookmark.label = label;
                return;
            }
        // Reached when the notes no longer hold the bookmark being renamed; it is then added with
        // the new label, so what was typed is kept.
        own.addBookmark({at, label});
    });
    if (result == 0)
        ShowBookmarks();
}

void TfrmTranscription::RemoveSelectedBookmark()
{
    QTreeWidgetItem* item = lvBookmarks->currentItem();
    if (!item)
        return;
    const uint32_t at = item->data(0, Qt::UserRole).toUInt();
    const std::string label = item->data(1, Qt::UserRole).toString().toStdString();
    if (ChangeNotes([&](RecordingNotes& own) {
            const auto found = std::find(own.bookmarks.begin(), own.bookmarks.end(), Bookmark{at, label});
            // A bookmark that is no longer in the notes is passed over, and the list is refreshed
            // all the same.
            if (found != own.bookmarks.end())
                own.bookmarks.erase(found);
        }) == 0)
        ShowBookmarks();
}

void TfrmTranscription::SpeakerNamesChanged()
{
    if (showingBookmarks)
        return;
    const std::string local = Trimmed(edLocalName->text().toStdString());
    const std::string remote = Trimmed(edRemoteName->text().toStdString());
    if (local == notes.localSpeaker && remote == notes.remoteSpeaker)
        return;
    if (ChangeNotes([&](RecordingNotes& own) {
            own.localSpeaker = local;
            own.remoteSpeaker = remote;
        }) == 0)
        RenderBlocks();
}

void TfrmTranscription::btnNotesClick()
{
    NotesDialog dialog({recordingPath}, knownTags, this);
    dialog.exec();
    // The dialog works on the notes file itself, so this window's copy is out of date afterwards
    // and is read again rather than passed through ChangeNotes.
    if (!dialog.changedRecordings().empty()) {
        ReloadNotes();
        Q_EMIT notesChanged(QString::fromStdString(recordingPath));
    }
}

void TfrmTranscription::RenderBlocks()
{
    // A copy is needed: blocks is emptied below and filled again by AppendBlock while the loop
    // runs.
    const std::vector<DialogueBlock> shown = blocks;
    const int scroll = memoMain->verticalScrollBar()->value();
    memoMain->clear();
    blocks.clear();
    places.clear();
    for (const DialogueBlock& each : shown)
        AppendBlock(each, RemoteName());
    memoMain->verticalScrollBar()->setValue(scroll);
    const int heard = highlighted;
    // The rebuilt document has new positions, for instance after a longer speaker name. Resetting
    // the index first makes FollowBlock draw the highlight again instead of returning because the
    // block is the same.
    highlighted = -1;
    FollowBlock(heard);
    // The stored hits refer to the old document, so the search is run again; this also goes back
    // to the first hit.
    if (pnlFind->isVisible())
        edFindChange();
}

// Works from the button as well as from a direct call. In the latter case setChecked emits toggled
// and runs this method once more inside itself, with the button then already matching. Leaving
// edit mode drops text that has not been saved.
void TfrmTranscription::SetEditMode(bool on)
{
    if (btnEdit->isChecked() != on)
        btnEdit->setChecked(on);
    pnlEdit->setVisible(on);
    if (!on) {
        editingBlock = -1;
        memoEdit->clear();
        memoEdit->setEnabled(false);
        btnSaveEdit->setEnabled(false);
        lblEditBlock->setText("Click a block to correct its text.");
    }
}

void TfrmTranscription::EditBlock(int index)
{
    if (index < 0 || index >= blockCount())
        return;
    editingBlock = index;
    const DialogueBlock& shown = blocks[static_cast<size_t>(index)];
    lblEditBlock->setText(Heading(shown, LocalName(), RemoteName()));
    // The blanks around the text are not offered for editing; SaveBlockEdit puts a leading space
    // back.
    memoEdit->setPlainText(FromUtf8(Trimmed(shown.text)));
    memoEdit->setEnabled(true);
    btnSaveEdit->setEnabled(true);
    memoEdit->setFocus();
}

// Writes the correction to the transcript file first and touches the window's copy only when that
// has worked, so on failure the document stays unchanged. Returns 0 on success, -1 when no block
// is chosen, otherwise the result of CorrectSegmentText.
int TfrmTranscription::SaveBlockEdit()
{
    if (editingBlock < 0 || editingBlock >= blockCount())
        return -1;
    DialogueBlock& edited = blocks[static_cast<size_t>(editingBlock)];
    const std::string text = Trimmed(memoEdit->toPlainText().toStdString());
    const std::string path = GetTranscriptionFileName(recordingPath, edited.channel);
    // The old text goes along untrimmed, exactly as the window holds it, so that a file changed in
    // the meantime is noticed instead of the wrong segment being overwritten.
    const int result = CorrectSegmentText(path, SegmentIndexOf(blocks, editingBlock), edited.text, text);
    if (result != 0) {
        const QString message = result == kSegmentChanged
            ? QString("%1 has changed since this window showed it, so the correction is not saved.\nYour text stays "
                      "in the editor; open the transcript again to correct it.")
                  .arg(FromUtf8(path))
            : QString("Cannot save the correction to %1: %2.\nYour text stays in the editor.")
                  .arg(FromUtf8(path), ErrorText(result));
        LOG("%s", message.toUtf8().constData());
        ShowMessage(this, windowTitle(), message, QMessageBox::Warning);
        return result;
    }
    LOG("Transcript corrected in %s", path.c_str());
    const bool leadingSpace = !edited.text.empty() && edited.text.front() == ' ';
    // Keeps the form the segment came in: " Helo" corrected to "Hello" is held as " Hello". This
    // copy is what the next correction of the block hands over as the old text.
    edited.text = leadingSpace ? " " + text : text;
    // Clears and refills blocks, so the reference edited must not be used after this call. The
    // number and order of blocks stay the same, which keeps editingBlock valid for another
    // correction.
    RenderBlocks();
    lblEditBlock->setText(lblEditBlock->text() + "  (saved)");
    Q_EMIT transcriptChanged(QString::fromStdString(recordingPath));
    return 0;
}
