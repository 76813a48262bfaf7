// What a desktop hears: the clips played through a real sound server, PulseAudio or PipeWire,
// which the test starts itself with a null sink and records from that sink's monitor. As in a
// child's desktop session, the servers move the sound on real-time threads (as rtkit grants
// them), and the servers, the drill and the recorder run as an unprivileged user.
#include "AudioCapture.h"
#include "DrillTestCase.h"
#include "SoundOutput.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <csignal>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int quietLevel = 64;                        // in a clip, below this a sample counts as silence
constexpr int gapLimit = 2 * clipSampleRate / 1000;   // 2 ms
constexpr int recordingLeadMs = 300;
// A play whose gap the drill's stream did not cause (it never ran dry) is taken again, up to
// this many in all: the server's or the recording's.
constexpr int playLimit = 5;

// Set in the child that plays a row as the desktop's user: what the parent started for it.
constexpr char serverLogVariable[] = "KERUNOPI_SOUND_SERVER_LOG";
constexpr char serverPidsVariable[] = "KERUNOPI_SOUND_SERVER_PIDS";
constexpr char monitorVariable[] = "KERUNOPI_SOUND_MONITOR";

struct Span {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t longestQuiet = 0; // the longest run of silence between first and last
};

[[nodiscard]] int peak(const std::vector<qint16> &samples)
{
    int loudest = 0;
    for (const qint16 s : samples)
        loudest = std::max(loudest, std::abs(int(s)));
    return loudest;
}

// Where the sound is, from its first loud sample to its last. A sample is loud above
// `silence`, which a recording scales with its level.
[[nodiscard]] std::optional<Span> soundSpan(const std::vector<qint16> &samples, double silence = quietLevel)
{
    const auto loud = [silence](qint16 s) { return std::abs(int(s)) > silence; };
    const auto first = std::ranges::find_if(samples, loud);
    if (first == samples.end())
        return std::nullopt;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    Span span{std::size_t(first - samples.begin()), std::size_t(samples.rend() - last - 1)};
    std::size_t run = 0;
    for (std::size_t i = span.first; i <= span.last; ++i) {
        run = loud(samples[i]) ? 0 : run + 1;
        span.longestQuiet = std::max(span.longestQuiet, run);
    }
    return span;
}

// Where in `samples` the clip starts, searched over [from, to] and judged on the clip's samples
// [judgeFrom, judgeTo): the place where the recording is most like it there. Judged by their
// correlation, whatever the recording's level: PipeWire's monitor records 3 dB louder, and by
// their differences a softer repeat of a note inside the clip fitted better than the note itself.
[[nodiscard]] std::size_t bestFit(const std::vector<qint16> &samples, const std::vector<qint16> &clip,
                                  std::size_t from, std::size_t to, std::size_t judgeFrom, std::size_t judgeTo)
{
    std::size_t best = from;
    double bestLikeness = -2;
    for (std::size_t at = from; at <= to && at + judgeTo <= samples.size(); ++at) {
        double product = 0;
        double energy = 0;
        for (std::size_t i = judgeFrom; i < judgeTo; ++i) {
            product += double(samples[at + i]) * clip[i];
            energy += double(samples[at + i]) * samples[at + i];
        }
        const double likeness = energy > 0 ? product / std::sqrt(energy) : -1;
        if (likeness > bestLikeness) {
            bestLikeness = likeness;
            best = at;
        }
    }
    return best;
}

// As root (CI) the desktop's processes run as "nobody", as a child's session runs as a user; a
// developer running the test is such a user already.
[[nodiscard]] std::optional<std::pair<uid_t, gid_t>> otherDesktopUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        qFatal("running as root and there is no user 'nobody' for the desktop's processes");
    return std::pair(nobody->pw_uid, nobody->pw_gid);
}

// `ownSession`: in a session of its own, as a desktop's sound server runs as a service of its
// own, apart from the programs that use it (the kernel shares the processor between sessions
// first, then within each).
void runAsDesktopUser(QProcess &process, bool ownSession = false)
{
    static const auto user = otherDesktopUser();
    process.setChildProcessModifier([user = user, ownSession] {
        if (ownSession)
            ::setsid();
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0))
            ::_exit(97);
    });
}

// Hands what the test made to the desktop's user.
void giveToDesktopUser(const QString &path)
{
    static const auto user = otherDesktopUser();
    if (user)
        (void)::chown(QFile::encodeName(path).constData(), user->first, user->second);
}

// A folder of the desktop's user, closed to others; its parent is there already.
[[nodiscard]] bool makeUserFolder(const QString &path)
{
    if (!QDir().mkdir(path) || ::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return false;
    giveToDesktopUser(path);
    return true;
}

void writeUserFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    giveToDesktopUser(path);
}

// The end of a file written by another process, from `offset` on.
[[nodiscard]] QByteArray readFrom(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

// What rtkit grants a desktop's sound server on its request: real-time scheduling for the threads
// that move the sound, and a raised priority (nice -11) for the main thread. This machine lets no
// one raise RLIMIT_RTPRIO, not even root (no CAP_SYS_RESOURCE), and PulseAudio drops any
// capability it is started with; so as root the test grants it from outside, as rtkit does. The
// data threads: PulseAudio's sink thread, and PipeWire's data loops (named as their process in
// PipeWire 0.3, "data-loop.N" since).
//
// pipewire-pulse reads every client's sound on its main thread. A desktop's is a service of its
// own that rarely waits; beside the other sessions of a shared machine it waited long enough to
// empty the drill's stream (8 plays in 28 through PipeWire; 1 in 14 with it real-time). Those
// hold-ups are the server's, so that thread is made real-time too.
struct RealtimeThreads {
    QString process;
    int priority; // what the server asks for, within rtkit's limit of 20
    std::function<bool(const QString &threadName, bool main)> moveSound;
};

// The threads of `pid` that move the sound; each is granted real-time scheduling as root, and
// must have it already otherwise. Says what is missing, or nothing.
[[nodiscard]] QString makeRealtime(qint64 pid, const RealtimeThreads &threads)
{
    const QString task = u"/proc/%1/task"_s.arg(pid);
    int found = 0;
    for (const QString &tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t thread = tid.toInt();
        const QString name = QString::fromUtf8(readFrom(task + u'/' + tid + u"/comm"_s, 0)).trimmed();
        if (!threads.moveSound(name, thread == pid)) {
            if (thread == pid && ::geteuid() == 0)
                ::setpriority(PRIO_PROCESS, id_t(thread), -11);
            continue;
        }
        ++found;
        if (::geteuid() == 0) {
            const sched_param param{threads.priority};
            if (::sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
                return u"could not make %1's thread %2 real-time: %3"_s.arg(threads.process, tid,
                                                                             QString::fromLocal8Bit(strerror(errno)));
        }
        const int policy = ::sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
        if (policy != SCHED_RR && policy != SCHED_FIFO)
            return u"%1's thread %2 (%3) is not real-time"_s.arg(threads.process, tid, name);
    }
    return found ? QString() : u"%1 has no thread that moves the sound"_s.arg(threads.process);
}

// A sound server of its own for each row, started as a desktop starts it: its own runtime and
// home folders, one null sink, real-time data threads. Its processes log to files in `folder`.
class SoundServer {
public:
    SoundServer(const QString &kind, const QString &folder)
        : kind(kind)
        , folder(folder)
    {
        const QString home = folder + u"/home"_s;
        const QString config = home + u"/.config"_s;
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/run"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, config);
        environment.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
        // Nothing starts a PulseAudio behind the test's back while its own is still coming up.
        environment.insert(u"PULSE_CLIENTCONFIG"_s, home + u"/client.conf"_s);
        for (const QString &name : {u"PULSE_SERVER"_s, u"SDL_AUDIODRIVER"_s, u"DBUS_SESSION_BUS_ADDRESS"_s})
            environment.remove(name); // let SDL choose as it would on a desktop
        for (const QString &made : {folder + u"/run"_s, home, config, config + u"/pipewire"_s,
                                    config + u"/pipewire/pipewire.conf.d"_s}) {
            if (!makeUserFolder(made)) {
                problem = u"could not make "_s + made;
                return;
            }
        }
        writeUserFile(home + u"/client.conf"_s, "autospawn = no\n");
        // The sink is in PipeWire's configuration, so that it is there before the session
        // manager (WirePlumber) starts, as a desktop's sound card is. Created at run time while
        // WirePlumber was still starting, it was now and then never taken in.
        writeUserFile(config + u"/pipewire/pipewire.conf.d/nullsink.conf"_s,
                      "context.objects = [ { factory = adapter args = {\n"
                      "  factory.name = support.null-audio-sink node.name = nullsink\n"
                      "  media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] } } ]\n");
        problem = kind == u"PipeWire"_s ? startPipeWire() : startPulseAudio();
    }
    ~SoundServer() { kill(); }
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Why the server did not come up, or nothing.
    [[nodiscard]] QString startProblem() const { return problem; }

    // Grants the data threads real-time scheduling (as root) or checks that they have it; says
    // what is missing, or nothing.
    [[nodiscard]] QString makeRealtime() const
    {
        for (const auto &[daemon, threads] : realtimeThreads) {
            const QString missing = ::makeRealtime(daemon->processId(), threads);
            if (!missing.isEmpty())
                return missing;
        }
        return {};
    }

    [[nodiscard]] QProcessEnvironment clientEnvironment() const { return environment; }
    [[nodiscard]] QString monitor() const { return sink + u".monitor"_s; }
    // The log of the process that serves the client streams: it reports each stream that runs dry.
    [[nodiscard]] QString streamLog() const { return folder + u'/' + streamServer + u".log"_s; }
    [[nodiscard]] QString processIds() const
    {
        QStringList ids;
        for (const auto &daemon : daemons)
            ids << QString::number(daemon->processId());
        return ids.join(u',');
    }

    void kill()
    {
        for (auto &daemon : daemons) {
            daemon->kill();
            daemon->waitForFinished();
        }
    }

private:
    QString startPulseAudio()
    {
        sink = u"null"_s;
        streamServer = u"pulseaudio"_s;
        // -vvvv: each stream that runs dry is logged.
        QProcess &server = startDaemon(u"pulseaudio"_s, {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"-n"_s,
                                                          u"--log-target=stderr"_s, u"--log-time=1"_s, u"-vvvv"_s,
                                                          u"--load=module-native-protocol-unix auth-anonymous=1"_s,
                                                          u"--load=module-null-sink"_s});
        realtimeThreads.emplace_back(&server, RealtimeThreads{u"pulseaudio"_s, 5, [](const QString &name, bool main) {
                                                                  return !main && name == u"null-sink"_s;
                                                              }});
        return waitFor(u"its sink"_s, [this] { return sinkIsDefault(); });
    }

    QString startPipeWire()
    {
        sink = u"nullsink"_s;
        streamServer = u"pipewire-pulse"_s;
        // WirePlumber wants a session bus.
        startDaemon(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        const QString address = folder + u"/dbus-daemon.out"_s;
        QString missing = waitFor(u"the session bus"_s, [&] { return readFrom(address, 0).contains('\n'); });
        if (!missing.isEmpty())
            return missing;
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(readFrom(address, 0).trimmed()));
        const auto dataLoop = [](const QString &process, bool alsoMain = false) {
            return [process, alsoMain](const QString &name, bool main) {
                return main ? alsoMain : name == process || name.startsWith(u"data-loop"_s);
            };
        };
        realtimeThreads.emplace_back(&startDaemon(u"pipewire"_s, {}), RealtimeThreads{u"pipewire"_s, 20, dataLoop(u"pipewire"_s)});
        // WirePlumber and pipewire-pulse give up at once when PipeWire is not there yet; a
        // desktop starts them once PipeWire's socket is up.
        missing = waitFor(u"PipeWire's socket"_s, [this] { return QFile::exists(folder + u"/run/pipewire-0"_s); });
        if (!missing.isEmpty())
            return missing;
        realtimeThreads.emplace_back(&startDaemon(u"wireplumber"_s, {}),
                                     RealtimeThreads{u"wireplumber"_s, 20, dataLoop(u"wireplumber"_s)});
        // pipewire-pulse makes its folder with a stat() and then a mkdir(), and gives up when the
        // folder appears in between; any client looking for the server makes it. Made here first.
        if (!makeUserFolder(folder + u"/run/pulse"_s))
            return u"could not make the PulseAudio folder"_s;
        // Info: each stream that runs dry is logged ("UNDERFLOW").
        environment.insert(u"PIPEWIRE_DEBUG"_s, u"3"_s);
        realtimeThreads.emplace_back(&startDaemon(u"pipewire-pulse"_s, {}),
                                     RealtimeThreads{u"pipewire-pulse"_s, 20, dataLoop(u"pipewire-pulse"_s, true)});
        environment.remove(u"PIPEWIRE_DEBUG"_s);
        return waitFor(u"its sink"_s, [this] { return sinkIsDefault(); });
    }

    QProcess &startDaemon(const QString &program, const QStringList &args)
    {
        daemons.push_back(std::make_unique<QProcess>());
        QProcess &daemon = *daemons.back();
        daemon.setProcessEnvironment(environment);
        daemon.setStandardOutputFile(folder + u'/' + program + u".out"_s);
        daemon.setStandardErrorFile(folder + u'/' + program + u".log"_s);
        runAsDesktopUser(daemon, true);
        daemon.start(program, args);
        return daemon;
    }

    // Waits, however busy the machine, until `ready` holds; says which daemon gave up when one
    // did, and what it said.
    template <typename Ready> QString waitFor(const QString &what, Ready ready)
    {
        QDeadlineTimer deadline(60000);
        while (!ready()) {
            for (const auto &daemon : daemons) {
                if (daemon->state() == QProcess::NotRunning)
                    return u"%1 ended before %2 was there: %3"_s.arg(daemon->program(), what,
                                                                     QString::fromLocal8Bit(readFrom(folder + u'/' + daemon->program() + u".log"_s, 0).right(2000)));
            }
            if (deadline.hasExpired())
                return u"%1 was not there after a minute"_s.arg(what);
            QTest::qWait(50);
        }
        return {};
    }

    // Runs a client of the server to its end, as the desktop's user; its output, or nothing.
    [[nodiscard]] std::optional<QByteArray> run(const QString &program, const QStringList &args) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        runAsDesktopUser(process);
        process.start(program, args);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // The sink takes streams once the server lists it and, under PipeWire, once the session
    // manager has taken it in, which it shows by making it the default output.
    [[nodiscard]] bool sinkIsDefault() const
    {
        if (!QFile::exists(folder + u"/run/pulse/native"_s))
            return false;
        const auto sinks = run(u"pactl"_s, {u"list"_s, u"short"_s, u"sinks"_s});
        if (!sinks || !sinks->contains(sink.toUtf8()))
            return false;
        if (kind != u"PipeWire"_s)
            return true;
        const auto chosen = run(u"pw-metadata"_s, {u"-n"_s, u"default"_s, u"0"_s, u"default.audio.sink"_s});
        return chosen && chosen->contains("\"" + sink.toUtf8() + "\"");
    }

    QString kind;
    QString folder;
    QString sink;
    QString streamServer;
    QString problem;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> daemons;
    std::vector<std::pair<QProcess *, RealtimeThreads>> realtimeThreads;
};

// What the server logs about the client streams from now on: a playback stream running dry (the
// drill's, the only one) and a recording losing samples.
class StreamLog {
public:
    explicit StreamLog(QString path)
        : path(std::move(path))
        , offset(QFileInfo(this->path).size())
    {
    }

    [[nodiscard]] QStringList drillRanDry() const { return lines("Implicit underrun", "UNDERFLOW"); }
    [[nodiscard]] QStringList recordingLost() const { return lines("overrun", "overrun"); }

private:
    // The lines since the start that say `pulseAudio` or `pipeWire`.
    [[nodiscard]] QStringList lines(const char *pulseAudio, const char *pipeWire) const
    {
        QStringList found;
        for (const QByteArray &line : readFrom(path, offset).split('\n')) {
            if (line.contains(pulseAudio) || line.contains(pipeWire))
                found << QString::fromUtf8(line);
        }
        return found;
    }

    QString path;
    qint64 offset;
};

// What the sink plays from now on, as 16-bit mono at the clips' rate. The server delivers it
// late when the machine is busy, so the recording is read until it is long enough.
class Recorder {
public:
    explicit Recorder(const QString &monitor)
    {
        parec.start(u"parec"_s, {u"-d"_s, monitor, u"--format=s16le"_s, u"--rate=22050"_s,
                                  u"--channels=1"_s, u"--latency-msec=20"_s});
        // Recording has begun once the first sound (silence) comes in; that can take a while.
        parec.waitForReadyRead(10000);
        QTest::qWait(recordingLeadMs);
    }
    ~Recorder()
    {
        parec.kill();
        parec.waitForFinished();
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The first `ms` of the recording; shorter only if the server stops sending.
    [[nodiscard]] std::vector<qint16> firstMs(int ms)
    {
        const qsizetype bytes = qsizetype(ms) * clipSampleRate / 1000 * 2;
        QByteArray pcm;
        while (pcm.size() < bytes && (parec.bytesAvailable() > 0 || parec.waitForReadyRead(5000)))
            pcm += parec.readAllStandardOutput();
        pcm.truncate(bytes);
        std::vector<qint16> samples(std::size_t(pcm.size()) / 2);
        qFromLittleEndian<qint16>(pcm.constData(), qsizetype(samples.size()), samples.data());
        return samples;
    }

private:
    QProcess parec;
};

// Both cores kept busy, as by a build or a browser: the sound must not stutter for it.
class CpuLoad {
public:
    CpuLoad()
    {
        for (auto &loop : loops)
            loop.start(u"setsid"_s, {u"sh"_s, u"-c"_s, u"while :; do :; done"_s});
    }
    ~CpuLoad()
    {
        for (auto &loop : loops) {
            loop.kill();
            loop.waitForFinished();
        }
    }

private:
    std::array<QProcess, 2> loops;
};

// An idle thread that wakes every 5 ms, as the drill's sound threads wake: how long the machine
// held it up at most while it ran.
class StallProbe {
public:
    StallProbe()
        : thread([this] {
            using Clock = std::chrono::steady_clock;
            constexpr std::chrono::milliseconds period(5);
            while (!stopping) {
                const Clock::time_point asleep = Clock::now();
                std::this_thread::sleep_for(period);
                const auto late = Clock::now() - asleep - period;
                longest = std::max(longest.load(), std::chrono::duration_cast<std::chrono::milliseconds>(late));
            }
        })
    {
    }
    ~StallProbe() { stop(); }
    StallProbe(const StallProbe &) = delete;
    StallProbe &operator=(const StallProbe &) = delete;

    [[nodiscard]] std::chrono::milliseconds longestHoldUp()
    {
        stop();
        return longest;
    }

private:
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> stopping{false};
    std::atomic<std::chrono::milliseconds> longest{};
    std::thread thread;
};

// One play through the server: what was heard, what the server said about the streams, and how
// long the machine held an idle thread of the desktop's user up meanwhile.
struct Played {
    std::vector<qint16> heard;
    QStringList drillRanDry;
    QStringList recordingLost;
    std::chrono::milliseconds machineStall{};
};

} // namespace

class SoundServerTest : public DrillTestCase {
    Q_OBJECT
private slots:
    void eachClipPlaysWhole_data();
    void eachClipPlaysWhole();
    void overlappingClipsAreBothHeard_data();
    void overlappingClipsAreBothHeard();
    void serverDyingMidGame_data();
    void serverDyingMidGame();

private:
    // True in the child that plays a row as the desktop's user.
    [[nodiscard]] static bool inDesktopSession() { return qEnvironmentVariableIsSet(serverLogVariable); }
    // Starts the row's sound server as a desktop starts it, and plays the row again in a child as
    // the desktop's user. `timed`: the row judges timing, which needs real-time servers.
    void playInDesktopSession(bool timed);
    // With both cores busy, opens a sound output on the server, starts recording the sink, lets
    // `play` start clips and returns the first `ms` of sound after it began.
    [[nodiscard]] Played playWhileBusy(int ms, const std::function<void(WaveList &)> &play);
    // Plays until a play judges the drill. Fails the test at once when the server found the
    // drill's stream run dry; a gap in the recording while the stream never ran dry is the
    // server's or the recording's, and that play is taken again. Fails when `gapIn` still finds a
    // gap after playLimit plays. Nothing when the test failed.
    [[nodiscard]] std::optional<Played> playJudged(int ms, const std::function<void(WaveList &)> &play,
                                                   const std::function<QString(const std::vector<qint16> &)> &gapIn);
};

namespace {

void addServerRows(const QStringList &clips = {QString()})
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("clip");
    for (const QString &server : {u"PulseAudio"_s, u"PipeWire"_s}) {
        for (const QString &clip : clips) {
            if (clip.isEmpty())
                QTest::newRow(qPrintable(server)) << server << clip;
            else
                QTest::addRow("%s, clip %s", qPrintable(server), qPrintable(clip)) << server << clip;
        }
    }
}

} // namespace

void SoundServerTest::playInDesktopSession(bool timed)
{
    QFETCH(QString, server);
    QTemporaryDir session;
    QVERIFY(session.isValid());
    QCOMPARE(::chmod(QFile::encodeName(session.path()).constData(), 0755), 0);
    SoundServer sound(server, session.path());
    const QString problem = sound.startProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString notRealtime = sound.makeRealtime();
    // As root the test grants it. A developer's servers have it where rtkit or RLIMIT_RTPRIO give
    // it; without it a server misses cycles on a busy machine whoever its client is, so a
    // stutter would judge the machine, not the drill.
    if (::geteuid() == 0)
        QVERIFY2(notRealtime.isEmpty(), qPrintable(notRealtime));
    else if (timed && !notRealtime.isEmpty())
        QSKIP(qPrintable(u"the sound server does not run real-time here (%1), so its timing says nothing"_s.arg(notRealtime)));

    // A copy: the build tree may be closed to the desktop's user.
    const QString copy = session.filePath(u"tst_soundserver"_s);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther));
    QProcessEnvironment environment = sound.clientEnvironment();
    environment.insert(QString::fromLatin1(serverLogVariable), sound.streamLog());
    environment.insert(QString::fromLatin1(serverPidsVariable), sound.processIds());
    environment.insert(QString::fromLatin1(monitorVariable), sound.monitor());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(session.filePath(u"home"_s));
    runAsDesktopUser(child);
    passInChild(child, copy);
}

Played SoundServerTest::playWhileBusy(int ms, const std::function<void(WaveList &)> &play)
{
    const CpuLoad load;
    SoundOutput output;
    WaveList waves(&output);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(output.state(), SoundOutput::State::Open, 20000); }();
    if (QTest::currentTestFailed())
        return {};
    StallProbe probe;
    const StreamLog log(qEnvironmentVariable(serverLogVariable));
    Recorder recorder(qEnvironmentVariable(monitorVariable));
    play(waves);
    Played played;
    // The clip reaches the sink up to the drill's server buffer after it was asked for.
    played.heard = recorder.firstMs(recordingLeadMs + qEnvironmentVariableIntValue("PULSE_LATENCY_MSEC") + ms);
    played.drillRanDry = log.drillRanDry();
    played.recordingLost = log.recordingLost();
    played.machineStall = probe.longestHoldUp();
    return played;
}

std::optional<Played> SoundServerTest::playJudged(int ms, const std::function<void(WaveList &)> &play,
                                                  const std::function<QString(const std::vector<qint16> &)> &gapIn)
{
    QString spoilt;
    for (int attempt = 1; attempt <= playLimit; ++attempt) {
        if (!spoilt.isEmpty())
            qWarning("%s; playing again", qPrintable(spoilt));
        Played played = playWhileBusy(ms, play);
        if (QTest::currentTestFailed())
            return std::nullopt;
        // The drill's own stream running dry is the drill's fault, however busy the machine.
        if (!played.drillRanDry.isEmpty()) {
            QTest::qFail(qPrintable(u"the drill's stream ran dry (an idle thread of the desktop's user was held up for at most %1 ms): "_s
                                        .arg(played.machineStall.count())
                                    + played.drillRanDry.join(u" / "_s)),
                         __FILE__, __LINE__);
            return std::nullopt;
        }
        const QString gap = gapIn(played.heard);
        if (gap.isEmpty())
            return played;
        spoilt = gap + u", though the drill's stream never ran dry ("_s
            + (played.recordingLost.isEmpty() ? u"the server's fault)"_s
                                              : u"the recording lost samples: "_s + played.recordingLost.join(u" / "_s) + u')');
    }
    QTest::qFail(qPrintable(u"%1, in %2 plays in a row"_s.arg(spoilt).arg(playLimit)), __FILE__, __LINE__);
    return std::nullopt;
}

void SoundServerTest::eachClipPlaysWhole_data()
{
    addServerRows({u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s});
}

namespace {

// What is wrong with a recording of `clip`: nothing heard, a clip longer than it is, or silence
// inside that the clip does not have itself. Empty when it was heard whole.
//
// The silence threshold follows the recording's level: PipeWire's null sink plays a mono stream
// on both channels, and its monitor records it 3 dB louder than the clip (peak × 1.41). A fixed
// threshold would count a clip's soft fade-out as sound for a few milliseconds longer.
[[nodiscard]] QString stutterIn(const std::vector<qint16> &heard, const QString &clip)
{
    const std::vector<qint16> clipSound = clipSamples(clip);
    const double level = double(peak(heard)) / peak(clipSound);
    const auto played = soundSpan(heard, quietLevel * level);
    const auto original = soundSpan(clipSound);
    if (!played)
        return u"nothing was heard"_s;
    const qint64 lengthDifference = qint64(played->last - played->first) - qint64(original->last - original->first);
    if (std::abs(lengthDifference) > gapLimit)
        return u"the clip sounded %1 ms longer than it is"_s.arg(lengthDifference * 1000 / clipSampleRate);
    if (played->longestQuiet > original->longestQuiet + gapLimit)
        return u"a gap of %1 ms inside the clip"_s.arg(played->longestQuiet * 1000.0 / clipSampleRate);
    return {};
}

} // namespace

// The recording holds the clip from its first sound to its last, as long as the clip, with no
// silence inside that the clip does not have itself; and the server never found the drill's
// stream run dry.
void SoundServerTest::eachClipPlaysWhole()
{
    if (!inDesktopSession()) {
        playInDesktopSession(true);
        return;
    }
    QFETCH(QString, clip);
    (void)playJudged(clipLengthMs(clip) + 500, [&](WaveList &waves) { waves.play(clip); },
                     [&](const std::vector<qint16> &heard) { return stutterIn(heard, clip); });
}

void SoundServerTest::overlappingClipsAreBothHeard_data()
{
    addServerRows();
}

// A replay of another clip while the first still sounds: the recording is both clips added.
void SoundServerTest::overlappingClipsAreBothHeard()
{
    if (!inDesktopSession()) {
        playInDesktopSession(true);
        return;
    }
    const std::optional<Played> played = playJudged(
        400 + clipLengthMs(u"5"_s) + 500,
        [](WaveList &waves) {
            waves.play(u"1"_s);
            QTest::qWait(400);
            waves.play(u"5"_s);
        },
        [](const std::vector<qint16> &) { return QString(); });
    if (!played)
        return;
    const std::vector<qint16> &heard = played->heard;

    const auto sound = soundSpan(heard);
    QVERIFY2(sound, "nothing was heard");
    const std::vector<qint16> first = clipSamples(u"1"_s);
    const std::vector<qint16> second = clipSamples(u"5"_s);
    const std::size_t lead = soundSpan(first)->first;
    QVERIFY(sound->first >= lead);
    const std::size_t ms = clipSampleRate / 1000;
    // Each clip is placed where it sounds alone: the first before the second starts, the second
    // after the first has ended.
    const std::size_t firstAt = bestFit(heard, first, sound->first - lead - 2 * ms, sound->first - lead + 2 * ms,
                                        150 * ms, 350 * ms);
    const std::size_t secondAt = bestFit(heard, second, firstAt + 300 * ms, firstAt + 1000 * ms, 900 * ms, 1100 * ms);
    // While both sound, the recording carries the energy of their sum; a first clip cut off by
    // the second would leave only the second's.
    const std::size_t both = secondAt + 50 * ms;
    const std::size_t bothEnd = firstAt + 1000 * ms;
    QCOMPARE_LT(both + 100 * ms, bothEnd);
    double heardEnergy = 0;
    double bothEnergy = 0;
    double secondEnergy = 0;
    for (std::size_t i = both; i < bothEnd; ++i) {
        const double sum = double(first[i - firstAt]) + second[i - secondAt];
        heardEnergy += double(heard[i]) * heard[i];
        bothEnergy += sum * sum;
        secondEnergy += double(second[i - secondAt]) * second[i - secondAt];
    }
    QCOMPARE_LT(secondEnergy / bothEnergy, 0.75); // the first clip adds enough to tell
    // The way through the server scales the sound a little; measured where the first sounds alone.
    double aloneHeard = 0;
    double alone = 0;
    for (std::size_t i = firstAt + 100 * ms; i < firstAt + 300 * ms; ++i) {
        aloneHeard += double(heard[i]) * heard[i];
        alone += double(first[i - firstAt]) * first[i - firstAt];
    }
    const double ratio = heardEnergy / bothEnergy / (aloneHeard / alone);
    QVERIFY2(ratio > 0.85 && ratio < 1.15,
             qPrintable(u"while both should sound, the recording has %1 % of their energy"_s.arg(ratio * 100)));
}

void SoundServerTest::serverDyingMidGame_data()
{
    addServerRows();
}

// The server crashes while a clip sounds: the drill plays on silently, and the next check still
// shows its marks and score.
void SoundServerTest::serverDyingMidGame()
{
    if (!inDesktopSession()) {
        playInDesktopSession(false);
        return;
    }
    writeDataFile("60");
    openForm();
    auto *output = control<SoundOutput>(u"DXSound1"_s);
    QTRY_COMPARE(output->state(), SoundOutput::State::Open);

    const QStringList answerBoxes{u"Edit3"_s, u"Edit8"_s, u"Edit12"_s, u"Edit16"_s, u"Edit20"_s};
    const auto playGame = [&](int rightCount) {
        for (int k = 0; k < 5; ++k) {
            const std::int32_t product = form->drill().Slots[k].Product;
            QTest::keyClicks(control<QLineEdit>(answerBoxes[k]), QString::number(k < rightCount ? product : product + 1));
        }
        click(u"Button2"_s);
    };
    click(u"Button1"_s);
    playGame(5);
    QTest::qWait(300);
    for (const QString &pid : qEnvironmentVariable(serverPidsVariable).split(u','))
        QCOMPARE(::kill(pid.toInt(), SIGKILL), 0);
    QTest::qWait(300);

    click(u"Button3"_s);
    playGame(2);
    QCOMPARE(boxes->texts(), (QStringList{u"よーい……"_s, u"はじめ！"_s, u"100点でした。"_s, u"よーい……"_s,
                                          u"はじめ！"_s, u"40点でした。"_s}));
    QString marks;
    for (const char *name : {"Image1", "Image2", "Image3", "Image4", "Image5", "Image6", "Image7", "Image8",
                             "Image9", "Image10"})
        marks += control<QLabel>(QString::fromLatin1(name))->isVisible() ? u'1' : u'0';
    QCOMPARE(marks, u"1010010101"_s); // right, right, wrong, wrong, wrong
    QVERIFY(control<QPushButton>(u"Button3"_s)->isVisible());
    // Copies played on a device that is gone are not kept.
    QTRY_COMPARE(output->soundingCount(), 0);
}

QTEST_MAIN(SoundServerTest)
#include "tst_soundserver.moc"
