#pragma once

#include "gui/widgets/MessageBox.h"

#include <deque>
#include <vector>

// While it lives, every message box is recorded instead of shown and answered
// with the next queued answer; with none queued, with the box's default
// button (what pressing Enter does), else with its OK button.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void answerNext(QMessageBox::StandardButton answer) { answers.push_back(answer); }
    const std::vector<MessageBoxRequest>& boxes() const { return shown; }
    void clear() { shown.clear(); }

private:
    QMessageBox::StandardButton answer(const MessageBoxRequest& request);

    std::deque<QMessageBox::StandardButton> answers;
    std::vector<MessageBoxRequest> shown;
};
