// Found first as libSDL2-2.0.so.0 by the sound tests; see SdlTap.h. Only the functions the drill
// calls, each passed on to the real library.
#include "SdlTap.h"

#include <SDL.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

void *realSdl()
{
    static void *const library = [] {
        void *loaded = dlopen(REAL_SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!loaded) {
            std::fprintf(stderr, "sdl_tap: %s\n", dlerror());
            std::abort();
        }
        return loaded;
    }();
    return library;
}

// Loaded with the tap, as the real one would be, libraries it brings (ALSA) and all.
[[gnu::constructor]] void loadRealSdl()
{
    realSdl();
}

#define REAL(name) reinterpret_cast<decltype(&name)>(dlsym(realSdl(), #name))

thread_local bool inCallback = false;

// The callback runs while SDL holds its device lock: a call into SDL from there may wait for it.
void refuseInCallback(const char *function)
{
    if (inCallback) {
        std::fprintf(stderr, "sdl_tap: %s was called from the audio callback\n", function);
        std::abort();
    }
}

struct Tap {
    std::mutex lock; // guards everything below; never held while calling the drill or SDL
    std::condition_variable changed;
    SDL_AudioCallback callback = nullptr;
    void *userdata = nullptr;
    std::vector<std::int16_t> mixed;
    std::vector<std::int16_t> mixedWhileClosing;
    bool closing = false;
    int blocksWhileClosing = 0;
    bool statusWaiting = false;
    bool callbackBegan = false;
    bool holdingOpen = false;
    std::optional<bool> openEnds;
    bool lost = false;
};

// Never destroyed: SDL's threads may still call in while the process ends.
Tap &tap()
{
    static auto *instance = new Tap;
    return *instance;
}

// SDL 3's device lock: held while the callback runs.
std::mutex &deviceLock()
{
    static auto *instance = new std::mutex;
    return *instance;
}

void SDLCALL tappedCallback(void *, Uint8 *stream, int bytes)
{
    Tap &t = tap();
    const std::lock_guard device(deviceLock());
    SDL_AudioCallback callback = nullptr;
    void *userdata = nullptr;
    bool closing = false; // a block asked for once the drill had asked to close the device
    {
        const std::lock_guard guard(t.lock);
        callback = t.callback;
        userdata = t.userdata;
        closing = t.closing;
        if (t.statusWaiting) {
            t.callbackBegan = true;
            t.changed.notify_all();
        }
    }
    inCallback = true;
    callback(userdata, stream, bytes);
    inCallback = false;

    const std::lock_guard guard(t.lock);
    std::vector<std::int16_t> &into = closing ? t.mixedWhileClosing : t.mixed;
    for (int i = 0; i + 1 < bytes; i += 2)
        into.push_back(std::int16_t(stream[i] | stream[i + 1] << 8)); // little-endian, as opened
    if (closing) {
        ++t.blocksWhileClosing;
        t.changed.notify_all();
    }
}

} // namespace

namespace sdltap {

std::vector<std::int16_t> takeMixed()
{
    const std::lock_guard guard(tap().lock);
    return std::exchange(tap().mixed, {});
}

std::vector<std::int16_t> takeMixedWhileClosing()
{
    const std::lock_guard guard(tap().lock);
    return std::exchange(tap().mixedWhileClosing, {});
}

void holdOpen()
{
    const std::lock_guard guard(tap().lock);
    tap().holdingOpen = true;
}

void finishOpen(bool opened)
{
    const std::lock_guard guard(tap().lock);
    if (tap().holdingOpen)
        tap().openEnds = opened;
    tap().changed.notify_all();
}

void loseDevice()
{
    const std::lock_guard guard(tap().lock);
    tap().lost = true;
}

} // namespace sdltap

extern "C" {

const char *SDL_GetError()
{
    refuseInCallback(__func__);
    return REAL(SDL_GetError)();
}

SDL_bool SDL_SetHint(const char *name, const char *value)
{
    refuseInCallback(__func__);
    return REAL(SDL_SetHint)(name, value);
}

SDL_Thread *SDL_CreateThread(SDL_ThreadFunction function, const char *name, void *data)
{
    refuseInCallback(__func__);
    return REAL(SDL_CreateThread)(function, name, data);
}

void SDL_DetachThread(SDL_Thread *thread)
{
    refuseInCallback(__func__);
    REAL(SDL_DetachThread)(thread);
}

int SDL_SetThreadPriority(SDL_ThreadPriority priority)
{
    refuseInCallback(__func__);
    return REAL(SDL_SetThreadPriority)(priority);
}

int SDL_InitSubSystem(Uint32 flags)
{
    refuseInCallback(__func__);
    return REAL(SDL_InitSubSystem)(flags);
}

void SDL_QuitSubSystem(Uint32 flags)
{
    refuseInCallback(__func__);
    REAL(SDL_QuitSubSystem)(flags);
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int capture, const SDL_AudioSpec *desired,
                                      SDL_AudioSpec *obtained, int allowedChanges)
{
    refuseInCallback(__func__);
    Tap &t = tap();
    {
        std::unique_lock guard(t.lock);
        if (t.holdingOpen) {
            t.changed.wait(guard, [&] { return t.openEnds.has_value(); });
            const bool opened = *t.openEnds;
            t.holdingOpen = false;
            t.openEnds.reset();
            if (!opened) {
                guard.unlock();
                REAL(SDL_SetError)("the test failed the device's open");
                return 0;
            }
        }
        t.callback = desired->callback;
        t.userdata = desired->userdata;
        t.lost = false;
        t.closing = false;
        t.blocksWhileClosing = 0;
    }
    SDL_AudioSpec tapped = *desired;
    tapped.callback = &tappedCallback;
    tapped.userdata = nullptr;
    return REAL(SDL_OpenAudioDevice)(device, capture, &tapped, obtained, allowedChanges);
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID device, int pause)
{
    refuseInCallback(__func__);
    REAL(SDL_PauseAudioDevice)(device, pause);
}

SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID device)
{
    refuseInCallback(__func__);
    Tap &t = tap();
    {
        std::unique_lock guard(t.lock);
        t.statusWaiting = true;
        t.callbackBegan = false;
        t.changed.wait_for(guard, 200ms, [&] { return t.callbackBegan; });
        t.statusWaiting = false;
    }
    // Waits for the callback under way, as SDL 3's lock makes it; not held while calling the real
    // SDL, which may take its own device lock here while its audio thread waits for this one.
    { const std::lock_guard waited(deviceLock()); }
    const SDL_AudioStatus status = REAL(SDL_GetAudioDeviceStatus)(device);
    const std::lock_guard guard(t.lock);
    return t.lost ? SDL_AUDIO_STOPPED : status;
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID device)
{
    refuseInCallback(__func__);
    Tap &t = tap();
    {
        std::unique_lock guard(t.lock);
        t.closing = true;
        t.changed.wait_for(guard, 2s, [&] { return t.blocksWhileClosing >= 3; });
    }
    REAL(SDL_CloseAudioDevice)(device);
}

} // extern "C"
