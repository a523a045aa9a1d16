// The rthistory command line, run in-process on a history file made here:
// its options and exit codes, and what the exports hold.

#include <memory>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "history/historycommand.h"
#include "history/historystore.h"
#include "support/historysupport.h"
#include "support/packets.h"

namespace {

const qint64 Start = QDateTime(QDate(2026, 12, 8), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

QByteArray packetText(const QByteArray &gas, const QByteArray &date)
{
    QByteArray packet = support::packet({"0001", date, "00:00:00", "1520.5", gas});
    packet.chop(1);  // kept without its CR, as received
    return packet;
}

} // namespace

class tst_RtHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void exportsCsvAndRaw();
    void unitInAnySpelling_data();
    void unitInAnySpelling();
    void csvCellsAreInert_data();
    void csvCellsAreInert();
    void specialFilesAreLeftAlone_data();
    void specialFilesAreLeftAlone();
    void foreignDatabaseIsLeftAsItWas();
    void readsFromReadOnlyMedium();
    void pruneAsksBeforeDeletingDays_data();
    void pruneAsksBeforeDeletingDays();
    void checkCountsEveryProblem();
    void copyAddsEachRowOnce_data();
    void copyAddsEachRowOnce();

private:
    int run(QStringList arguments, QByteArray *out = nullptr, QByteArray *err = nullptr);

    QTemporaryDir m_dir;
    QString m_db;
    QByteArrayList m_packets;
};

void tst_RtHistory::initTestCase()
{
    m_db = m_dir.filePath(QStringLiteral("history.sqlite3"));
    m_packets = {packetText("900", "12/08/2026"), packetText("N/A", "a\"b"), packetText("1800", "12/08/2026")};
    HistoryStore store;
    QVERIFY(store.open(m_db, HistoryStore::Access::ReadWrite));
    history::Batch batch;
    for (int i = 0; i < 3; ++i)
        batch.readings.push_back({Start + i * 1000, QStringLiteral("0001"), m_packets.at(i), {}});
    batch.readings.push_back({Start, QStringLiteral("0002"), m_packets.at(0), {}});
    // As the writer records them: the serial as typed and the unit's own
    // clock beside the unit it resolved to.
    batch.readings[0].serial = QStringLiteral("1001");
    batch.readings[0].unitTimeMs = Start - 3600 * 1000;
    batch.witsItems.push_back({Start + 500, QStringLiteral("0001"), 0, 108, 1520.5});
    batch.witsItems.push_back({Start + 500, QStringLiteral("0001"), 1, 110, 1520.25});
    // Unit 0002's record was kept as received.
    batch.witsRecords.push_back({Start + 500, QStringLiteral("0002"), "^x,y,z,,9,01081520.50"});
    QVERIFY(store.write(batch));
    support::writeFile(m_dir.filePath(QStringLiteral("damaged.sqlite3")), QByteArray(4096, 'x'));
}

int tst_RtHistory::run(QStringList arguments, QByteArray *out, QByteArray *err)
{
    if (!arguments.contains(QStringLiteral("--db")))
        arguments << QStringLiteral("--db") << m_db;
    arguments.prepend(QStringLiteral("rthistory"));
    QBuffer outBuffer(out);
    QBuffer errBuffer(err);
    outBuffer.open(QIODevice::WriteOnly);
    errBuffer.open(QIODevice::WriteOnly);
    return runHistoryCommand(arguments, outBuffer, errBuffer);
}

void tst_RtHistory::commandLine_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("help") << "--help" << 0 << QByteArray("Usage: rthistory COMMAND");
    QTest::newRow("no command") << "" << 2 << QByteArray("no command given");
    QTest::newRow("unknown command") << "list" << 2 << QByteArray("unknown command: list");
    QTest::newRow("unknown option") << "units --bogus" << 2 << QByteArray("Unknown option 'bogus'");
    QTest::newRow("option of another command") << "units --days 3" << 2 << QByteArray("--days does not go with units");
    QTest::newRow("export without unit") << "export" << 2 << QByteArray("export needs --unit");
    QTest::newRow("bad time") << "export --unit 0001 --from noon" << 2 << QByteArray("--from is not an ISO 8601 time");
    QTest::newRow("empty range") << "export --unit 0001 --from 2026-12-09 --to 2026-12-08" << 2
                                 << QByteArray("--from must lie before --to");
    QTest::newRow("bad format") << "export --unit 0001 --format xml" << 2 << QByteArray("--format is csv, raw or las");
    QTest::newRow("bad days") << "prune --days -1" << 2 << QByteArray("--days is a whole number");
    QTest::newRow("missing file") << "units --db /nonexistent/h.sqlite3" << 1 << QByteArray("no history at /nonexistent");
    QTest::newRow("damaged file") << "check --db DAMAGED" << 1 << QByteArray("file is not a database");
    QTest::newRow("password in the address") << "units --db postgresql://rec:s3cret@127.0.0.1/h" << 2
                                             << QByteArray("carries a password, which a command line");
    QTest::newRow("unknown sslmode") << "units --db postgresql://127.0.0.1/h?sslmode=maybe" << 2
                                     << QByteArray("sslmode is one of");
    QTest::newRow("migrate a new file") << "migrate --db sqlite:NEWDB" << 0
                                        << " has schema " + QByteArray::number(HistoryStore::SchemaVersion) + '\n';
    QTest::newRow("units") << "units" << 0
                           << QByteArray("0001  2026-12-08T00:00:00.000Z  2026-12-08T00:00:02.000Z  3\n0002  ");
    QTest::newRow("check") << "check" << 0 << QByteArray("ok\n");
    QTest::newRow("prune keeps the recent") << "prune --days 36500" << 0 << QByteArray("0 rows older than");
    QTest::newRow("export to standard output") << "export --unit 0002 --out -" << 0
                                               << QByteArray("Time (UTC),Serial Number,Unit Name,");
    QTest::newRow("export of a unit without readings") << "export --unit 0009 --out NEW" << 1
                                                       << QByteArray("no readings of 0009 in ");
    QTest::newRow("levels, one missing") << "levels --unit 0001 --high-above 1500 --very-high-above 1800" << 2
                                         << QByteArray("levels takes --normal-below, --high-above and");
    QTest::newRow("levels without a unit") << "levels --normal-below 1 --high-above 2 --very-high-above 3" << 2
                                           << QByteArray("levels needs --unit");
    QTest::newRow("levels, not a number") << "levels --unit 0001 --normal-below x --high-above 2 --very-high-above 3"
                                          << 2 << QByteArray("--normal-below is not a number: x");
    QTest::newRow("levels that fall") << "levels --unit 0001 --normal-below 1500 --high-above 1400 --very-high-above 1750"
                                      << 2 << QByteArray("the gas levels must rise");
    QTest::newRow("levels given") << "levels --unit 0002 --normal-below 1000 --high-above 1100 --very-high-above 1300.5"
                                  << 0 << QByteArray("0002  1000 / 1100 / 1300.5\n");
    QTest::newRow("levels of that unit") << "levels --unit 0002" << 0 << QByteArray("0002  1000 / 1100 / 1300.5\n");
    QTest::newRow("levels of a unit without its own") << "levels --unit 0001" << 0
                                                      << QByteArray("0001  1200 / 1400 / 1750 (default)\n");
    QTest::newRow("levels of every unit") << "levels" << 0
                                          << QByteArray("default  1200 / 1400 / 1750\n0002  1000 / 1100 / 1300.5\n");
    QTest::newRow("export of a range without readings")
        << "export --unit 0001 --from 2026-12-09 --out NEW" << 1
        << QByteArray("no readings of 0001 in DB from 2026-12-09T00:00:00.000Z\n");
}

void tst_RtHistory::commandLine()
{
    QFETCH(QString, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    QByteArray out;
    QByteArray err;
    arguments.replace(QStringLiteral("DAMAGED"), m_dir.filePath(QStringLiteral("damaged.sqlite3")));
    const QString created = m_dir.filePath(QStringLiteral("new.csv"));
    arguments.replace(QStringLiteral("NEWDB"), m_dir.filePath(QStringLiteral("new.sqlite3")));
    arguments.replace(QStringLiteral("NEW"), created);
    said.replace("DB", m_db.toUtf8());
    QCOMPARE(run(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts), &out, &err), code);
    QVERIFY2((code == 0 ? out : err).contains(said), (out + err).constData());
    // A failure is one line; a bad command line adds where to read more.
    QCOMPARE(err.count('\n'), code);
    // A failed export leaves no file.
    QVERIFY(!QFile::exists(created));
}

void tst_RtHistory::exportsCsvAndRaw()
{
    // CSV into a file, one second of readings: from is in, to is out.
    const QString csvFile = m_dir.filePath(QStringLiteral("out.csv"));
    QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--unit"), QStringLiteral("0001"), QStringLiteral("--from"),
                  QStringLiteral("2026-12-08T00:00:01Z"), QStringLiteral("--to"), QStringLiteral("2026-12-08T00:00:02"),
                  QStringLiteral("--out"), csvFile}),
             0);
    QFile file(csvFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).startsWith("Time (UTC),Serial Number,Unit Name,Date,Time,Hole Depth In Feet,Gas Units,"));
    QVERIFY(lines.at(0).endsWith(",N Pentane,Bit Depth,Serial As Typed,Unit Time\r"));
    QVERIFY2(lines.at(1).startsWith("2026-12-08T00:00:01.000Z,0001,0001,\"a\"\"b\",00:00:00,1520.5,N/A,"),
             lines.at(1).constData());
    QCOMPARE(lines.at(1).count(','), lines.at(0).count(','));

    // Raw to standard output: packets and the WITS record between them.
    QByteArray raw;
    QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--unit"), QStringLiteral("0001"), QStringLiteral("--format"),
                  QStringLiteral("raw")},
                 &raw),
             0);
    // Unit 0001's record has only its items (a file from before the records
    // were kept): it is rebuilt from them. Unit 0002's comes back byte for byte.
    QCOMPARE(raw, m_packets.at(0) + "\r\n^,01,0001,261208,000000,01081520.5,01101520.25\r\n" + m_packets.at(1) + "\r\n"
                      + m_packets.at(2) + "\r\n");
    raw.clear();
    QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--unit"), QStringLiteral("0002"), QStringLiteral("--format"),
                  QStringLiteral("raw")},
                 &raw),
             0);
    QCOMPARE(raw, m_packets.at(0) + "\r\n^x,y,z,,9,01081520.50\r\n");
}

// --unit in any spelling the lookup table makes one unit finds that unit;
// a serial no row serves is taken as typed. The CSV carries the serial as
// typed (the unit where none was kept) and the unit's own clock at its end.
void tst_RtHistory::unitInAnySpelling_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("readings");
    QTest::addColumn<QByteArray>("firstEnd");
    QTest::newRow("as the table spells it") << "0001" << 3 << QByteArray(",,1001,2026-12-07T23:00:00\r");
    QTest::newRow("another unit's digits in front") << "1001" << 3 << QByteArray(",1001,2026-12-07T23:00:00\r");
    QTest::newRow("without its zeros") << "1" << 3 << QByteArray(",1001,2026-12-07T23:00:00\r");
    QTest::newRow("the second unit") << "2" << 1 << QByteArray(",0002,\r");
    QTest::newRow("no row for it") << "7" << 0 << QByteArray();
    QTest::newRow("last three make no unit") << "1000" << 0 << QByteArray();
}

void tst_RtHistory::unitInAnySpelling()
{
    QFETCH(QString, unit);
    QFETCH(int, readings);
    QFETCH(QByteArray, firstEnd);
    const QString table = m_dir.filePath(QStringLiteral("RDVlookup.TXT"));
    support::writeFile(table, "0001 127.0.0.1 2400\r\n0002 127.0.0.1 2401\r\n");
    QByteArray out;
    QByteArray err;
    const int code = run({QStringLiteral("export"), QStringLiteral("--unit"), unit, QStringLiteral("--lookup"), table}, &out, &err);
    if (readings == 0) {
        QCOMPARE(code, 1);
        QVERIFY2(err.contains("no readings of " + unit.toLatin1() + " in "), err.constData());
        return;
    }
    QCOMPARE(code, 0);
    const QByteArrayList lines = out.split('\n');
    QCOMPARE(lines.size(), readings + 2);
    QVERIFY2(lines.at(1).endsWith(firstEnd), lines.at(1).constData());
}

// What a spreadsheet would run or a reader choke on is written inert; the
// raw export still gives the packet back byte for byte.
void tst_RtHistory::csvCellsAreInert_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QByteArray>("gas");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("cell");
    const int gas = 6;
    QTest::newRow("formula") << "0001" << QByteArray("=1+1") << gas << QByteArray("'=1+1");
    QTest::newRow("link formula") << "0001" << QByteArray("=HYPERLINK(\"http://x\")") << gas
                                  << QByteArray("\"'=HYPERLINK(\"\"http://x\"\")\"");
    QTest::newRow("plus") << "0001" << QByteArray("+1+1") << gas << QByteArray("'+1+1");
    QTest::newRow("minus") << "0001" << QByteArray("-2+3") << gas << QByteArray("'-2+3");
    QTest::newRow("at") << "0001" << QByteArray("@SUM(1)") << gas << QByteArray("'@SUM(1)");
    QTest::newRow("tab") << "0001" << QByteArray("\t=1") << gas << QByteArray("'\xe2\x90\x89=1");
    QTest::newRow("no value dashes") << "0001" << QByteArray("----.-") << gas << QByteArray("'----.-");
    QTest::newRow("negative number") << "0001" << QByteArray("-12.5") << gas << QByteArray("-12.5");
    QTest::newRow("signed number") << "0001" << QByteArray("+5") << gas << QByteArray("+5");
    QTest::newRow("exponent") << "0001" << QByteArray("-1.5e3") << gas << QByteArray("-1.5e3");
    QTest::newRow("text") << "0001" << QByteArray("N/A") << gas << QByteArray("N/A");
    QTest::newRow("nul") << "0001" << QByteArray("12\0" "3", 4) << gas << QByteArray("12\xe2\x90\x80" "3");
    QTest::newRow("escape") << "0001" << QByteArray("\x1b[2J") << gas << QByteArray("\xe2\x90\x9b[2J");
    QTest::newRow("delete and C1") << "0001" << QByteArray("a\x7f\x85") << gas
                                   << QByteArray("a\xe2\x90\xa1\xef\xbf\xbd");
    QTest::newRow("unit as formula") << "@x" << QByteArray("900") << 1 << QByteArray("'@x");
}

void tst_RtHistory::csvCellsAreInert()
{
    QFETCH(QString, unit);
    QFETCH(QByteArray, gas);
    QFETCH(int, column);
    QFETCH(QByteArray, cell);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("cells.sqlite3"));
    const QByteArray packet = packetText(gas, "12/08/2026");
    {
        HistoryStore store;
        QVERIFY(store.open(db, HistoryStore::Access::ReadWrite));
        history::Batch batch;
        batch.readings.push_back({Start, unit, packet, {}});
        QVERIFY(store.write(batch));
    }
    QByteArray csv;
    const QStringList unitOption = {QStringLiteral("--unit"), unit, QStringLiteral("--db"), db};
    QCOMPARE(run(QStringList{QStringLiteral("export")} + unitOption, &csv), 0);
    const QByteArrayList lines = csv.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1).split(',').value(column), cell);
    QCOMPARE(lines.at(1).count(','), lines.at(0).count(','));

    QByteArray raw;
    QCOMPARE(run(QStringList{QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("raw")} + unitOption,
                 &raw),
             0);
    QCOMPARE(raw, packet + "\r\n");
}

// Nothing but a regular file is opened as the history, and an export goes
// only to a new file or over a regular one: never into a named pipe, a
// device or the history it reads. The odd file is left as it was.
void tst_RtHistory::specialFilesAreLeftAlone_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("kindAfter");  // what lies at ODD afterwards

    QTest::newRow("history is a named pipe") << "units --db ODD" << 1
                                             << QByteArray("cannot open ODD: not a regular file (a named pipe)")
                                             << QByteArray("fifo");
    QTest::newRow("pruned history is a named pipe") << "prune --days 1 --yes --db ODD" << 1
                                                    << QByteArray("not a regular file (a named pipe)")
                                                    << QByteArray("fifo");
    QTest::newRow("history links to a device") << "check --db ODD" << 1
                                               << QByteArray("cannot open ODD: a link to a device")
                                               << QByteArray("link");
    QTest::newRow("history journal is a named pipe") << "units --db COPY" << 1
                                                     << QByteArray("cannot open ODD: not a regular file (a named pipe)")
                                                     << QByteArray("fifo");
    QTest::newRow("export into a named pipe") << "export --unit 0001 --db COPY --out ODD" << 1
                                              << QByteArray("cannot write ODD: not a regular file (a named pipe)")
                                              << QByteArray("fifo");
    QTest::newRow("export over a link to a device") << "export --unit 0001 --db COPY --out ODD" << 1
                                                    << QByteArray("cannot write ODD: a link to a device")
                                                    << QByteArray("link");
    QTest::newRow("export over a folder") << "export --unit 0001 --db COPY --out ODD" << 1
                                          << QByteArray("cannot write ODD: not a regular file (a folder)")
                                          << QByteArray("other");
    QTest::newRow("export over the history") << "export --unit 0001 --db COPY --out COPY" << 1
                                             << QByteArray("cannot write COPY: it would overwrite COPY\n")
                                             << QByteArray("none");
    QTest::newRow("export over its journal") << "export --unit 0001 --db COPY --out COPY-journal" << 1
                                             << QByteArray("it would overwrite COPY-journal\n")
                                             << QByteArray("none");
    QTest::newRow("export over a link to the history") << "export --unit 0001 --db COPY --out ODD" << 1
                                                       << QByteArray("cannot write ODD: it would overwrite COPY\n")
                                                       << QByteArray("link");
    QTest::newRow("export over a regular file") << "export --unit 0001 --db COPY --out ODD" << 0
                                                << QByteArray("3 rows of 0001 written to ODD") << QByteArray("file");
    QTest::newRow("export through a link to a regular file") << "export --unit 0001 --db COPY --out ODD" << 0
                                                             << QByteArray("3 rows of 0001 written to ODD")
                                                             << QByteArray("link");
}

void tst_RtHistory::specialFilesAreLeftAlone()
{
    QFETCH(QString, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, kindAfter);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("history.sqlite3"));
    QVERIFY(QFile::copy(m_db, copy));
    QString odd = dir.filePath(QStringLiteral("odd"));
    const QString device = support::deviceNode(dir.path());
    if (tag.contains(QLatin1String("journal is a named pipe")))
        odd = copy + QStringLiteral("-wal");
    if (tag.contains(QLatin1String("named pipe")))
        QVERIFY(support::makeFifo(odd));
    else if (tag.contains(QLatin1String("device")))
        QVERIFY(QFile::link(device, odd));
    else if (tag.contains(QLatin1String("folder")))
        QVERIFY(QDir().mkpath(odd));
    else if (tag.contains(QLatin1String("link to the history")))
        QVERIFY(QFile::link(copy, odd));
    else if (tag.contains(QLatin1String("link to a regular file"))) {
        support::writeFile(dir.filePath(QStringLiteral("target.csv")), "old");
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("target.csv")), odd));
    } else if (tag.contains(QLatin1String("regular file")))
        support::writeFile(odd, "old");
    const QByteArray historyBefore = support::sqlRows(copy, "SELECT COUNT(*) FROM readings").join();

    arguments.replace(QStringLiteral("ODD"), odd).replace(QStringLiteral("COPY"), copy);
    said.replace("ODD", odd.toUtf8()).replace("COPY", copy.toUtf8());
    QByteArray out;
    QByteArray err;
    {
        support::HangGuard guard;
        QCOMPARE(run(arguments.split(QLatin1Char(' ')), &out, &err), code);
    }
    QVERIFY2((code == 0 ? out : err).contains(said), (out + err).constData());
    QCOMPARE(err.count('\n'), code);
    QCOMPARE(support::kindAt(odd), kindAfter);
    QCOMPARE(support::kindAt(device), QByteArray("device"));
    if (!tag.contains(QLatin1String("journal is a named pipe")))
        QCOMPARE(support::sqlRows(copy, "SELECT COUNT(*) FROM readings").join(), historyBefore);
    if (code == 0) {
        QFile written(odd);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().startsWith("Time (UTC),"));
    }
}

// Another program's database is refused before anything in it changes: not
// switched to another journal, not given this program's tables.
void tst_RtHistory::foreignDatabaseIsLeftAsItWas()
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.sqlite3"));
    const QString claims = dir.filePath(QStringLiteral("claims.sqlite3"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        for (const QString &path : {other, claims}) {
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
            // A table of the history's name alone does not make a history.
            if (path == claims)
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER)")));
            query.finish();
            db.close();
        }
        db = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    for (const QString &path : {other, claims}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        for (const char *command : {"units", "check", "prune --days 1 --yes"}) {
            QByteArray err;
            QCOMPARE(run(QString::fromLatin1(command).split(QLatin1Char(' ')) << QStringLiteral("--db") << path, nullptr,
                         &err),
                     1);
            QVERIFY2(err.contains("is not a history file"), err.constData());
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    }
}

// A history on a read-only medium (a copy from a rig on a write-protected
// stick) is read as it lies. The medium is a read-only bind mount in a
// namespace of the test's own, where the system allows one.
void tst_RtHistory::readsFromReadOnlyMedium()
{
    const QString program = qEnvironmentVariable("RTHISTORY");
    if (program.isEmpty())
        QSKIP("RTHISTORY is not set: run through ctest");
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("history.sqlite3"));
    QVERIFY(QFile::copy(m_db, copy));
    {
        // Written once more by the viewer's own connection: the file is
        // then in write-ahead mode, as every history is.
        HistoryStore store;
        QVERIFY(store.open(copy, HistoryStore::Access::ReadWrite));
    }
    QVERIFY(!QFile::exists(copy + QStringLiteral("-shm")));
    for (const char *command : {"units", "check"}) {
        QProcess process;
        const QString script = QStringLiteral("mount --bind -o ro \"$1\" \"$1\" 2>/dev/null || exit 77; shift; exec \"$@\"");
        process.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                  script, QStringLiteral("sh"), dir.path(), program,
                                                  QString::fromLatin1(command), QStringLiteral("--db"), copy});
        if (!process.waitForStarted(5000))
            QSKIP("unshare is not there");
        QVERIFY(process.waitForFinished(20000));
        if (process.exitCode() == 77 || (process.exitCode() != 0 && process.readAllStandardError().contains("unshare")))
            QSKIP("no mount namespace for this user");
        const QByteArray out = process.readAllStandardOutput();
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.startsWith(command[0] == 'u' ? "unit" : "ok"), out.constData());
    }
}

void tst_RtHistory::pruneAsksBeforeDeletingDays_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("nine days without --yes")
        << "prune --days 1" << 1
        << QByteArray("prune --days 1 would delete 9.0 days of 0001 (216 readings); add --yes to delete them\n")
        << QByteArray("252");
    QTest::newRow("everything without --yes") << "prune --days 0" << 1 << QByteArray("10.0 days of 0001 (240 readings)")
                                              << QByteArray("252");
    QTest::newRow("nine days with --yes") << "prune --days 1 --yes" << 0 << QByteArray("rows older than")
                                          << QByteArray("24");
    QTest::newRow("less than a day of each unit") << "prune --days 9" << 0 << QByteArray("24 rows older than")
                                                  << QByteArray("228");
}

void tst_RtHistory::pruneAsksBeforeDeletingDays()
{
    QFETCH(QString, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, left);
    const qint64 hour = 60 * 60 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("history.sqlite3"));
    {
        // 0001 a reading an hour for ten days, 0002 for half a day two
        // days ago.
        HistoryStore store;
        QVERIFY(store.open(db, HistoryStore::Access::ReadWrite));
        history::Batch batch;
        for (int i = 0; i < 240; ++i)
            batch.readings.push_back({now - i * hour - hour / 2, QStringLiteral("0001"), "*", {}});
        for (int i = 0; i < 12; ++i)
            batch.readings.push_back({now - (50 + i) * hour, QStringLiteral("0002"), "*", {}});
        QVERIFY(store.write(batch));
    }
    QByteArray out;
    QByteArray err;
    QCOMPARE(run(arguments.split(QLatin1Char(' ')) << QStringLiteral("--db") << db, &out, &err), code);
    QVERIFY2((code == 0 ? out : err).contains(said), (out + err).constData());
    QCOMPARE(support::sqlRows(db, "SELECT COUNT(*) FROM readings"), QByteArrayList({left}));
}

// The check lists every problem and counts what it listed, however the
// engine groups them.
void tst_RtHistory::checkCountsEveryProblem()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("history.sqlite3"));
    {
        HistoryStore store;
        QVERIFY(store.open(db, HistoryStore::Access::ReadWrite));
        history::Batch batch;
        for (int i = 0; i < 3000; ++i)
            batch.readings.push_back({Start + i, QStringLiteral("0001"), packetText(QByteArray::number(i), "12/08/2026"), {}});
        QVERIFY(store.write(batch));
    }
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.size() > 40 * 4096);
    for (int page = 10; page < 40; page += 7) {
        file.seek(page * 4096 + 200);
        file.write(QByteArray(300, '\xff'));
    }
    file.close();
    QByteArray out;
    QByteArray err;
    QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--db"), db}, &out, &err), 1);
    const qsizetype listed = out.count('\n');
    QVERIFY2(listed > 1, out.constData());
    QVERIFY2(err.endsWith(QStringLiteral(": %1 problems found\n").arg(listed).toUtf8()), (out + err).constData());
}

void tst_RtHistory::copyAddsEachRowOnce_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("into a file") << false;
    QTest::newRow("into a server") << true;
}

// A desk's history copied into another history, a shared store as a rule:
// every row once, however often the copy runs; rows recorded since are
// added by the next run. The file's rows keep their key, so a copy of a
// copy adds nothing either.
void tst_RtHistory::copyAddsEachRowOnce()
{
    QFETCH(bool, server);
    std::unique_ptr<support::ServerDatabase> database;
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    QString target = m_dir.filePath(tag + QStringLiteral("-target.sqlite3"));
    if (server) {
        database = std::make_unique<support::ServerDatabase>();
        if (!database->isValid())
            QSKIP(qPrintable(database->skipReason()));
        HistoryStore owner;
        QVERIFY(owner.open(database->uri(), HistoryStore::Access::Migrate));
        target = database->uri();
    }
    const QString source = m_dir.filePath(tag + QStringLiteral("-desk.sqlite3"));
    QVERIFY(QFile::copy(m_db, source));
    auto copy = [](const QStringList &arguments, QByteArray *said) {
        QBuffer out(said);
        QBuffer err(said);
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        return runHistoryCommand(QStringList{QStringLiteral("rthistory"), QStringLiteral("copy")} + arguments, out, err);
    };
    const QStringList both{QStringLiteral("--from"), source, QStringLiteral("--to"), target};
    QByteArray said;
    QCOMPARE(copy(both, &said), 0);
    QVERIFY2(said.endsWith("4 readings and 3 other rows copied from " + source.toLocal8Bit() + " to "
                           + target.toLocal8Bit() + "; 0 readings and 0 other rows were there already\n"),
             said.constData());
    said.clear();
    QCOMPARE(copy(both, &said), 0);
    QVERIFY2(said.contains("0 readings and 0 other rows copied from "), said.constData());
    QVERIFY2(said.endsWith("; 4 readings and 3 other rows were there already\n"), said.constData());
    {
        HistoryStore desk;
        QVERIFY(desk.open(source, HistoryStore::Access::ReadWrite));
        history::Batch batch;
        batch.readings.push_back({Start + 5000, QStringLiteral("0002"), m_packets.at(2), {}});
        QVERIFY(desk.write(batch));
    }
    said.clear();
    QCOMPARE(copy(both, &said), 0);
    QVERIFY2(said.contains("1 readings and 0 other rows copied from "), said.constData());

    HistoryStore copied;
    QVERIFY(copied.open(target, HistoryStore::Access::ReadOnly));
    const HistoryResult<std::vector<UnitSummary>> units = copied.units();
    QVERIFY(units);
    QCOMPARE(units->size(), std::size_t(2));
    QCOMPARE(units->at(0).readings, 3);
    QCOMPARE(units->at(1).readings, 2);
    QCOMPARE(*copied.count(HistoryStore::Table::WitsItems, {QStringLiteral("0001"), 0, Start + 10000}), 2);
    auto rows = copied.readings({QStringLiteral("0001"), 0, Start + 10000}, true, {});
    QVERIFY(rows);
    const auto read = rows->fetch(10);
    QVERIFY(read);
    QCOMPARE(read->at(0).packet, m_packets.at(0));
    QCOMPARE(read->at(0).serial, QStringLiteral("1001"));
    QCOMPARE(read->at(0).unitTimeMs, std::optional<qint64>(Start - 3600 * 1000));

    // What the command line refuses, before anything is opened.
    for (const auto &[arguments, refusal] :
         {std::pair(QStringList{QStringLiteral("--from"), source}, QByteArray("copy needs --from and --to")),
          std::pair(QStringList{QStringLiteral("--from"), QStringLiteral("postgresql://h/d"), QStringLiteral("--to"), target},
                    QByteArray("--from names a history file, not a server")),
          std::pair(QStringList{QStringLiteral("--from"), source, QStringLiteral("--to"), source},
                    QByteArray("--from and --to name the same file")),
          std::pair(both + QStringList{QStringLiteral("--db"), source},
                    QByteArray("--db does not go with copy"))}) {
        said.clear();
        QCOMPARE(copy(arguments, &said), 2);
        QVERIFY2(said.contains(refusal), said.constData());
    }
}

QTEST_GUILESS_MAIN(tst_RtHistory)
#include "tst_rthistory.moc"
