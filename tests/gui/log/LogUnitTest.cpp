/*
 * Checks the log window from the callback that receives a line to the text the user sees.
 * OnLogLine puts lines in a queue, from whichever thread logs, and tmrUpdateTimer moves them into
 * the redMain text box while the window is visible. The tests mostly call that tick themselves, so
 * that results don't depend on the clock, and only the last one waits for the real timer. Capacity
 * limits both the queue and the shown text, and several tests work out which line numbers survive
 * it. Every test gets a new form from init(), and cleanup() unhooks the logger before destroying
 * it.
 */
#include "gui/log/LogUnit.h"
#include "core/log/Log.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Text ending in a newline splits into one extra empty entry, which is dropped. An empty box
// splits into a single empty string, so it comes back as no lines at all.
QStringList Lines(const TfrmLog& form)
{
    const QString text = form.findChild<QPlainTextEdit*>("redMain")->toPlainText();
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QString NumberedLine(int number)
{
    return QString("line %1").arg(number);
}

// Queues first to last inclusive through the static callback, with the form as its context
// pointer, the same way CLog is hooked up to it. Nothing is shown until a tick.
void QueueNumberedLines(TfrmLog& form, int first, int last)
{
    for (int number = first; number <= last; ++number)
        TfrmLog::OnLogLine(&form, (NumberedLine(number).toStdString() + "\n").c_str());
}

// Compares the count and both ends, not the lines between. A wrong count returns before front()
// and back() are read.
void ExpectNumberedLines(const TfrmLog& form, int first, int last)
{
    const QStringList lines = Lines(form);
    QCOMPARE(lines.size(), last - first + 1);
    QCOMPARE(lines.front(), NumberedLine(first));
    QCOMPARE(lines.back(), NumberedLine(last));
}

} // namespace

class LogUnitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmLog> form;
    // Owned by the form, so it is valid only until cleanup() resets the form.
    QPlainTextEdit* redMain = nullptr;

    // Tests that expect text call this before the tick, because a tick on a hidden window leaves
    // the lines in the queue.
    void showForm()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

private Q_SLOTS:
    void init()
    {
        form = std::make_unique<TfrmLog>();
        redMain = form->findChild<QPlainTextEdit*>("redMain");
        QVERIFY(redMain);
    }

    void cleanup()
    {
        // The logger holds a bare pointer to the form, so it has to let go before the form is
        // destroyed.
        CLog::instance()->setCallback(nullptr, nullptr);
        form.reset();
    }

    void escapeClosesTheWindow()
    {
        showForm();
        form->activateWindow();
        QTRY_VERIFY(form->isActiveWindow());
        QTest::keyClick(redMain, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
    }

    void designMatches()
    {
        QCOMPARE(form->windowTitle(), QString("Log"));
        QCOMPARE(form->capacity.load(), 1000u);
        QVERIFY(form->isWindow());
        QVERIFY(!form->isVisible());
        QVERIFY(redMain->isReadOnly());
        QVERIFY(form->findChild<QCheckBox*>("chbAutoScroll")->isChecked());
        QCOMPARE(form->findChild<QPushButton*>("btnClear")->text(), QString("Clear"));
        QCOMPARE(form->findChild<QAction*>("miCopy")->text(), QString("&Copy"));
        auto* timer = form->findChild<QTimer*>("tmrUpdate");
        QCOMPARE(timer->interval(), 500);
        QVERIFY(timer->isActive());
    }

    void tickShowsOnlyTheLastCapacityLines()
    {
        showForm();
        form->capacity = 100;
        QueueNumberedLines(*form, 1, 150);
        form->tmrUpdateTimer();
        // 150 lines against a capacity of 100 lose the first 50, which leaves 51 to 150.
        ExpectNumberedLines(*form, 51, 150);
    }

    void hiddenWindowKeepsTheNewestLinesQueued()
    {
        form->capacity = 5000;
        QueueNumberedLines(*form, 1, 7000);
        // The queue drops its oldest lines as new ones come in: 7000 - 5000 = 2000 are gone, so
        // the first one left is 2001.
        QCOMPARE(form->queuedLineCount(), size_t { 5000 });

        form->tmrUpdateTimer();
        QVERIFY(Lines(*form).isEmpty());
        QCOMPARE(form->queuedLineCount(), size_t { 5000 });

        showForm();
        form->tmrUpdateTimer();
        ExpectNumberedLines(*form, 2001, 7000);
        QCOMPARE(form->queuedLineCount(), size_t { 0 });
    }

    void loweredCapacityDropsOneQueuedLinePerAppendAndTrimsAtTheNextTick()
    {
        form->capacity = 5000;
        showForm();
        QueueNumberedLines(*form, 1, 3000);
        form->tmrUpdateTimer();
        form->hide();
        QueueNumberedLines(*form, 3001, 8000);
        form->capacity = 100;
        QueueNumberedLines(*form, 8001, 8010);
        // Ten appends each push out one old line, so the queue goes from 3001-8000 to 3011-8010
        // and still holds 5000. Lowering the capacity does not shrink it by itself.
        QCOMPARE(form->queuedLineCount(), size_t { 5000 });

        showForm();
        form->tmrUpdateTimer();
        // The tick applies the new capacity to old and new text together: of everything up to 8010
        // the last 100 lines remain, from 7911.
        ExpectNumberedLines(*form, 7911, 8010);
    }

    void linesFromSeveralThreadsAllArrive()
    {
        constexpr int kThreads = 8;
        constexpr int kLinesPerThread = 500;
        // Room for all 4000 lines, so a missing one cannot be put down to trimming.
        form->capacity = kThreads * kLinesPerThread;
        showForm();
        CLog::instance()->setCallback(&TfrmLog::OnLogLine, form.get());
        std::atomic<int> finished { 0 };
        {
            // Leaving this block joins the threads, so no thread is still logging when the
            // callback is removed below.
            std::vector<std::jthread> threads;
            for (int thread = 0; thread < kThreads; ++thread)
                threads.emplace_back([thread, &finished] {
                    for (int line = 0; line < kLinesPerThread; ++line)
                        LOG("thread %d line %d", thread, line);
                    ++finished;
                });
            // Ticks run while the threads are still logging.
            while (finished.load() < kThreads) {
                form->tmrUpdateTimer();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        CLog::instance()->setCallback(nullptr, nullptr);
        // Picks up lines that were queued after the last tick in the loop.
        form->tmrUpdateTimer();

        const QStringList lines = Lines(*form);
        QCOMPARE(lines.size(), kThreads * kLinesPerThread);
        for (int thread = 0; thread < kThreads; ++thread) {
            // The next number is looked for only after the one before it was found, so a lost or
            // swapped line stops the count short of 500.
            int expected = 0;
            for (const QString& line : lines)
                if (line.endsWith(QString(" thread %1 line %2").arg(thread).arg(expected)))
                    ++expected;
            QCOMPARE(expected, kLinesPerThread); // every line, in the order the thread logged them
        }
    }

    void linesKeepTheirTextAndUseAFixedPitchFont()
    {
        showForm();
        TfrmLog::OnLogLine(form.get(), "Zażółć gęślą jaźń — 1 €\n");
        form->tmrUpdateTimer();
        QCOMPARE(Lines(*form), QStringList { QString::fromUtf8("Zażółć gęślą jaźń — 1 €") });
        QTextCursor cursor(redMain->document()->firstBlock());
        // charFormat() describes the character before the cursor, so the cursor steps past the
        // first letter to read that letter's font.
        cursor.movePosition(QTextCursor::NextCharacter);
        QVERIFY(QFontInfo(cursor.charFormat().font()).fixedPitch());
    }

    void clearShowsOnlyLaterLines()
    {
        showForm();
        QueueNumberedLines(*form, 1, 20);
        form->tmrUpdateTimer();
        form->findChild<QPushButton*>("btnClear")->click();
        QVERIFY(Lines(*form).isEmpty());
        QueueNumberedLines(*form, 21, 25);
        form->tmrUpdateTimer();
        ExpectNumberedLines(*form, 21, 25);
    }

    // Clear empties the text box but not the queue, so lines that were not yet shown still appear.
    void clearLeavesQueuedLinesForTheNextTick()
    {
        showForm();
        QueueNumberedLines(*form, 1, 5);
        form->findChild<QPushButton*>("btnClear")->click();
        form->tmrUpdateTimer();
        ExpectNumberedLines(*form, 1, 5);
    }

    void autoScrollPutsTheCaretAtTheEnd()
    {
        showForm();
        QueueNumberedLines(*form, 1, 300);
        form->tmrUpdateTimer();
        QTextCursor selection(redMain->document());
        // A selection near the top, far from the end, shows that the tick both drops it and moves
        // the caret.
        selection.setPosition(10);
        selection.setPosition(40, QTextCursor::KeepAnchor);
        redMain->setTextCursor(selection);

        QueueNumberedLines(*form, 301, 310);
        form->tmrUpdateTimer();
        const QTextCursor cursor = redMain->textCursor();
        QVERIFY(!cursor.hasSelection());
        QVERIFY(cursor.atEnd());
        QScrollBar* scrollBar = redMain->verticalScrollBar();
        // Without anything to scroll, value and maximum would both be 0 and the next check would
        // prove nothing.
        QVERIFY(scrollBar->maximum() > 0);
        QCOMPARE(scrollBar->value(), scrollBar->maximum());
    }

    void withoutAutoScrollTheViewAndSelectionStay()
    {
        showForm();
        form->findChild<QCheckBox*>("chbAutoScroll")->setChecked(false);
        QueueNumberedLines(*form, 1, 300);
        form->tmrUpdateTimer();
        QTextCursor selection(redMain->document());
        selection.setPosition(10);
        selection.setPosition(40, QTextCursor::KeepAnchor);
        redMain->setTextCursor(selection);
        QScrollBar* scrollBar = redMain->verticalScrollBar();
        // Halfway down, a jump to either end would be noticed.
        const int middle = scrollBar->maximum() / 2;
        QVERIFY(middle > 0);
        scrollBar->setValue(middle);

        QueueNumberedLines(*form, 301, 350);
        form->tmrUpdateTimer();
        // 350 lines stay below the default capacity of 1000, so no trimming at the top shifts the
        // scroll value or the character positions.
        QCOMPARE(Lines(*form).size(), 350);
        QCOMPARE(scrollBar->value(), middle);
        QCOMPARE(redMain->textCursor().selectionStart(), 10);
        QCOMPARE(redMain->textCursor().selectionEnd(), 40);
    }

    void copyPutsTheSelectionOnTheClipboard()
    {
        showForm();
        QueueNumberedLines(*form, 1, 3);
        form->tmrUpdateTimer();
        QTextCursor selection(redMain->document());
        // Each line takes seven characters with its newline, so position 5 is the "1" of the first
        // line and 13 is just after the "2" of the second.
        selection.setPosition(5);
        selection.setPosition(13, QTextCursor::KeepAnchor);
        redMain->setTextCursor(selection);
        auto* miCopy = form->findChild<QAction*>("miCopy");
        miCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("1\nline 2"));

        // Moving the caret drops the selection. Copying then replaces the clipboard with empty
        // text instead of leaving the earlier copy there.
        redMain->moveCursor(QTextCursor::End);
        miCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void timerMovesLinesWithoutBeingCalled()
    {
        showForm();
        CLog::instance()->setCallback(&TfrmLog::OnLogLine, form.get());
        LOG("Application started");
        // No tick is called here: the form's own 500 ms timer has to run, and the limit allows ten
        // of its intervals.
        QTRY_COMPARE_WITH_TIMEOUT(Lines(*form).size(), 1, 5000);
        QVERIFY(Lines(*form).front().endsWith(" Application started"));
    }
};

QTEST_MAIN(LogUnitTest)
#include "LogUnitTest.moc"
