/*
 * Checks the conversion from twips to pixels at 15 twips a pixel, first for single lengths and
 * then for rectangles, whose edges are rounded rather than their sizes. Each table feeds the test
 * function of the same name.
 */
#include "ui/twips.h"

#include <QTest>

class TestTwips : public QObject {
    Q_OBJECT
private slots:
    void pixels_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("pixels");
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("one pixel") << 15 << 1;
        QTest::newRow("margin") << 120 << 8;
        // 22 / 15 is 1.47 and gives 1, while 23 / 15 in the next row is 1.53 and gives 2.
        QTest::newRow("rounds down below half") << 22 << 1;
        QTest::newRow("rounds up from half") << 23 << 2;
        QTest::newRow("main window width") << 11904 << 794;
        QTest::newRow("main window height") << 5052 << 337;
        QTest::newRow("viewer width") << 6048 << 403;
        QTest::newRow("viewer height") << 3792 << 253;
    }
    void pixels() {
        QFETCH(int, twips);
        QFETCH(int, pixels);
        QCOMPARE(ui::twipsToPixels(twips), pixels);
    }

    void rectangles_data() {
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<QRect>("pixels");
        // The right edge is 3360 + 5892 = 9252 twips, or 616.8, rounded to 617. Less the left edge
        // at 224, that leaves a width of 393.
        QTest::newRow("txtURL") << QRect(3360, 120, 5892, 285) << QRect(224, 8, 393, 19);
        QTest::newRow("List") << QRect(120, 480, 3135, 4464) << QRect(8, 32, 209, 298);
        // Edges are rounded, so two pieces that touch in twips still touch in pixels.
        QTest::newRow("left piece") << QRect(0, 0, 22, 15) << QRect(0, 0, 1, 1);
        // It starts at twip 22, pixel 1, just where the left piece ends. Its right edge, 45 twips,
        // is pixel 3, so the width is 2.
        QTest::newRow("right piece") << QRect(22, 0, 23, 15) << QRect(1, 0, 2, 1);
    }
    void rectangles() {
        QFETCH(QRect, twips);
        QFETCH(QRect, pixels);
        QCOMPARE(ui::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()), pixels);
    }
};

QTEST_APPLESS_MAIN(TestTwips)
#include "tst_twips.moc"
