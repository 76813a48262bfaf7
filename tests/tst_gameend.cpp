// How a game ends: the countdown, the answer check, the score and the clip actually played.
#include "AudioCapture.h"
#include "DrillTestCase.h"
#include "SdlTap.h"
#include "SoundOutput.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;


namespace {
// Slot k's answer box and its right and wrong mark labels, in column order.
const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
const QStringList rightMarks{u"Image1"_s, u"Image3"_s, u"Image5"_s, u"Image7"_s, u"Image9"_s};
const QStringList wrongMarks{u"Image2"_s, u"Image4"_s, u"Image6"_s, u"Image8"_s, u"Image10"_s};
} // namespace

// Plays whole games through the window, with Data.txt holding only the time limit. Checks the
// message boxes, the marks and the countdown label and, through sdltap, what actually reached SDL.
class GameEndTest : public DrillTestCase {
    Q_OBJECT
private slots:
    void countdownLabel_data();
    void countdownLabel();
    void timeRunsOut_data();
    void timeRunsOut();
    void doneJustBeforeZeroChecksOnce();
    void ticksDuringMessagesDoNotCount();
    void checkPlaysTheClipOfItsResult_data();
    void checkPlaysTheClipOfItsResult();
    void twoQuickChecksAreBothHeard();
    void wholeGameWithoutSoundDevice_data();
    void wholeGameWithoutSoundDevice();

private:
    void openWithLimit(const QByteArray &limit);
    void startGame() const;
    void answer(int rightCount) const;
    [[nodiscard]] QString markPattern() const;
    [[nodiscard]] QString remaining() const;
};

void GameEndTest::openWithLimit(const QByteArray &limit)
{
    // The form reads Data.txt when it opens, so the file must be written before openForm.
    writeDataFile(limit + "\r\n");
    openForm();
}

void GameEndTest::startGame() const
{
    QTest::mouseClick(control<QPushButton>(u"Button1"_s), Qt::LeftButton);
}

// Types the product into the first `rightCount` answer boxes and a wrong number into the rest.
void GameEndTest::answer(int rightCount) const
{
    for (int k = 0; k < 5; ++k) {
        // The product is read from the drill's own slots, so the test needs no knowledge of the
        // draws; product + 1 is always wrong.
        const std::int32_t product = form->drill().Slots[k].Product;
        auto *box = control<QLineEdit>(answerBoxes[k]);
        // Cleared first because keyClicks adds to whatever text is already there.
        box->clear();
        QTest::keyClicks(box, QString::number(k < rightCount ? product : product + 1));
    }
}

// One letter per column: R right mark shown, W wrong mark shown, - neither.
QString GameEndTest::markPattern() const
{
    QString pattern;
    for (int k = 0; k < 5; ++k) {
        const bool right = control<QLabel>(rightMarks[k])->isVisible();
        const bool wrong = control<QLabel>(wrongMarks[k])->isVisible();
        // '!' marks both labels shown at once. No expected pattern contains it, so that state
        // fails every comparison.
        pattern += right && wrong ? u'!' : right ? u'R' : wrong ? u'W' : u'-';
    }
    return pattern;
}

QString GameEndTest::remaining() const
{
    return control<QLabel>(u"Label3"_s)->text();
}

void GameEndTest::countdownLabel_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<QStringList>("afterEachTick");
    QTest::newRow("60") << QByteArray("60")
                        << QStringList{u"のこり時間：59秒"_s, u"のこり時間：58秒"_s};
    QTest::newRow("0 counts into negatives") << QByteArray("0")
                                             << QStringList{u"のこり時間：-1秒"_s, u"のこり時間：-2秒"_s};
    QTest::newRow("-5") << QByteArray("-5") << QStringList{u"のこり時間：-6秒"_s, u"のこり時間：-7秒"_s};
    QTest::newRow("smallest wraps") << QByteArray("-2147483648")
                                    << QStringList{u"のこり時間：2147483647秒"_s,
                                                   u"のこり時間：2147483646秒"_s};
}

void GameEndTest::countdownLabel()
{
    QFETCH(QByteArray, limit);
    QFETCH(QStringList, afterEachTick);
    openWithLimit(limit);
    // A tick before Button1 changes nothing: TimeLeft still equals the limit right after the
    // start.
    tick(); // before the game: nothing counts
    startGame();
    QCOMPARE(form->drill().TimeLeft, limit.toInt());
    QStringList shown;
    for (qsizetype i = 0; i < afterEachTick.size(); ++i) {
        tick();
        shown << remaining();
    }
    QCOMPARE(shown, afterEachTick);
    // No box beyond the two start ones, even at limits 0 and -5, whose counts go negative. The
    // game ends only when a tick brings the count to exactly 0.
    QCOMPARE(boxes->records.size(), 2); // only the start messages
    QCOMPARE(form->drill().GameRunning, 1);
}

void GameEndTest::timeRunsOut_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("limit 1 ends at the first tick") << 1;
    QTest::newRow("limit 60 ends at the 60th") << 60;
}

void GameEndTest::timeRunsOut()
{
    QFETCH(int, limit);
    openWithLimit(QByteArray::number(limit));
    startGame();
    // limit - 1 ticks leave one second, so the tick below ends the game; for limit 1 this loop
    // does not run.
    for (int i = 1; i < limit; ++i)
        tick();
    QCOMPARE(boxes->records.size(), 2);

    QString labelAtTimeUp;
    QString marksAtScore;
    bool doneShownAtScore = false;
    // Runs while each box is open, so it sees the window as the user would at that moment.
    boxes->onBox = [&](const BoxRecord &box) {
        if (box.text == u"じかんぎれ"_s) {
            labelAtTimeUp = remaining();
            QCOMPARE(form->drill().GameRunning, 0);
        } else {
            marksAtScore = markPattern();
            doneShownAtScore = control<QPushButton>(u"Button2"_s)->isVisible();
        }
    };
    // Only the first box gets the right product and the other four stay empty: one right gives 20
    // points and RWWWW.
    control<QLineEdit>(u"Edit3"_s)->setText(QString::number(form->drill().Slots[0].Product));
    tick();

    QCOMPARE(boxes->texts().mid(2), (QStringList{u"じかんぎれ"_s, u"20点でした。"_s}));
    QCOMPARE(labelAtTimeUp, u"のこり時間：0秒"_s);
    QCOMPARE(marksAtScore, u"RWWWW"_s); // empty boxes are wrong
    QVERIFY(doneShownAtScore);
    QVERIFY(!control<QPushButton>(u"Button2"_s)->isVisible());
    QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
    QVERIFY(control<QPushButton>(u"Button4"_s)->isVisible());
}

void GameEndTest::doneJustBeforeZeroChecksOnce()
{
    openWithLimit("2");
    startGame();
    tick();
    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton);
    // The third box is the score. After it the game has stopped, so three more ticks add no
    // time-up box and leave TimeLeft at 1.
    QCOMPARE(boxes->records.size(), 3);
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(boxes->records.size(), 3);
    QCOMPARE(form->drill().TimeLeft, 1);
    QCOMPARE(remaining(), u"のこり時間：1秒"_s);
}

void GameEndTest::ticksDuringMessagesDoNotCount()
{
    openWithLimit("3");
    QList<std::int32_t> timeLeftAfterTickInBox;
    // A tick delivered while a box is open must not move the count.
    boxes->onBox = [&](const BoxRecord &) {
        tick();
        timeLeftAfterTickInBox << form->drill().TimeLeft;
    };
    startGame(); // two start messages
    tick();
    tick();
    tick(); // reaches 0: "じかんぎれ", then the score box
    QCOMPARE(boxes->records.size(), 4);
    // The start messages see the limit read at start-up, the end boxes see 0.
    QCOMPARE(timeLeftAfterTickInBox, (QList<std::int32_t>{3, 3, 0, 0}));

    timeLeftAfterTickInBox.clear();
    // Button3 starts again: two start boxes, with TimeLeft back at the limit of 3.
    QTest::mouseClick(control<QPushButton>(u"Button3"_s), Qt::LeftButton);
    QCOMPARE(timeLeftAfterTickInBox, (QList<std::int32_t>{3, 3}));
    QCOMPARE(form->drill().GameRunning, 1);
}

void GameEndTest::checkPlaysTheClipOfItsResult_data()
{
    QTest::addColumn<int>("rightCount");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("score");
    QTest::addColumn<QString>("marks");
    QTest::newRow("none right") << 0 << u"1"_s << u"0点でした。"_s << u"WWWWW"_s;
    QTest::newRow("one right") << 1 << u"2"_s << u"20点でした。"_s << u"RWWWW"_s;
    QTest::newRow("two right") << 2 << u"3"_s << u"40点でした。"_s << u"RRWWW"_s;
    QTest::newRow("three right") << 3 << u"4"_s << u"60点でした。"_s << u"RRRWW"_s;
    QTest::newRow("four right") << 4 << u"4"_s << u"80点でした。"_s << u"RRRRW"_s;
    QTest::newRow("all right") << 5 << u"5"_s << u"100点でした。"_s << u"RRRRR"_s;
}

// The clip is already sounding while the score box is open, and all the drill hands SDL is
// exactly that clip.
void GameEndTest::checkPlaysTheClipOfItsResult()
{
    QFETCH(int, rightCount);
    QFETCH(QString, clip);
    QFETCH(QString, score);
    QFETCH(QString, marks);
    openWithLimit("60");
    auto *output = control<SoundOutput>(u"DXSound1"_s);
    // The device opens asynchronously. Wait for Open, then drop whatever was mixed before the
    // game.
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), SoundOutput::State::Open, 30000);
    (void)sdltap::takeMixed();
    startGame();
    answer(rightCount);

    QString marksAtScore;
    bool soundingAtScore = false;
    boxes->onBox = [&](const BoxRecord &) {
        marksAtScore = markPattern();
        // Exactly one clip must already be sounding by the time the score box is shown.
        soundingAtScore = output->isOpen() && output->soundingCount() == 1;
    };
    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton);
    QCOMPARE(boxes->texts().mid(2), QStringList{score});
    QCOMPARE(marksAtScore, marks);
    QVERIFY(soundingAtScore);

    // Played out, however slowly a busy machine runs the device.
    QTRY_COMPARE_WITH_TIMEOUT(output->soundingCount(), 0, 30000);
    form.reset(); // closes the device
    // Waits for the close to finish, so that no further block arrives after the capture is taken.
    SoundOutput::waitUntilAllClosed();
    std::vector<std::size_t> onsets;
    // The whole capture must be the one clip: any other sound, or a second copy, is a mismatch.
    const QString mismatch = matchMix(sdltap::takeMixed(), {clip}, onsets);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// "もう一回" then "できた！" at once: the second clip starts while the first still sounds.
void GameEndTest::twoQuickChecksAreBothHeard()
{
    openWithLimit("60");
    auto *output = control<SoundOutput>(u"DXSound1"_s);
    QTRY_VERIFY_WITH_TIMEOUT(output->isOpen(), 30000);
    (void)sdltap::takeMixed();
    startGame();
    answer(5);
    // mixed holds everything handed to SDL so far; mixedSince adds newly taken samples and returns
    // how many have come since from.
    std::vector<std::int16_t> mixed = sdltap::takeMixed();
    const auto mixedSince = [&](std::size_t from) {
        const std::vector<std::int16_t> more = sdltap::takeMixed();
        mixed.insert(mixed.end(), more.begin(), more.end());
        return mixed.size() - from;
    };
    const std::size_t beforeFirst = mixed.size();
    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton);
    // Apart by several mixing blocks of what the drill hands SDL, so each clip's start can be
    // told: 8192 samples are about 370 ms of the device's own time, however busy the machine.
    QTRY_VERIFY_WITH_TIMEOUT(mixedSince(beforeFirst) >= 8192, 30000);
    QTest::mouseClick(control<QPushButton>(u"Button3"_s), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>(u"Button2"_s), Qt::LeftButton); // all empty: none right
    QCOMPARE(boxes->texts().mid(2), (QStringList{u"100点でした。"_s, u"よーい……"_s, u"はじめ！"_s,
                                                 u"0点でした。"_s}));

    QTRY_COMPARE_WITH_TIMEOUT(output->soundingCount(), 0, 30000);
    form.reset();
    SoundOutput::waitUntilAllClosed();
    std::vector<std::size_t> onsets;
    (void)mixedSince(0);
    const QString mismatch = matchMix(mixed, {u"5"_s, u"1"_s}, onsets);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The second clip started before the first clip's length had passed, so both were sounding at
    // once.
    QVERIFY(onsets[1] - onsets[0] < clipSamples(u"5"_s).size());
}

void GameEndTest::wholeGameWithoutSoundDevice_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QString>("diskFile"); // under the test's folder
    QTest::newRow("no such driver") << QByteArray("no-such-driver") << QString();
    // Two ways to get no sound: SDL is given an unknown driver, or the disk driver is pointed at a
    // file in a folder that does not exist, so the open fails.
    QTest::newRow("device that will not open") << QByteArray("disk") << u"no/such/dir/out.raw"_s;
}

// No sound at all: the whole game is played the same, silently, and nothing is written.
void GameEndTest::wholeGameWithoutSoundDevice()
{
    QFETCH(QByteArray, driver);
    QFETCH(QString, diskFile);
    const ScopedEnv driverEnv("SDL_AUDIODRIVER", driver);
    const ScopedEnv file("SDL_DISKAUDIOFILE", QFile::encodeName(dir->filePath(diskFile)));
    openWithLimit("1");
    auto *output = control<SoundOutput>(u"DXSound1"_s);
    // Silent, yet no message box appears: a missing sound device is never reported to the player.
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), SoundOutput::State::Silent, 30000);
    QVERIFY(boxes->records.isEmpty());
    startGame();
    answer(3);
    // With a limit of 1, this single tick ends the game.
    tick();
    QCOMPARE(boxes->texts().mid(2), (QStringList{u"じかんぎれ"_s, u"60点でした。"_s}));
    QCOMPARE(markPattern(), u"RRRWW"_s);
    QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
    QCOMPARE(output->soundingCount(), 0);
    // The disk driver created nothing, not even the first folder of the path.
    QVERIFY(!QFile::exists(dir->filePath(u"no"_s)));
}

// QTEST_MAIN creates the QApplication that the windows need.
QTEST_MAIN(GameEndTest)
#include "tst_gameend.moc"
