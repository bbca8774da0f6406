// The agent's options and its state folder, in process.
#include "NodeOptions.h"
#include "NodeState.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test calls options() once for each row of options_data() and stateSurvivesARestart() once.
// Both work on real files, so the permission checks need a file system that keeps Unix modes.
class TestNodeState : public QObject
{
    Q_OBJECT

private:
    // Shared by both tests and deleted with its contents when the test object goes. The tests stay
    // apart by using different folder names inside it, state and node-state.
    QTemporaryDir m_dir;

    // Returns the path of the written key file, or an empty string when it cannot be opened. The
    // default key ends in a newline, which the parser has to strip.
    QString keyFile(QFileDevice::Permissions permissions, const QByteArray &key = "edge.0123abcd\n")
    {
        // The mode in hex gives each permission set its own file: owner read and write is 0x6000,
        // so key-6000, and adding group read makes key-6040.
        const QString path = m_dir.filePath(QStringLiteral("key-%1").arg(int(permissions), 0, 16));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(key);
        file.close();
        // Set explicitly after the write, so the mode under test does not depend on the umask of
        // whoever runs the tests.
        QFile::setPermissions(path, permissions);
        return path;
    }

private Q_SLOTS:
    void options_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("coreApi");
        QTest::addColumn<QString>("inbound");
        QTest::addColumn<bool>("ownerOnlyKey");
        // Otherwise the text the error must contain, so a row cannot pass by being refused for a
        // different reason.
        QTest::addColumn<QString>("refusal"); // empty: accepted

        QTest::newRow("https backend") << "https://api.example.com" << "127.0.0.1:10085" << "in=vmess" << true << "";
        QTest::newRow("http to loopback") << "http://127.0.0.1:18199" << "127.0.0.1:10085" << "in=trojan" << true << "";
        QTest::newRow("http elsewhere") << "http://api.example.com" << "127.0.0.1:10085" << "in=vmess" << true
                                        << "--backend";
        QTest::newRow("http to a name for loopback") << "http://localhost:18199" << "127.0.0.1:10085" << "in=vmess"
                                                     << true << "--backend";
        QTest::newRow("API off loopback") << "https://api.example.com" << "10.0.0.5:10085" << "in=vmess" << true
                                          << "--core-api";
        QTest::newRow("shadowsocks inbound") << "https://api.example.com" << "127.0.0.1:10085" << "in=shadowsocks"
                                             << true << "--inbound-tag";
        QTest::newRow("key readable by the group") << "https://api.example.com" << "127.0.0.1:10085" << "in=vmess"
                                                   << false << "open to others";
    }

    void options()
    {
        QFETCH(QString, backend);
        QFETCH(QString, coreApi);
        QFETCH(QString, inbound);
        QFETCH(bool, ownerOnlyKey);
        QFETCH(QString, refusal);
        const QString key = keyFile(ownerOnlyKey ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        const Result<NodeOptions> options = parseNodeOptions(
            {QStringLiteral("yundo-node"), QStringLiteral("--backend"), backend, QStringLiteral("--node-id"),
             QStringLiteral("edge"), QStringLiteral("--node-key-file"), key, QStringLiteral("--core-api"), coreApi,
             QStringLiteral("--inbound-tag"), inbound, QStringLiteral("--state-dir"), m_dir.filePath("state")});
        if (refusal.isEmpty()) {
            QVERIFY2(options.ok(), qPrintable(options.error()));
            // The file holds this key plus a newline, so the comparison also proves the trimming.
            QCOMPARE(options->nodeKey, QStringLiteral("edge.0123abcd"));
            // No interval is among the arguments, so 60 is the default.
            QCOMPARE(options->intervalSeconds, 60);
        } else {
            QVERIFY(!options.ok());
            QVERIFY2(options.error().contains(refusal), qPrintable(options.error()));
            // The key never shows in what the operator reads.
            QVERIFY(!options.error().contains(QStringLiteral("0123abcd")));
        }
    }

    // Unreported traffic and frozen reports outlive the process; a folder
    // without a record starts its sequences from the clock, past any sequence
    // an earlier folder could have used.
    void stateSurvivesARestart()
    {
        const QString dir = m_dir.filePath(QStringLiteral("node-state"));
        // Taken before the first load, so a sequence started from the clock cannot be lower.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        NodeState first(dir);
        QVERIFY(first.load().ok());
        QVERIFY(first.nextSequence >= before);
        first.version = 42;
        first.users.insert(QStringLiteral("u7"), {QStringLiteral("u7"), {{QStringLiteral("vmess"), QStringLiteral("id-7")}}});
        first.nextSequence = before + 3;
        first.held.insert(QStringLiteral("u7"), {5, 6});
        // The frozen sequence sits just below nextSequence, as an already used one would. 1 << 40
        // does not fit in 32 bits, so a narrowing anywhere in saving or loading shows up below.
        first.frozen.append({before + 2, 1, {{QStringLiteral("u8"), UserTraffic{1 << 30, qint64(1) << 40}}}});
        QVERIFY(first.saveUsers().ok());
        QVERIFY(first.saveReports().ok());
        QCOMPARE(QFile::permissions(dir + QStringLiteral("/users.json")) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        // A second object on the same folder plays the restarted process; whatever it knows must
        // have come from the files.
        NodeState second(dir);
        QVERIFY(second.load().ok());
        QCOMPARE(second.version, 42);
        QCOMPARE(second.users.value(QStringLiteral("u7")).secrets.value(QStringLiteral("vmess")), QStringLiteral("id-7"));
        QCOMPARE(second.nextSequence, before + 3);
        QCOMPARE(second.held.value(QStringLiteral("u7")).downlink, 6);
        QCOMPARE(second.frozen.size(), 1);
        QCOMPARE(second.frozen.first().sequence, before + 2);
        QCOMPARE(second.frozen.first().users.value(QStringLiteral("u8")).downlink, qint64(1) << 40);

        // The temporary QFile truncates the file and closes it at the end of this statement, so
        // the next load finds it empty.
        QVERIFY(QFile(dir + QStringLiteral("/reports.json")).open(QIODevice::WriteOnly | QIODevice::Truncate));
        NodeState damaged(dir);
        // A damaged record must fail the load. Treating it like a missing one would restart the
        // sequences and drop the held and frozen traffic.
        QVERIFY(!damaged.load().ok());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNodeState)
#include "tst_node_state.moc"
