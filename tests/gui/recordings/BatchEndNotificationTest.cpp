// The desktop notification at the end of a batch, on a private session bus
// where the test itself is the notification service.
#include "MessageBoxRecorder.h"
#include "RecordingFiles.h"

#include "FakeWhisper.h"
#include "FakeWhisperSettings.h"
#include "Files.h"
#include "SecretServiceSession.h"
#include "core/settings/Settings.h"
#include "core/transcription/TranscriptionScheduler.h"
#include "gui/recordings/FormRecordings.h"
#include "gui/widgets/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kStartupWaitMs = 3000;
constexpr int kBatchWaitMs = 20000;

struct Notification {
    QString appName, appIcon, summary, body;
};

} // namespace

// What a desktop's notification daemon offers, as far as the application
// uses it: every notification is kept.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    std::vector<Notification> received;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(expireTimeout);
        received.push_back({ appName, appIcon, summary, body });
        return static_cast<uint>(received.size());
    }
};

class BatchEndNotificationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QDBusConnection> serviceBus;
    NotificationService service;

    // A window with two recordings to transcribe by the stand-in program.
    struct Fixture {
        TempAppFolder folder;
        FakeWhisper whisper { folder.path() };
        std::unique_ptr<TfrmRecordings> window;

        Fixture()
        {
            appSettings = Settings();
            UseFakeWhisper(folder.path(), whisper);
            SoxRecording(RecordingName("20240101", "100000", "1", "1", ".wav"));
            SoxRecording(RecordingName("20240102", "100000", "1", "2", ".wav"));
            window = std::make_unique<TfrmRecordings>();
            window->show();
        }

        bool started() const
        {
            return QTest::qWaitFor(
                [this] { return !window->findChild<QTimer*>("tmrStartup")->isActive(); }, kStartupWaitMs)
                && window->findChild<QTableView*>("lvRecords")->model()->rowCount() == 2;
        }
        QString statusLine() const { return window->findChild<QLabel*>("lblTranscriptionState")->text(); }
        // The batch has ended and its end is shown.
        bool batchShown() const
        {
            return QTest::qWaitFor([this] { return statusLine().startsWith("Transcribed "); }, kBatchWaitMs);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // The session bus must be the private one before anything connects to a session bus.
        SecretServiceSession& session = SecretServiceSession::forThisProcess();
        if (session.toolsMissing())
            QSKIP(session.problem().c_str());
        QVERIFY2(session.running(), session.problem().c_str());
        serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-service"));
        QVERIFY(serviceBus->isConnected());
        QVERIFY(serviceBus->registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus->registerService("org.freedesktop.Notifications"));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanup()
    {
        appTranscription.stop();
        appTranscription.wait(std::chrono::seconds(20));
        while (appTranscription.popFinished()) { }
        service.received.clear();
    }

    void cleanupTestCase()
    {
        if (serviceBus)
            QDBusConnection::disconnectFromBus("notification-service");
    }

    // Sent as the desktop file names the application, so that the shell
    // shows its icon.
    void aNotificationReachesTheService()
    {
        SendDesktopNotification("Vellowin", "Transcribed 2 recordings");
        QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), size_t(1), 5000);
        QCOMPARE(service.received[0].appName, QString("Vellowin"));
        QCOMPARE(service.received[0].appIcon, QString("org.vellowin.Vellowin"));
        QCOMPARE(service.received[0].summary, QString("Vellowin"));
        QCOMPARE(service.received[0].body, QString("Transcribed 2 recordings"));
    }

    // A user in another window is told what the batch did; one who watches
    // the list reads it there, with no notification.
    void theEndOfABatchIsNotifiedOnlyWhenTheWindowIsNotActive()
    {
        for (const bool active : { false, true }) {
            Fixture f;
            QVERIFY(f.started());
            QWidget other;
            if (active) {
                f.window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
            } else {
                other.show();
                other.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&other));
                QVERIFY(!f.window->isActiveWindow());
            }
            MessageBoxRecorder boxes;
            f.window->GenerateMissingTranscriptions();
            QVERIFY(f.batchShown());
            QCOMPARE(f.statusLine(), QString("Transcribed 2 recordings"));
            if (active) {
                QTest::qWait(300);
                QVERIFY(service.received.empty());
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), size_t(1), 5000);
                QCOMPARE(service.received[0].summary, QString("Vellowin"));
                QCOMPARE(service.received[0].body, f.statusLine());
            }
            QVERIFY(boxes.boxes().empty());
            f.window.reset();
            cleanup();
        }
    }
};

QTEST_MAIN(BatchEndNotificationTest)
#include "BatchEndNotificationTest.moc"
