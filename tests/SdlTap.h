#pragma once

#include <cstdint>
#include <vector>

// The sound tests find tests/sdl_tap.cpp first as libSDL2-2.0.so.0: a thin library in front of
// the real SDL that passes every call on, and besides
//  - keeps what the drill's mixing callback hands SDL, in the format the drill opened the device
//    in, whatever SDL makes of it afterwards (SDL 3's sdl2-compat converts to 44.1 kHz stereo);
//  - holds a device lock while it calls the callback and takes it in SDL_GetAudioDeviceStatus,
//    as SDL 3 does, after letting the callback begin, so that a caller waiting on the callback
//    deadlocks every time rather than by chance;
//  - ends the process when the callback calls into SDL;
//  - lets SDL go on asking for sound while it closes a device, as a sound server plays out what
//    it holds;
//  - lets a test hold a device's open and then fail it, or report the device lost.
namespace sdltap {

// What the callback handed SDL since the last call: 16-bit mono samples.
[[nodiscard]] std::vector<std::int16_t> takeMixed();
// What it handed SDL after the drill had asked to close the device (at least three blocks).
[[nodiscard]] std::vector<std::int16_t> takeMixedWhileClosing();

// The next SDL_OpenAudioDevice waits until finishOpen() says how it ends.
void holdOpen();
void finishOpen(bool opened);

// From now on the open device is reported stopped, as SDL 2 reports a device whose sound server
// went away; SDL still calls the callback at the device's pace.
void loseDevice();

} // namespace sdltap
