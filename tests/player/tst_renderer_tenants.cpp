#include "player/renderer_tenants.h"

#include <QList>
#include <QString>
#include <QTest>

#include <array>

using player::RendererEnd;
using player::RendererTenant;
using player::RendererTenants;

namespace {

struct FakeTenant : RendererTenant {
    bool movie = false;
    bool holdsMovie() const override { return movie; }
};

// One letter a tenant: how the end concerns it.
QString endsOf(RendererTenants& tenants, const std::array<FakeTenant, 3>& all) {
    QString letters;
    for (const FakeTenant& tenant : all) {
        switch (tenants.takeEnd(&tenant)) {
        case RendererEnd::NotForFault:
            letters += QLatin1Char('-');
            break;
        case RendererEnd::FaultAlone:
            letters += QLatin1Char('A');
            break;
        case RendererEnd::FaultShared:
            letters += QLatin1Char('S');
            break;
        case RendererEnd::FaultSharedNewest:
            letters += QLatin1Char('N');
            break;
        }
    }
    return letters;
}

void joinAllHolding(RendererTenants& tenants, std::array<FakeTenant, 3>& all) {
    for (FakeTenant& tenant : all) {
        tenant.movie = true;
        tenants.join(&tenant);
    }
}

} // namespace

class RendererTenantsTest : public QObject {
    Q_OBJECT

private slots:
    // Three tenants join in turn; some are given movies (in the order listed), some leave, and
    // the renderer is ended for a fault with those that hold a movie in it.
    void endForFault_data() {
        QTest::addColumn<QList<int>>("moviesSet");
        QTest::addColumn<QString>("holding"); // x: holds a movie at the end
        QTest::addColumn<QList<int>>("leaving");
        QTest::addColumn<QString>("ends"); // - not for a fault, A alone, S shared, N newest

        QTest::newRow("nobody holds a movie") << QList<int>{} << "---" << QList<int>{} << "---";
        QTest::newRow("one movie alone") << QList<int>{1} << "-x-" << QList<int>{} << "-A-";
        QTest::newRow("a set movie not yet handed over")
            << QList<int>{0, 1} << "x--" << QList<int>{} << "A--";
        QTest::newRow("the last set is newest")
            << QList<int>{0, 1, 2} << "xxx" << QList<int>{} << "SSN";
        QTest::newRow("set again, newest again")
            << QList<int>{0, 1, 2, 0} << "xxx" << QList<int>{} << "NSS";
        QTest::newRow("newest among those holding one")
            << QList<int>{2, 0, 1} << "xx-" << QList<int>{} << "SN-";
        QTest::newRow("the tenant that left is not in it")
            << QList<int>{0, 1} << "xx-" << QList<int>{1} << "A--";
        QTest::newRow("newest of two after a leave")
            << QList<int>{0, 1, 2} << "xxx" << QList<int>{2} << "SN-";
    }

    void endForFault() {
        QFETCH(QList<int>, moviesSet);
        QFETCH(QString, holding);
        QFETCH(QList<int>, leaving);
        QFETCH(QString, ends);

        std::array<FakeTenant, 3> all;
        RendererTenants tenants;
        for (const FakeTenant& tenant : all) {
            tenants.join(&tenant);
        }
        for (int index : moviesSet) {
            tenants.movieSet(&all[index]);
        }
        for (int index : leaving) {
            tenants.leave(&all[index]);
        }
        for (int index = 0; index < 3; ++index) {
            all[index].movie = holding[index] == QLatin1Char('x');
        }
        tenants.endForFault();
        QCOMPARE(endsOf(tenants, all), ends);
    }

    // An end is told once, survives a movie set before it is told, and a renderer that crashed
    // by itself tells nothing.
    void anEndIsToldOnce() {
        std::array<FakeTenant, 3> all;
        RendererTenants tenants;
        joinAllHolding(tenants, all);
        QCOMPARE(endsOf(tenants, all), QStringLiteral("---"));

        tenants.endForFault();
        tenants.movieSet(&all[1]);
        QCOMPARE(tenants.takeEnd(&all[1]), RendererEnd::FaultShared);
        QCOMPARE(tenants.takeEnd(&all[1]), RendererEnd::NotForFault);
        QCOMPARE(endsOf(tenants, all), QStringLiteral("S-N"));
        QCOMPARE(endsOf(tenants, all), QStringLiteral("---"));
    }

    // A tenant no longer holding a movie keeps an end it has not yet been told; ending the
    // renderer again recounts those that hold one.
    void aSecondEndRecounts() {
        std::array<FakeTenant, 3> all;
        RendererTenants tenants;
        joinAllHolding(tenants, all);
        tenants.endForFault();
        all[0].movie = false;
        all[1].movie = false;
        tenants.endForFault();
        QCOMPARE(endsOf(tenants, all), QStringLiteral("SSA"));
    }
};

QTEST_APPLESS_MAIN(RendererTenantsTest)
#include "tst_renderer_tenants.moc"
