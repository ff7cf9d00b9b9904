/*
 * Checks the About window's texts, size, link and OK button, and the function that formats version
 * numbers. Labels are found by object name and read from a real TfrmAbout, which is shown only
 * where a click or key has to reach it. A UrlCatcher takes the opened address, so the test can
 * compare it with the text on the link. The version cases come as a table and call
 * FormatFileVersion directly, without a window.
 */
#include "UrlCatcher.h"

#include "gui/widgets/FileVersion.h"
#include "gui/main/FormAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

// A missing label gives a text such as "<no lblBuilt>", so the failed comparison names the label
// and nothing dereferences null.
QString Text(const QWidget& window, const char* name)
{
    const auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

} // namespace

class FormAboutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any About window is made. Without it Qt would use the test executable's
    // name as the application name.
    void initTestCase() { QApplication::setApplicationName("Vellowin"); }

    void showsTitleVersionBuildTimeAndMaker()
    {
        TfrmAbout about;
        QCOMPARE(about.windowTitle(), QString("About"));
        QCOMPARE(about.size(), QSize(298, 213));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QCOMPARE(Text(about, "ProductName"), QString("Vellowin"));
        QVERIFY(about.findChild<QLabel*>("ProductName")->font().bold());
        QCOMPARE(Text(about, "Version"), QString("Version"));
        QCOMPARE(Text(about, "lblVersion"), QString("1.0.0.0"));
        QCOMPARE(Text(about, "lblBuilt"), QString("Built"));
        // The compiler's date and time: "Mmm dd yyyy, hh:mm:ss", day padded with a space.
        const QRegularExpression timestamp(
            R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4}, \d\d:\d\d:\d\d$)");
        QVERIFY2(
            timestamp.match(Text(about, "lblBuildTimestamp")).hasMatch(), qPrintable(Text(about, "lblBuildTimestamp")));
        QCOMPARE(Text(about, "lblInfo1"), QString("Visit"));
        QCOMPARE(Text(about, "lblInfo2"), QString(TfrmAbout::WebAddress()));
        QCOMPARE(Text(about, "lblInfo3"), QString("for updates and documentation."));
        QVERIFY(!Text(about, "lblMaker").isEmpty());
        QVERIFY(!about.findChild<QLabel*>("ProgramIcon")->pixmap().isNull());
        QCOMPARE(about.findChild<QLabel*>("ProgramIcon")->size(), QSize(65, 57));
    }

    void linkLooksLikeALinkAndOpensItsAddress()
    {
        TfrmAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        auto* link = about.findChild<QLabel*>("lblInfo2");
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

        UrlCatcher catcher("https");
        // The right button goes first, while the catcher is still empty, so the one address
        // counted afterwards can only come from the left click.
        QTest::mouseClick(link, Qt::RightButton);
        QCOMPARE(catcher.urls().size(), size_t(0));
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(catcher.urls().size(), size_t(1));
        QCOMPARE(catcher.urls()[0], QUrl(link->text()));
    }

    void okClosesWithTheOkResult()
    {
        TfrmAbout about;
        auto* ok = about.findChild<QPushButton*>("OKButton");
        QCOMPARE(ok->text(), QString("OK"));
        QVERIFY(ok->isDefault());
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The key goes to the dialog and not to the button, so it works only through OK being the
        // default button.
        QTest::keyClick(&about, Qt::Key_Return);
        QCOMPARE(about.result(), int(QDialog::Accepted));
        QVERIFY(!about.isVisible());
    }

    void versionTextIsFourUnpaddedNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("four parts") << "1.2.3.4"
                                    << "1.2.3.4";
        QTest::newRow("not padded") << "01.02.03.04"
                                    << "1.2.3.4";
        QTest::newRow("missing parts are 0") << "2.5"
                                             << "2.5.0.0";
        QTest::newRow("largest part") << "65535.0.0.1"
                                      << "65535.0.0.1";
        QTest::newRow("none") << ""
                              << "";
        QTest::newRow("too large") << "65536.0.0.0"
                                   << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "";
        QTest::newRow("not a number") << "1.x.0.0"
                                      << "";
        QTest::newRow("empty part") << "1..0.0"
                                    << "";
    }

    void versionTextIsFourUnpaddedNumbers()
    {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatFileVersion(version.toStdString())), text);
    }
};

QTEST_MAIN(FormAboutTest)
#include "FormAboutTest.moc"
