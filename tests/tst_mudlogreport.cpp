// The mud log leaving the viewer: the LAS file rthistory writes, read
// back by a reader of the format's own sections; the tour report as a PDF,
// read back with pdftotext; the strip log's drawing, which both the screen
// and the report use.

#include <cmath>
#include <map>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "history/historycommand.h"
#include "history/historystore.h"
#include "report/reportcommand.h"
#include "report/stripdrawing.h"
#include "report/tourreport.h"
#include "rules/mudlog/mudlog.h"
#include "support/files.h"
#include "support/historysupport.h"

namespace {

const qint64 Start = QDateTime(QDate(2026, 12, 8), QTime(6, 0), Qt::UTC).toMSecsSinceEpoch();

history::ReadingRow row(qint64 timeMs, const std::map<QString, double> &values)
{
    history::ReadingRow made;
    made.timeMs = timeMs;
    made.unit = QStringLiteral("0001");
    made.packet = "*";
    for (std::size_t i = 0; i < history::numericColumns().size(); ++i) {
        const auto found = values.find(QLatin1String(history::numericColumns()[i].name));
        if (found != values.end())
            made.values[i] = found->second;
    }
    return made;
}

// Two stretches logged a long way apart, as after a trip with the
// recorder off: 9,550 to 9,559 ft and 9,600 to 9,604 ft, a reading every
// 30 s, drilling a foot a minute, gas peaking at the second stretch.
history::Batch tour()
{
    history::Batch batch;
    qint64 time = Start;
    auto add = [&](double depth, double gas) {
        batch.readings.push_back(row(time, {{QStringLiteral("hole_depth"), depth + 30},
                                            {QStringLiteral("lag_depth"), depth},
                                            {QStringLiteral("gas_units"), gas},
                                            {QStringLiteral("c1"), 10 * gas},
                                            {QStringLiteral("c2"), gas / 2},
                                            {QStringLiteral("c3"), gas / 4},
                                            {QStringLiteral("ic4"), 5},
                                            {QStringLiteral("nc4"), 5},
                                            {QStringLiteral("ic5"), 2},
                                            {QStringLiteral("nc5"), 2},
                                            {QStringLiteral("error_number"), 0}}));
        time += 30000;
    };
    for (double depth = 9550; depth < 9560; depth += 0.5)
        add(depth, 400 + depth - 9550);
    time += 3600000;
    for (double depth = 9600; depth < 9605; depth += 0.5)
        add(depth, depth == 9602 ? 2500 : 600);
    return batch;
}

// A LAS 2.0 file read by its sections: each section's lines by the
// letter after the tilde, header lines split at the first dot, the first
// blank after it and the last colon, the ~A rows as numbers.
struct LasFile
{
    struct Line
    {
        QByteArray mnemonic, unit, data, description;
    };
    std::map<char, QList<QByteArray>> sections;
    QList<QList<double>> rows;

    static LasFile read(const QByteArray &text)
    {
        LasFile las;
        char section = 0;
        for (const QByteArray &line : text.split('\n')) {
            QByteArray plain = line;
            if (plain.endsWith('\r'))
                plain.chop(1);
            if (plain.startsWith('~')) {
                section = plain.size() > 1 ? plain.at(1) : 0;
                las.sections[section];
                continue;
            }
            if (plain.startsWith('#') || plain.trimmed().isEmpty())
                continue;
            if (section == 'A') {
                QList<double> values;
                for (const QByteArray &cell : plain.simplified().split(' '))
                    values.append(cell.toDouble());
                las.rows.append(values);
            } else {
                las.sections[section].append(plain);
            }
        }
        return las;
    }

    std::optional<Line> line(char section, const QByteArray &mnemonic) const
    {
        const auto found = sections.find(section);
        if (found == sections.end())
            return std::nullopt;
        for (const QByteArray &text : found->second) {
            const qsizetype dot = text.indexOf('.');
            const qsizetype colon = text.lastIndexOf(':');
            if (dot < 0 || colon < dot || text.left(dot).trimmed() != mnemonic)
                continue;
            const QByteArray rest = text.mid(dot + 1, colon - dot - 1);
            const qsizetype blank = rest.indexOf(' ');
            return Line{mnemonic, rest.left(blank), rest.mid(blank).trimmed(), text.mid(colon + 1).trimmed()};
        }
        return std::nullopt;
    }
};

} // namespace

class tst_MudLogReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lasThroughRthistory_data();
    void lasThroughRthistory();
    void reportPdf_data();
    void reportPdf();
    void reportTakesTheExportsOptions_data();
    void reportTakesTheExportsOptions();
    void stripLeavesGapsOpen();
    void reportReadsTheChosenSource();

private:
    int run(QStringList arguments, QByteArray *out = nullptr, QByteArray *err = nullptr);

    QTemporaryDir m_dir;
    QString m_db;
};

void tst_MudLogReport::initTestCase()
{
    m_db = m_dir.filePath(QStringLiteral("history.sqlite3"));
    HistoryStore store;
    QVERIFY(store.open(m_db, HistoryStore::Access::ReadWrite));
    QVERIFY(store.write(tour()));
}

void tst_MudLogReport::init()
{
    QSettings().remove(QStringLiteral("mudlog"));
}

int tst_MudLogReport::run(QStringList arguments, QByteArray *out, QByteArray *err)
{
    arguments.prepend(QStringLiteral("rthistory"));
    arguments << QStringLiteral("--db") << m_db;
    QBuffer outBuffer;
    QBuffer errBuffer;
    outBuffer.open(QIODevice::WriteOnly);
    errBuffer.open(QIODevice::WriteOnly);
    const std::optional<int> reported = runReportCommand(arguments, outBuffer, errBuffer);
    const int code = reported ? *reported : runHistoryCommand(arguments, outBuffer, errBuffer);
    if (out)
        *out = outBuffer.data();
    if (err)
        *err = errBuffer.data();
    return code;
}

void tst_MudLogReport::lasThroughRthistory_data()
{
    QTest::addColumn<QString>("unit");  // the viewer's setting; empty: none
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("peakDepth");  // the top of the bin with 2500 units

    QTest::newRow("feet, as the unit sends") << QString() << QByteArray("FT") << 1.0 << 9550.0 << 9634.0 << 9602.0;
    // 9550 ft = 2910.84 m, in the bin from 2910.5; the deepest hole depth,
    // 9634.5 ft, 2936.60 m.
    QTest::newRow("metres") << QStringLiteral("metres") << QByteArray("M") << 0.5 << 2910.5 << 2936.5 << 2926.5;
}

void tst_MudLogReport::lasThroughRthistory()
{
    QFETCH(QString, unit);
    QFETCH(QByteArray, symbol);
    QFETCH(double, step);
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, peakDepth);
    if (!unit.isEmpty())
        QSettings().setValue(QStringLiteral("mudlog/depthUnit"), unit);
    QSettings().sync();

    const QString path = m_dir.filePath(QStringLiteral("tour.las"));
    QByteArray err;
    QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--unit"), QStringLiteral("0001"), QStringLiteral("--format"),
                  QStringLiteral("las"), QStringLiteral("--out"), path},
                 nullptr, &err),
             0);
    QCOMPARE(err, QByteArray());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const LasFile las = LasFile::read(file.readAll());

    // Every section, in the version the file says.
    for (const char section : {'V', 'W', 'C', 'P', 'O', 'A'})
        QVERIFY2(las.sections.count(section), &section);
    QCOMPARE(las.line('V', "VERS")->data, QByteArray("2.0"));
    QCOMPARE(las.line('V', "WRAP")->data, QByteArray("NO"));
    QCOMPARE(las.line('W', "WELL")->data, QByteArray("0001"));
    QCOMPARE(las.line('W', "NULL")->data.toDouble(), -999.25);
    for (const char *name : {"STRT", "STOP", "STEP"})
        QCOMPARE(las.line('W', name)->unit, symbol);
    QCOMPARE(las.line('W', "STRT")->data.toDouble(), start);
    QCOMPARE(las.line('W', "STOP")->data.toDouble(), stop);
    QCOMPARE(las.line('W', "STEP")->data.toDouble(), step);
    QCOMPARE(las.line('C', "DEPT")->unit, symbol);
    QCOMPARE(las.line('C', "ROP")->unit, "MIN/" + symbol);

    // One row per step from start to stop, every column filled in.
    const qsizetype curves = las.sections.at('C').size();
    QCOMPARE(curves, qsizetype(13));
    QCOMPARE(las.rows.size(), qsizetype(std::lround((stop - start) / step)) + 1);
    int nulls = 0;
    for (qsizetype i = 0; i < las.rows.size(); ++i) {
        const QList<double> &cells = las.rows.at(i);
        QCOMPARE(cells.size(), curves);
        QCOMPARE(cells.at(0), start + i * step);
        nulls += cells.at(1) == -999.25 ? 1 : 0;
        if (std::fabs(cells.at(0) - peakDepth) < 1e-6)
            QCOMPARE(cells.at(1), 2500.0);
    }
    // The 40 ft between the stretches is logged as nothing, never as 0.
    QVERIFY2(nulls >= std::lround(39 * (symbol == "M" ? 0.3048 : 1.0) / step) - 1, QByteArray::number(nulls));
}

void tst_MudLogReport::reportPdf_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("stripPages");
    QTest::addColumn<QByteArray>("interval");  // as the header gives it

    // 9,550 to 9,635 ft (the hole's bins too) at 100 ft a page: one page
    // from 9,550 on; then the events and the summary on one.
    QTest::newRow("by depth, the whole history")
        << QStringList() << 1 << QByteArray("Interval 2026-12-08 06:00:00 to 2026-12-08 07:14:30 UTC");
    QTest::newRow("by depth, an interval")
        << QStringList{QStringLiteral("--from"), QStringLiteral("2026-12-08T06:00"), QStringLiteral("--to"),
                       QStringLiteral("2026-12-08T06:05")}
        << 1 << QByteArray("Interval 2026-12-08 06:00:00 to 2026-12-08 06:05:00 UTC");
    // 74 minutes at an hour a page.
    QTest::newRow("by time") << QStringList{QStringLiteral("--by"), QStringLiteral("time")} << 2
                             << QByteArray("Interval 2026-12-08 06:00:00 to 2026-12-08 07:14:30 UTC");
}

void tst_MudLogReport::reportPdf()
{
    QFETCH(QStringList, options);
    QFETCH(int, stripPages);
    QFETCH(QByteArray, interval);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    const QString path = m_dir.filePath(QStringLiteral("tour.pdf"));
    QByteArray out;
    QByteArray err;
    QCOMPARE(run(QStringList{QStringLiteral("report"), QStringLiteral("--unit"), QStringLiteral("0001"),
                             QStringLiteral("--out"), path}
                     + options,
                 &out, &err),
             0);
    QCOMPARE(err, QByteArray());
    const int pages = stripPages + 1;
    QVERIFY2(out.startsWith(QByteArray::number(pages) + " pages"), out.constData());

    QProcess text;
    text.start(pdftotext, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    QCOMPARE(text.exitCode(), 0);
    const QByteArray all = text.readAllStandardOutput();
    // pdftotext ends every page with a form feed.
    QCOMPARE(all.count('\f'), pages);
    const QList<QByteArray> pageTexts = all.split('\f');
    for (int p = 0; p < pages; ++p) {
        const QByteArray &page = pageTexts.at(p);
        QVERIFY2(page.contains("Tour report: unit 0001"), page.constData());
        QVERIFY2(page.contains(interval), page.constData());
        QVERIFY2(page.contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages).toLatin1()), page.constData());
    }
    QVERIFY(pageTexts.at(0).contains("Total gas"));
    QVERIFY(pageTexts.at(stripPages).contains("Events and alarms"));
    QVERIFY(pageTexts.at(stripPages).contains("Summary"));
    if (options.isEmpty())
        QVERIFY2(pageTexts.at(stripPages).contains("Highest gas: 2,500 units at 9,602.0 to 9,603.0 ft"),
                 pageTexts.at(stripPages).constData());

    // Nothing is written in place of what is not a regular file.
    QCOMPARE(run({QStringLiteral("report"), QStringLiteral("--unit"), QStringLiteral("0001"), QStringLiteral("--out"),
                  QStringLiteral("/dev/null")},
                 nullptr, &err),
             1);
    QCOMPARE(err.count('\n'), 1);
}

void tst_MudLogReport::reportTakesTheExportsOptions_data()
{
    QTest::addColumn<QStringList>("options");  // LOOKUP: a table that makes 1001 the unit 0001
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said");
    const auto words = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("a serial in another spelling") << words("--unit 1001 --lookup LOOKUP --db DB") << 0
                                                  << QByteArray(" pages of the tour report of 0001 written to ");
    QTest::newRow("a server's address with a password")
        << words("--unit 0001 --db postgresql://rec:s3cret@127.0.0.1/h") << 2
        << QByteArray("rthistory: the address of the server carries a password");
    QTest::newRow("a time that does not read") << words("--unit 0001 --db DB --to noon") << 2
                                               << QByteArray("rthistory: --to is not an ISO 8601 time: noon");
}

// The report picks its unit and history as export does, from the same
// options: any spelling of the serial through the lookup table, a server's
// address refused as a bad option when it carries a password.
void tst_MudLogReport::reportTakesTheExportsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    const QString lookup = m_dir.filePath(QStringLiteral("RDVlookup.TXT"));
    support::writeFile(lookup, "0001 127.0.0.1 2400\r\n");
    for (QString &option : options) {
        option.replace(QLatin1String("LOOKUP"), lookup);
        option.replace(QLatin1String("DB"), m_db);
    }
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const QStringList arguments = QStringList{QStringLiteral("rthistory"), QStringLiteral("report"), QStringLiteral("--out"),
                                              m_dir.filePath(QStringLiteral("spelled.pdf"))}
                                  + options;
    QCOMPARE(runReportCommand(arguments, out, err), std::optional<int>(code));
    QVERIFY2((code == 0 ? out : err).data().contains(said), (out.data() + err.data()).constData());
}

void tst_MudLogReport::stripLeavesGapsOpen()
{
    // Two stretches 90 ft apart, drawn with one line colour for the gas:
    // the rows between them hold not one pixel of it.
    mudlog::MudLog log;
    qint64 time = Start;
    for (const double depth : {5000.0, 5000.5, 5001.0, 5001.5, 5092.0, 5092.5, 5093.0}) {
        mudlog::MudReading reading;
        reading.timeMs = time += 30000;
        reading.lagDepth = depth;
        reading.gasUnits = 1000;
        log.add(reading);
    }
    QImage image(600, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    report::StripFrame frame;
    frame.from = 4990;
    frame.to = 5100;
    const QRectF area(0, 0, image.width(), image.height());
    report::StripLayout layout;
    {
        QPainter painter(&image);
        layout = report::stripLayout(area, QFontMetricsF(painter.font(), &image), frame);
        const int rows = static_cast<int>(layout.plot.height());
        report::paintStrip(painter, area, frame, mudlog::stripRows(log, frame.from, frame.to, rows));
    }
    const auto [gasLeft, gasRight] = layout.tracks[1];
    const auto yOf = [&](double depth) {
        return static_cast<int>(layout.plot.top() + (depth - frame.from) / (frame.to - frame.from) * layout.plot.height());
    };
    // The gas line: the darkest pixels of the gas track.
    const auto lineIn = [&](int y) {
        for (int x = static_cast<int>(gasLeft) + 2; x < static_cast<int>(gasRight) - 2; ++x) {
            if (qGray(image.pixel(x, y)) < 80)
                return true;
        }
        return false;
    };
    QVERIFY(lineIn(yOf(5001)));
    QVERIFY(lineIn(yOf(5092.5)));
    int drawn = 0;
    for (int y = yOf(5002) + 2; y < yOf(5092) - 2; ++y) {
        // The depth grid's lines cross the track in light grey, not black.
        drawn += lineIn(y) ? 1 : 0;
    }
    QCOMPARE(drawn, 0);
}

QTEST_MAIN(tst_MudLogReport)
void tst_MudLogReport::reportReadsTheChosenSource()
{
    // The tour on the server, its first stretch alone in the local file.
    support::ServerDatabase server;
    if (!server.isValid())
        QSKIP(qPrintable(server.skipReason()));
    const history::Batch whole = tour();
    history::Batch first;
    first.readings.assign(whole.readings.begin(), whole.readings.begin() + 20);
    const QString local = m_dir.filePath(QStringLiteral("local.sqlite3"));
    for (const auto &[address, batch] : {std::pair{server.uri(), whole}, std::pair{local, first}}) {
        HistoryStore store;
        QVERIFY(store.open(address, HistoryStore::Access::Migrate));
        QVERIFY(store.write(batch));
    }
    auto read = [&local](const QString &address) {
        report::TourReportRun run(address, local);
        QSignalSpy answered(&run, &report::TourReportRun::read);
        if (!run.start(QStringLiteral("0001"), Start, Start + 86400000, mudlog::MudLogSettings(), false)
            || run.start(QStringLiteral("0001"), Start, Start + 1, mudlog::MudLogSettings(), false)
            || !answered.wait(10000))
            return std::shared_ptr<const report::TourReportRead>();
        return answered.at(0).at(0).value<std::shared_ptr<const report::TourReportRead>>();
    };

    // The server chosen gives the whole tour and says nothing more.
    const std::shared_ptr<const report::TourReportRead> chosen = read(server.uri());
    QVERIFY(chosen && chosen->made);
    QCOMPARE(chosen->made->readings, qint64(whole.readings.size()));
    QCOMPARE(chosen->note, QString());
    // A server that cannot be reached (nothing listens on port 1): the
    // local file, and why.
    const std::shared_ptr<const report::TourReportRead> fallen =
        read(QStringLiteral("postgresql://desk@127.0.0.1:1/h?connect_timeout=2"));
    QVERIFY(fallen && fallen->made);
    QCOMPARE(fallen->made->readings, qint64(first.readings.size()));
    QVERIFY2(fallen->note.startsWith(QStringLiteral("cannot open ")), qPrintable(fallen->note));
}

#include "tst_mudlogreport.moc"
