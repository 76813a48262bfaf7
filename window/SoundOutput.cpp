#include "SoundOutput.h"

#include "SoundLibrary.h"

#include <QEvent>
#include <QResource>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The clips' own format: the device plays them as they are, with no conversion, and a mono
// stream sounds from the centre.
constexpr int sampleRate = 22050;
constexpr int outputChannels = 1;
// As the clips store them; SDL converts on its way out if the driver needs another order.
constexpr SDL_AudioFormat clipFormat = AUDIO_S16LSB;
// SDL asks PulseAudio (and PipeWire's PulseAudio server) for a buffer of one block; libpulse
// reads a longer one from PULSE_LATENCY_MSEC. A child's session gets no real-time scheduling for
// the drill's threads. With two busy loops and a parallel build on two cores the stream never ran
// dry with 200 ms; 400 ms leaves room for twice that hold-up, and a clip still reaches the server
// about 0.2 s after it is asked for (800 ms would make it 0.6 s).
constexpr int blockFrames = 512; // 23 ms
constexpr const char *serverBufferMs = "400";
constexpr int firstFrameGraceMs = 250;
// How often the output's thread asks SDL whether the device still plays.
constexpr std::chrono::milliseconds deviceCheckInterval(250);

// Without a sound card ALSA reports every probe it makes on stderr, a screenful at each start.
void ignoreAlsaError(const char *, int, const char *, int, const char *, ...)
{
}

// Adds 16-bit little-endian samples into `out` and clamps each sum to the sample range: what
// SDL_MixAudioFormat does at full volume.
void addClamped(Uint8 *out, const char *samples, qsizetype bytes)
{
    for (qsizetype i = 0; i + 1 < bytes; i += 2) {
        const int sum = qFromLittleEndian<qint16>(out + i) + qFromLittleEndian<qint16>(samples + i);
        qToLittleEndian(qint16(std::clamp(sum, -32768, 32767)), out + i);
    }
}

[[nodiscard]] QString clipName(int index)
{
    return QString::number(index + 1);
}

// SDL's audio subsystem is set up and torn down by the outputs' threads, one output at a time.
// Outputs still closing are counted so that tests, and the process's end, can wait for them.
struct Workers {
    std::mutex lock; // guards the two below; never held while calling SDL
    std::condition_variable changed;
    int live = 0;
    bool sdlAudioTaken = false;

    void add()
    {
        const std::lock_guard guard(lock);
        ++live;
    }
    void remove()
    {
        const std::lock_guard guard(lock);
        --live;
        changed.notify_all();
    }
    template <typename Duration> void waitForNone(Duration limit)
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [this] { return live == 0; });
    }
    // SDL's audio is taken in turn, from its set-up to its tear-down, rather than under a held
    // mutex: nothing of the drill's stays locked while SDL runs.
    void takeSdlAudio()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return !sdlAudioTaken; });
        sdlAudioTaken = true;
    }
    void giveBackSdlAudio()
    {
        const std::lock_guard guard(lock);
        sdlAudioTaken = false;
        changed.notify_all();
    }
};

// Never destroyed: a thread still closing a device at the process's end may yet use it.
Workers &workers()
{
    static auto *instance = new Workers;
    return *instance;
}

// The window is gone by the time this runs. A device being closed gets a moment to finish
// cleanly; a sound server that hangs does not keep the process alive.
const struct WaitAtExit {
    ~WaitAtExit() { workers().waitForNone(std::chrono::seconds(1)); }
} waitAtExit;

// Played where the program file holds them: nothing is copied, and a clip's samples are read
// from the file only when it plays.
[[nodiscard]] ClipSamples loadClip(const QString &name)
{
    const QResource resource(QStringLiteral(":/clips/%1.wav").arg(name));
    const bool stored = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression;
    const std::optional<ClipSamples> samples
        = stored ? deviceSamples(QByteArrayView(resource.data(), resource.size())) : std::nullopt;
    if (!samples)
        throw FatalSoundError(QStringLiteral("%1 を作成できません").arg(name));
    return *samples;
}

} // namespace

std::optional<ClipSamples> deviceSamples(QByteArrayView wave)
{
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(wave.data() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(wave.data() + at); };
    if (wave.size() < 12 || wave.first(4) != "RIFF" || wave.sliced(8, 4) != "WAVE")
        return std::nullopt;
    bool deviceFormat = false;
    // Chunk by chunk: the format comes before the samples, and any other chunk is passed over.
    for (qsizetype at = 12; wave.size() - at >= 8;) {
        const QByteArrayView id = wave.sliced(at, 4);
        const qsizetype body = at + 8;
        const quint32 size = u32(at + 4);
        if (size > quint64(wave.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            deviceFormat = u16(body) == 1 /* PCM */ && u16(body + 2) == outputChannels
                && u32(body + 4) == sampleRate && u16(body + 14) == 16;
        } else if (id == "data") {
            if (!deviceFormat || size % 2 != 0)
                return std::nullopt;
            return wave.sliced(body, size);
        }
        at = body + size + size % 2; // chunks start at even offsets
    }
    return std::nullopt;
}

struct SoundOutput::Shared {
    struct Copy {
        ClipSamples clip;
        qsizetype played = 0; // bytes
    };

    explicit Shared(const SoundLibrary &sdl)
        : sdl(sdl)
    {
    }

    const SoundLibrary &sdl;
    std::atomic<State> state{State::Opening};
    // Guards everything below. Taken by mix(), so never held while calling SDL.
    mutable std::mutex lock;
    std::vector<Copy> sounding;
    bool closing = false;
    std::condition_variable closingChanged;

    // SDL's audio thread asks for the next block: the copies sounding, added sample by sample.
    // SDL 3 (behind sdl2-compat) holds its device lock while it calls this, and takes that lock
    // in calls such as SDL_GetAudioDeviceStatus. So this calls nothing of SDL's, and `lock` is
    // never held while calling SDL: the two locks are only ever taken in that one order.
    static void mix(void *userdata, Uint8 *stream, int bytes)
    {
        auto *self = static_cast<Shared *>(userdata);
        std::fill_n(stream, bytes, Uint8(0));
        const std::lock_guard guard(self->lock);
        for (Copy &copy : self->sounding) {
            const qsizetype n = std::min<qsizetype>(bytes, copy.clip.size() - copy.played);
            addClamped(stream, copy.clip.data() + copy.played, n);
            copy.played += n;
        }
        std::erase_if(self->sounding, [](const Copy &copy) { return copy.played == copy.clip.size(); });
    }

    void settle(State result)
    {
        const std::lock_guard guard(lock);
        if (result == State::Silent)
            sounding.clear(); // waiting for a device that never came, or is gone
        state = result;
    }

    // The output's own thread: opens the device, keeps it until the output is destroyed or the
    // device goes away, closes it.
    void run()
    {
        workers().takeSdlAudio();
        const auto giveBack = qScopeGuard([] { workers().giveBackSdlAudio(); });
        if (sdl.SetAlsaErrorHandler)
            sdl.SetAlsaErrorHandler(&ignoreAlsaError);
        // SDL would otherwise take over SIGINT and SIGTERM and turn them into events the drill
        // never reads: the program could then not be stopped by a plain kill or a session logout.
        sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL_InitSubSystem starts libpulse's own thread, which hands the server each block SDL
        // mixes; it takes this thread's priority. At a normal one a busy machine keeps it waiting
        // long enough for the server to run dry.
        sdl.SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
        // Either failure only means this machine has no sound: the drill goes on silently.
        // SDL_InitSubSystem fails when no driver or sound server can be used at all.
        if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
            qInfo("No sound: %s", sdl.GetError());
            settle(State::Silent);
            return;
        }
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = clipFormat;
        want.channels = outputChannels;
        want.samples = blockFrames;
        want.callback = &Shared::mix;
        want.userdata = this;
        // Fails when the driver has no device to open.
        const SDL_AudioDeviceID device = sdl.OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device == 0) {
            qInfo("No sound: %s", sdl.GetError());
            settle(State::Silent);
            // Joins SDL's device-watching thread, which may sleep a while: one more reason this
            // is not the GUI thread.
            sdl.QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        sdl.PauseAudioDevice(device, 0);
        settle(State::Open);
        if (!playsUntilClosing(device)) {
            qInfo("No sound: the sound device went away");
            settle(State::Silent);
        }
        sdl.CloseAudioDevice(device);
        // Quit as well, so the next output opened in this process starts SDL's audio afresh.
        sdl.QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Waits until the output is destroyed (true) or the device stops playing (false). A sound
    // server that goes away takes the device with it; SDL 2 then reports it stopped and goes on
    // asking for sound that no one hears.
    [[nodiscard]] bool playsUntilClosing(SDL_AudioDeviceID device)
    {
        std::unique_lock guard(lock);
        while (!closingChanged.wait_for(guard, deviceCheckInterval, [this] { return closing; })) {
            guard.unlock();
            const bool playing = sdl.GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
            guard.lock();
            if (!playing)
                return false;
        }
        return true;
    }
};

SoundOutput::SoundOutput(QObject *parent)
    : QObject(parent)
    , shared(std::make_shared<Shared>(soundLibrary()))
{
    setObjectName(QStringLiteral("DXSound1"));

    // Set here, on the GUI thread, before any thread of the sound system can read the environment.
    // A value the user set stays.
    if (!qEnvironmentVariableIsSet("PULSE_LATENCY_MSEC"))
        qputenv("PULSE_LATENCY_MSEC", serverBufferMs);

    if (auto *window = qobject_cast<QWidget *>(parent)) {
        window->installEventFilter(this);
        QTimer::singleShot(firstFrameGraceMs + 500, this, &SoundOutput::open);
    } else {
        open();
    }
}

bool SoundOutput::eventFilter(QObject *watched, QEvent *event)
{
    // A moment after the first paint, so that the display server has the frame on the screen
    // before the sound libraries take a core. The first clip is asked for seconds later.
    if (event->type() == QEvent::Paint)
        QTimer::singleShot(firstFrameGraceMs, this, &SoundOutput::open);
    return QObject::eventFilter(watched, event);
}

void SoundOutput::open()
{
    if (opening)
        return;
    opening = true;
    if (parent())
        parent()->removeEventFilter(this);
    workers().add();
    // An SDL thread rather than a std::thread: SDL frees what it keeps per thread (its error
    // text) only for threads it started itself.
    auto *owner = new std::shared_ptr<Shared>(shared);
    const auto body = [](void *data) {
        const std::unique_ptr<std::shared_ptr<Shared>> self(static_cast<std::shared_ptr<Shared> *>(data));
        (*self)->run();
        workers().remove();
        return 0;
    };
    SDL_Thread *thread = shared->sdl.CreateThread(body, "kerunopi sound", owner);
    if (!thread) {
        // Could not even start a thread: no sound, as with no device.
        delete owner;
        shared->settle(State::Silent);
        workers().remove();
        return;
    }
    shared->sdl.DetachThread(thread);
}

SoundOutput::~SoundOutput()
{
    if (!opening)
        return;
    // Silence first: closing with copies still sounding would have the server play them out.
    const std::lock_guard guard(shared->lock);
    shared->sounding.clear();
    shared->closing = true;
    shared->closingChanged.notify_all();
}

SoundOutput::State SoundOutput::state() const
{
    return shared->state;
}

void SoundOutput::start(ClipSamples clip)
{
    const std::lock_guard guard(shared->lock);
    if (shared->state != State::Silent)
        shared->sounding.push_back({clip});
}

int SoundOutput::soundingCount() const
{
    const std::lock_guard guard(shared->lock);
    return static_cast<int>(shared->sounding.size());
}

void SoundOutput::waitUntilAllClosed()
{
    workers().waitForNone(std::chrono::hours(1));
}

WaveList::WaveList(SoundOutput *output, QObject *parent)
    : QObject(parent)
    , output(output)
{
    setObjectName(QStringLiteral("DXWaveList1"));
    for (int i = 0; i < clipCount; ++i)
        clips[i] = loadClip(clipName(i));
}

void WaveList::play(const QString &name)
{
    for (int i = 0; i < clipCount; ++i) {
        if (name.compare(clipName(i), Qt::CaseInsensitive) == 0) {
            output->start(clips[i]);
            return;
        }
    }
}
