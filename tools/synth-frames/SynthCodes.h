#pragma once
// Camera frames of a page carrying one barcode: the code is printed on the page with small
// modules (1.5 to 3.5 pixels a module in the frame), the page lies turned and slightly tilted
// (keystone) on a desk, under uneven light, defocus, noise and JPEG. Every eighth frame carries
// no code. Needs zxing-cpp's encoder.

#include "SynthFrames.h"

#include <cstdint>
#include <string>

namespace tsl::synth {

struct CodeFrame {
    Frame frame;
    std::string type;  // the code's type name as the reader reports it; empty: no code
    std::string text;  // its data
    double module = 0; // pixels a module on the page before the camera's distortions
    std::string describe;
};

// `only` "EAN-13": every frame with a code carries an EAN-13 symbol.
CodeFrame MakeCodeFrame(uint64_t seed, int index, cv::Size size = {2592, 1944},
                        const std::string& only = {});

} // namespace tsl::synth
