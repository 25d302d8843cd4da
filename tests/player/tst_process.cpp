/*
 * Checks how the engine's malloc threshold is joined to the user's own tunables, a list separated
 * by colons: it goes after the user's entries, or stands alone when there are none.
 */
#include "player/process.h"

#include <QTest>

// What the engine's processes get for GLIBC_TUNABLES, given the user's own.
class ProcessTest : public QObject {
    Q_OBJECT
private slots:
    void engineTunables_data() {
        QTest::addColumn<QByteArray>("users");
        QTest::addColumn<QByteArray>("engines");
        QTest::newRow("none") << QByteArray() << QByteArray("glibc.malloc.mmap_threshold=32768");
        QTest::newRow("others kept first")
            << QByteArray("glibc.malloc.arena_max=2")
            << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=32768");
        // The user's 65536 already sets this tunable, so 32768 is not appended and the list comes
        // back unchanged, in its own order.
        QTest::newRow("the user's threshold stands")
            << QByteArray("glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2")
            << QByteArray("glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2");
    }
    void engineTunables() {
        QFETCH(QByteArray, users);
        QFETCH(QByteArray, engines);
        QCOMPARE(player::engineTunables(users), engines);
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
