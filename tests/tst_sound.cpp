#include "AudioCapture.h"
#include "SdlTap.h"
#include "SoundLibrary.h"
#include "SoundOutput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

[[nodiscard]] int loudest(const qint16 *first, const qint16 *last)
{
    int peak = 0;
    for (; first != last; ++first)
        peak = std::max(peak, std::abs(static_cast<int>(*first)));
    return peak;
}

[[nodiscard]] int msToSamples(int ms)
{
    return ms * clipSampleRate / 1000;
}

// Sends the process's stderr to a file while it lives; ALSA writes straight to the descriptor.
class StderrToFile {
public:
    explicit StderrToFile(const QString &path)
        : saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    StderrToFile(const StderrToFile &) = delete;
    StderrToFile &operator=(const StderrToFile &) = delete;

private:
    int saved;
};

// SDL's disk driver writing into a named pipe: opening the device blocks until a reader comes.
struct PipeDevice {
    QTemporaryDir dir;
    QByteArray path = QFile::encodeName(dir.filePath(u"out.fifo"_s));
    bool made = ::mkfifo(path.constData(), 0600) == 0;
    ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv file{"SDL_DISKAUDIOFILE", path};
};

// Ends the process with `message` unless destroyed within `limit`: for a test that would
// otherwise hang the whole run.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char *message)
        : thread([this, limit, message] {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, limit, [this] { return done; }))
                qFatal("%s", message);
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard guard(lock);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

// An output whose device is open, playing clip "5" for a while.
struct PlayingOutput {
    SoundOutput output;
    WaveList waves{&output};

    [[nodiscard]] bool start()
    {
        if (!QTest::qWaitFor([this] { return output.isOpen(); }))
            return false;
        waves.play(u"5"_s);
        QTest::qWait(300);
        return true;
    }
};

} // namespace

// Unloads the program's clips and brings them back; the macros must be used outside any namespace.
static void unloadClips()
{
    Q_CLEANUP_RESOURCE(clips);
}

static void reloadClips()
{
    Q_INIT_RESOURCE(clips);
}

class TestSound : public QObject {
    Q_OBJECT
private slots:
    void clipFiles_data();
    void clipFiles();
    void noDeadlockWithSdlsDeviceLock();
    void deviceOutput_data();
    void deviceOutput();
    void withoutDevice_data();
    void withoutDevice();
    void alsaKeepsQuiet();
    void finishedCopiesAreLetGo();
    void slowDevice();
    void failedOpenDropsWaitingClips();
    void lostDeviceGoesSilent();
    void closingSilencesCopiesStillSounding();
    void closingDoesNotWaitForTheDevice();
    void serverBuffer_data();
    void serverBuffer();
    void soundLibraryNeedsEveryFunction_data();
    void soundLibraryNeedsEveryFunction();
    void missingClipIsFatal();
    void readingSamples_data();
    void readingSamples();
};

void TestSound::clipFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("dataBytes");
    QTest::newRow("1") << "1" << 49766 << 49720;
    QTest::newRow("2") << "2" << 79246 << 79200;
    QTest::newRow("3") << "3" << 89366 << 89320;
    QTest::newRow("4") << "4" << 89806 << 89760;
    QTest::newRow("5") << "5" << 112246 << 112200;
}

void TestSound::clipFiles()
{
    QFETCH(QString, name);
    QFETCH(int, fileSize);
    QFETCH(int, dataBytes);

    const QByteArray wave = clipFile(name);
    QCOMPARE(wave.size(), fileSize);

    // Field by field, named, so a mismatch says which one.
    const auto u16 = [&wave](int at) { return QString::number(qFromLittleEndian<quint16>(wave.constData() + at)); };
    const auto u32 = [&wave](int at) { return QString::number(qFromLittleEndian<quint32>(wave.constData() + at)); };
    const QStringList header{
        u"id="_s + QString::fromLatin1(wave.mid(0, 4)),
        u"riffSize="_s + u32(4),
        u"form="_s + QString::fromLatin1(wave.mid(8, 4)),
        u"fmtId="_s + QString::fromLatin1(wave.mid(12, 4)),
        u"fmtSize="_s + u32(16),
        u"formatTag="_s + u16(20),
        u"channels="_s + u16(22),
        u"samplesPerSec="_s + u32(24),
        u"avgBytesPerSec="_s + u32(28),
        u"blockAlign="_s + u16(32),
        u"bitsPerSample="_s + u16(34),
        u"extraBytes="_s + u16(36),
        u"dataId="_s + QString::fromLatin1(wave.mid(38, 4)),
        u"dataSize="_s + u32(42),
    };
    const QStringList expected{
        u"id=RIFF"_s,
        u"riffSize="_s + QString::number(fileSize - 8),
        u"form=WAVE"_s,
        u"fmtId=fmt "_s,
        u"fmtSize=18"_s,
        u"formatTag=1"_s,
        u"channels=1"_s,
        u"samplesPerSec=22050"_s,
        u"avgBytesPerSec=44100"_s,
        u"blockAlign=2"_s,
        u"bitsPerSample=16"_s,
        u"extraBytes=0"_s,
        u"dataId=data"_s,
        u"dataSize="_s + QString::number(dataBytes),
    };
    QCOMPARE(header, expected);
    // The samples run to the end of the file: nothing follows that a player might sound.
    QCOMPARE(qFromLittleEndian<quint32>(wave.constData() + 42) + 46, quint32(wave.size()));

    // Headroom below full scale so a copy sounding beside another rarely clips; no click at
    // either end.
    const std::vector<qint16> samples = clipSamples(name);
    const int edge = msToSamples(20);
    QCOMPARE_LE(loudest(samples.data(), samples.data() + samples.size()), 32767 * 7 / 10);
    QCOMPARE_LT(loudest(samples.data(), samples.data() + edge), 100);
    QCOMPARE_LT(loudest(samples.data() + samples.size() - edge, samples.data() + samples.size()), 100);
}

// SDL 3 (behind sdl2-compat) holds its device lock while it calls the mixing callback, and takes
// it in calls such as SDL_GetAudioDeviceStatus; the tap does the same. Clips started while the
// output keeps an eye on its device must never leave the output and SDL waiting for each other.
void TestSound::noDeadlockWithSdlsDeviceLock()
{
    SoundOutput output;
    WaveList waves(&output);
    QTRY_COMPARE(output.state(), SoundOutput::State::Open);
    const Watchdog watchdog(std::chrono::seconds(30),
                            "the sound output and SDL's audio thread are waiting for each other");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        waves.play(u"1"_s);
        QTest::qWait(20);
    }
    QCOMPARE_GT(output.soundingCount(), 0);
}

void TestSound::deviceOutput_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("startsMs"); // when each is played, from the first

    QTest::newRow("one clip") << QStringList{"3"} << QList<int>{0};
    QTest::newRow("replay while sounding") << QStringList{"3", "3"} << QList<int>{0, 300};
    QTest::newRow("different clips") << QStringList{"2", "5"} << QList<int>{0, 200};
}

// What the drill hands SDL, block by block at the device's pace (SDL's dummy driver keeps time),
// must be exactly the clips added at the moments they were started.
void TestSound::deviceOutput()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, startsMs);

    {
        SoundOutput output;
        WaveList waves(&output);
        QTRY_COMPARE(output.state(), SoundOutput::State::Open);
        (void)sdltap::takeMixed(); // from here on
        for (qsizetype i = 0; i < names.size(); ++i) {
            QTest::qWait(startsMs[i] - (i ? startsMs[i - 1] : 0));
            waves.play(names[i]);
        }
        // At the device's own pace, which a busy machine slows down.
        QTRY_COMPARE_WITH_TIMEOUT(output.soundingCount(), 0, 30000);
    }
    SoundOutput::waitUntilAllClosed();

    const std::vector<qint16> out = sdltap::takeMixed();
    std::vector<std::size_t> onsets;
    const QString mismatch = matchMix(out, names, onsets);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Started when asked, and no later than the device had played for as long (a busy machine
    // slows it down): a replay overlapped the first copy, and the exact match above shows the
    // first copy played to its end.
    for (qsizetype i = 1; i < names.size(); ++i) {
        const auto gap = static_cast<int>(onsets[i] - onsets[0]);
        QCOMPARE_GT(gap, 0);
        QCOMPARE_LE(gap, msToSamples(startsMs[i] + 100));
        QCOMPARE_LT(std::size_t(gap), clipSamples(names[0]).size());
    }
}

void TestSound::withoutDevice_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QString>("diskFile"); // under a temporary folder

    QTest::newRow("no such driver") << QByteArray("no-such-driver") << QString();
    QTest::newRow("device fails to open") << QByteArray("disk") << u"missing/out.raw"_s;
}

void TestSound::withoutDevice()
{
    QFETCH(QByteArray, driver);
    QFETCH(QString, diskFile);

    QTemporaryDir dir;
    const ScopedEnv driverEnv("SDL_AUDIODRIVER", driver);
    const ScopedEnv file("SDL_DISKAUDIOFILE", QFile::encodeName(dir.filePath(diskFile)));
    SoundOutput output;
    WaveList waves(&output);
    QTRY_COMPARE(output.state(), SoundOutput::State::Silent);
    waves.play(u"1"_s);
    QCOMPARE(output.soundingCount(), 0); // dropped, not kept for a device that never comes
}

// Without a sound card ALSA would print a screenful of probes at every start.
void TestSound::alsaKeepsQuiet()
{
    QTemporaryDir dir;
    const QString errPath = dir.filePath(u"stderr.txt"_s);
    const ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
    {
        const StderrToFile redirect(errPath);
        const SoundOutput output; // ALSA speaks up while the device is being opened
        QTRY_VERIFY(output.state() != SoundOutput::State::Opening);
    }
    SoundOutput::waitUntilAllClosed();
    QFile err(errPath);
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray printed = err.readAll();
    QVERIFY2(!printed.contains("ALSA lib"), printed.constData());
}

// Copies sound beside each other and are let go once played out, however many there were.
void TestSound::finishedCopiesAreLetGo()
{
    const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    SoundOutput output;
    WaveList waves(&output);
    QTRY_COMPARE(output.state(), SoundOutput::State::Open);
    for (int i = 0; i < 6; ++i)
        waves.play(u"1"_s);
    waves.play(u"2"_s);
    QCOMPARE(output.soundingCount(), 7);
    // At the device's pace: clip "2" is 670 ms longer and still sounds when the others are done.
    QTRY_COMPARE_WITH_TIMEOUT(output.soundingCount(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(output.soundingCount(), 0, 30000);
}

// A device that is slow to open: SDL's disk driver writing into a pipe blocks in its open until a
// reader comes. The window must not wait for it, and neither must closing.
void TestSound::slowDevice()
{
    const PipeDevice pipe;
    QVERIFY(pipe.made);
    const QByteArray &fifo = pipe.path;
    int reader = -1;
    // Open until the device is closed: a pipe without a reader would kill the writer.
    const auto closeReader = qScopeGuard([&reader] {
        SoundOutput::waitUntilAllClosed();
        if (reader >= 0)
            ::close(reader);
    });
    {
        SoundOutput output;
        WaveList waves(&output);
        waves.play(u"3"_s);
        QTest::qWait(300);
        QCOMPARE(output.state(), SoundOutput::State::Opening);
        QCOMPARE(output.soundingCount(), 1);

        // The reader lets the open finish: the clip asked for before is played now, late. The
        // driver's output is read only to keep it flowing.
        (void)sdltap::takeMixed();
        reader = ::open(fifo.constData(), O_RDONLY);
        QVERIFY(reader >= 0);
        QTRY_COMPARE(output.state(), SoundOutput::State::Open);
        QElapsedTimer clock;
        clock.start();
        while (output.soundingCount() > 0 && clock.elapsed() < 30000) {
            char buffer[8192];
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0)
                (void)::read(reader, buffer, sizeof buffer);
        }
        QCOMPARE(output.soundingCount(), 0);
    }
    SoundOutput::waitUntilAllClosed();
    std::vector<std::size_t> onsets;
    const QString mismatch = matchMix(sdltap::takeMixed(), {u"3"_s}, onsets);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Clips asked for while the device opens wait for it; when it then fails, they are dropped rather
// than kept for a device that never comes.
void TestSound::failedOpenDropsWaitingClips()
{
    sdltap::holdOpen();
    const auto endOpen = qScopeGuard([] { sdltap::finishOpen(false); });
    SoundOutput output;
    WaveList waves(&output);
    waves.play(u"3"_s);
    waves.play(u"1"_s);
    QTest::qWait(100);
    QCOMPARE(output.state(), SoundOutput::State::Opening);
    QCOMPARE(output.soundingCount(), 2);
    sdltap::finishOpen(false);
    QTRY_COMPARE(output.state(), SoundOutput::State::Silent);
    QCOMPARE(output.soundingCount(), 0);
}

// A sound server that goes away mid-game takes the device with it: the output notices by itself,
// without waiting for the next clip, drops what was sounding and plays nothing more.
void TestSound::lostDeviceGoesSilent()
{
    PlayingOutput playing;
    QVERIFY(playing.start());
    sdltap::loseDevice();
    QTRY_COMPARE(playing.output.state(), SoundOutput::State::Silent);
    QCOMPARE(playing.output.soundingCount(), 0);
    playing.waves.play(u"1"_s);
    QCOMPARE(playing.output.soundingCount(), 0);
}

// A clip still sounding when the output goes (the window closes) stops there: SDL, and the sound
// server behind it, may ask for a few more blocks while the device closes, and get silence.
void TestSound::closingSilencesCopiesStillSounding()
{
    (void)sdltap::takeMixedWhileClosing();
    {
        PlayingOutput playing;
        QVERIFY(playing.start());
    }
    SoundOutput::waitUntilAllClosed();
    const std::vector<qint16> afterClose = sdltap::takeMixedWhileClosing();
    QVERIFY(!afterClose.empty());
    const int peak = loudest(afterClose.data(), afterClose.data() + afterClose.size());
    QVERIFY2(peak == 0, qPrintable(u"sound after the close, up to %1"_s.arg(peak)));
}

// Destroying an output whose device is still opening returns at once; the open finishes on the
// output's own thread whenever it can.
void TestSound::closingDoesNotWaitForTheDevice()
{
    const PipeDevice pipe;
    QVERIFY(pipe.made);
    const QByteArray &fifo = pipe.path;
    {
        SoundOutput output;
        QTest::qWait(100);
        QCOMPARE(output.state(), SoundOutput::State::Opening);
    } // would hang here, and the test time out, if closing joined the opening thread
    const int reader = ::open(fifo.constData(), O_RDONLY);
    QVERIFY(reader >= 0);
    SoundOutput::waitUntilAllClosed();
    ::close(reader);
}

void TestSound::serverBuffer_data()
{
    QTest::addColumn<QByteArray>("set"); // by the user; empty for not set
    QTest::addColumn<QByteArray>("used");
    QTest::newRow("not set: 400 ms") << QByteArray() << QByteArray("400");
    QTest::newRow("the user's own") << QByteArray("250") << QByteArray("250");
}

// libpulse reads the server buffer's length from PULSE_LATENCY_MSEC when SDL connects.
void TestSound::serverBuffer()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, used);
    const ScopedEnv latency("PULSE_LATENCY_MSEC", set);
    if (set.isEmpty())
        qunsetenv("PULSE_LATENCY_MSEC");
    const SoundOutput output;
    QCOMPARE(qgetenv("PULSE_LATENCY_MSEC"), used);
}

void TestSound::soundLibraryNeedsEveryFunction_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("usable");
    QTest::newRow("every function") << QStringLiteral(SDL_WITH_EVERY_FUNCTION) << true;
    for (const QString &lacking : QStringLiteral(SDL_LACKING_ONE_FUNCTION).split(u':')) {
        const QString function = QFileInfo(lacking).completeBaseName().section(u"without_"_s, 1);
        QTest::addRow("without %s", qPrintable(function)) << lacking << false;
    }
}

// Whichever SDL 2 release it is: it is used when it has every function the drill calls.
void TestSound::soundLibraryNeedsEveryFunction()
{
    QFETCH(QString, library);
    QFETCH(bool, usable);
    QCOMPARE(loadSoundLibrary(QFile::encodeName(library).constData()).has_value(), usable);
}

void TestSound::missingClipIsFatal()
{
    SoundOutput output;
    unloadClips();
    const auto restore = qScopeGuard(reloadClips);
    try {
        WaveList waves(&output);
        QFAIL("WaveList was built without its clips");
    } catch (const FatalSoundError &error) {
        QCOMPARE(error.message(), u"1 を作成できません"_s);
    }
}

namespace {

[[nodiscard]] QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray bytes(id, 4);
    bytes.resize(8);
    qToLittleEndian(quint32(body.size()), bytes.data() + 4);
    bytes += body;
    if (body.size() % 2)
        bytes += '\0';
    return bytes;
}

[[nodiscard]] QByteArray format(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    QByteArray body(18, 0);
    qToLittleEndian(tag, body.data());
    qToLittleEndian(channels, body.data() + 2);
    qToLittleEndian(rate, body.data() + 4);
    qToLittleEndian(quint32(rate * channels * bits / 8), body.data() + 8);
    qToLittleEndian(quint16(channels * bits / 8), body.data() + 12);
    qToLittleEndian(bits, body.data() + 14);
    return chunk("fmt ", body);
}

[[nodiscard]] QByteArray riff(const QByteArray &chunks)
{
    return chunk("RIFF", "WAVE" + chunks);
}

const QByteArray samples("\x01\x00\xff\x7f\x00\x80", 6);
const QByteArray deviceFormat = format(1, 1, 22050, 16);

} // namespace

void TestSound::readingSamples_data()
{
    QTest::addColumn<QByteArray>("wave");
    QTest::addColumn<bool>("read");

    QTest::newRow("as the clips are stored") << riff(deviceFormat + chunk("data", samples)) << true;
    QTest::newRow("another chunk, of odd size, first")
        << riff(chunk("LIST", "INFOx") + deviceFormat + chunk("data", samples)) << true;
    QTest::newRow("stereo") << riff(format(1, 2, 22050, 16) + chunk("data", samples)) << false;
    QTest::newRow("44,100 Hz") << riff(format(1, 1, 44100, 16) + chunk("data", samples)) << false;
    QTest::newRow("8-bit") << riff(format(1, 1, 22050, 8) + chunk("data", samples)) << false;
    QTest::newRow("floating point") << riff(format(3, 1, 22050, 16) + chunk("data", samples)) << false;
    QTest::newRow("samples before the format") << riff(chunk("data", samples) + deviceFormat) << false;
    QTest::newRow("half a sample") << riff(deviceFormat + chunk("data", samples.left(5))) << false;
    QTest::newRow("samples cut short") << riff(deviceFormat + chunk("data", samples)).chopped(2) << false;
    QTest::newRow("header cut short") << riff(deviceFormat).left(20) << false;
    QTest::newRow("not RIFF") << "RIFX" + riff(deviceFormat + chunk("data", samples)).mid(4) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestSound::readingSamples()
{
    QFETCH(QByteArray, wave);
    QFETCH(bool, read);

    const std::optional<ClipSamples> found = deviceSamples(wave);
    QCOMPARE(found.has_value(), read);
    if (read) {
        QCOMPARE(found->toByteArray(), samples);
        // In place, not a copy.
        QVERIFY(found->data() >= wave.constData() && found->data() < wave.constData() + wave.size());
    }
}

QTEST_GUILESS_MAIN(TestSound)
#include "tst_sound.moc"
