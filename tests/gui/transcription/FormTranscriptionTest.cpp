/*
 * Tests the transcription window: records are built in memory, a window is opened on them and its
 * widgets, found by object name, are read back. Blocks lists the memo's paragraphs, with headings
 * at even indexes and segment texts at odd ones, and Order shortens that list to side and text.
 * Before each test init catches five URL schemes, and opened returns what the window passed to
 * them. Save dialogs and message boxes are answered by callbacks where a test would otherwise wait
 * for a user.
 */
#include "MessageBoxRecorder.h"
#include "UrlCatcher.h"

#include "Files.h"
#include "TempDir.h"
#include "gui/widgets/FileDialog.h"
#include "core/catalogue/Record.h"
#include "gui/transcription/FormTranscription.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QPushButton>

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <memory>
#include <vector>

using Spans = QList<QPair<uint, uint>>;

namespace {

// One paragraph of the memo with the formatting the tests compare. The font size is in points, but
// the first-line indent is in pixels, hence PointsToPixels.
struct Block {
    QString text;
    qreal points = 0;
    bool bold = false;
    QColor colour;
    qreal indent = 0;
};

// Finds the memo by its object name; the result is null if the window has no such child, and the
// callers use it unchecked.
QTextEdit* Memo(QWidget& window)
{
    return window.findChild<QTextEdit*>("memoMain");
}

std::vector<Block> Blocks(QWidget& window)
{
    std::vector<Block> blocks;
    for (QTextBlock block = Memo(window)->document()->begin(); block.isValid(); block = block.next()) {
        // The format comes from the first fragment, so a paragraph of mixed formats is judged by
        // its beginning. An empty paragraph has no fragment, and its own character format stands
        // in.
        const QTextCharFormat chars
            = block.begin().atEnd() ? block.charFormat() : block.begin().fragment().charFormat();
        blocks.push_back({ block.text(), chars.fontPointSize(), chars.fontWeight() == QFont::Bold,
            chars.foreground().color(), block.blockFormat().textIndent() });
    }
    return blocks;
}

// "L1000" or "R2000" for each text block, from its colour and its heading.
QStringList Order(QWidget& window)
{
    QStringList order;
    const std::vector<Block> blocks = Blocks(window);
    // Starts at 1 and steps by 2 to visit the segment texts and skip the headings. An unexpected
    // colour yields "?", which makes the comparison fail and shows where.
    for (size_t i = 1; i < blocks.size(); i += 2) {
        const QString side = blocks[i].colour == QColor(0, 0, 255) ? "L"
            : blocks[i].colour == QColor(255, 0, 0)                ? "R"
                                                                   : "?";
        order.append(side + blocks[i].text);
    }
    return order;
}

// Gives each segment its end time as text, so { 1000, 2000 } reads "2000" and Order can tell the
// segments apart in the window.
TranscriptionData Segments(const std::vector<std::pair<uint32_t, uint32_t>>& spans)
{
    std::vector<Transcription> segments;
    for (const auto& [from, to] : spans)
        segments.push_back({ from, to, std::to_string(to) });
    return TranscriptionData(segments);
}

// An incoming call with a contact, so the remote side is headed "Anna". The file need not exist:
// the tests use its path only for names and proposed paths.
S_RECORD StereoRecord(const TranscriptionData& local, const TranscriptionData& remote)
{
    S_RECORD record;
    record.fileName = "/calls/recordings/20240131_154502_1_MTIz.wav";
    record.direction = 1;
    record.number = "123";
    record.contactName = "Anna";
    record.localTranscription = local;
    record.remoteTranscription = remote;
    record.hasStereoTranscription = true;
    return record;
}

// An outgoing call without a contact name, so the caption falls back to the number. The single
// channel is kept in localTranscription, and the mono flag tells it from a stereo call.
S_RECORD MonoRecord(const std::vector<Transcription>& segments)
{
    S_RECORD record;
    record.fileName = "/calls/recordings/20240131_154502_2_MTIz.ogg";
    record.direction = 2;
    record.number = "123";
    record.localTranscription = TranscriptionData(segments);
    record.hasMonoTranscription = true;
    return record;
}

qreal PointsToPixels(QWidget& window, qreal points)
{
    // A point is 1/72 inch: 10 points at 96 dots per inch are about 13.3 pixels.
    return points * window.logicalDpiY() / 72.0;
}

// The centre of the character a few places into the first match of text.
QPoint PointInside(QTextEdit* memo, const QString& text, int offset = 2)
{
    // The search runs over the whole document, headings included, so text must occur first where
    // the click is meant to go.
    const QTextCursor match = memo->document()->find(text);
    Q_ASSERT(!match.isNull());
    QTextCursor at(memo->document());
    at.setPosition(match.selectionStart() + offset);
    // cursorRect answers in viewport coordinates, which is why the mouse events are sent to the
    // memo's viewport. The point lies halfway between the cursor positions before and after the
    // character, so it hits the character and not its edge.
    const QRect before = memo->cursorRect(at);
    at.setPosition(match.selectionStart() + offset + 1);
    const QRect after = memo->cursorRect(at);
    return QPoint((before.left() + after.left()) / 2, before.center().y());
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row; init and cleanup surround each run.
class FormTranscriptionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever the window hands to the desktop's default handler is caught.
    void init()
    {
        // A catcher for each scheme lets a test see a wrongly opened address instead of starting a
        // browser or mail program.
        for (const char* scheme : { "http", "https", "file", "mailto", "ftp" })
            catchers.push_back(std::make_unique<UrlCatcher>(scheme));
    }

    // Destroying the catchers removes their handlers and the URLs collected, so the next test
    // counts from zero.
    void cleanup() { catchers.clear(); }

    void monoSegmentsUnderNeutralHeadingsInGray()
    {
        // Texts come as the file holds them: UTF-8, leading space, not trimmed or lower-cased.
        TfrmTranscription window(
            MonoRecord({ { 0, 2500, " Hello There" }, { 2500, 4000, " Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87  " } }));
        const std::vector<Block> blocks = Blocks(window);
        QCOMPARE(blocks.size(), 4u);
        QCOMPARE(blocks[0].text, "From 0.0 s to 2.5 s:");
        QCOMPARE(blocks[1].text, " Hello There");
        QCOMPARE(blocks[2].text, "From 2.5 s to 4.0 s:");
        QCOMPARE(blocks[3].text, QString::fromUtf8(" Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87  "));
        // Checks a heading and the text below it together: i is the heading, i + 1 its text. The
        // count of 4 verified above keeps i + 1 in range.
        for (size_t i = 0; i < blocks.size(); i += 2) {
            QCOMPARE(blocks[i].points, 8.0);
            QVERIFY(blocks[i].bold);
            QCOMPARE(blocks[i].colour, QColor(0, 0, 0));
            QCOMPARE(blocks[i].indent, 0.0);
            QCOMPARE(blocks[i + 1].points, 10.0);
            QVERIFY(!blocks[i + 1].bold);
            QCOMPARE(blocks[i + 1].colour, QColor(128, 128, 128));
            QCOMPARE(blocks[i + 1].indent, PointsToPixels(window, 10));
        }
        // Direction 2 reads "Call to", and the file field shows the name without its folder.
        QCOMPARE(window.windowTitle(), "Transcription: Call to 123");
        QCOMPARE(window.findChild<QLineEdit*>("edFile")->text(), "20240131_154502_2_MTIz.ogg");
    }

    // Rows give the spans of both sides in milliseconds and the expected order as side and end
    // time. The segment that ends first is shown first; the start time plays no part.
    void stereoMergedByEndTime_data()
    {
        QTest::addColumn<Spans>("local");
        QTest::addColumn<Spans>("remote");
        QTest::addColumn<QStringList>("order");
        // After L1000 and R2000 both sides wait with an end at 3000, and the remote one goes
        // first.
        QTest::newRow("equal end times put the remote side first")
            << Spans { { 0, 1000 }, { 2500, 3000 } } << Spans { { 1000, 2000 }, { 2000, 3000 } }
            << QStringList { "L1000", "R2000", "R3000", "L3000" };
        QTest::newRow("remote side empty")
            << Spans { { 0, 1000 }, { 1000, 1500 } } << Spans {} << QStringList { "L1000", "L1500" };
        QTest::newRow("local side empty")
            << Spans {} << Spans { { 0, 700 }, { 700, 900 } } << QStringList { "R700", "R900" };
        QTest::newRow("starts earlier, ends later: shown after")
            << Spans { { 0, 5000 } } << Spans { { 1000, 2000 } } << QStringList { "R2000", "L5000" };
        // Only the heads of the two sides are compared and neither side is sorted: after L100 the
        // remote segments keep their order 4000, 300, 200, although the times fall.
        QTest::newRow("one side exhausted, the other follows in its own order")
            << Spans { { 0, 100 } } << Spans { { 0, 4000 }, { 0, 300 }, { 0, 200 } }
            << QStringList { "L100", "R4000", "R300", "R200" };
        // 4294967295 is the largest uint32_t. A merge that used this value to mark an exhausted
        // side would lose or misplace a real segment ending there, so it is tried against a
        // neighbour and alone.
        QTest::newRow("end at the largest time") << Spans { { 0, 4294967295u } } << Spans { { 0, 4294967294u } }
                                                 << QStringList { "R4294967294", "L4294967295" };
        QTest::newRow("alone at the largest time")
            << Spans { { 0, 4294967295u } } << Spans {} << QStringList { "L4294967295" };
    }

    void stereoMergedByEndTime()
    {
        QFETCH(Spans, local);
        QFETCH(Spans, remote);
        QFETCH(QStringList, order);
        // Turns a table column into the vector of pairs that Segments takes.
        const auto segments = [](const Spans& spans) {
            std::vector<std::pair<uint32_t, uint32_t>> converted;
            for (const auto& span : spans)
                converted.emplace_back(span.first, span.second);
            return Segments(converted);
        };
        TfrmTranscription window(StereoRecord(segments(local), segments(remote)));
        QCOMPARE(Order(window), order);
        // Each text block sits under the heading of its side and its span.
        const std::vector<Block> blocks = Blocks(window);
        for (size_t i = 0; i + 1 < blocks.size(); i += 2) {
            // The text's colour tells the side, and the heading above must name the same side.
            // This catches a heading paired with the wrong segment, which Order would not notice.
            const bool isLocal = blocks[i + 1].colour == QColor(0, 0, 255);
            QVERIFY2(blocks[i].text.startsWith(isLocal ? "Me, from " : "Anna, from "), qPrintable(blocks[i].text));
            QVERIFY(blocks[i].bold);
        }
    }

    // Times are rounded to tenths, not cut: 123456 ms shows as 123.5 s and 50 ms as 0.1 s, while
    // 1949 ms stays at 1.9 s.
    void stereoHeadingsShowSpansInSeconds()
    {
        TfrmTranscription window(StereoRecord(Segments({ { 50, 1949 } }), Segments({ { 123456, 654321 } })));
        const std::vector<Block> blocks = Blocks(window);
        QCOMPARE(blocks.size(), 4u);
        QCOMPARE(blocks[0].text, "Me, from 0.1 s to 1.9 s:");
        QCOMPARE(blocks[1].colour, QColor(0, 0, 255));
        QCOMPARE(blocks[2].text, "Anna, from 123.5 s to 654.3 s:");
        QCOMPARE(blocks[3].colour, QColor(255, 0, 0));
        QCOMPARE(blocks[3].points, 10.0);
        QCOMPARE(blocks[3].indent, PointsToPixels(window, 10));
    }

    // The contact name, when there is one, replaces the number both in the caption and in the
    // remote heading. Direction 1 reads "from"; 2 and the unknown 0 read "to".
    void captionAndPartyName_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("remoteHeading");
        QTest::newRow("incoming, number only") << 1 << "+48600100200"
                                               << ""
                                               << "Transcription: Call from +48600100200"
                                               << "+48600100200, from 1.0 s to 2.0 s:";
        QTest::newRow("incoming, contact") << 1 << "+48600100200"
                                           << "Jan Kowalski"
                                           << "Transcription: Call from Jan Kowalski"
                                           << "Jan Kowalski, from 1.0 s to 2.0 s:";
        QTest::newRow("outgoing, contact") << 2 << "100" << QString::fromUtf8("\xC5\x81ucja")
                                           << QString::fromUtf8("Transcription: Call to \xC5\x81ucja")
                                           << QString::fromUtf8("\xC5\x81ucja, from 1.0 s to 2.0 s:");
        QTest::newRow("unknown direction") << 0 << "100"
                                           << ""
                                           << "Transcription: Call to 100"
                                           << "100, from 1.0 s to 2.0 s:";
        // With neither number nor contact the name is simply empty: the caption ends in a space
        // and the heading begins with the comma.
        QTest::newRow("incoming, no number") << 1 << ""
                                             << ""
                                             << "Transcription: Call from "
                                             << ", from 1.0 s to 2.0 s:";
        QTest::newRow("outgoing, no number") << 2 << ""
                                             << ""
                                             << "Transcription: Call to "
                                             << ", from 1.0 s to 2.0 s:";
        // A number containing "%s%d" must come out unchanged, which fails if it is ever used as
        // part of a format string.
        QTest::newRow("percent signs stay text") << 1 << "%s%d"
                                                 << ""
                                                 << "Transcription: Call from %s%d"
                                                 << "%s%d, from 1.0 s to 2.0 s:";
    }

    void captionAndPartyName()
    {
        QFETCH(int, direction);
        QFETCH(QString, number);
        QFETCH(QString, contact);
        QFETCH(QString, caption);
        QFETCH(QString, remoteHeading);
        // The local side is left empty so that the first block of the window is the remote
        // heading.
        S_RECORD record = StereoRecord({}, Segments({ { 1000, 2000 } }));
        record.direction = static_cast<int8_t>(direction);
        record.number = number.toStdString();
        record.contactName = contact.toStdString();
        TfrmTranscription window(record);
        QCOMPARE(window.windowTitle(), caption);
        QCOMPARE(Blocks(window).front().text, remoteHeading);
    }

    // The second call must give "Transcription: x" from the fixed prefix and the new part, without
    // adding to the earlier title.
    void setTitleReplacesTheVariablePart()
    {
        TfrmTranscription window(MonoRecord({}));
        window.SetTitle("");
        QCOMPARE(window.windowTitle(), "Transcription: ");
        window.SetTitle("x");
        QCOMPARE(window.windowTitle(), "Transcription: x");
    }

    void noTranscriptionShowsTwoLines()
    {
        // The record still holds a segment while its flag is off: the flags decide what is shown,
        // so " stale" must not appear.
        S_RECORD record = MonoRecord({ { 0, 1000, " stale" } });
        record.hasMonoTranscription = false;
        TfrmTranscription window(record);
        QCOMPARE(Memo(window)->toPlainText(),
            "Transcription files not found!\nTry running transcription for the selected file first.");
        QCOMPARE(window.ShowTranscription(record, "x"), -1);
        // With either flag set there is something to show and the result is 0; with neither it is
        // -1.
        record.hasStereoTranscription = true;
        Memo(window)->clear();
        QCOMPARE(window.ShowTranscription(record, "x"), 0);
    }

    void windowsAreIndependentAndFreedOnClose()
    {
        S_RECORD record = MonoRecord({ { 0, 1000, " first" } });
        // The windows are created with new and never deleted here, because closing one must free
        // it. QPointer turns null once its object is destroyed, which makes that visible.
        QPointer<TfrmTranscription> first = new TfrmTranscription(record);
        QPointer<TfrmTranscription> second = new TfrmTranscription(record);
        first->show();
        second->show();
        QVERIFY(first->isWindow() && second->isWindow());
        QVERIFY(Memo(*first) != Memo(*second));

        // Later changes of the record do not reach an open window.
        record.localTranscription = TranscriptionData({ { 0, 1000, " changed" } });
        QCOMPARE(Blocks(*first)[1].text, " first");

        QVERIFY(first->close());
        // Waits with the event loop running, since the deletion may happen only after close has
        // returned.
        QTRY_VERIFY(first.isNull());
        QVERIFY(!second.isNull());
        QVERIFY(second->isVisible());
        QCOMPARE(Blocks(*second)[1].text, " first");
        QVERIFY(second->close());
        QTRY_VERIFY(second.isNull());
    }

    void doubleClickOpensExactlyTheWebAddress_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("www") << "www.example.com/page?id=7"
                             << "http://www.example.com/page?id=7";
        QTest::newRow("https") << "https://example.org/a/b#c"
                               << "https://example.org/a/b#c";
        QTest::newRow("http") << "http://example.net"
                              << "http://example.net";
    }

    void doubleClickOpensExactlyTheWebAddress()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        // The comma directly after the address must not become part of the URL.
        const std::string text = " Please visit " + shown.toStdString() + ", then call back.";
        TfrmTranscription window(StereoRecord(Segments({ { 0, 1000 } }), TranscriptionData({ { 1000, 2000, text } })));
        window.show();
        // The clicks are aimed by the memo's layout, so the window has to be on the screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTextEdit* memo = Memo(window);
        // Index 3 is the remote text, after the local heading, the local text and the remote
        // heading. Turning an address into a link must not alter the wording.
        QCOMPARE(Blocks(window)[3].text, QString::fromStdString(text));

        // Neither a single click on the address nor a double click on an ordinary word may open
        // anything; only then is the address itself double-clicked.
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, PointInside(memo, shown));
        QCOMPARE(opened().size(), size_t(0));
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, PointInside(memo, "visit"));
        QCOMPARE(opened().size(), size_t(0));

        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, PointInside(memo, shown));
        QCOMPARE(opened().size(), size_t(1));
        QCOMPARE(opened()[0].toString(QUrl::FullyEncoded), expected);
    }

    void otherSchemesAreNeverOpened()
    {
        const QString text = " file:///etc/passwd mailto:a@b.c ftp://example.com file://www.example.com/x";
        TfrmTranscription window(MonoRecord({ { 0, 1000, text.toStdString() } }));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTextEdit* memo = Memo(window);
        // No fragment may be marked as a link, whichever paragraph it is in.
        for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                QVERIFY(!fragment.fragment().charFormat().isAnchor());
        // Double-clicks every third character, so each address is hit several times. The bound
        // keeps offset + 1 inside the text, as PointInside also needs the position after the
        // character.
        for (int offset = 1; offset + 1 < text.size(); offset += 3)
            QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, PointInside(memo, text, offset));
        QCOMPARE(opened().size(), size_t(0));
    }

    void headingsReadAsLinks()
    {
        TfrmTranscription window(StereoRecord(Segments({ { 0, 1000 } }), Segments({ { 1000, 2000 } })));
        // Two steps at a time go from heading to heading and pass over the texts.
        for (QTextBlock block = Memo(window)->document()->begin(); block.isValid(); block = block.next().next()) {
            const QTextCharFormat chars = block.begin().fragment().charFormat();
            QVERIFY(chars.fontUnderline());
            QCOMPARE(chars.toolTip(), QString("Play from here"));
            // Not an address: nothing is ever opened from a heading.
            QVERIFY(!chars.isAnchor());
        }
    }

    // The letter d is written as \x64 and D as \x44 because a hexadecimal escape takes in all the
    // hex digits that follow: a plain d after \xB3 would be read as part of that escape.
    void findCountsAndStepsThroughHitsBothWays()
    {
        // Hits in any case, also of non-ASCII letters, and only in the
        // transcript's texts, not in its headings.
        TfrmTranscription window(MonoRecord({ { 0, 1000, " \xC5\x81\xC3\xB3\x64\xC5\xBA is far. \xC5\x81\xC3\x93\x44\xC5\xB9!" },
            { 1000, 2000, " From \xC5\x82\xC3\xB3\x64\xC5\xBA to Krak\xC3\xB3w." }, { 2000, 3000, " nothing here" } }));
        window.show();
        window.activateWindow();
        // Keyboard focus is given only in an active window, and the check of hasFocus below
        // depends on it.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* bar = window.findChild<QWidget*>("pnlFind");
        auto* find = window.findChild<QLineEdit*>("edFind");
        auto* count = window.findChild<QLabel*>("lblFindCount");
        QVERIFY(!bar->isVisible());
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QVERIFY(find->hasFocus());

        // The typed word mixes upper and lower case and matches none of the three spellings
        // exactly, so all hits depend on ignoring case.
        find->insert(QString::fromUtf8("\xC5\x81\xC3\x93\x44\xC5\xBA"));
        QCOMPARE(count->text(), QString("1 of 3"));
        QCOMPARE(int(window.findHits().size()), 3);
        const QString text = Memo(window)->toPlainText();
        // The hits are positions and lengths in the memo's whole text, headings included, so they
        // can be checked against toPlainText.
        for (const auto& [position, length] : window.findHits())
            QCOMPARE(text.mid(position, length).toLower(), QString::fromUtf8("\xC5\x82\xC3\xB3\x64\xC5\xBA"));
        // Every hit is highlighted, the current one apart.
        QCOMPARE(Memo(window)->extraSelections().size(), 3);

        // Return and F3 go forward, and Shift reverses both. The count runs 1, 2, 3, wraps to 1,
        // back to 3 and then to 2.
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(count->text(), QString("2 of 3"));
        QTest::keyClick(&window, Qt::Key_F3);
        QCOMPARE(count->text(), QString("3 of 3"));
        QTest::keyClick(&window, Qt::Key_F3);
        QCOMPARE(count->text(), QString("1 of 3"));
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(count->text(), QString("3 of 3"));
        QTest::keyClick(find, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(count->text(), QString("2 of 3"));
        // currentFindHit counts from zero, so the "2 of 3" on the label is index 1.
        QCOMPARE(window.currentFindHit(), 1);
        window.findChild<QPushButton*>("btnFindPrevious")->click();
        QCOMPARE(count->text(), QString("1 of 3"));
        // The view goes to the current hit.
        QCOMPARE(Memo(window)->textCursor().position(), window.findHits()[0].first);

        // A search without hits must also clear the highlights of the previous one.
        find->setText("from from");
        QCOMPARE(count->text(), QString("Not found"));
        QCOMPARE(Memo(window)->extraSelections().size(), 0);
        // The two headings that begin with "From" are not counted; the one hit is in the second
        // segment's text.
        find->setText("FROM");
        QCOMPARE(count->text(), QString("1 of 1"));

        // Escape closes the find bar first, then the window.
        QTest::keyClick(find, Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QCOMPARE(Memo(window)->extraSelections().size(), 0);
        QVERIFY(window.isVisible());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void findTextOpensTheBarWithItsHits()
    {
        TfrmTranscription window(StereoRecord(Segments({ { 0, 1000 } }), TranscriptionData({ { 500, 2000, " The INVOICE, the invoice." } })));
        window.FindText("invoice");
        // The window is never shown here, so isVisible would be false for every child. isHidden
        // tells whether the bar itself was hidden.
        QVERIFY(!window.findChild<QWidget*>("pnlFind")->isHidden());
        QCOMPARE(window.findChild<QLabel*>("lblFindCount")->text(), QString("1 of 2"));
        QCOMPARE(window.findChild<QLineEdit*>("edFind")->text(), QString("invoice"));
    }

    // The extension of the chosen name selects the format in either case, as "call.VTT" shows.
    // Texts lose their outer spaces, and only stereo lines name a speaker. Plain text cuts times
    // to whole seconds, so 1500 ms reads 00:00:01, while the subtitle formats keep milliseconds.
    void exportWritesTheChosenFormat_data()
    {
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::newRow("stereo text") << true << "call.txt"
                                     << "[00:00:01] Me: Hello.\n[00:00:01] Anna: Hi there.\n";
        QTest::newRow("stereo SubRip") << true << "call.srt"
                                       << "1\n00:00:01,000 --> 00:00:02,000\nMe: Hello.\n\n"
                                          "2\n00:00:01,500 --> 00:00:03,000\nAnna: Hi there.\n\n";
        QTest::newRow("stereo WebVTT") << true << "call.VTT"
                                       << "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Me>Hello.\n\n"
                                          "00:00:01.500 --> 00:00:03.000\n<v Anna>Hi there.\n\n";
        QTest::newRow("mono text") << false << "call.txt"
                                   << QString::fromUtf8("[00:00:00] Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.\n");
        QTest::newRow("mono SubRip") << false << "call.srt"
                                     << QString::fromUtf8("1\n00:00:00,000 --> 00:00:02,500\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.\n\n");
        QTest::newRow("mono WebVTT") << false << "call.vtt"
                                     << QString::fromUtf8("WEBVTT\n\n00:00:00.000 --> 00:00:02.500\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.\n\n");
    }

    void exportWritesTheChosenFormat()
    {
        QFETCH(bool, stereo);
        QFETCH(QString, name);
        QFETCH(QString, content);
        TempDir folder;
        const S_RECORD record = stereo
            ? StereoRecord(TranscriptionData({ { 1000, 2000, " Hello." } }), TranscriptionData({ { 1500, 3000, " Hi there." } }))
            : MonoRecord({ { 0, 2500, " Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87. " } });
        TfrmTranscription window(record);
        std::vector<FileDialogRequest> asked;
        const QString path = QString::fromStdString(folder.file(name.toStdString()));
        // Answers the save dialog in the user's place and notes what was asked. It returns only a
        // path, so the format can be chosen by nothing but the name.
        SetSaveFileDialogAnswerer([&](const FileDialogRequest& request) {
            asked.push_back(request);
            return path;
        });
        window.findChild<QPushButton*>("btnExport")->click();
        // The callback refers to local variables, and a failed QCOMPARE returns from the test at
        // once, so it is removed before the checks.
        SetSaveFileDialogAnswerer({});
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].caption, QString("Export transcript"));
        // Proposed beside the recording, named after it.
        QCOMPARE(asked[0].directory, QString::fromStdString(record.fileName.substr(0, record.fileName.rfind('.')) + ".txt"));
        QCOMPARE(asked[0].filter, QString("Plain text (*.txt);;SubRip subtitles (*.srt);;WebVTT subtitles (*.vtt)"));
        QCOMPARE(QString::fromStdString(ReadFile(path.toStdString())), content);
    }

    void exportThatCannotWriteSaysWhyAndCancelWritesNothing()
    {
        TempDir folder;
        TfrmTranscription window(MonoRecord({ { 0, 1000, " Hello." } }));
        // Without the recorder the warning would wait for a user; with no answer queued it is
        // closed by its default button.
        MessageBoxRecorder boxes;
        // An empty path means that the dialog was cancelled, which must produce neither a file nor
        // a message.
        SetSaveFileDialogAnswerer([](const FileDialogRequest&) { return QString(); });
        window.findChild<QPushButton*>("btnExport")->click();
        QCOMPARE(boxes.boxes().size(), size_t(0));
        // The parent folders do not exist, so opening the file for writing fails and the system's
        // reason appears in the message.
        const QString missing = QString::fromStdString(folder.file("no/such/folder/call.txt"));
        SetSaveFileDialogAnswerer([&](const FileDialogRequest&) { return missing; });
        window.findChild<QPushButton*>("btnExport")->click();
        SetSaveFileDialogAnswerer({});
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QCOMPARE(boxes.boxes()[0].text, "Cannot write " + missing + ": No such file or directory");
        QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Warning);

        // Nothing to export without a transcription.
        S_RECORD none = MonoRecord({});
        // With both flags off there is nothing to export, and the button is disabled from the
        // start.
        none.hasMonoTranscription = false;
        TfrmTranscription empty(none);
        QVERIFY(!empty.findChild<QPushButton*>("btnExport")->isEnabled());
    }

    void contextMenuCopiesAllAndOffersPlayFromHere()
    {
        TfrmTranscription window(StereoRecord(TranscriptionData({ { 1000, 2000, " Hello." } }), TranscriptionData({ { 1500, 3000, " Hi there." } })));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTextEdit* memo = Memo(window);
        // Emitting the signal stands in for a right click at that point. The menu must open
        // without blocking, or the lines below would not be reached.
        Q_EMIT memo->customContextMenuRequested(PointInside(memo, "Hello"));
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = window.findChild<QMenu*>("popupTranscription")) != nullptr);
        QAction* play = menu->findChild<QAction*>("miPlayFromHere");
        QVERIFY(play);
        QCOMPARE(menu->actions().front(), play);
        QVERIFY(!play->isEnabled()); // no player given to this window
        QAction* copyAll = menu->findChild<QAction*>("miCopyAll");
        QVERIFY(copyAll && copyAll->isEnabled());
        // Our items have access keys, and none shares one with another item.
        QCOMPARE(play->text(), QString("&Play from here"));
        QCOMPARE(copyAll->text(), QString("Copy a&ll"));
        // Checks the access keys of all the menu's items together, including those the window did
        // not add itself, comparing them without regard to case.
        QSet<QChar> keys;
        for (const QAction* item : menu->actions()) {
            // The part after a tab is the displayed shortcut and not the label, so it is cut off
            // before looking for "&".
            const QString text = item->text().section('\t', 0, 0);
            const qsizetype amp = text.indexOf('&');
            // Skips separators, labels without "&" and a "&" at the very end, which has no letter
            // after it.
            if (item->isSeparator() || amp < 0 || amp + 1 >= text.size())
                continue;
            QVERIFY2(!keys.contains(text[amp + 1].toLower()), qPrintable(text));
            keys.insert(text[amp + 1].toLower());
        }
        // Copy all gives the same lines as the plain text export, with speakers and times in whole
        // seconds.
        copyAll->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("[00:00:01] Me: Hello.\n[00:00:01] Anna: Hi there.\n"));
        menu->close();
    }

private:
    // Joins the URLs of all catchers, grouped by scheme and not in the order of opening. The tests
    // need only the count and a single entry.
    std::vector<QUrl> opened() const
    {
        std::vector<QUrl> all;
        for (const auto& catcher : catchers)
            all.insert(all.end(), catcher->urls().begin(), catcher->urls().end());
        return all;
    }

    // Held by pointer because a QObject can be neither copied nor moved, and Qt keeps the address
    // of each registered handler.
    std::vector<std::unique_ptr<UrlCatcher>> catchers;
};

// Supplies main with the application object that widgets need. The include after it brings in the
// meta-object code for a Q_OBJECT class declared in a source file.
QTEST_MAIN(FormTranscriptionTest)
#include "FormTranscriptionTest.moc"
