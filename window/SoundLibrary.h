#pragma once

#include <SDL.h>

#include <optional>

// SDL2, loaded at run time rather than linked: with the thirty-odd libraries it brings (sound
// servers, codecs, window systems), linking it made every start look up thousands of symbols
// before the first frame. Loaded on a thread of its own while the window is being built, it
// costs the window nothing.
//
// Only the functions the sound output uses; each has SDL's own name and signature. Any SDL 2 that
// has them all will do, whichever release it is, and so will SDL 3's sdl2-compat.
struct SoundLibrary {
    decltype(&SDL_GetError) GetError = nullptr;
    decltype(&SDL_SetHint) SetHint = nullptr;
    decltype(&SDL_CreateThread) CreateThread = nullptr;
    decltype(&SDL_DetachThread) DetachThread = nullptr;
    decltype(&SDL_SetThreadPriority) SetThreadPriority = nullptr;
    decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
    decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
    // ALSA's snd_lib_error_set_handler, when SDL brought ALSA along; null otherwise. Its type is
    // spelt out here rather than taken from ALSA's headers, which are not needed for one function.
    using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                                      const char *format, ...);
    int (*SetAlsaErrorHandler)(AlsaErrorHandler handler) = nullptr;
};

// The file loaded, as the failure names it.
inline constexpr const char *soundLibraryFile = "libSDL2-2.0.so.0";

// The loaded library, waiting for the load that startLoadingSoundLibrary() (SoundOutput.h) began,
// or loading it now. Throws FatalSoundError ("libSDL2-2.0.so.0 を読み込めません") when the file
// cannot be loaded or lacks one of the functions.
[[nodiscard]] const SoundLibrary &soundLibrary();

// Loads `file` (a name the loader searches for, or a path) and looks up the functions; nothing
// when it cannot be loaded or lacks one. Never unloaded.
[[nodiscard]] std::optional<SoundLibrary> loadSoundLibrary(const char *file);
