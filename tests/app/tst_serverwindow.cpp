// The main window on a server catalogue: the menu entry, the server dialog's address, the
// title, the windows following it, and Save as writing a file backup.
#include "mainwindow.h"
#include "pgtestserver.h"
#include "testsupport.h"

#include "app/commandline.h"
#include "app/filemenu.h"
#include "engine/records/currentcatalogue.h"
#include "engine/records/recordsource.h"
#include "engine/server/cataloguetransfer.h"
#include "engine/sqlite/connection.h"
#include "windows/files/serverdialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace Merchalog;

namespace {

// The server dialog and the save dialog answer from fixed choices.
class Answers final : public FileDialogs
{
public:
    std::optional<QString> openFileName(QWidget *, const QString &, const QString &) override { return {}; }
    std::optional<QString> saveFileName(QWidget *, const QString &fileName, const QString &, bool) override
    {
        offered = fileName;
        return save;
    }
    bool printerSetup(QWidget *, QPrinter *) override { return false; }
    std::optional<QString> serverAddress(QWidget *) override { return server; }

    std::optional<QString> server;
    std::optional<QString> save;
    QString offered;
};

} // namespace

class tst_ServerWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dialogAddress_data();
    void dialogAddress();
    void menuOpensServerAndSavesBackup();
};

void tst_ServerWindow::dialogAddress_data()
{
    QTest::addColumn<QStringList>("parts"); // host, port, database, user
    QTest::addColumn<QString>("address");

    QTest::newRow("parts") << QStringList{u"db.example"_s, u"5433"_s, u"shop"_s, u"buyer"_s}
                           << u"postgresql://buyer@db.example:5433/shop"_s;
    QTest::newRow("port as psql takes it") << QStringList{u"db.example"_s, {}, u"shop"_s, u"buyer"_s}
                                           << u"postgresql://buyer@db.example:5432/shop"_s;
    QTest::newRow("address typed, password never kept")
        << QStringList{u"postgresql://buyer:secret@db.example/shop?sslmode=require"_s, {}, {}, {}}
        << u"postgresql://buyer@db.example:5432/shop?sslmode=require"_s;
    QTest::newRow("unreadable") << QStringList{u"postgresql://h/db?nosuch=1"_s, {}, {}, {}} << QString();
    QTest::newRow("port not a number") << QStringList{u"db.example"_s, u"54a2"_s, u"shop"_s, {}} << QString();
    QTest::newRow("port out of range") << QStringList{u"postgresql://db.example:65536/shop"_s, {}, {}, {}} << QString();
}

void tst_ServerWindow::dialogAddress()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, address);
    qunsetenv("PGPORT");
    ServerDialog dialog;
    dialog.setParts(parts[0], parts[1], parts[2], parts[3]);
    QCOMPARE(dialog.address(), address);
    // The same address given on the command line opens the same catalogue, or is refused.
    if (Server::isAddress(parts[0])) {
        const auto request = CommandLine::parse({u"merchalog"_s, parts[0]});
        QCOMPARE(request.catalogue, address);
        QCOMPARE(request.error.isEmpty(), !address.isEmpty());
    }
}

void tst_ServerWindow::menuOpensServerAndSavesBackup()
{
    // A server catalogue holding one product.
    QTemporaryDir dir;
    const QString seed = dir.filePath(u"seed.mdb"_s);
    QVERIFY(createCatalogueFile(seed));
    QVERIFY(Test::insertProduct(seed, {.mei = u"サーバーの商品"_s}));
    const QString server = Test::makeDatabase();
    QString error;
    QVERIFY2(Server::copyCatalogue(seed, server, false, nullptr, &error), qPrintable(error));

    auto window = Test::startMain();
    // The entry comes right after 開く(&O); the others keep their places.
    const QList<QAction *> entries = window->findChild<QMenu *>(u"mnufile"_s)->actions();
    const qsizetype open = entries.indexOf(window->findChild<QAction *>(u"mnufileOpen"_s));
    QCOMPARE(entries.value(open + 1)->objectName(), u"mnufileOpenServer"_s);
    QCOMPARE(entries.value(open + 1)->text(), u"サーバーのカタログを開く(&R)"_s);
    QCOMPARE(entries.value(open + 2)->objectName(), u"mnufileSave"_s);

    auto answers = std::make_unique<Answers>();
    Answers *dialogs = answers.get();
    window->fileMenu()->setDialogs(std::move(answers));
    dialogs->server = Server::normalAddress(server);
    entries.value(open + 1)->trigger();
    QCOMPARE(window->windowTitle(), u"Merchalog - "_s + *dialogs->server);
    QCOMPARE(CurrentCatalogue::instance().databaseName(), *dialogs->server);
    // Another window's record source follows it.
    RecordSource other;
    other.setRecordSource(u"select * from syohin"_s);
    QVERIFY2(other.refresh(), qPrintable(other.status().message()));
    QCOMPARE(Test::listedNames(&other), QStringList{u"サーバーの商品"_s});

    // Save as writes a file copy and stays on the server.
    const QString backup = dir.filePath(u"backup.mdb"_s);
    dialogs->save = backup;
    window->findChild<QAction *>(u"mnufileSave"_s)->trigger();
    QCOMPARE(dialogs->offered, u"*.mdb"_s);
    QCOMPARE(CurrentCatalogue::instance().databaseName(), *dialogs->server);
    QCOMPARE(Test::productsIn(backup), Test::productsIn(seed));
}

QTEST_MAIN(tst_ServerWindow)
#include "tst_serverwindow.moc"
