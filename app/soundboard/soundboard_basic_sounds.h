#pragma once

// The five built-in sounds, synthesised on demand as mono 16-bit WAV files at 22,050 Hz.
// The bytes are the same on every run and every platform.

#include "domain/domain_sound_clip.h"

namespace tolvane::soundboard {

inline constexpr int kBasicSoundCount = 5;
inline constexpr int kBasicSampleRate = 22'050;

// The 44-byte header of a mono 16-bit PCM WAV file of `samples` samples at `rate` per second.
[[nodiscard]] QByteArray wavHeader(int samples, int rate);

// 0 "Chime", 1 "Boing", 2 "Victory", 3 "Robot", 4 "Drum roll". Throws std::out_of_range otherwise.
[[nodiscard]] domain::SoundClip basicSound(int index);

// The short confirmation sound of the call shortcuts as a WAV file (true: the microphone opens).
[[nodiscard]] QByteArray cueSound(bool open);

}  // namespace tolvane::soundboard
