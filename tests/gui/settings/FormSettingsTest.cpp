/*
 * Tests the settings window as a whole: its buttons, pages and lists, and how values travel
 * between the controls and the settings record. Showing the form loads the record into the
 * controls, Apply and OK write the controls back and save the file, and Cancel drops what was not
 * applied. One sound server with two known devices serves the class, while folder, record and form
 * are new for each test. Many tests give the record a value, show the form, act on a control,
 * click a button and then read the record again.
 */
#include "gui/widgets/FileDialog.h"
#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "core/platform/FileSystem.h"

#include "TempDir.h"

#include "MessageBoxRecorder.h"
#include "PulseServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// The caption of entry 0 in the device list. In the record this choice is an empty name, not this
// text.
const QString kDefaultDevice = "Default output device";

// The devices of the test's sound server, in the server's order.
const std::vector<NullSink> kSinks{{"desk", "Desk Speakers"}, {"headset", "Head Set"}};

QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int index = 0; index < combo->count(); ++index)
        items << combo->itemText(index);
    return items;
}

// Moves to the entry with the keyboard, as a user would.
void ChooseEntry(QComboBox* combo, const QString& text)
{
    const int target = combo->findText(text);
    // This check has to come before the loops: a missing text gives target -1, which the Up loop
    // could never reach because Up stops at entry 0.
    QVERIFY2(target >= 0, qPrintable(text));
    combo->setFocus();
    // With nothing selected the index is -1, and Home goes to the first entry.
    if (combo->currentIndex() < 0)
        QTest::keyClick(combo, Qt::Key_Home);
    // Each key press is expected to move by one entry, and only one of the two loops has work to
    // do. From "500" at index 2 to "2000" at index 4, for example, Down is sent twice and Up not
    // at all.
    while (combo->currentIndex() < target)
        QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target)
        QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(combo->currentIndex(), target);
}

} // namespace

class FormSettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<TempAppFolder> folder;
    std::unique_ptr<TfrmSettings> form;
    // The form is handed this object and Apply changes it in place, so tests compare its fields
    // directly.
    Settings record;

    // Ends the program when no child has this name and type, so the result is never null.
    template <class T>
    T* control(const char* name) const
    {
        T* found = form->findChild<T*>(name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // Loads the record into the controls each time it is called. Fields set in the record after
    // this call do not belong to what the test has shown.
    void showForm()
    {
        form->setSettings(record);
        form->show();
        QVERIFY(form->isVisible());
    }

    void click(const char* button) { control<QPushButton>(button)->click(); }

private Q_SLOTS:
    // The server has to run before the first form is shown, because the device list is filled from
    // it.
    void initTestCase()
    {
        server = std::make_unique<PulseServer>(kSinks);
        QVERIFY(server->running());
    }

    void cleanupTestCase() { server.reset(); }

    void init()
    {
        folder = std::make_unique<TempAppFolder>();
        record = Settings{};
        form = std::make_unique<TfrmSettings>();
    }

    void cleanup()
    {
        // An answerer may refer to a local variable of the test that set it. Taking it away here
        // keeps a later file dialog from calling it after that variable is gone.
        SetFileDialogAnswerer({});
        form.reset();
        folder.reset();
    }

    // Follows one language value through all three buttons: "pl" is applied, "fr" is cancelled and
    // "en" is confirmed with OK. The applied signal is counted along the way: 1 after Apply, still
    // 1 after Cancel and 2 after OK.
    void okApplyAndCancelAreThereAndApplyWritesTheFileAndStaysOpen()
    {
        record.transcription.language = "de";
        showForm();
        QCOMPARE(control<QPushButton>("btnOk")->text(), QString("OK"));
        QCOMPARE(control<QPushButton>("btnApply")->text(), QString("&Apply"));
        QCOMPARE(control<QPushButton>("btnCancel")->text(), QString("Cancel"));
        QVERIFY(control<QPushButton>("btnOk")->isDefault());
        QSignalSpy applied(form.get(), &TfrmSettings::applied);

        control<QLineEdit>("edWhisperLanguage")->setText("pl");
        click("btnApply");
        QVERIFY(form->isVisible());
        QCOMPARE(applied.count(), 1);
        QCOMPARE(record.transcription.language, std::string("pl"));
        // Written at once: a crash from here on keeps it.
        QVERIFY(FileExists(GetSettingsFilePath()));
        // A second record, filled from the file alone, so the comparison shows what was saved and
        // not what the form left in memory.
        Settings written;
        QCOMPARE(written.read(GetSettingsFilePath(), 1920, 1080), 0);
        QCOMPARE(written.transcription.language, std::string("pl"));

        // Cancel after Apply keeps what was applied and drops the rest.
        control<QLineEdit>("edWhisperLanguage")->setText("fr");
        click("btnCancel");
        QVERIFY(!form->isVisible());
        QCOMPARE(record.transcription.language, std::string("pl"));
        QCOMPARE(applied.count(), 1);

        showForm();
        // The same form is shown again and must start from the applied "pl", not from the "fr"
        // left in the edit when it was cancelled.
        QCOMPARE(control<QLineEdit>("edWhisperLanguage")->text(), QString("pl"));
        control<QLineEdit>("edWhisperLanguage")->setText("en");
        click("btnOk");
        QVERIFY(!form->isVisible());
        QCOMPARE(applied.count(), 2);
        QCOMPARE(record.transcription.language, std::string("en"));
        QCOMPARE(written.read(GetSettingsFilePath(), 1920, 1080), 0);
        QCOMPARE(written.transcription.language, std::string("en"));
    }

    void pagesAreInOrderAndTheSpeechToTextPageComesFirst()
    {
        showForm();
        auto* pages = control<QTabWidget>("pcGeneral");
        // Captions and object names are compared separately, so a page whose caption sits on the
        // wrong widget is noticed too.
        QStringList captions, names;
        for (int index = 0; index < pages->count(); ++index) {
            captions << pages->tabText(index);
            names << pages->widget(index)->objectName();
        }
        QCOMPARE(captions, (QStringList{"General", "Audio", "Speech to text: whisper.cpp", "Speech to text: servers", "Logging"}));
        QCOMPARE(names, (QStringList{"tsGeneral", "tsAudio", "tsWhisperCpp", "tsServers", "pcLogging"}));
        // The page that is open at first is the third tab, at index 2, not the first one in the
        // row.
        QCOMPARE(pages->currentWidget()->objectName(), QString("tsWhisperCpp"));
        QCOMPARE(form->windowTitle(), QString("Settings"));
        QCOMPARE(Items(control<QComboBox>("cmbMaxUiLogLines")),
                 (QStringList{"100", "200", "500", "1000", "2000", "5000", "10000"}));
        const QStringList threadCounts = Items(control<QComboBox>("cbWhisperThreadCount"));
        // The size and both ends are checked, which for a list counting up by one means 1 to 32.
        QCOMPARE(threadCounts.size(), 32);
        QCOMPARE(threadCounts.front(), QString("1"));
        QCOMPARE(threadCounts.back(), QString("32"));
        // Captions name what the things are called on this system.
        QCOMPARE(control<QLabel>("lblWhisperExe")->text(), QString("whisper.cpp program (whisper-cli)"));
        // The thread count says when it counts.
        const QString threadsNote = control<QLabel>("lblWhisperThreadCountNote")->text();
        // The note must quote the other setting in curly quotation marks, hence the escapes read
        // as UTF-8.
        QVERIFY2(threadsNote.contains(QString::fromUtf8("\u201cRecordings at the same time\u201d"))
                     && threadsNote.contains("Automatic"),
                 qPrintable(threadsNote));
    }

    // Qt Test runs the test of the same name, without "_data", once for each row. The values must
    // have the column types, so the numbers carry a u. A count between two entries shows the next
    // higher one, 300 giving "500"; 0 gives the first entry and 20000, above them all, the last.
    void logLinesSelectTheFirstEntryNotBelowAndApplyKeepsTheValue_data()
    {
        QTest::addColumn<uint>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("300") << 300u << "500";
        QTest::newRow("exact 5000") << 5000u << "5000";
        QTest::newRow("100") << 100u << "100";
        QTest::newRow("0") << 0u << "100";
        QTest::newRow("20000") << 20000u << "10000";
    }

    void logLinesSelectTheFirstEntryNotBelowAndApplyKeepsTheValue()
    {
        QFETCH(uint, stored);
        QFETCH(QString, shown);
        record.logging.maxUiLogLines = stored;
        showForm();
        QCOMPARE(control<QComboBox>("cmbMaxUiLogLines")->currentText(), shown);
        click("btnOk");
        // The shown entry is only the nearest fit. As the user did not touch the list, OK must
        // keep 300 and not store the 500 on display.
        QCOMPARE(record.logging.maxUiLogLines, stored);
        QVERIFY(!form->isVisible());
    }

    void choosingLogLinesStoresTheChoice()
    {
        record.logging.maxUiLogLines = 300;
        showForm();
        // Unlike an untouched list, a chosen entry does replace the stored 300.
        ChooseEntry(control<QComboBox>("cmbMaxUiLogLines"), "2000");
        click("btnApply");
        QCOMPARE(record.logging.maxUiLogLines, 2000u);
    }

    // Thread counts differ from the log lines here: a value outside 1 to 32 is not kept. Both 0
    // and 40 show "2", and Apply stores 2 even though nothing was chosen.
    void threadCountOutsideTheListBecomesTwo_data()
    {
        QTest::addColumn<uint>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<uint>("applied");
        QTest::newRow("1") << 1u << "1" << 1u;
        QTest::newRow("32") << 32u << "32" << 32u;
        QTest::newRow("0") << 0u << "2" << 2u;
        QTest::newRow("40") << 40u << "2" << 2u;
    }

    void threadCountOutsideTheListBecomesTwo()
    {
        QFETCH(uint, stored);
        QFETCH(QString, shown);
        QFETCH(uint, applied);
        record.transcription.threadCount = stored;
        showForm();
        QCOMPARE(control<QComboBox>("cbWhisperThreadCount")->currentText(), shown);
        click("btnApply");
        QCOMPARE(record.transcription.threadCount, applied);
    }

    // A new record names no device. The list must then show entry 0 without adding a "(not
    // connected)" entry for the empty name, and Apply must keep the name empty.
    void emptyDeviceSelectsTheDefaultDevice()
    {
        showForm();
        auto* devices = control<QComboBox>("cbAudioOutput");
        QCOMPARE(devices->itemText(0), kDefaultDevice);
        QCOMPARE(devices->currentIndex(), 0);
        QVERIFY(!Items(devices).join('|').contains("(not connected)"));
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string());
    }

    // The list shows the second text of each sink, such as "Desk Speakers" and not "desk", and
    // that shown text is also what the record stores.
    void devicesAreListedAfterTheDefaultDevice()
    {
        showForm();
        QCOMPARE(Items(control<QComboBox>("cbAudioOutput")),
                 (QStringList{kDefaultDevice, "Desk Speakers", "Head Set"}));
    }

    void storedDeviceIsSelected()
    {
        record.audio.outputDevice = "Head Set";
        showForm();
        QCOMPARE(control<QComboBox>("cbAudioOutput")->currentText(), QString("Head Set"));
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string("Head Set"));
    }

    // Starts from a device that is not there, so the selection begins on the extra last entry and
    // has to move to a real one.
    void choosingADeviceStoresItsName()
    {
        record.audio.outputDevice = "Gone Speakers";
        showForm();
        ChooseEntry(control<QComboBox>("cbAudioOutput"), "Desk Speakers");
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string("Desk Speakers"));
    }

    // A stored device the server does not know gets an extra entry at the end and stays selected.
    // The "(not connected)" suffix is for display only: Apply must write back the plain name.
    void missingDeviceIsListedAsNotFoundAndKeptByApply()
    {
        record.audio.outputDevice = "Gone Speakers";
        showForm();
        auto* devices = control<QComboBox>("cbAudioOutput");
        QCOMPARE(devices->itemText(0), kDefaultDevice);
        QCOMPARE(devices->itemText(devices->count() - 1), QString("Gone Speakers (not connected)"));
        QCOMPARE(devices->currentIndex(), devices->count() - 1);
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string("Gone Speakers"));
    }

    void choosingTheDefaultDeviceStoresAnEmptyName()
    {
        record.audio.outputDevice = "Gone Speakers";
        showForm();
        ChooseEntry(control<QComboBox>("cbAudioOutput"), kDefaultDevice);
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string());
    }

    // Covers three cases in turn: a refresh with nothing new, one after the missing device has
    // appeared, and one after a choice that has not been applied yet.
    void refreshListsTheDevicesAsTheyAreAndKeepsTheChoice()
    {
        // Adding a sink to the shared server would change the list that other tests compare. This
        // one must be running before the form is shown.
        PulseServer ownServer(kSinks);   // this test plugs a device in
        QVERIFY(ownServer.running());
        record.audio.outputDevice = "Gone Speakers";
        showForm();
        auto* devices = control<QComboBox>("cbAudioOutput");
        const QStringList before{kDefaultDevice, "Desk Speakers", "Head Set", "Gone Speakers (not connected)"};
        QCOMPARE(Items(devices), before);
        click("btnRefreshAudioDevicesLists");
        QCOMPARE(Items(devices), before);
        QCOMPARE(devices->currentText(), before.back());

        QVERIFY(ownServer.addSink({"gone", "Gone Speakers"}));
        click("btnRefreshAudioDevicesLists");
        // The real device takes the place of the "(not connected)" entry, so there are still four
        // entries and the selection stays on the same device.
        QCOMPARE(Items(devices), (QStringList{kDefaultDevice, "Desk Speakers", "Head Set", "Gone Speakers"}));
        QCOMPARE(devices->currentText(), QString("Gone Speakers"));

        // The record still says "Gone Speakers" at this point, so the refresh has to keep the
        // choice made in the list and not go back to the stored name.
        ChooseEntry(devices, "Head Set");
        click("btnRefreshAudioDevicesLists");
        QCOMPARE(devices->currentText(), QString("Head Set"));
        click("btnApply");
        QCOMPARE(record.audio.outputDevice, std::string("Head Set"));
    }

    void applyStoresTheControlsAndCarriesTheOtherGroups()
    {
        // The order is positionX, positionY, height, width, maximized, alwaysOnTop. Height comes
        // before width, as the comparisons below show.
        record.frmMain = {11, 12, 333, 444, true, false};
        record.contacts.fileName = "my_contacts.json";
        record.recordings.transcriptionFilter = 4;
        showForm();
        // click() toggles, so the expected true relies on these boxes being unchecked at the
        // start.
        control<QCheckBox>("chbAlwaysOnTop")->click();
        control<QCheckBox>("chbLogToFile")->click();
        control<QLineEdit>("edWhisperExe")->setText("tools/whisper-cli");
        control<QLineEdit>("edWhisperModel")->setText("/opt/models/ggml-tiny.bin");
        control<QLineEdit>("edWhisperLanguage")->setText("pl");
        QVERIFY(!control<QCheckBox>("chbTranscribeAutomatically")->isChecked());
        control<QCheckBox>("chbTranscribeAutomatically")->click();
        click("btnApply");

        QCOMPARE(record.transcription.automatic, true);

        QCOMPARE(record.frmMain.alwaysOnTop, true);
        QCOMPARE(record.logging.logToFile, true);
        QCOMPARE(record.transcription.whisperExe, std::string("tools/whisper-cli"));
        QCOMPARE(record.transcription.model, std::string("/opt/models/ggml-tiny.bin"));
        QCOMPARE(record.transcription.language, std::string("pl"));
        // From here on the values have not been touched in the window. Apply changes alwaysOnTop
        // in the same group, yet must leave position, size and the maximized flag as they were.
        QCOMPARE(record.frmMain.positionX, 11);
        QCOMPARE(record.frmMain.positionY, 12);
        QCOMPARE(record.frmMain.height, 333);
        QCOMPARE(record.frmMain.width, 444);
        QCOMPARE(record.frmMain.maximized, true);
        QCOMPARE(record.contacts.fileName, std::string("my_contacts.json"));
        // Both sides of QCOMPARE need the same type, hence the cast.
        QCOMPARE(int(record.recordings.transcriptionFilter), 4);
    }

    // Changes a box, an edit and a list, since each could leak into the record on Cancel. The
    // second showing must not bring the dropped values back, and an Apply without changes must
    // leave the record as it was.
    void cancelKeepsTheRecordAndTheNextShowingStartsFromIt()
    {
        record.transcription.whisperExe = "whisper-cli";
        record.logging.maxUiLogLines = 1000;
        showForm();
        control<QCheckBox>("chbAlwaysOnTop")->click();
        control<QLineEdit>("edWhisperExe")->setText("other");
        ChooseEntry(control<QComboBox>("cmbMaxUiLogLines"), "100");
        click("btnCancel");
        QVERIFY(!form->isVisible());
        QCOMPARE(record.frmMain.alwaysOnTop, false);
        QCOMPARE(record.transcription.whisperExe, std::string("whisper-cli"));
        QCOMPARE(record.logging.maxUiLogLines, 1000u);

        showForm();
        QCOMPARE(control<QCheckBox>("chbAlwaysOnTop")->isChecked(), false);
        QCOMPARE(control<QLineEdit>("edWhisperExe")->text(), QString("whisper-cli"));
        click("btnApply");
        QCOMPARE(record.frmMain.alwaysOnTop, false);
        QCOMPARE(record.logging.maxUiLogLines, 1000u);
    }

    void fileButtonsPutTheChosenPathIntoTheirEdit()
    {
        record.transcription.model = "kept.bin";
        showForm();
        QString answer = "/opt/whisper/whisper-cli";
        // Stands in for the file dialog. It holds a reference to answer, so changing that variable
        // sets the reply to the next click.
        SetFileDialogAnswerer([&answer](const FileDialogRequest&) { return answer; });
        click("btnSelectWhisperExe");
        QCOMPARE(control<QLineEdit>("edWhisperExe")->text(), QString("/opt/whisper/whisper-cli"));

        answer.clear();   // cancelled
        // An empty path must leave the edit alone, so the model loaded from the record stays.
        click("btnSelectWhisperModel");
        QCOMPARE(control<QLineEdit>("edWhisperModel")->text(), QString("kept.bin"));
        answer = "/opt/whisper/ggml-base.bin";
        click("btnSelectWhisperModel");
        click("btnApply");
        QCOMPARE(record.transcription.whisperExe, std::string("/opt/whisper/whisper-cli"));
        QCOMPARE(record.transcription.model, std::string("/opt/whisper/ggml-base.bin"));
    }

    // The first checks pin the defaults: the folder "recordings", subfolders included and the
    // scheme "auto". The changes below differ from all three.
    void recordingsFolderSubfoldersAndNamingSchemeAreStored()
    {
        showForm();
        QCOMPARE(control<QLineEdit>("edRecordingsFolder")->text(), QString("recordings"));
        QVERIFY(control<QCheckBox>("chbIncludeSubfolders")->isChecked());
        QCOMPARE(control<QComboBox>("cbNamingScheme")->currentText(), QString("auto"));

        SetFileDialogAnswerer([](const FileDialogRequest&) { return QString("/srv/calls"); });
        click("btnSelectRecordingsFolder");
        control<QCheckBox>("chbIncludeSubfolders")->setChecked(false);
        // This text is not a list entry, so it is taken over only because the box can be edited.
        control<QComboBox>("cbNamingScheme")->setCurrentText("call {date} {time} {number}");
        click("btnApply");
        QCOMPARE(record.recordings.folder, std::string("/srv/calls"));
        QVERIFY(!record.recordings.includeSubfolders);
        QCOMPARE(record.recordings.namingScheme, std::string("call {date} {time} {number}"));
    }

    // Apply must refuse as a visible step: one message box quoting the scheme, the window still
    // open and the record still at "auto".
    void namingSchemeWithAMistakeIsToldAndNotStored()
    {
        // Has to exist before Apply is clicked, so that it takes down the box the form opens.
        MessageBoxRecorder boxes;
        showForm();
        control<QComboBox>("cbNamingScheme")->setCurrentText("{date}{time}");
        click("btnApply");
        QCOMPARE(boxes.boxes().size(), size_t(1));
        QVERIFY(boxes.boxes().front().text.contains("{date}{time}"));
        QVERIFY(form->isVisible());
        QCOMPARE(record.recordings.namingScheme, std::string("auto"));
    }
};

// Builds the program around this one class; widgets need the application object that the macro
// creates before the tests run.
QTEST_MAIN(FormSettingsTest)
#include "FormSettingsTest.moc"
