/*
 * Queues log lines from other threads and shows them in a read-only text box. A line enters
 * through OnLogLine, waits in a queue guarded by a mutex, and leaves when the update timer's tick
 * swaps the whole queue out and works on the text box without the lock. The tick inserts the
 * batch, trims the oldest lines, then restores selection and scroll position, in that order. One
 * capacity bounds both the queue and the box.
 */
#include "gui/log/LogUnit.h"

#include "gui/widgets/DesignFont.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QKeySequence>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kUpdateIntervalMs = 500;

QFont LineFont()
{
    // The style hint gives the font matcher a monospace fallback where Courier New is not
    // installed.
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

} // namespace

// The colour is read from the palette once and kept constant, so logging threads can copy it
// without touching the widget. buildControls must run before the timer starts, because it creates
// the timer.
TfrmLog::TfrmLog(QWidget* parent)
    : QWidget(parent, Qt::Window),
      lineColor(palette().color(QPalette::Text).rgba())
{
    buildControls();
    tmrUpdate->start();
}

TfrmLog::~TfrmLog() = default;

void TfrmLog::buildControls()
{
    setObjectName("frmLog");
    setWindowTitle("Log");
    setFont(DesignFont(font(), "Tahoma"));
    resize(792, 294);
    // Escape closes it, as a desktop's tool windows close.
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    closeKey->setObjectName("scCloseLog");
    // Nothing here asks for deletion on close, so closing merely hides the window and logging goes
    // on into the queue.
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    setMinimumSize(200, 80);
    // rect() already has the new size because resize came first. Without a primary screen the
    // window stays where the platform puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    redMain = new QPlainTextEdit(this);
    redMain->setObjectName("redMain");
    redMain->setReadOnly(true);
    // With undo on, the document would keep a history of the inserted and trimmed text, and memory
    // would grow past the line limit.
    redMain->setUndoRedoEnabled(false);
    redMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    redMain->setFont(LineFont());
    redMain->setContextMenuPolicy(Qt::CustomContextMenu);

    pmenuRichEdit = new QMenu(this);
    pmenuRichEdit->setObjectName("pmenuRichEdit");
    miCopy = pmenuRichEdit->addAction("&Copy");
    miCopy->setObjectName("miCopy");
    connect(miCopy, &QAction::triggered, this, &TfrmLog::miCopyClick);
    // A scroll area reports this point in its viewport's coordinates, so the viewport, not the
    // text box, must map it.
    connect(redMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point) { pmenuRichEdit->popup(redMain->viewport()->mapToGlobal(point)); });

    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(30);
    btnClear = new QPushButton("Clear", pnlBottom);
    btnClear->setObjectName("btnClear");
    connect(btnClear, &QPushButton::clicked, this, &TfrmLog::btnClearClick);
    chbAutoScroll = new QCheckBox("Scroll to new lines", pnlBottom);
    chbAutoScroll->setObjectName("chbAutoScroll");
    chbAutoScroll->setChecked(true);
    auto* bottomLayout = new QHBoxLayout(pnlBottom);
    bottomLayout->setContentsMargins(4, 2, 4, 2);
    bottomLayout->addWidget(btnClear);
    bottomLayout->addWidget(chbAutoScroll);
    bottomLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(redMain);
    layout->addWidget(pnlBottom);

    tmrUpdate = new QTimer(this);
    tmrUpdate->setObjectName("tmrUpdate");
    tmrUpdate->setInterval(kUpdateIntervalMs);
    connect(tmrUpdate, &QTimer::timeout, this, &TfrmLog::tmrUpdateTimer);
}

// The data pointer is cast unchecked and must be a live TfrmLog. The line must not be null; its
// text is copied during the call, so the caller may reuse the buffer afterwards.
void TfrmLog::OnLogLine(void* data, const char* line)
{
    static_cast<TfrmLog*>(data)->appendEntry(line);
}

void TfrmLog::appendEntry(std::string text)
{
    // Adding before dropping keeps the newest lines: with a capacity of 1000, the 1001st entry
    // pushes out the oldest.
    ScopedLock<Mutex> guard(lock);
    entries.push_back(LogEntry{lineColor, std::move(text)});
    // One entry dropped per append, so a lowered capacity shrinks the
    // queue only when the next tick empties it.
    if (entries.size() > capacity.load())
        entries.pop_front();
}

// Counts the lines still waiting for a tick, not those already in the text box.
size_t TfrmLog::queuedLineCount() const
{
    ScopedLock<Mutex> guard(lock);
    return entries.size();
}

void TfrmLog::tmrUpdateTimer()
{
    // While hidden, the timer keeps ticking but the queue stays put, so the first tick after
    // showing brings in the lines it still holds.
    if (!isVisible())
        return;
    // The batch is taken out under the lock, so logging threads never wait
    // for the text box; lines logged meanwhile belong to the next tick.
    std::deque<LogEntry> batch;
    {
        ScopedLock<Mutex> guard(lock);
        if (entries.empty())
            return;
        batch.swap(entries);
    }

    // Kept as plain numbers, because live cursors shift when text is inserted or removed.
    const QTextCursor previous = redMain->textCursor();
    const int selectionStart = previous.selectionStart();
    const int selectionLength = previous.selectionEnd() - selectionStart;
    QScrollBar* scrollBar = redMain->verticalScrollBar();
    const int firstVisibleLine = scrollBar->value();

    // Holds back painting so the steps in between do not flicker. An early return before updates
    // are turned on again would leave the box frozen.
    redMain->setUpdatesEnabled(false);
    insertEntries(batch);
    trimToCapacity(capacity.load());

    // The selection comes back at the same character positions; after a
    // trim at the top they cover later text.
    const int lastPosition = redMain->document()->characterCount() - 1;
    QTextCursor restored(redMain->document());
    // The first call sets the anchor, the second extends from it. Both are clamped because
    // trimming can shorten the text: a selection from 500 to 520 with last position 510 becomes
    // 500 to 510.
    restored.setPosition(std::min(selectionStart, lastPosition));
    restored.setPosition(std::min(selectionStart + selectionLength, lastPosition), QTextCursor::KeepAnchor);
    redMain->setTextCursor(restored);

    if (chbAutoScroll->isChecked()) {
        redMain->moveCursor(QTextCursor::End);
        redMain->ensureCursorVisible();
    } else {
        // Comes after setTextCursor, which may itself scroll to show the cursor.
        scrollBar->setValue(firstVisibleLine);
    }
    redMain->setUpdatesEnabled(true);
}

void TfrmLog::insertEntries(const std::deque<LogEntry>& batch)
{
    QTextCursor cursor(redMain->document());
    // Groups the insertions so that the document is laid out once for the batch instead of once
    // per entry.
    cursor.beginEditBlock();
    QTextCharFormat format;
    format.setFont(LineFont());
    for (const LogEntry& entry : batch) {
        cursor.movePosition(QTextCursor::End);
        format.setForeground(QColor::fromRgba(entry.color));
        // No line break is added: an entry without its own newline would be continued by the next
        // one on the same line.
        cursor.insertText(QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size())), format);
    }
    cursor.endEditBlock();
}

// A line is a block, except the empty block after the last newline.
int TfrmLog::lineCount() const
{
    const QTextDocument* document = redMain->document();
    // A block's length includes its separator, so an empty block has length 1. Two lines that both
    // end in a newline make three blocks and count as 2; an empty document counts as 0.
    const bool endsWithNewline = document->lastBlock().length() <= 1;
    return document->blockCount() - (endsWithNewline ? 1 : 0);
}

void TfrmLog::trimToCapacity(uint32_t maxLines)
{
    // The limit is clamped so the cast cannot turn negative. With 1015 lines and a limit of 1000,
    // the first 15 blocks are selected and removed with their line breaks.
    const int excess = lineCount() - static_cast<int>(std::min<uint32_t>(maxLines, INT32_MAX));
    if (excess <= 0)
        return;
    QTextCursor cursor(redMain->document());
    cursor.movePosition(QTextCursor::Start);
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess))
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TfrmLog::btnClearClick()
{
    // Empties the box alone; lines still queued appear at the next tick.
    redMain->clear();
}

void TfrmLog::miCopyClick()
{
    // Going through the fragment yields ordinary newlines, where selectedText() would give Unicode
    // paragraph separators.
    QGuiApplication::clipboard()->setText(redMain->textCursor().selection().toPlainText());
}
