#include "SoundLibrary.h"

#include "SoundOutput.h"

#include <dlfcn.h>

#include <future>
#include <mutex>

namespace {

// What the loading thread found. The failure is raised on the thread that asks for the library,
// where it can reach the window's error handling.
struct Loaded {
    SoundLibrary functions;
    bool usable = false;
};

template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

[[nodiscard]] Loaded load()
{
    Loaded loaded;
    SoundLibrary &sdl = loaded.functions;
    // Never closed: SDL's threads may run until the process ends.
    void *library = dlopen(soundLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!library || !resolve(library, "SDL_GetVersion", sdl.GetVersion))
        return loaded;
    SDL_version version{};
    sdl.GetVersion(&version);
    if (SDL_VERSIONNUM(version.major, version.minor, 0) < SDL_VERSIONNUM(SDL_MAJOR_VERSION, SDL_MINOR_VERSION, 0))
        return loaded;
    loaded.usable = resolve(library, "SDL_GetError", sdl.GetError) && resolve(library, "SDL_SetHint", sdl.SetHint)
        && resolve(library, "SDL_CreateThread", sdl.CreateThread)
        && resolve(library, "SDL_DetachThread", sdl.DetachThread)
        && resolve(library, "SDL_SetThreadPriority", sdl.SetThreadPriority)
        && resolve(library, "SDL_InitSubSystem", sdl.InitSubSystem)
        && resolve(library, "SDL_QuitSubSystem", sdl.QuitSubSystem)
        && resolve(library, "SDL_OpenAudioDevice", sdl.OpenAudioDevice)
        && resolve(library, "SDL_PauseAudioDevice", sdl.PauseAudioDevice)
        && resolve(library, "SDL_GetAudioDeviceStatus", sdl.GetAudioDeviceStatus)
        && resolve(library, "SDL_CloseAudioDevice", sdl.CloseAudioDevice)
        && resolve(library, "SDL_MixAudioFormat", sdl.MixAudioFormat);
    // ALSA comes with SDL; where it did, its complaints can be silenced.
    if (void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD))
        resolve(alsa, "snd_lib_error_set_handler", sdl.SetAlsaErrorHandler);
    return loaded;
}

// Never destroyed: the sound output's threads call the library until the process's very end.
std::shared_future<Loaded> &loading()
{
    static auto *future = new std::shared_future<Loaded>;
    return *future;
}

std::once_flag started;

} // namespace

void startLoadingSoundLibrary()
{
    std::call_once(started, [] { loading() = std::async(std::launch::async, load).share(); });
}

const SoundLibrary &soundLibrary()
{
    startLoadingSoundLibrary();
    const Loaded &loaded = loading().get();
    if (!loaded.usable)
        throw FatalSoundError(QStringLiteral("%1 を読み込めません").arg(QLatin1StringView(soundLibraryFile)));
    return loaded.functions;
}
