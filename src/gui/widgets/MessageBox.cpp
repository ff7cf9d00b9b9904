/*
 * Shows message boxes, or asks the stored answerer in their place; ShowMessage goes through
 * ShowMessageBox, so it is answered too. The answerer has no lock and belongs to one thread.
 */
#include "gui/widgets/MessageBox.h"

#include <QAbstractButton>

#include <utility>

namespace {

MessageBoxAnswerer& Answerer()
{
    static MessageBoxAnswerer answerer;
    return answerer;
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const MessageBoxRequest& request)
{
    if (Answerer())
        return Answerer()(request);

    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    // button() gives null for a button the request did not include, and its caption is then
    // skipped.
    for (const auto& [button, text] : request.buttonTexts) {
        if (QAbstractButton* shown = box.button(button))
            shown->setText(text);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon)
{
    ShowMessageBox(parent, MessageBoxRequest { title, text, icon, QMessageBox::Ok, QMessageBox::Ok });
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer)
{
    Answerer() = std::move(answerer);
}
