/*
 * Synthesizes a short two-click shutter sound as a 16-bit mono PCM WAV in memory and writes it
 * through a temporary file, and plays sound files without blocking. Playback goes through one
 * GStreamer playbin that is created on first use and shared by all calls under a mutex. A
 * process-wide atomic flag switches playback off; writing the file does not check it.
 */
#include "ShutterSound.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

namespace tsl {

namespace {
std::atomic<bool> g_soundOn{true};

// Little-endian, as RIFF requires: the low byte goes first.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(x & 0xff);
    v.push_back(x >> 8);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xffff);
    Put16(v, x >> 16);
}

// One player element reused for every sound; restarted from the beginning each time.
struct Player {
    std::mutex lock;
    GstElement* playbin = nullptr;
    ~Player() {
        if (playbin) {
            gst_element_set_state(playbin, GST_STATE_NULL);
            gst_object_unref(playbin);
        }
    }
};
Player& ThePlayer() {
    static Player player;
    return player;
}
} // namespace

void SetSoundEnabled(bool on) {
    g_soundOn = on;
}

bool WriteShutterSound(const std::string& path) {
    const int rate = 22050;
    // 12% of a second: 22050 * 12 / 100 = 2646 samples, so dataBytes is 5292.
    const int n = rate * 12 / 100;
    // With a fixed seed, runs with the same standard library write the same noise samples.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<int16_t> samples(n);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // two quick mechanical clicks: a noise burst with a low thump, decaying fast
        double s = 0;
        // The second click starts 55 ms in, so the two overlap from then on. exp(-u * 90) falls to
        // about 1% after 51 ms, so the first click has nearly died away by then.
        for (double start : {0.0, 0.055}) {
            if (t < start)
                continue;
            const double u = t - start;
            const double env = std::exp(-u * 90.0);
            s += env * (0.55 * noise(rng) + 0.45 * std::sin(2 * M_PI * 180.0 * u));
        }
        // Scaled by 0.6, clamped to [-1, 1] and mapped to ±32000, which stays below the int16
        // limit.
        samples[i] = static_cast<int16_t>(std::clamp(s * 0.6, -1.0, 1.0) * 32000);
    }
    std::vector<uint8_t> wav;
    const uint32_t dataBytes = static_cast<uint32_t>(n * 2);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data header (8), which is 36, plus the samples.
    Put32(wav, 36 + dataBytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // fmt chunk of 16 bytes: format 1 (PCM), 1 channel, rate, byte rate rate*2 and block align 2
    // for 16-bit mono, then 16 bits per sample.
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, 1);
    Put32(wav, rate);
    Put32(wav, rate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put32(wav, dataBytes);
    for (int16_t s : samples)
        Put16(wav, static_cast<uint16_t>(s));

    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return false;
    }
    std::error_code ec;
    // An existing file is kept, not replaced. The temporary copy is removed and the call still
    // counts as a success.
    if (std::filesystem::exists(path, ec)) {
        std::remove(tmp.c_str());
        return true;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

void PlaySoundAsync(const std::string& path) {
    if (!g_soundOn)
        return;
    std::error_code ec;
    // The path is made absolute because the URI built below needs a full filename.
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(abs, ec))
        return;
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    Player& p = ThePlayer();
    // Serialises the lazy creation and the stop-and-restart, so concurrent calls never touch the
    // one playbin at the same time.
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.playbin) {
        p.playbin = gst_element_factory_make("playbin", "shutter");
        if (!p.playbin)
            return;
        // A fakesink takes any video stream, so playbin is not left to choose its own video
        // output.
        GstElement* video = gst_element_factory_make("fakesink", nullptr);
        if (video)
            g_object_set(p.playbin, "video-sink", video, nullptr);
    }
    gchar* uri = gst_filename_to_uri(abs.c_str(), nullptr);
    if (!uri)
        return;
    // Going to NULL is quick for a finished or idle playbin; PLAYING returns at once (async).
    gst_element_set_state(p.playbin, GST_STATE_NULL);
    g_object_set(p.playbin, "uri", uri, nullptr);
    g_free(uri);
    gst_element_set_state(p.playbin, GST_STATE_PLAYING);
}

} // namespace tsl
