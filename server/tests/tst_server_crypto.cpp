// The server's primitives that lean on OpenSSL: random bytes of any length,
// and the comparison that does not reveal where two secrets differ.
#include "foundation/Crypto.h"

#include <QList>
#include <QSet>
#include <QTest>

class TestServerCrypto : public QObject
{
    Q_OBJECT

private slots:
    void constantTimeEquals_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("token-1") << QByteArray("token-1") << true;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("empty and not") << QByteArray() << QByteArray("x") << false;
        QTest::newRow("prefix of the other") << QByteArray("token") << QByteArray("token-1") << false;
        QTest::newRow("first byte differs") << QByteArray("Xoken-1") << QByteArray("token-1") << false;
        QTest::newRow("last byte differs") << QByteArray("token-1") << QByteArray("token-2") << false;
        QTest::newRow("after a zero byte") << QByteArray("a\0b", 3) << QByteArray("a\0c", 3) << false;
    }

    void constantTimeEquals()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(Crypto::constantTimeEquals(a, b), equal);
        QCOMPARE(Crypto::constantTimeEquals(b, a), equal);
    }

    // Lengths that are and are not whole words: every position, the last
    // ones included, takes fresh values from draw to draw.
    void randomBytesFillsEveryPosition_data()
    {
        QTest::addColumn<int>("count");
        for (const int count : {0, 1, 3, 4, 5, 16, 31, 33})
            QTest::addRow("%d bytes", count) << count;
    }

    void randomBytesFillsEveryPosition()
    {
        QFETCH(int, count);
        constexpr int kDraws = 64;
        QList<QSet<char>> seen(count);
        for (int draw = 0; draw < kDraws; ++draw) {
            const QByteArray bytes = Crypto::randomBytes(count);
            QCOMPARE(bytes.size(), count);
            for (int i = 0; i < count; ++i)
                seen[i].insert(bytes[i]);
        }
        // A filled position repeats one value 64 times with odds of 2^-504.
        for (int i = 0; i < count; ++i)
            QVERIFY2(seen[i].size() > 1, qPrintable(QStringLiteral("position %1 never changes").arg(i)));
    }
};

QTEST_APPLESS_MAIN(TestServerCrypto)
#include "tst_server_crypto.moc"
