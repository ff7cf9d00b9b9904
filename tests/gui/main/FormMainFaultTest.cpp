// The main window closing onto a full or read-only disk: the settings file
// it had stays whole, the window closes, and once the disk is mended the
// next close writes the settings again.

#include "LogCapture.h"
#include "TempDir.h"
#include "TmpfsMount.h"

#include "Files.h"
#include "gui/main/FormMain.h"
#include "core/settings/Settings.h"
#include "core/platform/ApplicationPaths.h"
#include "core/contacts/Contacts.h"

#include <QSignalSpy>
#include <QTest>

#include <filesystem>

namespace {

// The test both prepares and reads back the file through this path, which has to lie on the disk
// mounted over the application folder.
std::string SettingsPath()
{
    return GetExecutablePathWithExtension(".json");
}

// Clears the process-wide settings and contacts, between tests and also between the two windows of
// one test.
void ResetProcessState()
{
    appSettings = Settings();
    appContacts.setEntries({});
    appContacts.fileName.clear();
}

} // namespace

class FormMainFaultTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ResetProcessState(); }
    void cleanup() { ResetProcessState(); }

    void closingOntoABrokenDiskKeepsTheOldSettingsFile_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("full disk") << true;
        QTest::newRow("read-only disk") << false;
    }

    void closingOntoABrokenDiskKeepsTheOldSettingsFile()
    {
        QFETCH(bool, full);
        TempAppFolder folder;
        // Declared after the folder and so destroyed before it. The small size lets the filler
        // file use up the space quickly.
        TmpfsMount disk(folder.path(), "size=256k");
        if (!disk.ok())
            QSKIP("cannot mount a tmpfs here (needs root)");
        const std::string old = "{ \"frmMain\" : { \"width\" : 700, \"height\" : 450 } }\n";
        WriteFile(SettingsPath(), old);

        LogCapture log;
        {
            TfrmMain window;
            // 700 comes from the prepared file, which shows that the window really read it.
            QCOMPARE(window.width(), 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(820, 520);
            // The disk breaks only once the window is up, so loading succeeds and just the save on
            // closing is hit.
            if (full)
                FillFileSystem(folder.file("filler"));
            else
                QVERIFY(disk.makeReadOnly());
            QSignalSpy closed(&window, &TfrmMain::closed);
            QVERIFY(window.close());
            QCOMPARE(closed.count(), 1);
        }
        QCOMPARE(ReadFile(SettingsPath()), old);
        QVERIFY(log.containsText("Settings file " + SettingsPath() + " not written: "));

        if (full)
            std::filesystem::remove(folder.file("filler"));
        else
            QVERIFY(disk.makeWritable());
        // Forgets the 820 still held in memory, so the 700 seen by the next window must come from
        // the old file.
        ResetProcessState();
        {
            TfrmMain window;
            QCOMPARE(window.width(), 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(820, 520);
            QVERIFY(window.close());
        }
        // The second close had a working disk, so the new width has to be in the file now.
        QVERIFY(ReadFile(SettingsPath()).find("\"width\" : 820") != std::string::npos);
    }
};

QTEST_MAIN(FormMainFaultTest)
#include "FormMainFaultTest.moc"
