// Stands in for libSDL2-2.0.so.0 where the drill must find a sound library it cannot use: an SDL 2
// with every function the drill looks up, built without one of them (each renamed away in turn by
// the build), or a library without SDL's functions at all.
#define EXPORTED extern "C" __attribute__((visibility("default")))

#ifdef SDL_FUNCTIONS
// Present, never called: the drill looks them all up before it calls any.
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
#else
EXPORTED int notSdl()
{
    return 0;
}
#endif
