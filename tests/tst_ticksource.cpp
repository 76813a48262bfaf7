// The once-a-second tick, in real time: never early, paused in the background, held back by
// error boxes but not by the drill's own messages.
#include "ModalBoxes.h"
#include "TForm1.h"
#include "TickSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {
// A tick is placed on the test's clock from two readings taken one after the other, the
// source's and the test's: 1 ms covers the gap between them and still fails any early tick.
constexpr qint64 toleranceNs = 1'000'000;
constexpr qint64 intervalNs = qint64{TickSource::intervalMs} * 1'000'000;

// Where each tick of a source fell on the test's clock, as the source itself timed it.
class TickLog {
public:
    explicit TickLog(TickSource &source)
    {
        clock.start();
        QObject::connect(&source, &TickSource::timer, &receiver, [this, &source] {
            const qint64 sinceTick = source.nsecsSincePreviousTick();
            atNs << clock.nsecsElapsed() - sinceTick;
        });
    }
    QElapsedTimer clock;
    QList<qint64> atNs;

private:
    QObject receiver; // the log stops listening when it goes
};

[[nodiscard]] QByteArray inMs(qint64 ns)
{
    return QByteArray::number(double(ns) / 1e6, 'f', 3) + " ms";
}
} // namespace

class TickSourceTest : public QObject {
    Q_OBJECT
private slots:
    void lateTickIsFollowedByAFullInterval();
    void pausesWhileTheApplicationIsInactive();
    void keepsTickingDuringMessagesButNotDuringErrorBoxes();
};

void TickSourceTest::lateTickIsFollowedByAFullInterval()
{
    TickSource source;
    TickLog ticks(source);
    // Nothing runs the event loop until well past the first tick's due time, so it comes late.
    QThread::msleep(1500);
    QVERIFY(QTest::qWaitFor([&] { return ticks.atNs.size() >= 3; }, 10000));

    QVERIFY2(ticks.atNs[0] >= 1500'000'000,
             ("the first tick was not delayed: " + inMs(ticks.atNs[0])).constData());
    for (int i = 1; i < ticks.atNs.size(); ++i) {
        const qint64 interval = ticks.atNs[i] - ticks.atNs[i - 1];
        QVERIFY2(interval >= intervalNs - toleranceNs, ("interval " + inMs(interval)).constData());
    }
}

// The platform reports the switch to another application and back as it would from the desktop.
void TickSourceTest::pausesWhileTheApplicationIsInactive()
{
    QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    TickSource source;
    TickLog ticks(source);
    QTRY_VERIFY_WITH_TIMEOUT(!ticks.atNs.isEmpty(), 5000);

    QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationInactive);
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    const qsizetype whileActive = ticks.atNs.size();
    QTest::qWait(1500);
    QCOMPARE(ticks.atNs.size(), whileActive);

    // The next tick is a full interval after the return, not at once.
    const qint64 reactivatedAt = ticks.clock.nsecsElapsed();
    QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.atNs.size() > whileActive, 5000);
    const qint64 firstAfterReturn = ticks.atNs[whileActive] - reactivatedAt;
    QVERIFY2(firstAfterReturn >= intervalNs - toleranceNs,
             ("tick after " + inMs(firstAfterReturn)).constData());
}

void TickSourceTest::keepsTickingDuringMessagesButNotDuringErrorBoxes()
{
    QTemporaryDir dir;
    const QString startDir = QDir::currentPath();
    QDir::setCurrent(dir.path()); // no Data.txt: "もう一回" will fail with an error box
    ModalBoxes boxes;
    TForm1 form;
    form.show();
    auto *source = form.findChild<TickSource *>(u"DXTimer1"_s);
    TickLog ticks(*source);
    bool tickedDuringStartMessage = false;
    qsizetype ticksWhenErrorBoxOpens = -1;
    qsizetype ticksWhenErrorBoxCloses = -1;
    boxes.onBox = [&](const BoxRecord &box) {
        const qsizetype before = ticks.atNs.size();
        if (box.text == u"よーい……"_s) {
            // One falls due within a second; a busy machine may deliver it a little late.
            tickedDuringStartMessage = QTest::qWaitFor([&] { return ticks.atNs.size() > before; }, 4000);
        } else if (box.icon == QMessageBox::Critical && box.text.startsWith(u"リスト"_s)) {
            ticksWhenErrorBoxOpens = before;
            QTest::qWait(2200);
            ticksWhenErrorBoxCloses = ticks.atNs.size();
        }
    };
    QTest::mouseClick(form.findChild<QPushButton *>(u"Button1"_s), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton *>(u"Button2"_s), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton *>(u"Button3"_s), Qt::LeftButton);
    QDir::setCurrent(startDir);

    QVERIFY(tickedDuringStartMessage);
    QVERIFY2(ticksWhenErrorBoxCloses >= 0, "no error box came");
    QCOMPARE(ticksWhenErrorBoxCloses, ticksWhenErrorBoxOpens);
    // The tick that fell due while the error box was open comes at the event loop's next pass,
    // and only one: the next is a full interval after it.
    QCoreApplication::processEvents();
    QCOMPARE(ticks.atNs.size(), ticksWhenErrorBoxCloses + 1);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.atNs.size() > ticksWhenErrorBoxCloses + 1, 5000);
    const qint64 interval = ticks.atNs[ticksWhenErrorBoxCloses + 1] - ticks.atNs[ticksWhenErrorBoxCloses];
    QVERIFY2(interval >= intervalNs - toleranceNs, ("interval " + inMs(interval)).constData());
}

QTEST_MAIN(TickSourceTest)
#include "tst_ticksource.moc"
