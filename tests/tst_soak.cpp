// Hundreds of whole games in one window, as fast as they can be played: the score must always
// match the answers given, the sound output must not keep a copy for every game, and memory must
// stay flat once the window has warmed up.
#include "AudioCapture.h"
#include "ModalBoxes.h"
#include "SdlTap.h"
#include "SoundOutput.h"
#include "TForm1.h"
#include "TickSource.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int gameCount = 500;
constexpr int warmGames = 50;
constexpr int limitSeconds = 3;
constexpr long rssSlackKiB = 2 * 1024;

const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
const QStringList rightMarks{u"Image1"_s, u"Image3"_s, u"Image5"_s, u"Image7"_s, u"Image9"_s};
const QStringList wrongMarks{u"Image2"_s, u"Image4"_s, u"Image6"_s, u"Image8"_s, u"Image10"_s};

// Resident memory of live data: heap pages glibc keeps cached after a free are handed back
// first, so only memory still held counts.
[[nodiscard]] long residentKiB()
{
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// The longest clip in samples: a copy started longer ago than this has stopped sounding.
[[nodiscard]] qint64 longestClipSamples()
{
    std::size_t longest = 0;
    for (const QString &name : {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s})
        longest = std::max(longest, clipSamples(name).size());
    return qint64(longest);
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void manyGamesInOneWindow();
};

void SoakTest::manyGamesInOneWindow()
{
    QTemporaryDir dir;
    const QString startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // What the drill has handed SDL is the sound's own clock, which a busy machine slows against
    // the wall clock; counted in the drill's format, whatever SDL converts it to (see SdlTap.h).
    qint64 mixedSamples = 0;
    const auto mixed = [&] { return mixedSamples += qint64(sdltap::takeMixed().size()); };
    QFile data(u"Data.txt"_s);
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(QByteArray::number(limitSeconds));
    data.close();

    ModalBoxes boxes;
    TForm1 form;
    auto *source = form.findChild<TickSource *>(u"DXTimer1"_s);
    auto *output = form.findChild<SoundOutput *>(u"DXSound1"_s);
    QVERIFY(source && output);
    source->suspend(); // the test delivers the ticks that run a game out
    form.show();
    QTRY_VERIFY2_WITH_TIMEOUT(output->isOpen(), "the sound output did not open", 30000);

    // A copy is kept only while it sounds. It starts mixing within a block or two of its start
    // and is let go in the block that mixes its end; 250 ms of output covers two blocks.
    const qint64 soundingSamples = longestClipSamples() + clipSampleRate / 4;
    QList<qint64> playedAt;
    // The clip has started when the score is shown.
    boxes.onBox = [&](const BoxRecord &box) {
        if (box.text.endsWith(u"点でした。"_s))
            playedAt << mixed();
    };

    std::mt19937 random(20261211);
    long rssAfterWarmUp = 0;
    for (int game = 1; game <= gameCount; ++game) {
        boxes.records.clear();
        QTest::mouseClick(form.findChild<QPushButton *>(game == 1 ? u"Button1"_s : u"Button3"_s),
                          Qt::LeftButton);
        QCOMPARE(form.drill().GameRunning, 1);

        int right = 0;
        QString pattern;
        for (int k = 0; k < 5; ++k) {
            const std::int32_t product = form.drill().Slots[k].Product;
            const bool answerRight = random() % 2 == 0;
            right += answerRight;
            pattern += answerRight ? u'R' : u'W';
            // Wrong answers: a near miss, a leading zero, or no answer at all.
            const QString wrong = std::array{QString::number(product + 1),
                                             u"0"_s + QString::number(product), QString()}[random() % 3];
            QTest::keyClicks(form.findChild<QLineEdit *>(answerBoxes[k]),
                             answerRight ? QString::number(product) : wrong);
        }

        const bool byTimeUp = random() % 2 == 0;
        if (byTimeUp) {
            for (int t = 0; t < limitSeconds; ++t)
                emit source->timer();
        } else {
            QTest::mouseClick(form.findChild<QPushButton *>(u"Button2"_s), Qt::LeftButton);
        }

        QStringList expected{u"よーい……"_s, u"はじめ！"_s};
        if (byTimeUp)
            expected << u"じかんぎれ"_s;
        expected << QString::number(right * 20) + u"点でした。"_s;
        QVERIFY2(boxes.texts() == expected,
                 qPrintable(u"game %1: %2"_s.arg(game).arg(boxes.texts().join(u" / "_s))));
        QCOMPARE(form.drill().CorrectCount, right);
        QString marks;
        for (int k = 0; k < 5; ++k) {
            const bool r = form.findChild<QLabel *>(rightMarks[k])->isVisible();
            const bool w = form.findChild<QLabel *>(wrongMarks[k])->isVisible();
            marks += r && w ? u'!' : r ? u'R' : w ? u'W' : u'-';
        }
        QCOMPARE(marks, pattern);

        // Only the copies that can still be sounding are kept: never one more for every game.
        // The output is measured first: a copy let go after that is not counted as kept.
        const qint64 now = mixed();
        const qsizetype recentPlays = std::count_if(playedAt.cbegin(), playedAt.cend(),
                                                    [&](qint64 at) { return at + soundingSamples > now; });
        QVERIFY2(output->soundingCount() <= recentPlays,
                 qPrintable(u"game %1: %2 copies kept for %3 recent clips"_s.arg(game)
                                .arg(output->soundingCount()).arg(recentPlays)));

        if (game == warmGames)
            rssAfterWarmUp = residentKiB();
    }

#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine, so resident size says nothing here;
    // its leak check at exit stands in.
    Q_UNUSED(rssAfterWarmUp);
#else
    const long rssAtEnd = residentKiB();
    qInfo("%d games: %d copies sounding; resident %ld KiB after game %d, %ld KiB after the last",
          gameCount, output->soundingCount(), rssAfterWarmUp, warmGames, rssAtEnd);
    QVERIFY2(rssAtEnd - rssAfterWarmUp <= rssSlackKiB,
             qPrintable(u"resident memory grew from %1 KiB after game %2 to %3 KiB after game %4"_s
                            .arg(rssAfterWarmUp).arg(warmGames).arg(rssAtEnd).arg(gameCount)));
#endif
    // Every copy is let go once it has played out.
    const qint64 allPlayedOut = playedAt.constLast() + soundingSamples;
    QTRY_VERIFY_WITH_TIMEOUT(mixed() >= allPlayedOut, 60000);
    QCOMPARE(output->soundingCount(), 0);
    QDir::setCurrent(startDir);
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
