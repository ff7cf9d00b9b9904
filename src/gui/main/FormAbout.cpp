/*
 * Builds a small modal-style About dialog of fixed size, all of it in the constructor: picture,
 * application name, version, build time and a web link inside a sunken panel, with an OK button
 * below. The static helpers supply the build time and the address. The address is handed to the
 * link label, and the click handler reads it back from there to open it, so it is written in one
 * place.
 */
#include "gui/main/FormAbout.h"

#include "gui/widgets/ApplicationIcon.h"
#include "gui/widgets/DesignFont.h"
#include "gui/widgets/FileVersion.h"
#include "gui/widgets/LinkLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The parent owns the label, so callers need not keep the pointer; a layout places it later.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("frmAbout");
    setWindowTitle("About");
    // This replaces the whole set of window flags, so just the title and close button are asked
    // for. The fixed-size hint gives a thin border on Windows, while setFixedSize prevents
    // resizing on other platforms too.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(298, 213);
    setFont(DesignFont(font(), "MS Sans Serif"));

    auto* Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);

    ProgramIcon = AddLabel(Panel1, "ProgramIcon", {});
    ProgramIcon->setFixedSize(65, 57);
    ProgramIcon->setPixmap(DrawApplicationPicture(65, 57));

    ProductName = AddLabel(Panel1, "ProductName", QApplication::applicationName());
    // Scales from the inherited dialog font, so the heading follows it: 10 points would become 13.
    QFont bold = ProductName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    ProductName->setFont(bold);

    lblVersion = AddLabel(Panel1, "lblVersion", QString::fromStdString(GetApplicationVersionText()));
    lblBuildTimestamp = AddLabel(Panel1, "lblBuildTimestamp", BuildTimestamp());
    // Created without a parent; adding it to the outer layouts below hands over ownership.
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    facts->setVerticalSpacing(2);
    facts->addWidget(AddLabel(Panel1, "Version", "Version"), 0, 0);
    facts->addWidget(lblVersion, 0, 1);
    facts->addWidget(AddLabel(Panel1, "lblBuilt", "Built"), 1, 0);
    facts->addWidget(lblBuildTimestamp, 1, 1);
    // Spare width goes to the value column, which keeps the captions narrow.
    facts->setColumnStretch(1, 1);

    auto* title = new QVBoxLayout;
    title->addWidget(ProductName);
    title->addLayout(facts);
    title->addStretch();

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    top->addLayout(title, 1);

    lblInfo2 = new LinkLabel(WebAddress(), Panel1);
    lblInfo2->setObjectName("lblInfo2");
    connect(lblInfo2, &LinkLabel::clicked, this, &TfrmAbout::lblInfo2Click);
    auto* visit = new QHBoxLayout;
    visit->setSpacing(4);
    visit->addWidget(AddLabel(Panel1, "lblInfo1", "Visit"));
    visit->addWidget(lblInfo2);
    visit->addStretch();

    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(8, 8, 8, 8);
    panelLayout->setSpacing(4);
    panelLayout->addLayout(top);
    panelLayout->addStretch();
    panelLayout->addWidget(AddLabel(Panel1, "lblMaker", "Made by the Vellowin developers."));
    panelLayout->addLayout(visit);
    panelLayout->addWidget(AddLabel(Panel1, "lblInfo3", "for updates and documentation."));

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    // Enter then presses OK and closes the dialog with the accepted result.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Panel1, 1);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);
}

QString TfrmAbout::BuildTimestamp()
{
    // The compiler fills in both macros when it compiles this source file, so a build that
    // recompiles other files alone leaves the shown time unchanged.
    return QStringLiteral(__DATE__ ", " __TIME__);
}

const char* TfrmAbout::WebAddress()
{
    return "https://vellowin.example.org";
}

void TfrmAbout::lblInfo2Click()
{
    // The address is the label's own text; a failed open is not reported.
    QDesktopServices::openUrl(QUrl(lblInfo2->text()));
}
