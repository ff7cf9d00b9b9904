#include "gui/settings/FormSettings.h"
#include "core/settings/Settings.h"
#include "core/platform/SecretStore.h"

#include "Files.h"
#include "LogCapture.h"
#include "MessageBoxRecorder.h"
#include "NoSoundServer.h"
#include "SecretServiceSession.h"
#include "StandInServer.h"
#include "TempDir.h"
#include "WhisperServerProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

QStringList Items(const QListWidget* list)
{
    QStringList items;
    for (int row = 0; row < list->count(); ++row)
        items << list->item(row)->text();
    return items;
}

// Opens a store of its own, so it sees what was saved and not what the form holds. 0 means found
// and 1 means no key; any other result is a failure, returned as text so that a failed comparison
// prints the reason.
std::string StoredKey(const std::string& server)
{
    std::string key, error;
    const int found = CreateSecretStore()->lookupKey(server, key, error);
    return found == 0 ? key : found == 1 ? "<none>" : "<error: " + error + ">";
}

} // namespace

// The speech-to-text page of the settings window: engine, recordings at
// once, servers, the model name, keys kept in a private secret store, and
// the server test.
class FormSettingsServersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NoSoundServer> noSound;
    std::unique_ptr<TempAppFolder> folder;
    std::unique_ptr<TfrmSettings> form;
    Settings record;

    // qFatal ends the whole program on a wrong name or type, so callers use the result without a
    // null check.
    template <class T>
    T* control(const char* name) const
    {
        T* found = form->findChild<T*>(name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // The form goes on using record after this call: Apply changes that object. Set fields before
    // calling and read them afterwards. Calling it again on the same form loads the record anew.
    void showForm()
    {
        form->setSettings(record);
        form->show();
        QVERIFY(form->isVisible());
        control<QTabWidget>("pcGeneral")->setCurrentWidget(control<QWidget>("tsServers"));
    }

    void click(const char* button) { control<QPushButton>(button)->click(); }

    // Callers type a key right after this, so the server just added has to become the selected
    // one.
    void addServer(const QString& url)
    {
        auto* edit = control<QLineEdit>("edServerUrl");
        edit->clear();
        QTest::keyClicks(edit, url);
        click("btnAddServer");
    }

    void selectServer(const QString& url)
    {
        auto* list = control<QListWidget>("lvServers");
        const QList<QListWidgetItem*> found = list->findItems(url, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(url));
        list->setCurrentItem(found.front());
    }

    // Replaces the key of the selected server. With an empty string only the Delete is sent, which
    // leaves the field cleared.
    void typeKey(const QString& key)
    {
        auto* edit = control<QLineEdit>("edServerKey");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, key);
    }

    QString testResult() const { return control<QLabel>("lblServerTestResult")->text(); }

private Q_SLOTS:
    // A skip here skips all tests of the class. Missing tools therefore do not count as a failure,
    // but a session that does not run does.
    void initTestCase()
    {
        noSound = std::make_unique<NoSoundServer>();
        SecretServiceSession& secrets = SecretServiceSession::forThisProcess();
        if (secrets.toolsMissing())
            QSKIP(secrets.problem().c_str());
        QVERIFY2(secrets.running(), secrets.problem().c_str());
    }

    void init()
    {
        // Apply writes the settings file there.
        folder = std::make_unique<TempAppFolder>();
        record = Settings {};
        form = std::make_unique<TfrmSettings>();
    }

    // The window goes first, while the folder it writes to is still there.
    void cleanup()
    {
        form.reset();
        folder.reset();
    }

    // Checks both directions: record to controls, then controls to record. The list starts with
    // two servers, loses the first, gains a new one and is offered the second again, which leaves
    // two entries.
    void pageShowsTheSettingsAndApplyStoresTheChanges()
    {
        record.transcription.engine = "server";
        record.transcription.parallelJobs = 3;
        record.transcription.servers = { "http://10.0.0.1:8080/inference", "http://10.0.0.2:8080/inference" };
        record.transcription.serverModel = "large-v3";
        showForm();
        auto* engine = control<QComboBox>("cbTranscriptionEngine");
        auto* parallel = control<QComboBox>("cbParallelJobs");
        QCOMPARE(engine->currentText(), QString("Speech-to-text servers"));
        QCOMPARE(parallel->currentText(), QString("3"));
        QCOMPARE(parallel->itemText(0), QString("Automatic"));
        QCOMPARE(Items(control<QListWidget>("lvServers")),
                 (QStringList { "http://10.0.0.1:8080/inference", "http://10.0.0.2:8080/inference" }));
        QCOMPARE(control<QLineEdit>("edServerModel")->text(), QString("large-v3"));
        QVERIFY(control<QLabel>("lblServerPrivacy")->text().contains("audio of your calls leaves this computer"));

        engine->setCurrentIndex(engine->findText("whisper.cpp program on this computer"));
        parallel->setCurrentIndex(0);
        selectServer("http://10.0.0.1:8080/inference");
        click("btnRemoveServer");
        // The blanks around this URL must be gone from the stored list below.
        addServer("  https://gpu.example.net/v1/audio/transcriptions ");
        addServer("http://10.0.0.2:8080/inference");   // already listed: selected, not doubled
        control<QLineEdit>("edServerModel")->clear();
        click("btnApply");

        QCOMPARE(record.transcription.engine, std::string("program"));
        // Entry 0, "Automatic", is stored as 0.
        QCOMPARE(record.transcription.parallelJobs, 0u);
        QCOMPARE(record.transcription.servers,
                 (std::vector<std::string> { "http://10.0.0.2:8080/inference",
                                             "https://gpu.example.net/v1/audio/transcriptions" }));
        // A cleared model name is stored as this default, not as an empty string.
        QCOMPARE(record.transcription.serverModel, std::string("whisper-1"));
    }

    void skippingSilenceIsOnByDefaultAndTheBoxTurnsItOff()
    {
        showForm();
        auto* skip = control<QCheckBox>("chbSkipSilence");
        QCOMPARE(skip->text(), QString("Transcribe only where someone speaks"));
        QVERIFY(skip->isChecked());
        skip->click();
        click("btnApply");
        QVERIFY(!record.transcription.skipSilence);
        // A new window has only the record to go by, so the unchecked box below shows that the
        // choice is read back from there.
        form.reset();
        form = std::make_unique<TfrmSettings>();
        showForm();
        QVERIFY(!control<QCheckBox>("chbSkipSilence")->isChecked());
    }

    // A value without an entry falls back to a listed one: "telepathy" selects the program engine
    // and 99 selects entry 0.
    void unknownValuesShowTheDefaults()
    {
        record.transcription.engine = "telepathy";
        record.transcription.parallelJobs = 99;
        showForm();
        QCOMPARE(control<QComboBox>("cbTranscriptionEngine")->currentData().toString(), QString("program"));
        QCOMPARE(control<QComboBox>("cbParallelJobs")->currentIndex(), 0);
        QVERIFY(!control<QPushButton>("btnTestServer")->isEnabled());
        QVERIFY(!control<QLineEdit>("edServerKey")->isEnabled());
    }

    // The key goes to the secret store on Apply and nowhere else: not to the
    // settings record or file, not to the log. It comes back masked.
    void keysAreKeptInTheSecretStoreOnly()
    {
        // Keys are stored under this URL. The secret session is shared by the class, so tests that
        // store keys use different URLs.
        const std::string server = "http://127.0.0.1:9/keys-test";
        const std::string key = "sk-gui-secret-7f3a";
        // Made before the form is shown, so it covers typing, applying, showing and removing the
        // key.
        LogCapture log;
        showForm();
        addServer(QString::fromStdString(server));
        auto* keyEdit = control<QLineEdit>("edServerKey");
        QVERIFY(keyEdit->isEnabled());
        QCOMPARE(keyEdit->echoMode(), QLineEdit::Password);
        typeKey(QString::fromStdString(key));
        click("btnApply");
        QCOMPARE(StoredKey(server), key);

        TempDir folder;
        QCOMPARE(record.write(folder.file("settings.json")), 0);
        const std::string written = ReadFile(folder.file("settings.json"));
        // Finding the server shows that the list was written, so the absent key does not just mean
        // an empty file.
        QVERIFY(written.find(server) != std::string::npos);
        QVERIFY(written.find(key) == std::string::npos);

        showForm();
        selectServer(QString::fromStdString(server));
        QCOMPARE(keyEdit->text().toStdString(), key);
        QCOMPARE(keyEdit->echoMode(), QLineEdit::Password);
        // text() gives the real key even in password mode, while displayText() gives the mask
        // characters that are drawn.
        QVERIFY(keyEdit->displayText().toStdString().find(key) == std::string::npos);

        // Cancel keeps the stored key; a cleared field forgets it.
        typeKey("sk-dropped");
        click("btnCancel");
        QCOMPARE(StoredKey(server), key);
        showForm();
        selectServer(QString::fromStdString(server));
        typeKey("");
        click("btnApply");
        QCOMPARE(StoredKey(server), std::string("<none>"));

        for (const std::string& line : log.messages())
            QVERIFY2(line.find(key) == std::string::npos, line.c_str());
    }

    void removingAServerForgetsItsKey()
    {
        const std::string server = "http://127.0.0.1:9/removed-server";
        std::string error;
        // Stored directly and not through the form, which learns of this server only from the
        // record.
        QVERIFY(CreateSecretStore()->storeKey(server, "sk-removed", error) == 0);
        record.transcription.servers = { server };
        showForm();
        selectServer(QString::fromStdString(server));
        click("btnRemoveServer");
        click("btnApply");
        QVERIFY(record.transcription.servers.empty());
        QCOMPARE(StoredKey(server), std::string("<none>"));
    }

    // The test sends the typed key and model before they are applied, and
    // shows in the window what came back.
    void testButtonReportsWhatTheServerAnswered()
    {
        // The answers are used up in this order, one for each request, so the three clicks below
        // must keep step with it.
        StandInServer server({ "ok", "404", "empty" });
        QVERIFY(server.running());
        const QString url = QString::fromStdString(server.url());
        showForm();
        addServer(url);
        typeKey("sk-test-button");
        control<QLineEdit>("edServerModel")->setText("base.en");
        auto* test = control<QPushButton>("btnTestServer");

        click("btnTestServer");
        // Runs the event loop until the answer shows up, for at most 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(testResult().contains("works"), 20000);
        QVERIFY2(testResult().contains("with 1 segment") && testResult().contains("hello from the stand-in"),
                 qPrintable(testResult()));
        // click() does nothing on a disabled button, so the next request needs it enabled again.
        QVERIFY(test->isEnabled());
        click("btnTestServer");
        QTRY_VERIFY_WITH_TIMEOUT(testResult().contains("HTTP 404"), 20000);
        QVERIFY2(testResult().contains("did not give a transcription"), qPrintable(testResult()));
        click("btnTestServer");
        QTRY_VERIFY_WITH_TIMEOUT(testResult().contains("heard no speech"), 20000);

        const std::vector<Json::Value> requests = server.requests();
        QCOMPARE(requests.size(), size_t { 3 });
        QCOMPARE(requests[0]["authorization"].asString(), std::string("Bearer sk-test-button"));
        QCOMPARE(requests[0]["fields"]["model"].asString(), std::string("base.en"));
        click("btnCancel");
        // The key went out with the requests but was never applied, so nothing may be in the
        // store.
        QCOMPARE(StoredKey(server.url()), std::string("<none>"));
    }

    // The answer has a place of its own: however long it is, the fields do
    // not move under the mouse, and the whole answer is in the tooltip.
    void testAnswersLeaveTheFieldsWhereTheyAre()
    {
        StandInServer server({ "garbage", "500", "ok" });
        QVERIFY(server.running());
        showForm();
        QCOMPARE(control<QLabel>("lblServerKey")->text(), QString("API &key of the selected server"));
        QCOMPARE(control<QLabel>("lblServerModel")->text(), QString("&Model name sent to the server"));
        // The ampersand in a label makes a shortcut that moves the focus to the label's buddy, so
        // each label needs the right edit.
        QCOMPARE(control<QLabel>("lblServerModel")->buddy(), control<QLineEdit>("edServerModel"));
        QCOMPARE(control<QLabel>("lblServerKey")->buddy(), control<QLineEdit>("edServerKey"));
        addServer(QString::fromStdString(server.url()));
        auto* page = control<QWidget>("tsServers");
        auto* result = control<QLabel>("lblServerTestResult");
        const auto place = [&](const char* name) { return control<QWidget>(name)->geometry(); };
        // Lets pending layout work finish, so that the positions noted next are settled.
        QApplication::processEvents();
        const QRect key = place("edServerKey"), model = place("edServerModel"), list = place("lvServers");
        const QRect answer = result->geometry();
        QVERIFY(answer.bottom() <= page->height());

        // The entries match the scripted answers one by one. The empty one goes with "garbage",
        // whose message is not checked; that round waits for the button to be enabled instead.
        for (const char* expected : { "", "HTTP 500", "works" }) {
            if (*expected) {
                click("btnTestServer");
                QTRY_VERIFY_WITH_TIMEOUT(result->text().contains(expected), 20000);
            } else {
                click("btnTestServer");
                QTRY_VERIFY_WITH_TIMEOUT(control<QPushButton>("btnTestServer")->isEnabled(), 20000);
            }
            // A new text can move the layout only once events are handled, so this comes before
            // the comparison.
            QApplication::processEvents();
            QCOMPARE(place("edServerKey"), key);
            QCOMPARE(place("edServerModel"), model);
            QCOMPARE(place("lvServers"), list);
            QCOMPARE(result->geometry(), answer);
            QCOMPARE(result->toolTip(), result->text());
        }
    }

    void testOfAnUnreachableServerSaysSo()
    {
        // A free port is one where nothing should be listening, so the connection fails. The
        // message must name the URL that was tried.
        const QString url = QString("http://127.0.0.1:%1/inference").arg(FreeLocalPort());
        showForm();
        addServer(url);
        click("btnTestServer");
        QTRY_VERIFY_WITH_TIMEOUT(testResult().contains("cannot be reached"), 20000);
        QVERIFY2(testResult().contains(url), qPrintable(testResult()));
    }
};

// Supplies main() and runs the private slots. The class is defined in a .cpp file, so its moc
// output is included after it.
QTEST_MAIN(FormSettingsServersTest)
#include "FormSettingsServersTest.moc"
