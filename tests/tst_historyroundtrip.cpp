// A session against the simulator recorded, exported raw, replayed by the
// simulator into a second viewer: the second viewer shows the same readings
// and WITS items, in the same order.

#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QTimer>
#include <QScopeGuard>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/fm_more_data.h"
#include "app/viewerextras.h"
#include "history/historyexport.h"
#include "app/history/historyexportdialog.h"
#include "app/history/historysourcedialog.h"
#include "history/historyexportrun.h"
#include "history/historysource.h"
#include "history/sqldialect.h"
#include "history/historyfile.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "rules/config/usersettings.h"
#include "link/unitlink.h"
#include "support/historysupport.h"
#include "support/simprocess.h"
#include "support/testsupport.h"

namespace {

struct Seen
{
    QByteArrayList packets;
    QStringList witsLines;
};

// A viewer connected to the simulator on this port, gathering what it shows.
class Viewer
{
public:
    Viewer(const QTemporaryDir &dir, quint16 port)
    {
        support::writeFile(dir.filePath(QStringLiteral("RDVlookup.TXT")),
                           "0001 127.0.0.1 " + QByteArray::number(port) + "\r\n");
        window = std::make_unique<fm_more_data>(support::windowOptions(dir, nullptr));
        QObject::connect(&window->link(), &UnitLink::readingAccepted, &window->link(),
                         [this](const Reading &reading) { seen.packets << reading.text; });
        QObject::connect(&window->link(), &UnitLink::witsItemRead, &window->link(),
                         [this](const WitsItem &item) { seen.witsLines << item.line; });
    }

    std::unique_ptr<fm_more_data> window;
    Seen seen;
};

// An export run to its end: whether the file was written, and its line.
std::pair<bool, QByteArray> exported(const QString &address, const QString &localPath, const QString &file,
                                     const HistoryExport::Range &range)
{
    HistoryExportRun run(address, localPath);
    QSignalSpy finished(&run, &HistoryExportRun::finished);
    HistoryExportJob job;
    job.range = range;
    job.file = file;
    run.start(job);
    if (!finished.wait(15000))
        return {false, QByteArray()};
    return {finished.first().at(0).toBool(), finished.first().at(1).toByteArray()};
}

// A history at address holding a reading of each unit, a second apart.
void writeReadings(const QString &address, const QStringList &units, HistoryStore::Access access)
{
    HistoryStore store;
    const HistoryResult<void> opened = store.open(address, access);
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.reason().text));
    history::Batch batch;
    for (const QString &unit : units)
        batch.readings.push_back({QDateTime::currentMSecsSinceEpoch() - 1000 * qint64(batch.readings.size() + 1), unit,
                                  "*" + unit.toLatin1() + ",", {}});
    QVERIFY(store.write(batch));
}

} // namespace

class tst_HistoryRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Whatever a run ended early left there.
        QFile::remove(userSettingsPath());
        for (const QString &file : {historyDatabasePath(), historyDatabasePath() + QStringLiteral("-wal"),
                                    historyDatabasePath() + QStringLiteral("-shm")})
            QFile::remove(file);
    }
    void recordedSessionReplaysTheSame();
    void menuOffersRecordingAndExport();
    void historySourceChosenInTheMenu();
    void exportReadsTheChosenSource();
    void exportNeverHoldsTheWindow();
    void exportDialogSaysWhatWentWrong_data();
    void exportDialogSaysWhatWentWrong();
    void exportDialogFitsTheScreen();
    void historyFileThatIsAPipe();
    void settingsThatDoNotServe_data();
    void settingsThatDoNotServe();
};

void tst_HistoryRoundTrip::recordedSessionReplaysTheSame()
{
    if (!support::SimProcess::available())
        QSKIP("UNIT_SIM is not set: run through ctest");
    QTemporaryDir first;
    QTemporaryDir second;
    const QString database = first.filePath(QStringLiteral("history.sqlite3"));

    support::SimProcess unit;
    QVERIFY(unit.start({QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("8"),
                        QStringLiteral("--wits-period"), QStringLiteral("1")}));
    Viewer recorded(first, unit.port());
    HistoryRecorder recorder(recorded.window->link().unit(), {database, 30, 0});
    recorder.setRecording(true);
    recorded.window->cmd_connect_Click();
    QTRY_VERIFY_WITH_TIMEOUT(recorded.seen.packets.size() >= 12 && recorded.seen.witsLines.size() >= 8, 10000);
    recorded.window->cmd_discon_Click();
    recorder.flush();

    const QString raw = first.filePath(QStringLiteral("session.raw"));
    {
        HistoryStore store;
        QVERIFY(store.open(database, HistoryStore::Access::ReadOnly));
        QFile out(raw);
        QVERIFY(out.open(QIODevice::WriteOnly));
        HistoryExport job(store, {QStringLiteral("0001"), 0, std::numeric_limits<qint64>::max()},
                          HistoryExport::Format::Raw, out);
        const Result<void> written = job.run();
        QVERIFY2(written, qPrintable(written ? QString() : written.reason()));
    }

    // The window's export: a file and its line, or no file and the failure.
    const HistoryExport::Range everything{QStringLiteral("0001"), 0, std::numeric_limits<qint64>::max()};
    const QString csv = first.filePath(QStringLiteral("session.csv"));
    const auto [written, line] = exported(database, database, csv, everything);
    const auto [unwritten, failed] = exported(database, database, first.filePath(QStringLiteral("none/x.csv")), everything);
    QVERIFY(written && !unwritten);
    const QByteArrayList lines{line, failed};
    QCOMPARE(lines.at(0), QStringLiteral("[HISTORY: %1 readings of 0001 written to %2]")
                              .arg(recorded.seen.packets.size())
                              .arg(csv)
                              .toLatin1());
    QVERIFY(lines.at(1).startsWith("[HISTORY ERR: cannot write "));

    support::SimProcess replay;
    QVERIFY(replay.start({QStringLiteral("--replay"), raw, QStringLiteral("--replay-rate"), QStringLiteral("2500")}));
    Viewer replayed(second, replay.port());
    replayed.window->cmd_connect_Click();
    QTRY_COMPARE_WITH_TIMEOUT(replayed.seen.packets.size(), recorded.seen.packets.size(), 15000);
    QCOMPARE(replayed.seen.packets, recorded.seen.packets);
    QTRY_COMPARE(replayed.seen.witsLines, recorded.seen.witsLines);
}

void tst_HistoryRoundTrip::menuOffersRecordingAndExport()
{
    support::WindowFixture fixture;
    ViewerExtras extras(fixture.w());
    QHash<QString, QAction *> entries;
    for (QAction *action : fixture.w().extrasMenu()->actions())
        entries.insert(action->text(), action);
    QAction *record = entries.value(QStringLiteral("Record history"));
    QVERIFY(record && record->isCheckable() && record->isChecked());
    QCOMPARE(entries.value(QStringLiteral("Export history…"))->shortcut(), QKeySequence(Qt::Key_F5));
    record->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("history/record")), QVariant(false));
    record->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("history/record")), QVariant(true));

    // The window's way: the dialog asks and stays while the export runs; it
    // closes once the file is written. A unit without readings is said in
    // the dialog, which stays for another choice.
    QTemporaryDir dir;
    entries.value(QStringLiteral("Export history…"))->trigger();
    QPointer<HistoryExportDialog> dialog = fixture.w().findChild<HistoryExportDialog *>();
    QVERIFY(dialog);
    support::child<QComboBox>(*dialog, "cbo_unit")->setCurrentText(QStringLiteral("none such"));
    support::child<QLineEdit>(*dialog, "txt_file")->setText(dir.filePath(QStringLiteral("x.csv")));
    dialog->accept();
    QTRY_COMPARE(support::child<QLabel>(*dialog, "lbl_status")->text(),
                 QStringLiteral("No readings of none such in that time range."));
    QVERIFY(fixture.w().trafficContent().endsWith("[HISTORY: no readings of none such in that time range, no file written]"));
    {
        HistoryStore store;
        QVERIFY(store.open(historyDatabasePath(), HistoryStore::Access::ReadWrite));
        history::Batch batch;
        batch.readings.push_back({QDateTime::currentMSecsSinceEpoch() - 1000, QStringLiteral("0001"), "*1,", {}});
        QVERIFY(store.write(batch));
    }
    support::child<QComboBox>(*dialog, "cbo_unit")->setCurrentText(QStringLiteral("0001"));
    dialog->accept();
    QTRY_VERIFY(fixture.w().trafficContent().contains(" readings of 0001 written to "));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("x.csv"))));
    QTRY_VERIFY(!dialog);
}

// The dialog says what went wrong and stays; the file it names is written
// whole, in the format chosen, or not at all, and never over a pipe, a
// device or the history.
void tst_HistoryRoundTrip::exportDialogSaysWhatWentWrong_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("file");  // in the test's folder; HISTORY for the history itself
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("said");  // in the dialog; empty when it closes
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("CSV") << "0001" << "x.csv" << false << QString() << QByteArray("[HISTORY: 2 readings of 0001 written to ");
    QTest::newRow("raw") << "0001" << "x.raw" << true << QString() << QByteArray("[HISTORY: 2 readings of 0001 written to ");
    QTest::newRow("no such folder") << "0001" << "none/x.csv" << false << QStringLiteral("Cannot write ")
                                    << QByteArray("[HISTORY ERR: cannot write ");
    QTest::newRow("named pipe") << "0001" << "pipe" << false << QStringLiteral(": not a regular file (a named pipe).")
                                << QByteArray("[HISTORY ERR: cannot write ");
    QTest::newRow("the history itself") << "0001" << "HISTORY" << false << QStringLiteral(": it would overwrite ")
                                        << QByteArray("[HISTORY ERR: cannot write ");
    QTest::newRow("no readings") << "0009" << "x.csv" << false
                                 << QStringLiteral("No readings of 0009 in that time range.")
                                 << QByteArray("[HISTORY: no readings of 0009 in that time range, no file written]");
}

void tst_HistoryRoundTrip::exportDialogSaysWhatWentWrong()
{
    QFETCH(QString, unit);
    QFETCH(QString, file);
    QFETCH(bool, raw);
    QFETCH(QString, said);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("history.sqlite3"));
    const QByteArrayList packets = {"*1,2,C3,", QByteArray("*4,\0,C6,", 8)};
    {
        HistoryStore store;
        QVERIFY(store.open(database, HistoryStore::Access::ReadWrite));
        history::Batch batch;
        for (const QByteArray &packet : packets)
            batch.readings.push_back({1000 + qint64(batch.readings.size()), QStringLiteral("0001"), packet, {}});
        QVERIFY(store.write(batch));
    }
    const QString target = file == QStringLiteral("HISTORY") ? database : dir.filePath(file);
    if (file == QStringLiteral("pipe"))
        QVERIFY(support::makeFifo(target));
    QByteArrayList lines;
    HistoryExportDialog dialog({database, database, {}, [&lines](const QByteArray &l) { lines << l; }}, unit);
    dialog.show();
    support::child<QComboBox>(dialog, "cbo_range")->setCurrentIndex(HistoryExportDialog::Everything);
    if (raw)
        support::child<QComboBox>(dialog, "cbo_format")->setCurrentIndex(1);
    // The file name follows the format.
    QVERIFY(support::child<QLineEdit>(dialog, "txt_file")->text().endsWith(raw ? QLatin1String(".raw") : QLatin1String(".csv")));
    support::child<QLineEdit>(dialog, "txt_file")->setText(target);
    {
        support::HangGuard guard;
        dialog.accept();
        QTRY_COMPARE(lines.size(), 1);
    }
    QVERIFY2(lines.at(0).startsWith(line), lines.at(0).constData());
    QCOMPARE(dialog.isVisible(), !said.isEmpty());
    const QString status = support::child<QLabel>(dialog, "lbl_status")->text();
    QVERIFY2(said.isEmpty() || status.contains(said), qPrintable(status));
    if (file == QStringLiteral("pipe"))
        QCOMPARE(support::kindAt(target), QByteArray("fifo"));
    if (file == QStringLiteral("HISTORY"))
        QCOMPARE(support::sqlRows(database, "SELECT COUNT(*) FROM readings"), QByteArrayList({"2"}));
    if (!said.isEmpty() || file == QStringLiteral("pipe")) {
        QVERIFY(file == QStringLiteral("pipe") || file == QStringLiteral("HISTORY") || !QFile::exists(target));
        return;
    }
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray content = written.readAll();
    if (raw)
        QCOMPARE(content, packets.join("\r\n") + "\r\n");
    else
        QVERIFY(content.startsWith("Time (UTC),") && content.contains(",\xe2\x90\x80,"));
}

// A unit's name typed long does not stretch the dialog past the screen,
// neither as it opens nor when it says that name has no readings.
void tst_HistoryRoundTrip::exportDialogFitsTheScreen()
{
    const QString unit(200, QLatin1Char('7'));
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("history.sqlite3"));
    writeReadings(database, {QStringLiteral("0001")}, HistoryStore::Access::ReadWrite);
    HistoryExportDialog dialog({database, database, {}, {}}, unit);
    dialog.show();
    const int opened = dialog.width();
    QVERIFY2(opened <= 800, qPrintable(QString::number(opened)));
    dialog.accept();
    QTRY_VERIFY(support::child<QLabel>(dialog, "lbl_status")->text().startsWith(QLatin1String("No readings of 777")));
    QVERIFY(dialog.isVisible());
    QTest::qWait(0);
    QVERIFY2(dialog.width() <= 800, qPrintable(QString::number(dialog.width())));
    QVERIFY(!support::child<QLineEdit>(dialog, "txt_file")->text().contains(unit));
}

// A named pipe where the history should be: the viewer says so once and
// goes on; F5 and F2 open their windows instead of waiting on the pipe.
void tst_HistoryRoundTrip::historyFileThatIsAPipe()
{
    const QString path = historyDatabasePath();
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        QFile::remove(file);
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(support::makeFifo(path));
    {
        support::HangGuard guard;
        support::WindowFixture fixture;
        ViewerExtras extras(fixture.w());
        QHash<QString, QAction *> entries;
        for (QAction *action : fixture.w().extrasMenu()->actions())
            entries.insert(action->text(), action);
        entries.value(QStringLiteral("Export history…"))->trigger();
        QVERIFY(fixture.w().findChild<HistoryExportDialog *>());
        entries.value(QStringLiteral("Trends…"))->trigger();
        // The writer's thread says so by signal.
        QTRY_VERIFY2(fixture.w().trafficContent().count("[HISTORY ERR: ") == 1, fixture.w().trafficContent().constData());
        const QByteArray traffic = fixture.w().trafficContent();
        QVERIFY2(traffic.contains(": not a regular file (a named pipe); recording paused"), traffic.constData());
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("fm_trends"))
                window->close();
        }
    }
    QCOMPARE(support::kindAt(path), QByteArray("fifo"));
    QFile::remove(path);
}

// The viewer starts whatever lies at its settings file, says once what is
// wrong there, and keeps its history for 30 days where the retention does
// not read: a typing slip must not delete days of readings.
void tst_HistoryRoundTrip::settingsThatDoNotServe_data()
{
    QTest::addColumn<QByteArray>("content");  // "FIFO" for a named pipe there
    QTest::addColumn<int>("retention");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("ten days") << QByteArray("[history]\nretentionDays=10\n") << 10 << QByteArray();
    QTest::newRow("unit typed after") << QByteArray("[history]\nretentionDays=30d\n") << 30
                                      << QByteArray("[SETTINGS ERR: history/retentionDays=30d is not a whole number"
                                                    " of at least 1; 30 is used]");
    QTest::newRow("zero") << QByteArray("[history]\nretentionDays=0\n") << 30
                          << QByteArray("[SETTINGS ERR: history/retentionDays=0 is not");
    QTest::newRow("stale limit") << QByteArray("[alerts]\nstaleSeconds=abc\n") << 30
                                 << QByteArray("[SETTINGS ERR: alerts/staleSeconds=abc is not a whole number of at"
                                               " least 0; 30 is used]");
    QTest::newRow("named pipe") << QByteArray("FIFO") << 30
                                << QByteArray(": not a regular file (a named pipe); the defaults are used and nothing"
                                              " is saved]");
}

void tst_HistoryRoundTrip::settingsThatDoNotServe()
{
    QFETCH(QByteArray, content);
    QFETCH(int, retention);
    QFETCH(QByteArray, line);
    const QString path = userSettingsPath();
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    if (content == "FIFO")
        QVERIFY(support::makeFifo(path));
    else
        support::writeFile(path, content);
    {
        support::HangGuard guard;
        support::WindowFixture fixture;
        {
            ViewerExtras extras(fixture.w());
            const auto *recorder = extras.findChild<HistoryRecorder *>(QStringLiteral("HistoryRecorder"));
            QVERIFY(recorder);
            QCOMPARE(recorder->options().retentionDays, retention);
            // Recording turned off and on again writes the setting, where
            // it may.
            QAction *record = nullptr;
            for (QAction *action : fixture.w().extrasMenu()->actions()) {
                if (action->text() == QStringLiteral("Record history"))
                    record = action;
            }
            QVERIFY(record);
            record->trigger();
            record->trigger();
        }
        const QByteArray traffic = fixture.w().trafficContent();
        QCOMPARE(traffic.count("[SETTINGS ERR: "), line.isEmpty() ? 0 : 1);
        QVERIFY2(traffic.contains(line), traffic.constData());
    }
    QCOMPARE(support::kindAt(path), content == "FIFO" ? QByteArray("fifo") : QByteArray("file"));
    QFile::remove(path);
}

// "History source…": an address with a password refused in the dialog and
// never stored; a server that does not answer is said in the dialog after
// its connect timeout and, once chosen, in one report line, while the
// window goes on.
void tst_HistoryRoundTrip::historySourceChosenInTheMenu()
{
    if (!sqldialect::driverAvailable(sqldialect::Engine::Postgres))
        QSKIP("Qt SQL's PostgreSQL driver is not installed");
    QSettings().remove(QLatin1String(HistorySource::SettingKey));
    support::WindowFixture fixture;
    ViewerExtras extras(fixture.w());
    QAction *entry = nullptr;
    for (QAction *action : fixture.w().extrasMenu()->actions()) {
        if (action->text() == QStringLiteral("History source…"))
            entry = action;
    }
    QVERIFY(entry && entry->shortcut().isEmpty());
    entry->trigger();
    QPointer<HistorySourceDialog> dialog = fixture.w().findChild<HistorySourceDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(support::child<QRadioButton>(*dialog, "opt_local")->isChecked());
    support::child<QRadioButton>(*dialog, "opt_server")->setChecked(true);
    auto *uri = support::child<QLineEdit>(*dialog, "txt_uri");
    uri->setText(QStringLiteral("postgresql://desk:s3cret@127.0.0.1/h"));
    dialog->accept();
    QVERIFY(dialog->isVisible());
    QVERIFY2(dialog->resultText().contains(QStringLiteral("carries a password")), qPrintable(dialog->resultText()));
    QVERIFY(!dialog->resultText().contains(QStringLiteral("s3cret")));
    QVERIFY(!QSettings().contains(QLatin1String(HistorySource::SettingKey)));

    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("postgresql://desk@127.0.0.1:%1/h?connect_timeout=1").arg(silent.serverPort());
    uri->setText(address);
    support::child<QPushButton>(*dialog, "cmd_test")->click();
    QCOMPARE(dialog->resultText(), QStringLiteral("Connecting to the server…"));
    QTRY_VERIFY2(dialog->resultText().startsWith(QStringLiteral("Not reached: cannot open ")), qPrintable(dialog->resultText()));
    dialog->accept();
    QTRY_VERIFY(!dialog);
    QCOMPARE(extras.historySource().address(), address);
    QCOMPARE(QSettings().value(QLatin1String(HistorySource::SettingKey)).toString(), address);
    QTRY_VERIFY(fixture.w().trafficContent().contains("[HISTORY ERR: the history source cannot be read: cannot open "));
    QSettings().remove(QLatin1String(HistorySource::SettingKey));
}

// With a server chosen as the history source, the export window offers the
// server's units and writes the server's readings, and the line names it.
void tst_HistoryRoundTrip::exportReadsTheChosenSource()
{
    support::ServerDatabase server;
    if (!server.isValid())
        QSKIP(qPrintable(server.skipReason()));
    {
        HistoryStore owner;
        QVERIFY(owner.open(server.uri(), HistoryStore::Access::Migrate));
    }
    writeReadings(server.uri(), {QStringLiteral("S-101"), QStringLiteral("S-102")}, HistoryStore::Access::ReadWrite);
    QSettings().remove(QLatin1String(HistorySource::SettingKey));
    // The server chosen is forgotten however the test ends.
    const auto forget = qScopeGuard([] { QSettings().remove(QLatin1String(HistorySource::SettingKey)); });
    support::WindowFixture fixture;
    ViewerExtras extras(fixture.w());
    writeReadings(historyDatabasePath(), {QStringLiteral("L-201")}, HistoryStore::Access::ReadWrite);
    QVERIFY(extras.historySource().choose(server.uri()));
    for (QAction *action : fixture.w().extrasMenu()->actions()) {
        if (action->text() == QStringLiteral("Export history…"))
            action->trigger();
    }
    QPointer<HistoryExportDialog> dialog = fixture.w().findChild<HistoryExportDialog *>();
    QVERIFY(dialog);
    auto *units = support::child<QComboBox>(*dialog, "cbo_unit");
    QTRY_COMPARE(units->count(), 2);
    QCOMPARE(units->itemText(0) + units->itemText(1), QStringLiteral("S-101S-102"));
    // Another source chosen while the window is open is the one it reads.
    QVERIFY(extras.historySource().choose(QString()));
    QTRY_VERIFY(units->findText(QStringLiteral("L-201")) >= 0 && units->findText(QStringLiteral("S-101")) < 0);
    QVERIFY(extras.historySource().choose(server.uri()));
    QTRY_VERIFY(units->findText(QStringLiteral("L-201")) < 0 && units->count() == 2);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.raw"));
    units->setCurrentText(QStringLiteral("S-102"));
    support::child<QComboBox>(*dialog, "cbo_range")->setCurrentIndex(HistoryExportDialog::Everything);
    support::child<QComboBox>(*dialog, "cbo_format")->setCurrentIndex(1);
    support::child<QLineEdit>(*dialog, "txt_file")->setText(file);
    dialog->accept();
    QTRY_VERIFY2_WITH_TIMEOUT(!dialog, qPrintable(dialog ? support::child<QLabel>(*dialog, "lbl_status")->text() : QString()), 10000);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("*S-102,\r\n"));
    const QByteArray traffic = fixture.w().trafficContent();
    QVERIFY2(traffic.contains("[HISTORY: 1 readings of S-102 from " + server.uri().toLatin1() + " written to "),
             traffic.constData());
}

// A server that takes the connection and never answers holds neither the
// export window nor its closing: cancelling and closing return at once, the
// window's timers tick on while the export waits, and once the connect
// times out the dialog says why and the local history is offered and
// exported instead, as the line says.
void tst_HistoryRoundTrip::exportNeverHoldsTheWindow()
{
    if (!sqldialect::driverAvailable(sqldialect::Engine::Postgres))
        QSKIP("Qt SQL's PostgreSQL driver is not installed");
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString silentAt = QStringLiteral("postgresql://nobody@127.0.0.1:%1/h?connect_timeout=2").arg(silent.serverPort());
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("history.sqlite3"));
    writeReadings(local, {QStringLiteral("0001")}, HistoryStore::Access::ReadWrite);
    QByteArrayList lines;
    const HistoryExportSource source{silentAt, local, {}, [&lines](const QByteArray &line) { lines << line; }};
    const QString file = dir.filePath(QStringLiteral("x.csv"));
    const auto asked = [&file](HistoryExportDialog &dialog) {
        support::child<QComboBox>(dialog, "cbo_unit")->setCurrentText(QStringLiteral("0001"));
        support::child<QLineEdit>(dialog, "txt_file")->setText(file);
        dialog.accept();
        QVERIFY(dialog.exporting());
    };
    QElapsedTimer held;
    {
        // Closed, and gone, while the export waits for the server.
        auto closed = std::make_unique<HistoryExportDialog>(source, QStringLiteral("0001"));
        closed->show();
        asked(*closed);
        held.start();
        closed->reject();
        closed.reset();
        QVERIFY2(held.elapsed() < 500, qPrintable(QString::number(held.elapsed())));
        QCOMPARE(lines, QByteArrayList({"[HISTORY: export cancelled, no file written]"}));
        lines.clear();
    }
    HistoryExportDialog dialog(source, QStringLiteral("0001"));
    dialog.show();
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(100);
    asked(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!lines.isEmpty(), 10000);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QTRY_COMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith("[HISTORY ERR: the history source cannot be read: cannot open ")
                 && lines.at(0).endsWith("; the local history was exported]"),
             lines.at(0).constData());
    QCOMPARE(lines.at(1), "[HISTORY: 1 readings of 0001 written to " + file.toLatin1() + "]");
    QVERIFY(!dialog.isVisible() && QFile::exists(file));
    // The units offered meanwhile are the local history's, and the dialog
    // says why.
    HistoryExportDialog again(source, QString());
    auto *units = support::child<QComboBox>(again, "cbo_unit");
    QTRY_COMPARE_WITH_TIMEOUT(units->count(), 1, 10000);
    QCOMPARE(units->itemText(0), QStringLiteral("0001"));
    const QString said = support::child<QLabel>(again, "lbl_status")->text();
    QVERIFY2(said.startsWith(QLatin1String("The history source cannot be read (cannot open ")), qPrintable(said));
}

QTEST_MAIN(tst_HistoryRoundTrip)
#include "tst_historyroundtrip.moc"
