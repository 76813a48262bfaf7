/*
 * Loads SDL at run time with dlopen and fills a SoundLibrary with its functions, on a background
 * thread. startLoadingSoundLibrary launches that load once through std::async. soundLibrary()
 * starts the load if it has not begun, then blocks on the shared future, so every caller gets the
 * same SoundLibrary. A failed load is kept as an empty result and becomes a FatalSoundError only
 * when the library is asked for.
 */
#include "SoundLibrary.h"

#include "SoundOutput.h"

#include <dlfcn.h>

#include <future>
#include <mutex>

namespace {

// The symbol's address is cast to the field's own pointer type; this returns false when the
// library has no such symbol.
template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

std::optional<SoundLibrary> loadSoundLibrary(const char *file)
{
    // Never closed: SDL's threads may run until the process ends.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    SoundLibrary sdl;
    // The chain stops at the first missing function, and the partly filled struct is thrown away.
    const bool usable = library && resolve(library, "SDL_GetError", sdl.GetError)
        && resolve(library, "SDL_SetHint", sdl.SetHint) && resolve(library, "SDL_CreateThread", sdl.CreateThread)
        && resolve(library, "SDL_DetachThread", sdl.DetachThread)
        && resolve(library, "SDL_SetThreadPriority", sdl.SetThreadPriority)
        && resolve(library, "SDL_InitSubSystem", sdl.InitSubSystem)
        && resolve(library, "SDL_QuitSubSystem", sdl.QuitSubSystem)
        && resolve(library, "SDL_OpenAudioDevice", sdl.OpenAudioDevice)
        && resolve(library, "SDL_PauseAudioDevice", sdl.PauseAudioDevice)
        && resolve(library, "SDL_GetAudioDeviceStatus", sdl.GetAudioDeviceStatus)
        && resolve(library, "SDL_CloseAudioDevice", sdl.CloseAudioDevice);
    if (!usable)
        return std::nullopt;
    // ALSA comes with SDL; where it did, its complaints can be silenced.
    if (void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD))
        resolve(alsa, "snd_lib_error_set_handler", sdl.SetAlsaErrorHandler);
    return sdl;
}

namespace {

// Never destroyed: the sound output's threads call the library until the process's very end.
std::shared_future<std::optional<SoundLibrary>> &loading()
{
    static auto *future = new std::shared_future<std::optional<SoundLibrary>>;
    return *future;
}

std::once_flag started;

} // namespace

void startLoadingSoundLibrary()
{
    // call_once keeps concurrent or repeated callers from starting a second load or replacing the
    // future.
    std::call_once(started,
                   [] { loading() = std::async(std::launch::async, loadSoundLibrary, soundLibraryFile).share(); });
}

const SoundLibrary &soundLibrary()
{
    startLoadingSoundLibrary();
    // get() blocks until the load ends. The result stays in the future, so a failed load throws
    // again on every later call.
    const std::optional<SoundLibrary> &loaded = loading().get();
    if (!loaded)
        throw FatalSoundError(QStringLiteral("%1 を読み込めません").arg(QLatin1StringView(soundLibraryFile)));
    return *loaded;
}
