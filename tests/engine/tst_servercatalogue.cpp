// Server catalogues: addresses, passwords, two programs on one catalogue, the server going
// away, TLS, and copies between files and servers.
#include "pgtestserver.h"

#include "app/commandline.h"
#include "engine/sqlite/connection.h"
#include "engine/records/recordsource.h"
#include "engine/server/cataloguetransfer.h"
#include "engine/server/servercatalogue.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace Merchalog;

namespace {

const TableInfo &syohin()
{
    return *Server::Catalogue::table(Table::syohin);
}

// Every row of a table of a catalogue (file or server) with its key, in key order.
QList<QVariantList> allRows(const QString &catalogue, QLatin1StringView table)
{
    QList<QVariantList> rows;
    const auto visit = [&](const Server::StoredRow &row) {
        rows << (QVariantList{qlonglong(row.key)} + row.values);
        return true;
    };
    QTemporaryDir dir;
    if (Server::isAddress(catalogue)) {
        auto server = Server::Catalogue::open(catalogue);
        if (server)
            server->forEachStored(*Server::Catalogue::table(table), visit);
        return rows;
    }
    // A file is read by copying it to a server, the way the copy command reads it.
    const QString address = Test::makeDatabase();
    if (Server::copyCatalogue(catalogue, address, false, nullptr, nullptr))
        return allRows(address, table);
    return rows;
}

bool runScript(const QStringList &arguments)
{
    return QProcess::execute(u"bash"_s, QStringList{QStringLiteral(MERCHALOG_SOURCE_DIR "/tools/pgserver.sh")} + arguments) == 0;
}

} // namespace

class tst_ServerCatalogue final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void addresses_data();
    void addresses();
    void passwords_data();
    void passwords();
    void twoPrograms_data();
    void twoPrograms();
    void lockedRecordIsBusy();
    void serverGoesAway();
    void copyBothWays();

private:
    QString m_address; // a catalogue with a few products
    QTemporaryDir m_dir;
};

void tst_ServerCatalogue::initTestCase()
{
    const QString file = m_dir.filePath(u"seed.mdb"_s);
    QVERIFY(createCatalogueFile(file));
    RecordSource source;
    source.setDatabaseName(file);
    source.setRecordSource(u"syohin"_s);
    QVERIFY(source.refresh());
    const QList<QVariantList> products{
        {u"緑茶 500ml"_s, QVariant::fromValue(Currency::fromUnits(1280000)), QVariant::fromValue(*Currency::fromInteger(4901234567894)), 12, u"サンライズ食品"_s},
        {u"ｺｰﾗ\t\\N\n"_s, QVariant::fromValue(Currency::fromUnits(INT64_MAX)), QVariant::fromValue(Currency::fromUnits(INT64_MIN)), -32768, QVariant()},
        {QVariant(), QVariant(), QVariant::fromValue(*Currency::fromInteger(-99)), 32767, u""_s},
    };
    for (const QVariantList &values : products) {
        QVERIFY(source.addNew());
        source.setValue(Field::syohin_mei, values[0]);
        source.setValue(Field::syohin_master, values[1]);
        source.setValue(Field::syohin_JAN, values[2]);
        source.setValue(Field::syohin_EOStani, values[3]);
        source.setValue(Field::syohin_torihiki, values[4]);
        QVERIFY(source.update());
    }
    // A deleted record's key stays used: the copy keeps every key as it is.
    QVERIFY(source.refresh() && source.deleteCurrent());
    m_address = Test::makeDatabase();
    QString error;
    QVERIFY2(Server::copyCatalogue(file, m_address, false, nullptr, &error), qPrintable(error));
}

void tst_ServerCatalogue::cleanup()
{
    Server::setPasswordPrompt({});
    for (const char *name : {"PGPASSWORD", "PGHOST", "PGPORT", "PGUSER"})
        qunsetenv(name);
}

void tst_ServerCatalogue::addresses_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown"); // empty: refused

    QTest::newRow("password dropped, settings kept") << u"postgresql://u:secret@db.example:5433/shop?sslmode=require"_s
                                                     << u"postgresql://u@db.example:5433/shop?sslmode=require"_s;
    QTest::newRow("defaults as psql takes them") << u"postgres:///shop"_s << u"postgresql://env@%2Ftmp%2Fs:6000/shop"_s;
    QTest::newRow("dialog parts, database after the user")
        << Server::addressFromParts(u"::1"_s, {}, {}, u"ユーザー"_s) << u"postgresql://%E3%83%A6%E3%83%BC%E3%82%B6%E3%83%BC@[::1]:6000/%E3%83%A6%E3%83%BC%E3%82%B6%E3%83%BC"_s;
    QTest::newRow("not readable") << u"postgresql://h/db?nosuch=1"_s << QString();
}

void tst_ServerCatalogue::addresses()
{
    QFETCH(QString, given);
    QFETCH(QString, shown);
    qputenv("PGHOST", "/tmp/s");
    qputenv("PGPORT", "6000");
    qputenv("PGUSER", "env");
    QString error;
    QCOMPARE(Server::normalAddress(given, &error), shown);
    QCOMPARE(error.isEmpty(), !shown.isEmpty());
    // The shown form reads back as itself.
    if (!shown.isEmpty())
        QCOMPARE(Server::normalAddress(shown), shown);
}

void tst_ServerCatalogue::passwords_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("environment"); // PGPASSWORD
    QTest::addColumn<QString>("typed");       // empty: the user declines
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("failure"); // empty: connects

    QTest::newRow("not asked when not needed") << u"postgres"_s << QString() << u"x"_s << 0 << QString();
    QTest::newRow("asked when needed") << u"merchalog_pw"_s << QString() << u"secret-pw"_s << 1 << QString();
    QTest::newRow("PGPASSWORD as for psql") << u"merchalog_pw"_s << u"secret-pw"_s << QString() << 0 << QString();
    QTest::newRow("wrong password") << u"merchalog_pw"_s << QString() << u"wrong-pw"_s << 1
                                    << u"password authentication failed"_s;
    QTest::newRow("declined") << u"merchalog_pw"_s << QString() << QString() << 1 << u"パスワードが入力されなかった"_s;
}

void tst_ServerCatalogue::passwords()
{
    QFETCH(QString, user);
    QFETCH(QString, environment);
    QFETCH(QString, typed);
    QFETCH(int, asked);
    QFETCH(QString, failure);
    if (!environment.isEmpty())
        qputenv("PGPASSWORD", environment.toUtf8());
    int prompts = 0;
    QString promptedFor;
    Server::setPasswordPrompt([&](const QString &address) -> std::optional<QString> {
        ++prompts;
        promptedFor = address;
        return typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    });
    const QString address = Test::serverAddress(u"postgres"_s, user);
    QString error;
    const auto session = Server::Session::connect(address, &error);
    QCOMPARE(prompts, asked);
    QCOMPARE(bool(session), failure.isEmpty());
    QVERIFY2(error.contains(failure), qPrintable(error));
    if (asked)
        QCOMPARE(promptedFor, Server::normalAddress(address));
    // The password is never shown.
    QVERIFY(!error.contains(u"-pw"_s));
}

void tst_ServerCatalogue::twoPrograms_data()
{
    QTest::addColumn<bool>("otherDeletes");
    QTest::addColumn<bool>("thisDeletes");
    QTest::addColumn<Server::WriteResult>("result");

    QTest::newRow("edit after an edit elsewhere") << false << false << Server::WriteResult::Changed;
    QTest::newRow("edit after a deletion elsewhere") << true << false << Server::WriteResult::Gone;
    QTest::newRow("deletion after an edit elsewhere") << false << true << Server::WriteResult::Changed;
    QTest::newRow("deletion after a deletion elsewhere") << true << true << Server::WriteResult::Gone;
}

void tst_ServerCatalogue::twoPrograms()
{
    QFETCH(bool, otherDeletes);
    QFETCH(bool, thisDeletes);
    QFETCH(Server::WriteResult, result);
    QString error;
    auto mine = Server::Catalogue::open(m_address, &error);
    auto other = Server::Catalogue::open(m_address, &error);
    QVERIFY2(mine && other, qPrintable(error));
    std::int64_t key = 0;
    QCOMPARE(mine->append(syohin(), {{0, u"共有"_s}}, &key), Server::WriteResult::Done);
    std::vector<Server::StoredRow> read;
    QVERIFY(mine->readRows(syohin(), {key}, &read) && read.size() == 1);
    QVERIFY(other->readRows(syohin(), {key}, &read) && read.size() == 2);

    Server::StoredRow now;
    QCOMPARE(otherDeletes ? other->remove(syohin(), key, read[1].stored, &now)
                          : other->update(syohin(), key, read[1].stored, {{0, u"他で変更"_s}}, &now),
             Server::WriteResult::Done);
    QCOMPARE(thisDeletes ? mine->remove(syohin(), key, read[0].stored, &now)
                         : mine->update(syohin(), key, read[0].stored, {{0, u"上書き"_s}}, &now),
             result);
    // Nothing was stored; the record shows as it now stands.
    std::vector<Server::StoredRow> stored;
    QVERIFY(mine->readRows(syohin(), {key}, &stored));
    QCOMPARE(stored.size(), otherDeletes ? 0u : 1u);
    QCOMPARE(now.values.value(0), otherDeletes ? QVariant() : QVariant(u"他で変更"_s));
    if (!otherDeletes)
        QCOMPARE(stored[0].values, now.values);
}

void tst_ServerCatalogue::lockedRecordIsBusy()
{
    QString error;
    auto mine = Server::Catalogue::open(m_address + u"?options=-c%20lock_timeout%3D200"_s, &error);
    auto other = Server::Catalogue::open(m_address, &error);
    QVERIFY2(mine && other, qPrintable(error));
    std::vector<Server::StoredRow> read;
    QVERIFY(mine->readRows(syohin(), {2}, &read) && read.size() == 1);
    QVERIFY(other->session().command("BEGIN"));
    QVERIFY(other->session().command("SELECT 1 FROM syohin WHERE syohin_id = 2 FOR UPDATE"));
    Server::StoredRow now;
    QCOMPARE(mine->update(syohin(), 2, read[0].stored, {{0, u"待ち"_s}}, &now), Server::WriteResult::Busy);
    QVERIFY(other->session().command("ROLLBACK"));
    QVERIFY(mine->readRows(syohin(), {2}, &read) && read.size() == 2);
    QCOMPARE(read[1].values, read[0].values);
}

void tst_ServerCatalogue::serverGoesAway()
{
    // A server of its own, over TCP with TLS, that can be stopped without disturbing others.
    const QString state = m_dir.filePath(u"tls.state"_s);
    QVERIFY(runScript({u"start"_s, state, u"--tls"_s}));
    const auto stop = qScopeGuard([&] { runScript({u"stop"_s, state}); });
    const QString port = Test::serverState(state).value(1);
    const QString tcp = u"postgresql://postgres@127.0.0.1:%1/postgres"_s.arg(port);
    QString error;
    QVERIFY(!Server::Session::connect(tcp + u"?sslmode=disable"_s, &error));
    QVERIFY2(error.contains(u"no encryption"_s), qPrintable(error));
    auto session = Server::Session::connect(tcp + u"?sslmode=require"_s, &error);
    QVERIFY2(session && session->usesTls(), qPrintable(error));

    // Ended by the server while idle: the next statement connects again by itself.
    auto admin = Server::Session::connect(tcp, &error);
    QVERIFY2(admin, qPrintable(error));
    const QByteArray pid = session->exec("SELECT pg_backend_pid()").bytes(0, 0);
    QVERIFY(admin->command("SELECT pg_terminate_backend($1::int)", {pid}));
    QTRY_COMPARE(admin->exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", {pid}).bytes(0, 0), "0");
    QVERIFY2(session->exec("SELECT 1").ok(), qPrintable(session->errorString()));
    QVERIFY(session->exec("SELECT pg_backend_pid()").bytes(0, 0) != pid);

    // A window's list on that server, with an edit pending when the server stops.
    const QString catalogue = tcp + u"?sslmode=require"_s;
    QVERIFY2(Server::copyCatalogue(m_dir.filePath(u"seed.mdb"_s), catalogue, true, nullptr, &error), qPrintable(error));
    RecordSource list;
    list.setDatabaseName(catalogue);
    list.setRecordSource(u"select * from syohin"_s);
    QVERIFY(list.refresh());
    const QString before = list.text(Field::syohin_mei);
    QVERIFY(list.setText(Field::syohin_mei, u"停止中の変更"_s));

    // Stopped: a Japanese message with the server's reason, then connected again once it is back.
    admin.reset();
    QVERIFY(runScript({u"pause"_s, state}));
    QCOMPARE(list.update().code(), ErrorCode::WriteFailed);
    QVERIFY2(list.status().message().startsWith(u"変更を保存できませんでした: postgresql://"_s)
                 && list.status().message().contains(u"サーバーとの接続が切れました"_s),
             qPrintable(list.status().message()));
    QVERIFY(list.hasPendingEdits());
    list.cancelUpdate();
    QCOMPARE(list.refresh().code(), ErrorCode::ReadFailed);
    QVERIFY2(list.status().message().startsWith(u"サーバー"_s), qPrintable(list.status().message()));
    QVERIFY(!session->exec("SELECT 1").ok());
    QVERIFY2(session->errorString().startsWith(u"サーバー"_s) && session->errorString().contains(u"127.0.0.1"_s)
                 && !session->lastReason().isEmpty(),
             qPrintable(session->errorString()));
    QVERIFY(runScript({u"resume"_s, state}));
    QVERIFY2(session->exec("SELECT 1").ok(), qPrintable(session->errorString()));
    QVERIFY(session->usesTls());
    // Nothing of the refused edit was stored; the list works again from its next action.
    QVERIFY2(list.refresh(), qPrintable(list.status().message()));
    QCOMPARE(list.text(Field::syohin_mei), before);
}

void tst_ServerCatalogue::copyBothWays()
{
    const QString seed = m_dir.filePath(u"seed.mdb"_s);
    const QString server = Test::makeDatabase();
    const QString back = m_dir.filePath(u"back.mdb"_s);
    QString error;
    QVERIFY2(Server::copyCatalogue(seed, server, false, nullptr, &error), qPrintable(error));
    QVERIFY2(Server::copyCatalogue(server, back, false, nullptr, &error), qPrintable(error));
    // Row for row, keys included, whichever way the records went.
    QCOMPARE(allRows(server, Table::syohin).size(), 2);
    for (const auto table : {Table::syohin, Table::torihiki}) {
        const QList<QVariantList> rows = allRows(server, table);
        QCOMPARE(allRows(seed, table), rows);
        QCOMPARE(allRows(back, table), rows);
    }

    // A destination holding a catalogue is left alone unless told to replace it; the command
    // line says how.
    QTextStream out(stdout), err(stderr);
    const auto copy = [&](const QStringList &arguments) {
        return CommandLine::run(CommandLine::parse(QStringList{u"merchalog"_s, u"copy"_s} + arguments), out, err);
    };
    const QString empty = m_dir.filePath(u"empty.mdb"_s);
    QVERIFY(createCatalogueFile(empty));
    QCOMPARE(copy({empty, server}), 1);
    QCOMPARE(copy({empty, back}), 1);
    QCOMPARE(copy({u"--replace"_s, back, back}), 1);
    QCOMPARE(allRows(server, Table::syohin).size(), 2);
    QCOMPARE(allRows(back, Table::syohin).size(), 2);
    QCOMPARE(copy({u"--replace"_s, empty, server}), 0);
    QCOMPARE(allRows(server, Table::syohin).size(), 0);
    QCOMPARE(copy({back, server, u"--replace"_s}), 0);
    QCOMPARE(allRows(server, Table::syohin), allRows(back, Table::syohin));
}

QTEST_GUILESS_MAIN(tst_ServerCatalogue)
#include "tst_servercatalogue.moc"
