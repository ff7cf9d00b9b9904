/*
 * Shows one recording's transcript in a window of its own, as coloured headings and text in a
 * read-only memo. The constructor drives everything: it builds the controls, fills in the file
 * name and title, writes the segments and last of all starts watching for mouse events. The
 * segments of the two sides are merged by their end times, and each passes through AppendSegment
 * to AppendText, which turns web addresses into links. A double click takes the other path, from
 * eventFilter to OpenLinkAt, which hands a web address to the desktop.
 */
#include "transcription/FormTranscription.h"

#include "platform/FileSystem.h"
#include "transcription/AudioFileChannel.h"
#include "transcription/WebAddresses.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

namespace {

// The colour of a text tells who speaks: blue for the local side, red for the remote party, grey
// where a mono recording does not tell them apart. Headings stay black for all of them.
const QColor kHeadingColour(0, 0, 0);
const QColor kLocalColour(0, 0, 255);
const QColor kRemoteColour(255, 0, 0);
const QColor kMonoColour(128, 128, 128);
constexpr qreal kHeadingPoints = 8;
constexpr qreal kTextPoints = 10;
// In points, like the font sizes, but a block format wants pixels, so AppendSegment converts it.
constexpr qreal kTextIndentPoints = 10;

std::string PartyName(const S_RECORD& record)
{
    return record.contactName.empty() ? record.number : record.contactName;
}

// Milliseconds become seconds rounded to one decimal: a local segment from 1500 to 3260 gives "Me,
// from 1.5 s to 3.3 s:". The party name goes in as an argument and not as part of the format, so a
// percent sign in a contact's name is harmless; asprintf reads %s as UTF-8.
QString Heading(const Transcription& segment, uint8_t channel, const std::string& partyName)
{
    // asprintf formats numbers in the C locale: one decimal with a point.
    const double from = segment.from * 0.001;
    const double to = segment.to * 0.001;
    switch (channel) {
    case L:
        return QString::asprintf("Me, from %.1f s to %.1f s:", from, to);
    case R:
        return QString::asprintf("%s, from %.1f s to %.1f s:", partyName.c_str(), from, to);
    default:
        return QString::asprintf("From %.1f s to %.1f s:", from, to);
    }
}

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
    // QUrl keeps the scheme in lower case, so an address written in capitals passes as well. One
    // without a scheme is refused.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

TfrmTranscription::TfrmTranscription(const S_RECORD& record, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    // Must come first: the steps below write into edFile and memoMain, which are null until then.
    CreateControls();
    SetTitle("");
    const std::string_view fileName = GetFileNamePart(record.fileName);
    edFile->setText(QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size())));
    const std::string partyName = PartyName(record);
    SetTitle((record.direction == 1 ? "Call from " : "Call to ") + partyName);
    ShowTranscription(record, partyName);
    FormCreate();
}

void TfrmTranscription::CreateControls()
{
    setObjectName("frmTranscription");
    // Qt deletes the window when it is closed, so it has to be created with new, and a pointer
    // kept elsewhere dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(600, 400);
    setMinimumSize(250, 250);

    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    pnlTop->setFixedHeight(33);
    lblFileName = new QLabel("File", pnlTop);
    lblFileName->setObjectName("lblFileName");
    edFile = new QLineEdit(pnlTop);
    edFile->setObjectName("edFile");
    edFile->setReadOnly(true);
    // Gives the field the colour of a button face in place of the white of an input, a sign that
    // it cannot be edited.
    QPalette filePalette = edFile->palette();
    filePalette.setColor(QPalette::Base, filePalette.color(QPalette::Button));
    edFile->setPalette(filePalette);
    auto* topLayout = new QHBoxLayout(pnlTop);
    topLayout->setContentsMargins(8, 5, 11, 5);
    topLayout->addWidget(lblFileName);
    topLayout->addWidget(edFile, 1);

    memoMain = new QTextEdit(this);
    memoMain->setObjectName("memoMain");
    memoMain->setReadOnly(true);
    // Selectable, but links are not followed by a click: only a double click
    // opens one (see eventFilter).
    memoMain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memoMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoMain->setFocusPolicy(Qt::ClickFocus);
    memoMain->setTabChangesFocus(false);
    QFont memoFont("Tahoma");
    // Segments set their own point sizes, so this size matters only for text without a format,
    // such as the message that no transcription was found.
    memoFont.setPixelSize(13);
    memoMain->setFont(memoFont);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlTop);
    layout->addWidget(memoMain, 1);
}

void TfrmTranscription::FormCreate()
{
    // A scroll area receives its mouse events on the viewport, so that is the object to watch.
    // Positions in those events are then viewport coordinates, which anchorAt expects.
    memoMain->viewport()->installEventFilter(this);
}

void TfrmTranscription::SetTitle(const std::string& text)
{
    title = text;
    setWindowTitle(QStringLiteral("Transcription: %1").arg(QString::fromUtf8(title)));
}

int TfrmTranscription::ShowTranscription(const S_RECORD& record, const std::string& partyName)
{
    // Mono wins if both flags are set, and its segments are held in localTranscription. Segments
    // are added after whatever the memo already holds; only the message below replaces the
    // contents.
    if (record.hasMonoTranscription) {
        for (const Transcription& segment : record.localTranscription.segments())
            AppendSegment(segment, MONO, partyName);
    } else if (!record.hasStereoTranscription) {
        memoMain->setPlainText(QString::fromUtf8(kNoTranscriptionText).replace("\r\n", "\n"));
        return -1;
    } else {
        // By end time; on equal end times the remote segment comes first.
        // Exhaustion is told by the index, not by an end time of all bits
        // set, so a segment that claims to end there is still shown.
        const std::vector<Transcription> local = record.localTranscription.segments();
        const std::vector<Transcription> remote = record.remoteTranscription.segments();
        size_t localIndex = 0;
        size_t remoteIndex = 0;
        while (localIndex < local.size() || remoteIndex < remote.size()) {
            // Testing for an exhausted remote side first keeps the comparison from reading past
            // its end. With local ends 2000 and 5000 and remote ends 2000 and 3000, the order is
            // remote 2000, local 2000, remote 3000, local 5000. Each side keeps its own order, as
            // this merges and does not sort.
            const bool localFirst = remoteIndex == remote.size()
                || (localIndex < local.size() && local[localIndex].to < remote[remoteIndex].to);
            if (localFirst)
                AppendSegment(local[localIndex++], L, partyName);
            else
                AppendSegment(remote[remoteIndex++], R, partyName);
        }
    }
    // Text inserted where the memo's own cursor stands pushes that cursor along, so it is brought
    // back for the window to open at the first segment.
    memoMain->moveCursor(QTextCursor::Start);
    memoMain->verticalScrollBar()->setValue(memoMain->verticalScrollBar()->minimum());
    return 0;
}

void TfrmTranscription::AppendSegment(const Transcription& segment, uint8_t channel, const std::string& partyName)
{
    QTextCursor cursor(memoMain->document());
    cursor.movePosition(QTextCursor::End);
    // A new document already has one empty block. The first heading reuses it, since inserting a
    // block would leave a blank line at the top.
    const bool firstBlock = memoMain->document()->isEmpty();

    QTextBlockFormat headingBlock;
    headingBlock.setTextIndent(0);
    QTextCharFormat headingChars;
    headingChars.setFontPointSize(kHeadingPoints);
    headingChars.setFontWeight(QFont::Bold);
    headingChars.setForeground(kHeadingColour);
    if (firstBlock) {
        cursor.setBlockFormat(headingBlock);
        cursor.setBlockCharFormat(headingChars);
    } else {
        cursor.insertBlock(headingBlock, headingChars);
    }
    cursor.insertText(Heading(segment, channel, partyName), headingChars);

    QTextBlockFormat textBlock;
    // Points to pixels at 72 points per inch: at 96 dpi, 10 points become 13.3 pixels. Only the
    // first line of the block is indented.
    textBlock.setTextIndent(kTextIndentPoints * logicalDpiY() / 72.0);
    QTextCharFormat textChars;
    textChars.setFontPointSize(kTextPoints);
    textChars.setFontWeight(QFont::Normal);
    textChars.setForeground(TextColour(channel));
    cursor.insertBlock(textBlock, textChars);
    AppendText(cursor, segment.text, textChars);
}

// The text as it came (UTF-8, not trimmed), with its web addresses as links.
void TfrmTranscription::AppendText(QTextCursor& cursor, const std::string& text, const QTextCharFormat& format)
{
    // Byte offset up to which the text has been inserted. An address at 4 of length 10 in 18 bytes
    // gives plain bytes 0 to 3, a link of bytes 4 to 13 and the tail from 14. The addresses must
    // come in text order without overlap, or the unsigned length below would wrap.
    size_t shown = 0;
    for (const WebAddress& address : FindWebAddresses(text)) {
        cursor.insertText(QString::fromUtf8(text.data() + shown, address.begin - shown), format);
        QTextCharFormat link = format;
        link.setAnchor(true);
        // The link target is a string of its own, while the visible text stays as the segment has
        // it.
        link.setAnchorHref(QString::fromStdString(address.url));
        link.setFontUnderline(true);
        cursor.insertText(QString::fromUtf8(text.data() + address.begin, address.length), link);
        shown = address.begin + address.length;
    }
    cursor.insertText(QString::fromUtf8(text.data() + shown, text.size() - shown), format);
}

bool TfrmTranscription::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the double click, so the memo does not also select the word under
    // it. Away from a link, or with another button, the event goes on as usual.
    if (watched == memoMain->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && OpenLinkAt(mouse->position().toPoint()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// True means that a web link was hit, not that a browser opened: the result of openUrl is not
// looked at.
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

void TfrmTranscription::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing centres the window; when it is hidden and shown again it stays where
    // the user put it.
    if (!centred) {
        centred = true;
        CentreOnMainWindow();
    }
}

void TfrmTranscription::CentreOnMainWindow()
{
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(candidate) && candidate->isVisible()) {
            // The frame, title bar included, is what move() positions, so both windows are
            // measured by their frames. Without a visible main window the position is left as it
            // is.
            QRect frame = frameGeometry();
            frame.moveCenter(candidate->frameGeometry().center());
            move(frame.topLeft());
            return;
        }
    }
}
