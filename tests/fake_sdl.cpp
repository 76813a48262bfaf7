// Stands in for libSDL2-2.0.so.0 where the drill must find a sound library it cannot use: built
// as an SDL 2 older than any the drill accepts (every function it looks up is there, and only
// the version is wrong), or as a library without SDL's functions.
#define EXPORTED extern "C" __attribute__((visibility("default")))

#ifdef OLD_SDL
struct SDL_version {
    unsigned char major, minor, patch;
};
EXPORTED void SDL_GetVersion(SDL_version *version)
{
    *version = {2, 0, 22};
}
// Present, never called: the version is asked first.
#define PRESENT(name) EXPORTED void name() { }
PRESENT(SDL_GetError)
PRESENT(SDL_SetHint)
PRESENT(SDL_CreateThread)
PRESENT(SDL_DetachThread)
PRESENT(SDL_SetThreadPriority)
PRESENT(SDL_InitSubSystem)
PRESENT(SDL_QuitSubSystem)
PRESENT(SDL_OpenAudioDevice)
PRESENT(SDL_PauseAudioDevice)
PRESENT(SDL_GetAudioDeviceStatus)
PRESENT(SDL_CloseAudioDevice)
PRESENT(SDL_MixAudioFormat)
#else
EXPORTED int notSdl()
{
    return 0;
}
#endif
