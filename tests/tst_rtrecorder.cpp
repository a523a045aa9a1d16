#include <csignal>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "history/historystore.h"
#include "support/files.h"
#include "support/historysupport.h"
#include "support/simprocess.h"
#include "support/tcpgate.h"

// rtrecorder as a process against a fleet of the simulator: what reaches
// the history, the signals it is stopped and reloaded with, its exit codes.
namespace {

constexpr int Patience = 15000;

using support::SimProcess;

// The recorder as a child process, its standard error gathered in lines.
class Recorder
{
public:
    ~Recorder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    bool start(const QStringList &options)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
            pending += process.readAllStandardError();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                lines.append(pending.left(end));
                pending.remove(0, end + 1);
            }
        });
        process.start(qEnvironmentVariable("RTRECORDER"), options);
        return process.waitForStarted(5000);
    }

    // Lines from `from` on that hold every fragment.
    int count(const QByteArrayList &fragments, qsizetype from = 0) const
    {
        int found = 0;
        for (qsizetype i = from; i < lines.size(); ++i) {
            bool all = true;
            for (const QByteArray &fragment : fragments)
                all = all && lines.at(i).contains(fragment);
            found += all;
        }
        return found;
    }

    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QProcess process;
    QByteArray pending;
    QByteArrayList lines;
};

// A fleet of the simulator on free ports, with its lookup table written.
bool startFleet(SimProcess &sim, int units)
{
    const QByteArray listening = QByteArray::number(units) + " units listening";
    return QTest::qWaitFor([&] { return sim.hasLine(listening) || sim.process().state() == QProcess::NotRunning; },
                           Patience)
        && sim.hasLine(listening);
}

int linesWith(const QByteArrayList &lines, const QByteArray &first, const QByteArray &second)
{
    int found = 0;
    for (const QByteArray &line : lines)
        found += line.contains(first) && line.contains(second);
    return found;
}

QString serialOf(int index)
{
    return QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
}

// Every packet the simulator handed to a link, as unit,packet number.
QSet<QByteArray> sentPackets(const QString &sentLog)
{
    QFile sent(sentLog);
    QSet<QByteArray> packets;
    if (!sent.open(QIODevice::ReadOnly))
        return packets;
    while (!sent.atEnd()) {
        const QByteArrayList parts = sent.readLine().trimmed().split(',');
        if (parts.size() == 3)
            packets.insert(parts.at(0) + ',' + parts.at(1));
    }
    return packets;
}

// How often each unit,packet number (field 29) is on the server.
QHash<QByteArray, int> serverPackets(const QString &address, int units)
{
    QHash<QByteArray, int> recorded;
    HistoryStore store;
    if (!store.open(address, HistoryStore::Access::ReadOnly))
        return recorded;
    for (int i = 1; i <= units; ++i) {
        auto cursor = store.readings({serialOf(i), 0, std::numeric_limits<qint64>::max()}, true, {});
        while (cursor && !cursor->done()) {
            const auto rows = cursor->fetch(1000);
            if (!rows)
                return {};
            for (const history::ReadingRow &row : *rows)
                ++recorded[serialOf(i).toLatin1() + ',' + row.packet.split(',').value(28)];
        }
    }
    return recorded;
}

// Each packet sent once on the server, and nothing else; empty when so.
QStringList onceEach(const QSet<QByteArray> &sent, const QHash<QByteArray, int> &recorded)
{
    QStringList faults;
    for (const QByteArray &packet : sent) {
        if (recorded.value(packet) != 1)
            faults.append(QStringLiteral("%1 recorded %2 times").arg(QString::fromLatin1(packet)).arg(recorded.value(packet)));
    }
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (!sent.contains(it.key()))
            faults.append(QStringLiteral("%1 recorded but never sent").arg(QString::fromLatin1(it.key())));
    }
    return faults.mid(0, 10);
}

qint64 count(const QString &spool)
{
    const QByteArrayList rows = support::sqlRows(spool, "SELECT COUNT(*) FROM readings");
    return rows.isEmpty() ? 0 : rows.front().toLongLong();
}

// A database of the suite's server with the schema made, reached through
// a gate the test opens and shuts.
struct GatedServer
{
    support::ServerDatabase database;
    std::unique_ptr<support::TcpGate> gate;
    QString address;

    bool start()
    {
        if (!database.isValid())
            return false;
        HistoryStore owner;
        if (!owner.open(database.uri(), HistoryStore::Access::Migrate))
            return false;
        QUrl url(database.uri());
        gate = std::make_unique<support::TcpGate>(quint16(url.port()));
        url.setPort(gate->port());
        address = url.toString();
        return gate->port() != 0;
    }
};

// A fleet of simulated units recorded onto the suite's server through the
// gate, each packet the simulator sends in its log, and a spool of the
// test's own: what the store-and-forward tests share.
struct ForwardedFleet
{
    GatedServer server;
    QTemporaryDir dir;
    QString lookup;
    QString sentLog;
    QString units;
    QString spool;
    std::unique_ptr<SimProcess> sim;
    int size = 0;

    // Units 0001 up to the count, sending 10 packets a second each: why it
    // could not start, or empty.
    QString start(int count)
    {
        if (!server.start())
            return QStringLiteral("the server's gate did not open");
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        size = count;
        lookup = dir.filePath(QStringLiteral("lookup.txt"));
        sentLog = dir.filePath(QStringLiteral("sent.log"));
        units = dir.filePath(QStringLiteral("units"));
        spool = dir.filePath(QStringLiteral("spool.sqlite3"));
        QByteArray unitList;
        for (int i = 1; i <= count; ++i)
            unitList += serialOf(i).toLatin1() + '\n';
        support::writeFile(units, unitList);
        sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--units"), QString::number(count),
                                                       QStringLiteral("--write-lookup"), lookup, QStringLiteral("--sent-log"),
                                                       sentLog, QStringLiteral("--rate"), QStringLiteral("10")});
        return startFleet(*sim, count) ? QString() : QString::fromLocal8Bit(sim->allLines());
    }

    QStringList recorderOptions() const
    {
        return {QStringLiteral("--units"), units, QStringLiteral("--lookup"), lookup, QStringLiteral("--db"), server.address,
                QStringLiteral("--spool"), spool};
    }

    qsizetype packetsOnServer() const { return serverPackets(server.database.uri(), size).size(); }

    // Stops the simulator: each packet it sent on the server exactly once,
    // and nothing else, when this is empty.
    QStringList stopAndCompare()
    {
        sim->process().terminate();
        if (!sim->process().waitForFinished(5000))
            return {QStringLiteral("the simulator did not stop")};
        return onceEach(sentPackets(sentLog), serverPackets(server.database.uri(), size));
    }
};

} // namespace

class tst_RtRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsEveryPacketSentWhileUpOnce();
    void reloadAddsAndRemovesUnitsOnly();
    void exitCodes_data();
    void exitCodes();
    void serverAwayWhileRecording();
    void stopsInTimeWithASilentServer();
};

void tst_RtRecorder::initTestCase()
{
    if (!SimProcess::available() || qEnvironmentVariableIsEmpty("RTRECORDER"))
        QSKIP("UNIT_SIM and RTRECORDER name the programs");
}

void tst_RtRecorder::recordsEveryPacketSentWhileUpOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lookup = dir.filePath(QStringLiteral("lookup.txt"));
    const QString sentLog = dir.filePath(QStringLiteral("sent.log"));
    const QString units = dir.filePath(QStringLiteral("units"));
    const QString db = dir.filePath(QStringLiteral("history.sqlite3"));
    support::writeFile(units, "# the fleet\n0001\n0002\n0003\n0004\n0005\n");

    const QStringList simOptions{QStringLiteral("--units"), QStringLiteral("5"), QStringLiteral("--write-lookup"), lookup,
                                 QStringLiteral("--drop-every"), QStringLiteral("7"), QStringLiteral("--sent-log"), sentLog,
                                 QStringLiteral("--rate"), QStringLiteral("10")};
    SimProcess sim(simOptions);
    QVERIFY2(startFleet(sim, 5), sim.allLines().constData());

    Recorder recorder;
    QVERIFY(recorder.start({QStringLiteral("--units"), units, QStringLiteral("--lookup"), lookup, QStringLiteral("--db"), db}));
    // About 20 s: every unit dropped twice and came back after each drop.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int i = 1; i <= 5; ++i) {
                const QByteArray unit = "unit " + serialOf(i).toLatin1() + ':';
                if (recorder.count({unit, "the unit ended the connection"}) < 2 || recorder.count({unit, "connected to"}) < 3)
                    return false;
            }
            return true;
        }(),
        40000);
    QCOMPARE(recorder.count({"connection to"}), 0);  // no attempt failed

    QElapsedTimer stopping;
    stopping.start();
    // A packet the simulator sends after this moment meets links that are
    // closing: it may be recorded or not, but never twice.
    const qint64 stoppedAtMs = QDateTime::currentMSecsSinceEpoch();
    recorder.signal(SIGTERM);
    QVERIFY(recorder.process.waitForFinished(10000));
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(recorder.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recorder.process.exitCode(), 0);
    QVERIFY(recorder.count({"stopped, everything committed"}) == 1);
    sim.process().terminate();
    QVERIFY(sim.process().waitForFinished(5000));

    // Every packet the simulator handed to a link, by unit and packet number
    // (field 29), against the packets in the history.
    QFile sent(sentLog);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QSet<QByteArray> sentPackets;
    QSet<QByteArray> sentDuringTheStop;
    while (!sent.atEnd()) {
        const QByteArrayList parts = sent.readLine().trimmed().split(',');
        QCOMPARE(parts.size(), 3);
        (parts.at(2).toLongLong() > stoppedAtMs ? sentDuringTheStop : sentPackets).insert(parts.at(0) + ',' + parts.at(1));
    }
    QHash<QByteArray, int> recorded;
    for (const QByteArray &row : support::sqlRows(db, "SELECT unit, packet FROM readings")) {
        const QByteArrayList fields = row.mid(row.indexOf('|') + 1).split(',');
        QVERIFY(fields.size() > 29);
        ++recorded[row.left(row.indexOf('|')) + ',' + fields.at(28)];
    }
    QVERIFY(sentPackets.size() > 5 * 100);
    QStringList faults;
    for (const QByteArray &packet : sentDuringTheStop) {
        if (recorded.value(packet) > 1)
            faults.append(QStringLiteral("%1 recorded %2 times").arg(QString::fromLatin1(packet)).arg(recorded.value(packet)));
    }
    for (const QByteArray &packet : sentPackets) {
        if (recorded.value(packet) != 1)
            faults.append(QStringLiteral("%1 recorded %2 times").arg(QString::fromLatin1(packet)).arg(recorded.value(packet)));
    }
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (!sentPackets.contains(it.key()) && !sentDuringTheStop.contains(it.key()))
            faults.append(QStringLiteral("%1 recorded but never sent").arg(QString::fromLatin1(it.key())));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 10).join(QLatin1Char('\n'))));

    // Each drop is in the history as an event of its unit.
    const QByteArrayList ended = support::sqlRows(db, "SELECT unit FROM events WHERE kind = 'unit ended'");
    QVERIFY(ended.size() >= 10);
}

void tst_RtRecorder::reloadAddsAndRemovesUnitsOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lookup = dir.filePath(QStringLiteral("lookup.txt"));
    const QString units = dir.filePath(QStringLiteral("units"));
    const QString db = dir.filePath(QStringLiteral("history.sqlite3"));
    support::writeFile(units, "0001\n0002\n0003\n");

    const QStringList simOptions{QStringLiteral("--units"), QStringLiteral("4"), QStringLiteral("--write-lookup"), lookup};
    SimProcess sim(simOptions);
    QVERIFY2(startFleet(sim, 4), sim.allLines().constData());
    Recorder recorder;
    QVERIFY(recorder.start({QStringLiteral("--units"), units, QStringLiteral("--lookup"), lookup, QStringLiteral("--db"), db}));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"connected to"}), 3, Patience);

    // 0003 goes, 0004 comes; a bad line on the way changes nothing.
    support::writeFile(units, "0001\n0002 0004\n");
    const qsizetype beforeBad = recorder.lines.size();
    recorder.signal(SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"line 2: more than one serial number; the units stay as they were"}, beforeBad), 1,
                              Patience);

    support::writeFile(units, "0001\n# 0003 is gone\n0002\n0004\n");
    const qsizetype before = recorder.lines.size();
    recorder.signal(SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"units read again: 1 added, 1 removed, 3 recorded"}, before), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"unit 0004: connected to"}, before), 1, Patience);
    QCOMPARE(recorder.count({"unit 0003: removed from the units"}, before), 1);
    // The units kept were not touched: their links stayed as they were.
    QCOMPARE(recorder.count({"unit 0001:"}, before), 0);
    QCOMPARE(recorder.count({"unit 0002:"}, before), 0);
    QCOMPARE(linesWith(sim.lines(), "unit 0001 client", "connected from"), 1);
    QCOMPARE(linesWith(sim.lines(), "unit 0002 client", "connected from"), 1);

    recorder.signal(SIGINT);
    QVERIFY(recorder.process.waitForFinished(10000));
    QCOMPARE(recorder.process.exitCode(), 0);
    QCOMPARE(support::sqlRows(db, "SELECT unit, kind FROM events WHERE kind = 'disconnected' ORDER BY id"),
             (QByteArrayList{"0003|disconnected", "0001|disconnected", "0002|disconnected", "0004|disconnected"}));
}

void tst_RtRecorder::exitCodes_data()
{
    QTest::addColumn<QStringList>("options");  // UNITS, LOOKUP and DIR stand for the test's files
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("line");

    const QByteArray good = "0001\n";
    const auto words = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("unknown option") << words("--unit UNITS --lookup LOOKUP --db DIR/h") << good << 2
                                    << QByteArray("rtrecorder: unknown option --unit");
    QTest::newRow("option without its value") << words("--lookup LOOKUP --units") << good << 2
                                              << QByteArray("rtrecorder: --units needs a value");
    QTest::newRow("bad units file") << words("--units UNITS --lookup LOOKUP --db DIR/h") << QByteArray("0001\n\n1001\n") << 2
                                    << QByteArray(": line 3: 1001 is the same unit as 0001 on line 1");
    QTest::newRow("missing units file") << words("--units DIR/none --lookup LOOKUP --db DIR/h") << good << 2
                                        << QByteArray("rtrecorder: units file ");
    QTest::newRow("no lookup table, no units file") << words("--lookup DIR/none --db DIR/h") << good << 2
                                                    << QByteArray("rtrecorder: lookup table ");
    QTest::newRow("history in a folder that is a file") << words("--units UNITS --lookup LOOKUP --db UNITS/h") << good << 1
                                                         << QByteArray("rtrecorder: cannot open the history ");
    QTest::newRow("history is a folder") << words("--units UNITS --lookup LOOKUP --db DIR") << good << 1
                                         << QByteArray("rtrecorder: cannot open the history ");
    QTest::newRow("password in the address")
        << words("--units UNITS --lookup LOOKUP --db postgresql://rec:s3cret@127.0.0.1/h") << good << 2
        << QByteArray("rtrecorder: the address of the server carries a password");
    QTest::newRow("spool in a folder that is a file")
        << words("--units UNITS --lookup LOOKUP --db postgresql://rec@127.0.0.1:1/h --spool UNITS/spool") << good << 1
        << QByteArray("rtrecorder: cannot open the spool DIR/units/spool: ");
    QTest::newRow("spool without a server") << words("--units UNITS --lookup LOOKUP --db DIR/h --spool DIR/s") << good
                                            << 2 << QByteArray("rtrecorder: --spool goes with a server in --db");
    QTest::newRow("spool limit of nothing")
        << words("--units UNITS --lookup LOOKUP --db postgresql://rec@127.0.0.1:1/h --spool-limit 0") << good << 2
        << QByteArray("rtrecorder: --spool-limit is a number of megabytes from 1 to 1048576, not 0");
}

void tst_RtRecorder::exitCodes()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, units);
    QFETCH(int, code);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    support::writeFile(dir.filePath(QStringLiteral("units")), units);
    support::writeFile(dir.filePath(QStringLiteral("lookup")), "0001 127.0.0.1 1\r\n");
    for (QString &option : options) {
        option.replace(QLatin1String("UNITS"), dir.filePath(QStringLiteral("units")));
        option.replace(QLatin1String("LOOKUP"), dir.filePath(QStringLiteral("lookup")));
        option.replace(QLatin1String("DIR"), dir.path());
    }
    line.replace("DIR", dir.path().toLocal8Bit());
    Recorder recorder;
    QVERIFY(recorder.start(options));
    QVERIFY(recorder.process.waitForFinished(10000));
    QCOMPARE(recorder.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(recorder.count({line}) == 1, recorder.lines.join('\n').constData());
    QCOMPARE(recorder.process.exitCode(), code);
}

// The server goes away in the middle of a recording and comes back: the
// recorder goes on into its spool, says so once, forwards the backlog when
// the server answers again and says that once; every packet is on the
// server exactly once.
void tst_RtRecorder::serverAwayWhileRecording()
{
    ForwardedFleet fleet;
    if (!fleet.server.database.isValid())
        QSKIP(qPrintable(fleet.server.database.skipReason()));
    const QString failed = fleet.start(3);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    Recorder recorder;
    QVERIFY(recorder.start(fleet.recorderOptions()));
    QTRY_VERIFY_WITH_TIMEOUT(fleet.packetsOnServer() >= 15, Patience);

    fleet.server.gate->setMode(support::TcpGate::Mode::Refusing);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"forwarding to ", " paused: "}), 1, Patience);
    // A couple of seconds of the fleet wait in the spool.
    QTRY_VERIFY_WITH_TIMEOUT(count(fleet.spool) >= 50, Patience);
    fleet.server.gate->setMode(support::TcpGate::Mode::Open);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count({"forwarding resumed: the backlog of "}), 1, Patience);
    // Some seconds of the fleet in all, before and after: on a quick
    // machine the steps above take less.
    QTRY_VERIFY_WITH_TIMEOUT(sentPackets(fleet.sentLog).size() > 3 * 30, Patience);

    QElapsedTimer stopping;
    stopping.start();
    recorder.signal(SIGTERM);
    QVERIFY(recorder.process.waitForFinished(10000));
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(recorder.process.exitCode(), 0);
    QCOMPARE(recorder.count({"everything forwarded to the server"}), 1);
    QCOMPARE(recorder.count({" paused: "}), 1);
    const QStringList faults = fleet.stopAndCompare();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QVERIFY(sentPackets(fleet.sentLog).size() > 3 * 30);
}

// A server that stops answering in the middle of a statement (a link gone
// without a word) does not hold a stop: SIGTERM ends the recorder with 0
// within 3 s, the spool keeps what the server did not acknowledge, and the
// next start forwards it, nothing twice.
void tst_RtRecorder::stopsInTimeWithASilentServer()
{
    ForwardedFleet fleet;
    if (!fleet.server.database.isValid())
        QSKIP(qPrintable(fleet.server.database.skipReason()));
    const QString failed = fleet.start(1);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QStringList options = fleet.recorderOptions();
    {
        Recorder recorder;
        QVERIFY(recorder.start(options));
        QTRY_VERIFY_WITH_TIMEOUT(fleet.packetsOnServer() >= 5, Patience);
        fleet.server.gate->setMode(support::TcpGate::Mode::Silent);
        // The forwarder waits on the silent server while readings gather.
        QTRY_VERIFY_WITH_TIMEOUT(count(fleet.spool) >= 15, Patience);
        QElapsedTimer stopping;
        stopping.start();
        recorder.signal(SIGTERM);
        QVERIFY(recorder.process.waitForFinished(10000));
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(recorder.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(recorder.process.exitCode(), 0);
        QCOMPARE(recorder.count({"stopped, everything committed"}), 1);
        QCOMPARE(recorder.count({"the server did not answer: what it did not acknowledge stays in the spool"}), 1);
    }
    const qint64 sentBefore = sentPackets(fleet.sentLog).size();
    QVERIFY(fleet.packetsOnServer() < sentBefore);

    fleet.server.gate->setMode(support::TcpGate::Mode::Open);
    Recorder again;
    QVERIFY(again.start(options));
    QTRY_VERIFY_WITH_TIMEOUT(fleet.packetsOnServer() > sentBefore, Patience);
    again.signal(SIGTERM);
    QVERIFY(again.process.waitForFinished(10000));
    QCOMPARE(again.process.exitCode(), 0);
    const QStringList faults = fleet.stopAndCompare();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_RtRecorder)
#include "tst_rtrecorder.moc"
