// tessalune-detect-quality [PER_SCENE] [SEED] [SIZE_SCALE]: generates frames of every scene,
// runs the page and card detectors and a classic contour detector on the same frames and
// prints the rates (and our failures with -v as fourth argument).

#include "DetectEval.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const int perScene = argc > 1 ? std::atoi(argv[1]) : 60;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 7;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    const bool verbose = argc > 4 && std::strcmp(argv[4], "-v") == 0;
    const auto report = tsl::synth::EvaluateDetection(perScene, seed, 0.015, scale);
    std::printf("%s", report.Text().c_str());
    if (verbose) {
        for (const auto& f : report.failures) {
            std::printf("  %s\n", f.c_str());
        }
    }
    return 0;
}
