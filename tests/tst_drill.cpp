// The drill's rules that need no window.
#include "Answers.h"
#include "Countdown.h"
#include "DrillError.h"
#include "Problems.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Created without a QApplication (QTEST_APPLESS_MAIN), so every function tested here must run
// without one.
class DrillTest : public QObject {
    Q_OBJECT
private slots:
    void drawsMultiplicandThenMultiplierPerSlot();
    void randomDrawsStayBelowTheBoundAndReachIt();
    void answerComparison_data();
    void answerComparison();
    void resultTable_data();
    void resultTable();
    void countdownStep_data();
    void countdownStep();
    void fullStop_data();
    void fullStop();
    void applicationTitleRule_data();
    void applicationTitleRule();
};

void DrillTest::drawsMultiplicandThenMultiplierPerSlot()
{
    QList<std::int32_t> bounds;
    std::int32_t next = 90;
    const auto problems = drawProblems([&](std::int32_t bound) {
        bounds << bound;
        // The stub draw returns successive numbers taken modulo whatever bound it is asked for, so
        // every draw is known in advance.
        return next++ % bound;
    });
    // Each of the five slots asks for a bound of 100 first and then 10. For slot 0 that gives 90 %
    // 100 = 90 and 91 % 10 = 1, so its product is 90.
    QCOMPARE(bounds, (QList<std::int32_t>{100, 10, 100, 10, 100, 10, 100, 10, 100, 10}));
    // Draws 90, 91, ... taken modulo the bound: slot k gets 90+2k and (91+2k) % 10.
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(problems[k].Multiplicand, 90 + 2 * k);
        QCOMPARE(problems[k].Multiplier, (91 + 2 * k) % 10);
        QCOMPARE(problems[k].Product, problems[k].Multiplicand * problems[k].Multiplier);
    }
}

void DrillTest::randomDrawsStayBelowTheBoundAndReachIt()
{
    // Seeded from the clock, so each run sees different draws and the check below can only be
    // statistical.
    seedRandomFromClock();
    QList<int> seen(100, 0);
    // 20000 draws over 100 values average 200 each, with a spread of about 14. The bounds 120 and
    // 290 lie more than five spreads away, so a fair draw almost never fails.
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t value = randomBelow(100);
        QVERIFY(value >= 0 && value < 100);
        ++seen[value];
    }
    // Uniform: each value near 200 times; far outside that means a biased or stuck draw.
    for (int count : seen)
        QVERIFY2(count > 120 && count < 290, qPrintable(QString::number(count)));
}

void DrillTest::answerComparison_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::int32_t>("product");
    QTest::addColumn<bool>("right");
    // Only the plain decimal spelling of the product counts. Leading zeros, spaces, a sign,
    // full-width digits and empty text are all refused, even where their value would match; empty
    // text is not read as 0.
    QTest::newRow("the product itself") << u"891"_s << 891 << true;
    QTest::newRow("single digit") << u"7"_s << 7 << true;
    QTest::newRow("zero") << u"0"_s << 0 << true;
    QTest::newRow("leading zero") << u"07"_s << 7 << false;
    QTest::newRow("two zeros for zero") << u"00"_s << 0 << false;
    QTest::newRow("space before") << u" 7"_s << 7 << false;
    QTest::newRow("space after") << u"7 "_s << 7 << false;
    QTest::newRow("full-width digit") << u"７"_s << 7 << false;
    QTest::newRow("plus sign") << u"+7"_s << 7 << false;
    QTest::newRow("empty for zero") << QString() << 0 << false;
    QTest::newRow("empty") << QString() << 56 << false;
    QTest::newRow("wrong number") << u"54"_s << 56 << false;
}

void DrillTest::answerComparison()
{
    QFETCH(QString, typed);
    QFETCH(std::int32_t, product);
    QFETCH(bool, right);
    QCOMPARE(isRightAnswer(typed, product), right);
}

void DrillTest::resultTable_data()
{
    QTest::addColumn<std::int32_t>("correct");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<std::int32_t>("score");
    // The score is 20 for each right answer. Clips run "1" to "5", but three right and four right
    // share clip "4".
    QTest::newRow("none right") << 0 << u"1"_s << 0;
    QTest::newRow("one right") << 1 << u"2"_s << 20;
    QTest::newRow("two right") << 2 << u"3"_s << 40;
    QTest::newRow("three right") << 3 << u"4"_s << 60;
    QTest::newRow("four right") << 4 << u"4"_s << 80;
    QTest::newRow("all right") << 5 << u"5"_s << 100;
}

void DrillTest::resultTable()
{
    QFETCH(std::int32_t, correct);
    QFETCH(QString, clip);
    QFETCH(std::int32_t, score);
    const GameResult result = resultFor(correct);
    QCOMPARE(result.clip, clip);
    QCOMPARE(result.score, score);
}

void DrillTest::countdownStep_data()
{
    QTest::addColumn<std::int32_t>("before");
    QTest::addColumn<std::int32_t>("after");
    QTest::newRow("reaches zero") << 1 << 0;
    // The count keeps going below zero, and the smallest int32 steps round to the largest.
    QTest::newRow("past zero") << 0 << -1;
    QTest::newRow("negative limit") << -5 << -6;
    QTest::newRow("largest limit") << std::numeric_limits<std::int32_t>::max()
                                   << std::numeric_limits<std::int32_t>::max() - 1;
    QTest::newRow("smallest wraps to largest") << std::numeric_limits<std::int32_t>::min()
                                               << std::numeric_limits<std::int32_t>::max();
}

void DrillTest::countdownStep()
{
    QFETCH(std::int32_t, before);
    QFETCH(std::int32_t, after);
    QCOMPARE(oneSecondLess(before), after);
}

void DrillTest::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows bracket a boundary at '.': a last character of ')' or ',' (below '.') or '.' itself
    // is left alone, while '/' (just above) and letters, Japanese included, get a full stop. Empty
    // text stays empty.
    QTest::newRow("Japanese ending") << u"ファイル Data.txt は開けません"_s
                                     << u"ファイル Data.txt は開けません."_s;
    QTest::newRow("closing parenthesis") << u"範囲を超えています (0)"_s << u"範囲を超えています (0)"_s;
    QTest::newRow("already a full stop") << u"done."_s << u"done."_s;
    QTest::newRow("comma sorts before") << u"a,"_s << u"a,"_s;
    QTest::newRow("slash sorts after") << u"a/"_s << u"a/."_s;
    QTest::newRow("letter") << u"failed"_s << u"failed."_s;
    QTest::newRow("empty") << QString() << QString();
}

void DrillTest::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(withFullStop(message), shown);
}

void DrillTest::applicationTitleRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // The title is the file name cut at its first dot, with its first character kept as it is and
    // the rest lowered: "KERUNOPI.EXE" gives "Kerunopi", but "kerunopi" stays lower case. Dots in
    // folders are ignored, a leading dot leaves nothing, and full-width letters are lowered too.
    QTest::newRow("plain") << u"/usr/bin/kerunopi"_s << u"kerunopi"_s;
    QTest::newRow("upper case with extension") << u"/opt/KERUNOPI.EXE"_s << u"Kerunopi"_s;
    QTest::newRow("cut at first dot") << u"Drill.Game.bin"_s << u"Drill"_s;
    QTest::newRow("directory dots ignored") << u"/a.b/KeRu"_s << u"Keru"_s;
    QTest::newRow("leading dot") << u"/tmp/.Hidden"_s << QString();
    QTest::newRow("non-ASCII") << u"/tmp/ＫＥＲＵ"_s << u"Ｋｅｒｕ"_s;
}

void DrillTest::applicationTitleRule()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(path), title);
}

QTEST_APPLESS_MAIN(DrillTest)
#include "tst_drill.moc"
