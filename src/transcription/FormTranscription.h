#pragma once

#include "recordings/Record.h"
#include "transcription/Transcription.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QTextCharFormat;
class QTextCursor;
class QTextEdit;

// The transcription of one recording as a dialogue: the local side ("Me")
// and the remote party interleaved by time, or the segments of a mono
// recording one after the other. The window copies what it shows, stands on
// its own (a top-level window with its own taskbar entry) and frees itself
// when closed.
class TfrmTranscription : public QWidget {
    Q_OBJECT

public:
    explicit TfrmTranscription(const S_RECORD& record, QWidget* parent = nullptr);

    void SetTitle(const std::string& text);
    // 0, or -1 when the record has no transcription state.
    int ShowTranscription(const S_RECORD& record, const std::string& partyName);
    void AppendSegment(const Transcription& segment, uint8_t channel, const std::string& partyName);

    static constexpr const char* kNoTranscriptionText
        = "Transcription files not found!\r\nTry running transcription for the selected file first.";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void CreateControls();
    void AppendText(QTextCursor& cursor, const std::string& text, const QTextCharFormat& format);
    bool OpenLinkAt(const QPoint& position);
    void CentreOnMainWindow();

    QWidget* pnlTop = nullptr;
    QLabel* lblFileName = nullptr;
    QLineEdit* edFile = nullptr;
    QTextEdit* memoMain = nullptr;
    std::string title;
    bool centred = false;
};
