// Server catalogues: the same products in a catalogue file and copied to the test server give
// the same rows in the same order, the same refusals and the same messages, for a table of
// statements, for random patterns and for two programs writing one record; besides, addresses,
// passwords, a record locked elsewhere, the server going away, TLS, and copies between files
// and servers.
#include "pgtestserver.h"

#include "../engine/jetfixture.h"
#include "app/commandline.h"
#include "engine/jet/jetreader.h"
#include "engine/records/recordsource.h"
#include "engine/server/cataloguetransfer.h"
#include "engine/server/servercatalogue.h"
#include "engine/sqlite/connection.h"
#include "engine/statements/likefunction.h"
#include "engine/statements/statement.h"
#include "engine/statements/statementtexts.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace Merchalog;

namespace {

// Characters that folding, LIKE and regular expressions each treat in their own way.
const QString alphabet = u"aAａＡzZ09０９ｶｶﾞﾞﾟﾊﾟﾜﾞかがカガヴｳﾞー-%_\\[]!#?*^$.()|{}+\t\n 　コーラｺｰﾗé😀"_s;

QString randomText(QRandomGenerator &random, int maxLength)
{
    QString text;
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i) {
        const int at = random.bounded(int(alphabet.size()));
        // Keep surrogate pairs whole.
        const int start = alphabet.at(at).isLowSurrogate() ? at - 1 : at;
        text += alphabet.mid(start, alphabet.at(start).isHighSurrogate() ? 2 : 1);
    }
    return text;
}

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
    void sameRows_data();
    void sameRows();
    void randomPatterns();
    void olderServerCatalogue_data();
    void olderServerCatalogue();
    // Leaves the file and the server different: after the comparisons.
    void twoPrograms_data();
    void twoPrograms();
    void addresses_data();
    void addresses();
    void passwords_data();
    void passwords();
    void lockedRecordIsBusy();
    void serverGoesAway();
    void copyBothWays();

private:
    // The keys a record source selects on a catalogue of a kind ("file" or "server"); on a
    // refusal, the negated error code.
    std::vector<std::int64_t> keys(const QString &kind, const QString &statement) const;
    // The catalogue of a kind as a program names it; other gives the name a second program
    // uses (on a server: a connection of its own).
    QString catalogue(const QString &kind, bool other = false) const
    {
        if (kind == u"file")
            return m_file;
        if (Server::isAddress(kind))
            return kind;
        return other ? m_server + u"?application_name=other"_s : m_server;
    }

    QTemporaryDir m_dir;
    QString m_file;   // products of every kind of value, one of them deleted
    QString m_server; // the same, copied
};

void tst_ServerCatalogue::initTestCase()
{
    m_file = m_dir.filePath(u"seed.mdb"_s);
    QVERIFY(createCatalogueFile(m_file));
    RecordSource products;
    products.setDatabaseName(m_file);
    products.setRecordSource(u"syohin"_s);
    QVERIFY(products.refresh());
    QRandomGenerator random(20240501);
    const QStringList fixed{u"サクラ コーラ 500ml"_s, u"ｺｰﾗ ｾﾞﾛ"_s, u"こーら"_s, u"ABC"_s, u"ａｂｃ"_s, u"ｶﾞｲｺｸ"_s,
                            u"50%引き"_s, u"a_b"_s, u"C:\\dir"_s, u"[特売]"_s, u"^$"_s, QString()};
    for (int i = 0; i < 400; ++i) {
        QVERIFY(products.addNew());
        QVERIFY(products.setValue(Field::syohin_mei, i < fixed.size() ? fixed.at(i) : randomText(random, 8)));
        if (i % 17 != 0)
            QVERIFY(products.setValue(Field::syohin_master,
                                      QVariant::fromValue(Currency::fromUnits(random.bounded(-2000000, 2000000) * 50))));
        QVERIFY(products.setValue(Field::syohin_JAN, QVariant::fromValue(*Currency::fromInteger(i % 50 == 0 ? -99 : 4900000000000 + i))));
        QVERIFY(products.setValue(Field::syohin_EOStani, random.bounded(-20, 120)));
        QVERIFY(products.setValue(Field::syohin_torihiki, i % 2 ? u"ｻﾝﾗｲｽﾞ食品"_s : u"サンライズ食品"_s));
        QVERIFY(products.setValue(Field::bumon_code, QVariant::fromValue(*Currency::fromInteger(3 + i % 3))));
        QVERIFY(products.update());
    }
    // Values at the ends of their ranges, and texts that server copy formats treat specially.
    const QList<QVariantList> extremes{
        {u"ｺｰﾗ\t\\N\n"_s, QVariant::fromValue(Currency::fromUnits(INT64_MAX)), QVariant::fromValue(Currency::fromUnits(INT64_MIN)), -32768, QVariant()},
        {QVariant(), QVariant(), QVariant::fromValue(*Currency::fromInteger(-99)), 32767, u""_s},
    };
    const auto fields = std::array{Field::syohin_mei, Field::syohin_master, Field::syohin_JAN, Field::syohin_EOStani,
                                   Field::syohin_torihiki};
    for (const QVariantList &values : extremes) {
        QVERIFY(products.addNew());
        for (int i = 0; i < 5; ++i)
            QVERIFY(products.setValue(fields[size_t(i)], values[i]));
        QVERIFY(products.update());
    }
    // A deleted record's key stays used: a copy keeps every key as it is.
    QVERIFY(products.refresh() && products.setCurrentRow(20) && products.deleteCurrent());
    const QString address = Test::makeDatabase();
    QVERIFY(!address.isEmpty());
    QString error;
    QVERIFY2(Server::copyCatalogue(m_file, address, false, nullptr, &error), qPrintable(error));
    m_server = address;
}

std::vector<std::int64_t> tst_ServerCatalogue::keys(const QString &kind, const QString &statement) const
{
    RecordSource source;
    source.setDatabaseName(catalogue(kind));
    source.setRecordSource(statement);
    if (const Status status = source.refresh(); !status)
        return {-std::int64_t(status.code())};
    std::vector<std::int64_t> keys;
    for (int row = 0; row < source.recordCount(); ++row) {
        source.setCurrentRow(row);
        keys.push_back(source.bookmark());
    }
    return keys;
}

void tst_ServerCatalogue::sameRows_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("atLeast"); // rows the file selects, so that no row passes unselected; -1: refused

    QTest::newRow("name contains, widths and kana folded") << u"syohin_mei like '*コーラ*'"_s << 3;
    QTest::newRow("letter case and full width") << u"syohin_mei like 'abc'"_s << 2;
    QTest::newRow("half-width voiced kana") << u"syohin_mei like 'ガイ*'"_s << 1;
    QTest::newRow("percent and underscore are plain") << u"syohin_mei like '*%*' and syohin_mei like '*_*'"_s << 0;
    QTest::newRow("backslash is plain") << u"syohin_mei like '*\\d*'"_s << 1;
    QTest::newRow("digit and list") << u"syohin_mei like '*#[m-n]l'"_s << 1;
    QTest::newRow("negated list with a bracket") << u"syohin_mei like '[![]*'"_s << 300;
    QTest::newRow("bracket in list") << u"syohin_mei like '*[[]*'"_s << 1;
    QTest::newRow("range written high to low") << u"syohin_mei like '[z-a]*'"_s << 0;
    QTest::newRow("regex signs are plain") << u"syohin_mei like '^$'"_s << 1;
    QTest::newRow("text equal, folded") << u"syohin_torihiki = 'サンライズ食品'"_s << 399;
    QTest::newRow("text not equal, folded") << u"syohin_torihiki <> 'ｻﾝﾗｲｽﾞ食品'"_s << 0;
    QTest::newRow("number as text on a text field") << u"syohin_mei like 500"_s << 0;
    QTest::newRow("number pattern") << u"syohin_master like '-1#*'"_s << 1;
    QTest::newRow("number pattern with fraction") << u"syohin_master like '*.5'"_s << 1;
    QTest::newRow("number not equal skips empty") << u"syohin_master <> 0"_s << 300;
    QTest::newRow("small integer pattern") << u"syohin_EOStani like '-?'"_s << 1;
    QTest::newRow("small integer and fraction") << u"syohin_EOStani <> 1.5"_s << 400;
    QTest::newRow("reserved rows and JAN") << u"syohin_JAN<>-99 and syohin_JAN like 4900000000007"_s << 1;
    QTest::newRow("department") << u"bumon_code = 4"_s << 100;
    QTest::newRow("name unequal leaves empty names out") << u"syohin_mei <> 'コーラ'"_s << 300;
    QTest::newRow("negative number") << u"syohin_EOStani = -5"_s << 1;
    QTest::newRow("crafted key matched literally") << u"syohin_mei like 'x'' or ''a''=''a'"_s << 0;
    QTest::newRow("unknown field") << u"syohin_nosuch = 1"_s << -1;
    QTest::newRow("text against a number") << u"bumon_code = 'a'"_s << -1;
    QTest::newRow("name on the narrow copy") << u"syohin_JAN<>-99 and syohin_mei like '*ｺｰﾗ*'"_s << 2;
}

void tst_ServerCatalogue::sameRows()
{
    QFETCH(QString, condition);
    QFETCH(int, atLeast);
    const QString statement = u"select * from syohin where "_s + condition;
    const auto file = keys(u"file"_s, statement);
    if (atLeast < 0)
        QCOMPARE(file, std::vector<std::int64_t>{-std::int64_t(ErrorCode::BadStatement)});
    else
        QVERIFY2(file.size() >= std::size_t(atLeast), qPrintable(QString::number(file.size())));
    QCOMPARE(keys(u"server"_s, statement), file);
}

void tst_ServerCatalogue::randomPatterns()
{
    // The same edits on both, so that the server's name postings are also the ones its
    // triggers keep: a name gained, changed, lost, and products without or with a reserved JAN.
    for (const QString &kind : {u"file"_s, u"server"_s}) {
        RecordSource source;
        source.setDatabaseName(catalogue(kind));
        const auto named = [&](const QString &name) {
            source.setRecordSource(u"select * from syohin where syohin_mei = "_s + quoteTextLiteral(name));
            return source.refresh().ok() && source.recordCount() == 1;
        };
        QVERIFY(named(u"サクラ コーラ 500ml"_s) && source.setText(Field::syohin_mei, u"サクラ ソーダ"_s) && source.update());
        QVERIFY(named(u"50%引き"_s) && source.setText(Field::syohin_mei, u"ｺｰﾗ 50%引き"_s) && source.update());
        QVERIFY(named(u"ｺｰﾗ 50%引き"_s) && source.setText(Field::syohin_mei, u"50%引き ｺｰ"_s) && source.update());
        QVERIFY(named(u"こーら"_s) && source.deleteCurrent());
        QVERIFY(source.openTable(Table::syohin));
        QVERIFY(source.addNew() && source.setText(Field::syohin_mei, u"ペプシ コーラ 😀z"_s) && source.update());
        QVERIFY(source.addNew() && source.setText(Field::syohin_mei, u"コーラ 予約"_s)
                && source.setText(Field::syohin_JAN, u"-99"_s) && source.update());
    }
    const auto same = [&](const QString &pattern, bool listed) {
        const QString statement = (listed ? SqlText::allProducts + u" and syohin_mei like "_s
                                          : u"select * from syohin where syohin_mei like "_s)
            + quoteTextLiteral(pattern);
        const auto file = keys(u"file"_s, statement);
        return std::pair(keys(u"server"_s, statement) == file, !file.empty());
    };
    // Runs of three characters as stored (folded, signs of LIKE, a character beyond 16 bits,
    // voiced kana that fold into one), and runs the postings cannot answer alone.
    for (const QString &pattern : {u"*コーラ*"_s, u"*ｻｸﾗ*"_s, u"*ソーダ*"_s, u"*0%引*"_s, u"*a_b*"_s, u"*:\\d*"_s,
                                   u"*ｶﾞｲｺ*"_s, u"*😀z*"_s, u"* 😀z*"_s, u"*ｰﾗ*"_s, u"*ｰﾗ ｾﾞ*"_s, u"*ｺｰ?*"_s}) {
        for (const bool listed : {true, false}) {
            const auto [equal, selects] = same(pattern, listed);
            QVERIFY2(equal && (selects || listed), qPrintable(pattern));
        }
    }

    QRandomGenerator random(7);
    int selecting = 0;
    for (int i = 0; i < 300; ++i) {
        QString pattern = randomText(random, 5);
        // Stars make patterns that select something; an unclosed "[" is refused by both.
        if (i % 2)
            pattern = u'*' + pattern + u'*';
        if (!LikePattern::compile(pattern))
            continue;
        const auto [equal, selects] = same(pattern, i % 3 == 0);
        selecting += selects ? 1 : 0;
        QVERIFY2(equal, qPrintable(pattern));
    }
    QVERIFY(selecting > 30);
}

void tst_ServerCatalogue::olderServerCatalogue_data()
{
    QTest::addColumn<QByteArray>("encoding"); // of the database; empty: the server's own
    QTest::addColumn<QByteArray>("older");    // run on a copy of the seed catalogue
    QTest::addColumn<bool>("open");           // while a program has it open
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("postings"); // kept after the user opened it

    const QByteArray noTriggers = "DROP TRIGGER syohin_gram_rows ON syohin; DROP TRIGGER syohin_gram_truncate ON syohin;";
    QTest::newRow("made before the postings")
        << QByteArray() << noTriggers + "DROP TABLE syohin_gram, syohin_gram_delta; DROP FUNCTION merchalog_syohin_gram(), merchalog_syohin_gram_truncate();"
        << false << u"postgres"_s << true;
    QTest::newRow("postings left behind unkept by an older copy")
        << QByteArray() << noTriggers + "DELETE FROM syohin WHERE syohin_mei_fold LIKE '%コーラ%' AND syohin_id > 3;" << true
        << u"postgres"_s << true;
    QTest::newRow("no right to add them, read as it is")
        << QByteArray() << noTriggers + "DROP TABLE syohin_gram, syohin_gram_delta; GRANT SELECT ON ALL TABLES IN SCHEMA public TO merchalog_pw;" << false
        << u"merchalog_pw"_s << false;
    QTest::newRow("many changes since, made again")
        << QByteArray() << QByteArray("UPDATE syohin SET syohin_mei_fold = 'コーラ ' || syohin_id || ' 名前が変わった商品';"
                                      "ANALYZE syohin_gram_delta;")
        << false << u"postgres"_s << true;
    QTest::newRow("names in bytes, read as they are") << QByteArray("SQL_ASCII") << QByteArray("SELECT 1;") << false
                                                      << u"postgres"_s << false;
}

void tst_ServerCatalogue::olderServerCatalogue()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, older);
    QFETCH(bool, open);
    QFETCH(QString, user);
    QFETCH(bool, postings);
    QString address = encoding.isEmpty() ? Test::makeDatabase() : QString();
    if (!encoding.isEmpty()) {
        const QByteArray name = "t_" + encoding.toLower() + QByteArray::number(QRandomGenerator::global()->generate());
        auto server = Server::Session::connect(Test::serverAddress(u"postgres"_s));
        QVERIFY(server && server->command("CREATE DATABASE " + name + " ENCODING '" + encoding
                                          + "' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"));
        address = Test::serverAddress(QString::fromLatin1(name));
    }
    QVERIFY(Server::copyCatalogue(m_file, address, false, nullptr, nullptr));
    const QString opened = Test::serverAddress(address.section(u'/', -1), user);
    qputenv("PGPASSWORD", "secret-pw");
    RecordSource early;
    early.setDatabaseName(opened);
    QVERIFY(!open || early.openTable(Table::syohin));
    auto admin = Server::Session::connect(address);
    QVERIFY(admin && admin->script(older));
    // The name search gives what reading every row gives (a second pattern that selects
    // every name keeps the search off the postings).
    const QString byName = SqlText::allProducts + u" and syohin_mei like '*コーラ*'"_s;
    const auto found = keys(opened, byName);
    QVERIFY(!found.empty());
    QCOMPARE(found, keys(opened, byName + u" and syohin_mei like '*'"_s));
    const auto catalogue = Server::Catalogue::open(opened);
    QVERIFY(catalogue);
    QCOMPARE(catalogue->keepsPostings(), postings);
    QVERIFY(!postings || admin->exec("SELECT count(*) FROM syohin_gram_delta").integer(0, 0) == 0);
}

void tst_ServerCatalogue::twoPrograms_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("otherDeletes");
    QTest::addColumn<bool>("thisDeletes");

    for (const QString &kind : {u"file"_s, u"server"_s}) {
        QTest::addRow("edit after an edit elsewhere, %s", qPrintable(kind)) << kind << false << false;
        QTest::addRow("edit after a deletion elsewhere, %s", qPrintable(kind)) << kind << true << false;
        QTest::addRow("deletion after an edit elsewhere, %s", qPrintable(kind)) << kind << false << true;
        QTest::addRow("deletion after a deletion elsewhere, %s", qPrintable(kind)) << kind << true << true;
    }
}

void tst_ServerCatalogue::twoPrograms()
{
    QFETCH(QString, kind);
    QFETCH(bool, otherDeletes);
    QFETCH(bool, thisDeletes);
    const QString mark = QString::fromUtf8(QTest::currentDataTag());
    const QString mine = SqlText::allProducts + u" and syohin_torihiki = '%1'"_s.arg(mark);
    RecordSource list;
    RecordSource other;
    list.setDatabaseName(catalogue(kind));
    other.setDatabaseName(catalogue(kind, true));
    QVERIFY(list.openTable(Table::syohin));
    QVERIFY(list.addNew() && list.setText(Field::syohin_mei, u"共有"_s) && list.setText(Field::syohin_torihiki, mark)
            && list.setText(Field::syohin_JAN, u"2"_s) && list.update());
    for (RecordSource *source : {&list, &other}) {
        source->setRecordSource(mine);
        QVERIFY(source->refresh());
        QCOMPARE(source->recordCount(), 1);
    }

    QVERIFY(otherDeletes ? other.deleteCurrent().ok() : (other.setText(Field::syohin_mei, u"他で変更"_s) && other.update()));
    if (!thisDeletes)
        QVERIFY(list.setText(Field::syohin_mei, u"上書き"_s));
    QVERIFY(!(thisDeletes ? list.deleteCurrent() : list.update()));
    QCOMPARE(list.status().code(), ErrorCode::Conflict);
    QCOMPARE(list.status().message(), (otherDeletes ? u"このレコードは削除されているため、%1できませんでした。"_s
                                                    : u"このレコードは他で変更されているため、%1できませんでした。"_s)
                                          .arg(thisDeletes ? u"削除"_s : u"変更を保存"_s));
    // Nothing was stored, and the list shows the record as it now stands.
    RecordSource check;
    check.setDatabaseName(catalogue(kind, true));
    check.setRecordSource(mine);
    QVERIFY(check.refresh());
    QCOMPARE(Test::listedNames(&check), otherDeletes ? QStringList{} : QStringList{u"他で変更"_s});
    QVERIFY(!list.hasPendingEdits());
    QTRY_COMPARE(Test::listedNames(&list), Test::listedNames(&check));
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

void tst_ServerCatalogue::lockedRecordIsBusy()
{
    QString error;
    auto mine = Server::Catalogue::open(m_server + u"?options=-c%20lock_timeout%3D200"_s, &error);
    auto other = Server::Catalogue::open(m_server, &error);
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
    QVERIFY2(Server::copyCatalogue(m_file, catalogue, true, nullptr, &error), qPrintable(error));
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
    const QString &seed = m_file;
    const QString server = Test::makeDatabase();
    const QString back = m_dir.filePath(u"back.mdb"_s);
    QString error;
    QVERIFY2(Server::copyCatalogue(seed, server, false, nullptr, &error), qPrintable(error));
    QVERIFY2(Server::copyCatalogue(server, back, false, nullptr, &error), qPrintable(error));
    // Row for row, keys included, whichever way the records went.
    const qsizetype seeded = Test::sqlValue(seed, u"select count(*) from syohin"_s).toLongLong();
    QCOMPARE(allRows(server, Table::syohin).size(), seeded);
    for (const auto table : {Table::syohin, Table::torihiki}) {
        const QList<QVariantList> rows = allRows(server, table);
        QCOMPARE(allRows(seed, table), rows);
        QCOMPARE(allRows(back, table), rows);
    }
    // A failure is told by the file asked for, not by the temporary file beside it.
    const QString lost = m_dir.filePath(u"nosuch/back.mdb"_s);
    QVERIFY(!Server::copyCatalogue(server, lost, false, nullptr, &error));
    QVERIFY2(error.startsWith(u"ファイルを書き込めませんでした: "_s + QDir::toNativeSeparators(lost) + u"（"_s)
                 && !error.contains(u".~"_s),
             qPrintable(error));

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
    QCOMPARE(allRows(server, Table::syohin).size(), seeded);
    QCOMPARE(allRows(back, Table::syohin).size(), seeded);
    QCOMPARE(copy({u"--replace"_s, empty, server}), 0);
    QCOMPARE(allRows(server, Table::syohin).size(), 0);
    QCOMPARE(copy({back, server, u"--replace"_s}), 0);
    QCOMPARE(allRows(server, Table::syohin), allRows(back, Table::syohin));

    // An Access file is imported; a destination refused is said before any import summary.
    const QString access = m_dir.filePath(u"old.mdb"_s);
    JetReader::setReaderProgram(QStringLiteral(MERCHALOG_BINARY_DIR "/app/merchalog"));
    QVERIFY(Test::writeJetFile(Test::jetFixture(), {JetWriter::Version::Jet4, true}, access));
    QString said;
    QTextStream saidStream(&said);
    QCOMPARE(CommandLine::run(CommandLine::parse({u"merchalog"_s, u"copy"_s, access, server}), saidStream, err), 1);
    QCOMPARE(said, QString());
    // Straight onto the server, the same records as into a file.
    const QString imported = m_dir.filePath(u"imported.mdb"_s);
    QCOMPARE(copy({access, imported}), 0);
    QCOMPARE(copy({u"--replace"_s, access, server}), 0);
    QCOMPARE(allRows(server, Table::syohin).size(), 4);
    for (const auto table : {Table::syohin, Table::torihiki})
        QCOMPARE(allRows(server, table), allRows(imported, table));
}

QTEST_GUILESS_MAIN(tst_ServerCatalogue)
#include "tst_servercatalogue.moc"
