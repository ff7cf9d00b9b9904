#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class LinkLabel;

// The modal about box: title, version, build time, maker and web address.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    static QString BuildTimestamp(); // "Mmm dd yyyy, hh:mm:ss" as the compiler wrote it
    static const char* WebAddress();

private:
    void lblInfo2Click();

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblBuildTimestamp = nullptr;
    LinkLabel* lblInfo2 = nullptr;
    QPushButton* OKButton = nullptr;
};
