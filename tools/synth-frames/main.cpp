// tessalune-synth-frames: writes synthetic camera frames and a ground-truth file.
//   tessalune-synth-frames OUTDIR [COUNT] [SEED]
// For every scene (page, card, receipt, cards, empty) COUNT frames named
// <scene>-<nnn>.jpg are written; OUTDIR/truth.txt holds one line per frame:
// file scene desk n followed by four corners (x y) per document.

#include "SynthFrames.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    using namespace tsl::synth;
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessalune-synth-frames OUTDIR [COUNT] [SEED]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::ofstream truth(dir + "/truth.txt");
    if (!truth) {
        std::fprintf(stderr, "tessalune-synth-frames: cannot write %s/truth.txt\n", dir.c_str());
        return 2;
    }
    for (Scene scene : AllScenes()) {
        for (int i = 0; i < count; ++i) {
            const Frame f = SceneFrame(scene, i, seed);
            char name[64];
            std::snprintf(name, sizeof name, "%s-%03d.jpg", SceneName(scene), i);
            if (!cv::imwrite(dir + "/" + name, f.image, {cv::IMWRITE_JPEG_QUALITY, 95})) {
                std::fprintf(stderr, "tessalune-synth-frames: cannot write %s\n", name);
                return 1;
            }
            truth << TruthLine(name, f) << "\n";
        }
    }
    return 0;
}
