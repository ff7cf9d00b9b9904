/*
 * Lets the user choose the speech-to-text engine and edit a list of servers with an API key for
 * each, and tries out a server. load fills the widgets from the settings, and apply writes them
 * back and brings the secret store in line with the list. In between, keys are cached per server,
 * so edits reach the store only in apply. Selecting a server drives the key field and the buttons.
 * A test runs in the background while a timer polls it for its result.
 */
#include "gui/settings/ServerSettingsPage.h"

#include "gui/widgets/MessageBox.h"
#include "gui/widgets/Named.h"
#include "core/log/Log.h"
#include "core/net/CurlHandle.h"
#include "core/platform/SecretStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// load compares the stored number with this limit, so the list must have exactly this many numbers
// after "Automatic".
constexpr int kMaxParallelJobs = 32;
// Short enough for the result to appear at once, while the window stays usable during the test.
constexpr int kServerTestPollMs = 50;
constexpr int kTestResultLines = 3;

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* NamedLabel(const char* name, const char* text, QWidget* parent)
{
    return Named(new QLabel(text, parent), name);
}

std::string Trimmed(const QString& text)
{
    return text.trimmed().toStdString();
}

} // namespace

ServerSettingsPage::ServerSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("tsServers");
    cbTranscriptionEngine = Named(new QComboBox(this), "cbTranscriptionEngine");
    // The entry's data is the value kept in the settings; load and apply use only that, so the
    // text can be reworded freely.
    cbTranscriptionEngine->addItem("whisper.cpp program on this computer", Settings::kEngineProgram);
    cbTranscriptionEngine->addItem("Speech-to-text servers", Settings::kEngineServer);
    cbParallelJobs = Named(new QComboBox(this), "cbParallelJobs");
    // "Automatic" has to be the first entry: the index itself is the setting, 0 for automatic and
    // n for n recordings.
    cbParallelJobs->addItem("Automatic");
    for (int count = 1; count <= kMaxParallelJobs; ++count)
        cbParallelJobs->addItem(QString::number(count));

    chbSkipSilence = Named(new QCheckBox("Transcribe only where someone speaks", this), "chbSkipSilence");
    chbSkipSilence->setToolTip("The silence of each side of a call is left out: faster, and no words are made up "
                               "where nobody speaks.");

    lvServers = Named(new QListWidget(this), "lvServers");
    edServerUrl = Named(new QLineEdit(this), "edServerUrl");
    edServerUrl->setPlaceholderText("http://host:8080/inference or https://host/v1/audio/transcriptions");
    btnAddServer = Named(new QPushButton("Add", this), "btnAddServer");
    btnRemoveServer = Named(new QPushButton("Remove", this), "btnRemoveServer");
    btnTestServer = Named(new QPushButton("Test", this), "btnTestServer");
    // Keeps Enter for the dialog's default button when the focus is on one of these.
    for (QPushButton* button : { btnAddServer, btnRemoveServer, btnTestServer })
        button->setAutoDefault(false);
    edServerKey = Named(new QLineEdit(this), "edServerKey");
    edServerKey->setEchoMode(QLineEdit::Password);
    edServerModel = Named(new QLineEdit(this), "edServerModel");
    edServerModel->setPlaceholderText("whisper-1");
    edServerKey->setToolTip("Sent as \"Authorization: Bearer\"; kept in the desktop's secret store");
    edServerModel->setToolTip("The \"model\" field of every request, for example whisper-1 or large-v3");
    auto* lblServerPrivacy = NamedLabel(
        "lblServerPrivacy", "With a server, the audio of your calls leaves this computer and is sent to that server.", this);
    lblServerPrivacy->setWordWrap(true);
    // The answer of a test has a place of its own that never grows: the
    // fields above keep theirs under the mouse. What does not fit is in the
    // tooltip.
    lblServerTestResult = NamedLabel("lblServerTestResult", "", this);
    lblServerTestResult->setWordWrap(true);
    lblServerTestResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblServerTestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored lets a long answer wrap within the width there is instead of widening the page.
    lblServerTestResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblServerTestResult->setFixedHeight(kTestResultLines * lblServerTestResult->fontMetrics().lineSpacing());
    tmrServerTest = Named(new QTimer(this), "tmrServerTest");
    tmrServerTest->setInterval(kServerTestPollMs);

    connect(btnAddServer, &QPushButton::clicked, this, &ServerSettingsPage::btnAddServerClick);
    connect(edServerUrl, &QLineEdit::returnPressed, this, &ServerSettingsPage::btnAddServerClick);
    connect(btnRemoveServer, &QPushButton::clicked, this, &ServerSettingsPage::btnRemoveServerClick);
    connect(btnTestServer, &QPushButton::clicked, this, &ServerSettingsPage::btnTestServerClick);
    connect(lvServers, &QListWidget::itemSelectionChanged, this, &ServerSettingsPage::lvServersSelectionChange);
    // textEdited comes from typing only. textChanged would also follow the setText in showKeyOf
    // and mark every key merely looked at as changed.
    connect(edServerKey, &QLineEdit::textEdited, this, &ServerSettingsPage::edServerKeyChange);
    connect(tmrServerTest, &QTimer::timeout, this, &ServerSettingsPage::tmrServerTestTimer);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnRemoveServer);
    buttons->addWidget(btnTestServer);
    buttons->addStretch();

    auto* layout = new QGridLayout(this);
    layout->addWidget(NamedLabel("lblTranscriptionEngine", "Speech-to-text engine", this), 0, 0);
    layout->addWidget(cbTranscriptionEngine, 0, 1, 1, 2, Qt::AlignLeft);
    layout->addWidget(NamedLabel("lblParallelJobs", "Recordings at the same time", this), 1, 0);
    layout->addWidget(cbParallelJobs, 1, 1, 1, 2, Qt::AlignLeft);
    layout->addWidget(chbSkipSilence, 2, 1, 1, 2);
    layout->addWidget(NamedLabel("lblServers", "Servers", this), 3, 0, Qt::AlignTop);
    layout->addWidget(lvServers, 3, 1);
    layout->addLayout(buttons, 3, 2);
    layout->addWidget(edServerUrl, 4, 1);
    layout->addWidget(btnAddServer, 4, 2);
    auto* lblServerKey = NamedLabel("lblServerKey", "API &key of the selected server", this);
    // The letter marked with & in a label works as a shortcut only with a buddy, which then gets
    // the focus.
    lblServerKey->setBuddy(edServerKey);
    auto* lblServerModel = NamedLabel("lblServerModel", "&Model name sent to the server", this);
    lblServerModel->setBuddy(edServerModel);
    layout->addWidget(lblServerKey, 5, 0);
    layout->addWidget(edServerKey, 5, 1);
    layout->addWidget(lblServerModel, 6, 0);
    layout->addWidget(edServerModel, 6, 1);
    layout->addWidget(lblServerPrivacy, 7, 0, 1, 3);
    layout->addWidget(lblServerTestResult, 8, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(3, 1);
}

ServerSettingsPage::~ServerSettingsPage()
{
    check.stop();
}

// Starts a new showing. The cached keys and the store go before the list is filled, because
// selecting the first row below already looks up a key; an old entry would bring back one typed
// but never applied.
void ServerSettingsPage::load(const Settings::Transcription& transcription)
{
    stopTest();
    keys.clear();
    store.reset();
    // Remembered so that apply can tell which servers the user has removed.
    loadedServers = transcription.servers;
    const int engine = cbTranscriptionEngine->findData(FromUtf8(transcription.engine));
    // An engine name that is not in the list selects the first entry.
    cbTranscriptionEngine->setCurrentIndex(engine >= 0 ? engine : 0);
    // 4 selects the entry "4"; a number above the list, such as 40, falls back to "Automatic".
    cbParallelJobs->setCurrentIndex(transcription.parallelJobs <= kMaxParallelJobs
                                        ? static_cast<int>(transcription.parallelJobs)
                                        : 0);
    chbSkipSilence->setChecked(transcription.skipSilence);
    lvServers->clear();
    for (const std::string& server : transcription.servers)
        lvServers->addItem(FromUtf8(server));
    edServerUrl->clear();
    edServerKey->clear();
    edServerModel->setText(FromUtf8(transcription.serverModel));
    lblServerTestResult->clear();
    // Selecting a row raises the selection signal, which sets up the key field and the buttons. An
    // empty list raises none, so the handler is called directly.
    if (lvServers->count() > 0)
        lvServers->setCurrentRow(0);
    else
        lvServersSelectionChange();
}

// Writes the settings first and the keys after them, so a failing secret store costs only the
// keys. Each failure is collected and they are reported in one message; false means that at least
// one key was not stored or removed.
bool ServerSettingsPage::apply(Settings::Transcription& transcription)
{
    stopTest();
    transcription.engine = cbTranscriptionEngine->currentData().toString().toStdString();
    transcription.parallelJobs = static_cast<uint32_t>(std::max(0, cbParallelJobs->currentIndex()));
    transcription.skipSilence = chbSkipSilence->isChecked();
    transcription.servers = listedServers();
    const std::string model = Trimmed(edServerModel->text());
    transcription.serverModel = model.empty() ? "whisper-1" : model;

    QStringList problems;
    std::string error;
    // A server taken off the list loses its stored key here and not in btnRemoveServerClick, so
    // Cancel leaves the key in place.
    for (const std::string& server : loadedServers) {
        const bool kept = std::find(transcription.servers.begin(), transcription.servers.end(), server)
            != transcription.servers.end();
        if (!kept && secretStore().removeKey(server, error) != 0)
            problems << QString("%1: %2").arg(FromUtf8(UrlWithoutCredentials(server)), FromUtf8(error));
    }
    for (const auto& [server, state] : keys) {
        // Skips keys that were only displayed, and those typed for a server that was removed again
        // before Apply.
        if (!state.changed
            || std::find(transcription.servers.begin(), transcription.servers.end(), server) == transcription.servers.end())
            continue;
        // An emptied field means the server needs no key, so the entry is removed rather than
        // stored empty.
        const int result = state.key.empty() ? secretStore().removeKey(server, error)
                                             : secretStore().storeKey(server, state.key, error);
        if (result != 0)
            problems << QString("%1: %2").arg(FromUtf8(UrlWithoutCredentials(server)), FromUtf8(error));
    }
    // From here on the applied state is the starting point: a second Apply compares with this list
    // and looks at later edits only.
    keys.clear();
    loadedServers = transcription.servers;
    if (problems.isEmpty())
        return true;
    LOG("Settings: server keys not stored: %s", problems.join("; ").toStdString().c_str());
    ShowMessage(this, "Settings", "The keys of these servers could not be kept in the secret store:\n" + problems.join("\n"),
                QMessageBox::Warning);
    return false;
}

void ServerSettingsPage::stopTest()
{
    check.stop();
}

std::string ServerSettingsPage::selectedServer() const
{
    const QListWidgetItem* item = lvServers->currentItem();
    // The current item can be deselected, for example with Ctrl and a click, and then counts as no
    // server.
    return item && item->isSelected() ? item->text().toStdString() : std::string();
}

std::vector<std::string> ServerSettingsPage::listedServers() const
{
    std::vector<std::string> servers;
    for (int row = 0; row < lvServers->count(); ++row)
        servers.push_back(lvServers->item(row)->text().toStdString());
    return servers;
}

void ServerSettingsPage::btnAddServerClick()
{
    const std::string server = Trimmed(edServerUrl->text());
    if (server.empty())
        return;
    // Taken before the item is added, so its size is the new item's row. With two servers listed,
    // a new one gets row 2, while one already at row 0 is only selected again. The text has to be
    // equal for that.
    const std::vector<std::string> servers = listedServers();
    const auto found = std::find(servers.begin(), servers.end(), server);
    if (found == servers.end())
        lvServers->addItem(FromUtf8(server));
    lvServers->setCurrentRow(static_cast<int>(found == servers.end() ? servers.size() : found - servers.begin()));
    edServerUrl->clear();
    // The added server is now the selected one, so a key typed next belongs to it.
    edServerKey->setFocus();
}

void ServerSettingsPage::btnRemoveServerClick()
{
    const int row = lvServers->currentRow();
    if (row < 0 || selectedServer().empty())
        return;
    // takeItem hands the item over to the caller, who has to delete it. The handler then runs once
    // more, so that the key field and buttons match the list without it.
    delete lvServers->takeItem(row);
    lvServersSelectionChange();
}

void ServerSettingsPage::lvServersSelectionChange()
{
    const std::string server = selectedServer();
    edServerKey->setEnabled(!server.empty());
    btnRemoveServer->setEnabled(!server.empty());
    // Other servers can be selected during a test, but a second test has to wait until the first
    // has ended.
    btnTestServer->setEnabled(!server.empty() && !check.running());
    showKeyOf(server);
}

// The key field shows the stored key masked; a server without one shows
// an empty field. The store is asked once per server and showing.
void ServerSettingsPage::showKeyOf(const std::string& server)
{
    if (server.empty()) {
        edServerKey->clear();
        return;
    }
    auto found = keys.find(server);
    if (found == keys.end()) {
        KeyState state;
        std::string error;
        // A failed read is cached as well, so the store is not asked again at each selection. Its
        // empty key is not marked as changed by this, so apply does not take it for a key the user
        // deleted.
        if (secretStore().lookupKey(server, state.key, error) < 0) {
            LOG("Settings: key of %s not read: %s", UrlWithoutCredentials(server).c_str(), error.c_str());
            showTestResult(QString("The key cannot be read: %1").arg(FromUtf8(error)));
        }
        found = keys.emplace(server, std::move(state)).first;
    }
    edServerKey->setText(FromUtf8(found->second.key));
}

void ServerSettingsPage::edServerKeyChange(const QString& text)
{
    const std::string server = selectedServer();
    if (server.empty())
        return;
    // Creates the entry if there is none. The text stays here until apply, so switching between
    // servers keeps what was typed for each.
    KeyState& state = keys[server];
    state.key = text.toStdString();
    state.changed = true;
}

void ServerSettingsPage::btnTestServerClick()
{
    const std::string server = selectedServer();
    if (server.empty() || check.running())
        return;
    ServerEngine::Options options;
    options.url = server;
    // The key and model come from the fields, so they can be tried before they are applied; an
    // empty model becomes "whisper-1", as in apply.
    options.apiKey = edServerKey->text().toStdString();
    const std::string model = Trimmed(edServerModel->text());
    options.model = model.empty() ? "whisper-1" : model;
    if (edLanguage)
        options.language = Trimmed(edLanguage->text());
    // On failure the timer is not started and the button stays enabled for another try.
    if (check.start(options) != 0) {
        showTestResult("The test could not be started.");
        return;
    }
    btnTestServer->setEnabled(false);
    showTestResult(QString("Sending one second of silence to %1...").arg(FromUtf8(UrlWithoutCredentials(server))));
    tmrServerTest->start();
}

// Does nothing while the test runs. The first tick after its end stops the timer, so the report is
// shown once.
void ServerSettingsPage::tmrServerTestTimer()
{
    if (check.running())
        return;
    tmrServerTest->stop();
    showTestResult(FromUtf8(check.report()));
    // The selection may have changed or gone during the test, so it is asked again.
    btnTestServer->setEnabled(!selectedServer().empty());
}

void ServerSettingsPage::showTestResult(const QString& text)
{
    // The label has a fixed height and may cut a long text; the tooltip has it whole.
    lblServerTestResult->setText(text);
    lblServerTestResult->setToolTip(text);
}

// Created at the first use after each load, so a showing that needs no key never opens the secret
// store.
SecretStore& ServerSettingsPage::secretStore()
{
    if (!store)
        store = CreateSecretStore();
    return *store;
}
