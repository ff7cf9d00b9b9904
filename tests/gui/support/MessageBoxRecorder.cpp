/*
 * Hooks message boxes with a callback bound to this object; the destructor takes the callback out,
 * so it cannot reach the queue and the list after they are gone.
 */
#include "MessageBoxRecorder.h"

MessageBoxRecorder::MessageBoxRecorder()
{
    SetMessageBoxAnswerer([this](const MessageBoxRequest& request) { return answer(request); });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxAnswerer({});
}

QMessageBox::StandardButton MessageBoxRecorder::answer(const MessageBoxRequest& request)
{
    shown.push_back(request);
    if (!answers.empty()) {
        const QMessageBox::StandardButton next = answers.front();
        answers.pop_front();
        return next;
    }
    return request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
}
