// From the click on "できた！" to the clip's first sound at the sound server, through the real
// drill window: the sink's monitor is recorded with parec, and the moment the first loud sample
// arrives is taken, less the part of the recording that came in after it and less the clip's own
// quiet lead-in. Includes parec's own small delay, so the figure errs on the long side.
//
//   click_latency --monitor SOURCE [--rounds N]    (default 10 rounds)
// Prints one line: "click_to_sound_ms=…" (one value per round, comma-separated).
#include "BoxAnswerer.h"
#include "SoundOutput.h"
#include "TForm1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr int sampleRate = 22050;
constexpr int loudLevel = 64;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "click_latency: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QString monitor;
    int rounds = 10;
    if (const qsizetype at = args.indexOf(u"--monitor"_s); at >= 0 && at + 1 < args.size())
        monitor = args[at + 1];
    if (const qsizetype at = args.indexOf(u"--rounds"_s); at >= 0 && at + 1 < args.size())
        rounds = args[at + 1].toInt();
    if (monitor.isEmpty())
        fail("usage: click_latency --monitor SOURCE [--rounds N]");

    QTemporaryDir dir;
    QFile data(dir.filePath(u"Data.txt"_s));
    if (!dir.isValid() || !data.open(QIODevice::WriteOnly) || data.write("60") < 0)
        fail("cannot write Data.txt");
    data.close();
    QDir::setCurrent(dir.path());

    // Clip "1" (no answers) opens with a few ms below the loudness looked for.
    QFile clip(u":/clips/1.wav"_s);
    if (!clip.open(QIODevice::ReadOnly))
        fail("cannot read clip 1");
    const QByteArray wave = clip.readAll().mid(46);
    qsizetype lead = 0;
    while (lead < wave.size() / 2 && std::abs(qFromLittleEndian<qint16>(wave.constData() + 2 * lead)) <= loudLevel)
        ++lead;
    const double leadMs = double(lead) * 1000 / sampleRate;

    QElapsedTimer clock;
    clock.start();
    qint64 clickedNs = -1;
    QList<double> latenciesMs;

    QProcess parec;
    QObject::connect(&parec, &QProcess::readyReadStandardOutput, [&] {
        const qint64 arrivedNs = clock.nsecsElapsed();
        const QByteArray pcm = parec.readAllStandardOutput();
        if (clickedNs < 0)
            return;
        const qsizetype samples = pcm.size() / 2;
        for (qsizetype i = 0; i < samples; ++i) {
            if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) > loudLevel) {
                const double lateNs = double(samples - i) * 1e9 / sampleRate;
                latenciesMs << (double(arrivedNs - clickedNs) - lateNs) / 1e6 - leadMs;
                clickedNs = -1;
                return;
            }
        }
    });
    parec.start(u"parec"_s, {u"-d"_s, monitor, u"--format=s16le"_s, u"--rate=22050"_s,
                              u"--channels=1"_s, u"--latency-msec=5"_s});
    if (!parec.waitForStarted())
        fail("cannot start parec");

    BoxAnswerer answerer;
    app.installEventFilter(&answerer);
    TForm1 form;
    form.show();
    auto *output = form.findChild<SoundOutput *>(u"DXSound1"_s);
    auto *start = form.findChild<QPushButton *>(u"Button1"_s);
    auto *done = form.findChild<QPushButton *>(u"Button2"_s);
    auto *again = form.findChild<QPushButton *>(u"Button3"_s);

    // One round every 3 s, longer than any clip, so each click starts from silence.
    int round = 0;
    QTimer rhythm;
    QObject::connect(&rhythm, &QTimer::timeout, [&] {
        if (!output->isOpen())
            fail("the sound output is not open");
        if (round == rounds) {
            QApplication::quit();
            return;
        }
        (round == 0 ? start : again)->click();
        clickedNs = clock.nsecsElapsed();
        done->click(); // no answers: clip "1"
        ++round;
    });
    QTimer::singleShot(1500, [&] { rhythm.start(3000); }); // the device opens meanwhile
    QApplication::exec();

    if (latenciesMs.size() != rounds)
        fail("a clip was not heard");
    QStringList values;
    for (double ms : latenciesMs)
        values << QString::number(ms, 'f', 1);
    std::printf("click_to_sound_ms=%s\n", qPrintable(values.join(u',')));
    return 0;
}
