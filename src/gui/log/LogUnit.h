#pragma once

#include "core/log/Mutex.h"

#include <QRgb>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class QAction;
class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// Shows the logger's lines live. Any thread may log: the callback only
// queues the line, and a timer on the user-interface thread moves the queued
// lines into the text box while the window is visible.
class TfrmLog : public QWidget {
    Q_OBJECT

public:
    struct LogEntry {
        QRgb color;
        std::string text;   // the whole line, newline included
    };

    explicit TfrmLog(QWidget* parent = nullptr);
    ~TfrmLog() override;

    // A LogCallback; data is the TfrmLog. Safe on any thread.
    static void OnLogLine(void* data, const char* line);

    // Most entries queued and most lines kept in the text box. Atomic so the
    // user-interface thread may change it while other threads are logging.
    std::atomic<uint32_t> capacity{1000};

    size_t queuedLineCount() const;

public Q_SLOTS:
    void tmrUpdateTimer();
    void btnClearClick();
    void miCopyClick();

private:
    void buildControls();
    void appendEntry(std::string text);
    void insertEntries(const std::deque<LogEntry>& batch);
    void trimToCapacity(uint32_t maxLines);
    int lineCount() const;

    mutable Mutex lock;
    std::deque<LogEntry> entries;
    const QRgb lineColor;

    QPlainTextEdit* redMain = nullptr;
    QWidget* pnlBottom = nullptr;
    QPushButton* btnClear = nullptr;
    QCheckBox* chbAutoScroll = nullptr;
    QTimer* tmrUpdate = nullptr;
    QMenu* pmenuRichEdit = nullptr;
    QAction* miCopy = nullptr;
};
