/*
 * Checks memoryRoom against table rows and processMemoryLimits against the process's real
 * RLIMIT_AS. The rows expect the room to be the least of three amounts: the address-space limit
 * less what is mapped, the available memory, and each group's limit less its use. None of these
 * counts below zero. The live check lowers the limit for just one read and restores it before any
 * comparison, so a failing compare never leaves the process limited.
 */
#include "platform/memoryroom.h"

#include <QFile>
#include <QTest>
#include <sys/resource.h>

using MemoryGroups = std::vector<MemoryLimits::Group>;
// Lets the groups vector serve as a data column for addColumn and QFETCH.
Q_DECLARE_METATYPE(MemoryGroups)

namespace {

constexpr qint64 unlimited = MemoryLimits::unlimited;
constexpr qint64 MiB = 1 << 20;

} // namespace

// What the process can still take, from its limits as the system gives them.
class TestMemoryRoom : public QObject {
    Q_OBJECT

private slots:
    void room_data()
    {
        QTest::addColumn<qint64>("addressSpace");
        QTest::addColumn<qint64>("mapped");
        QTest::addColumn<MemoryGroups>("groups");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("room");
        QTest::newRow("no limit") << unlimited << 500 * MiB << MemoryGroups{} << unlimited
                                  << unlimited;
        QTest::newRow("address space")
            << 800 * MiB << 500 * MiB << MemoryGroups{} << unlimited << 300 * MiB;
        QTest::newRow("mapped past the address space")
            << 800 * MiB << 900 * MiB << MemoryGroups{} << unlimited << qint64(0);
        QTest::newRow("available memory the least")
            << 800 * MiB << 500 * MiB << MemoryGroups{} << 100 * MiB << 100 * MiB;
        // 1000 less 950 leaves 50 MiB of the group, below the 100 MiB available, so 50 MiB is the
        // room.
        QTest::newRow("control group")
            << unlimited << 500 * MiB << MemoryGroups{{1000 * MiB, 950 * MiB}} << 100 * MiB
            << 50 * MiB;
        // 1000 less 100 leaves 900 MiB, but 400 less 380 leaves 20 MiB; the tightest group wins,
        // not the first listed.
        QTest::newRow("a group above the least")
            << unlimited << qint64(0)
            << MemoryGroups{{1000 * MiB, 100 * MiB}, {400 * MiB, 380 * MiB}} << unlimited
            << 20 * MiB;
        // Use of 120 MiB over a 100 MiB limit yields zero rather than a negative room.
        QTest::newRow("group over its limit")
            << unlimited << qint64(0) << MemoryGroups{{100 * MiB, 120 * MiB}} << unlimited
            << qint64(0);
    }
    void room()
    {
        QFETCH(qint64, addressSpace);
        QFETCH(qint64, mapped);
        QFETCH(MemoryGroups, groups);
        QFETCH(qint64, available);
        QFETCH(qint64, room);
        QCOMPARE(memoryRoom({addressSpace, mapped, groups, available}), room);
    }

    // The process's own address-space limit is read as it stands, next to what the process
    // maps, and the room under it is what is left.
    void processLimits()
    {
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
        const MemoryLimits unlimitedNow = processMemoryLimits();
        QCOMPARE(unlimitedNow.addressSpace,
                 before.rlim_cur == RLIM_INFINITY ? unlimited : qint64(before.rlim_cur));
        QVERIFY(unlimitedNow.mapped > 0);
        QVERIFY(unlimitedNow.available > 0 && unlimitedNow.available < unlimited);

        // Relative to what is mapped, so that a build that maps its own shadow memory
        // works the same.
        const rlim_t limit = rlim_t(unlimitedNow.mapped + 512 * MiB);
        const rlimit lowered{limit, before.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_AS, &lowered), 0);
        const MemoryLimits limits = processMemoryLimits();
        QCOMPARE(setrlimit(RLIMIT_AS, &before), 0);
        QCOMPARE(limits.addressSpace, qint64(limit));
        // What is mapped may move a little between the two reads, but it must stay under the
        // lowered limit.
        QVERIFY(limits.mapped >= unlimitedNow.mapped - 64 * MiB && limits.mapped < qint64(limit));
        QVERIFY(memoryRoom(limits) <= 512 * MiB + 64 * MiB);
        QVERIFY(memoryRoom(limits) > 0);
    }
};

QTEST_APPLESS_MAIN(TestMemoryRoom)
#include "tst_memoryroom.moc"
