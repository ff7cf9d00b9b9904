#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// Every message box of the application goes through ShowMessageBox, so that
// a test can answer it instead of a person.
struct MessageBoxRequest {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Captions replacing the standard ones, such as { QMessageBox::Open,
    // "Get a model…" }; the box still returns the standard button.
    std::vector<std::pair<QMessageBox::StandardButton, QString>> buttonTexts = {};
};

using MessageBoxAnswerer = std::function<QMessageBox::StandardButton(const MessageBoxRequest& request)>;

// Shows the box modally and returns the button that closed it.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const MessageBoxRequest& request);

// A box with one OK button.
void ShowMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon);

// While an answerer is set, boxes are not shown: the answerer is asked
// instead and its answer is returned. An empty answerer shows boxes again.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
