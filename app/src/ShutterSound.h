#pragma once
// The shutter sound "paizhao.wav": our own short click, written into the working folder when
// it is missing, and played without waiting.

#include <string>

namespace tsl {

// Writes a 16-bit mono 22050 Hz WAV click of about 0.12 s; false when the file cannot be
// written (nothing is left behind then).
bool WriteShutterSound(const std::string& path);

// Starts playing a sound file and returns at once. Playback errors are ignored.
void PlaySoundAsync(const std::string& path);

// Switches every sound off (tests, machines without sound).
void SetSoundEnabled(bool on);

} // namespace tsl
