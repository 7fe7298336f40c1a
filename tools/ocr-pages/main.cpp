// tessalune-ocr-pages: writes evaluation pages for page recognition with their ground truth.
//
//   tessalune-ocr-pages --out DIR [--count N] [--seed S] [--camera] [--charset FILE]
//                       [--family NAME]... [--chars N] [--kind KIND]
//                       [--half tuning|evaluation]
//
// KIND is prose (the default), tech, table, stamp, barcode, receipt, columns2, columns3, inverted
// or highlight (PageKinds.h). tech typesets technical prose with Latin terms and numbers (the
// Chinese manual pages), the other kinds the poems, sayings and office prose of the general
// corpus. Both are split into a tuning and an evaluation half by text (manual pages by file,
// the general corpus by entry); --half picks one (default tuning, the half to look at while
// tuning; the benchmark reads only the evaluation half).
//
// For page k it writes page_k.png (or, with --camera, the whole camera frame cam_k.jpg and the
// page corners cam_k.quad) and page_k.txt / cam_k.txt, the text one line per printed line.

#include "PageKinds.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace tsl::pagegen;

int main(int argc, char** argv) {
    std::string outDir;
    int count = 4;
    uint32_t seed = 1;
    bool camera = false;
    std::string charset;
    size_t chars = 600;
    std::vector<std::string> families;
    PageKind kind = PageKind::Prose;
    bool tech = false;
    TextHalf half = TextHalf::Tuning;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "tessalune-ocr-pages: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out") {
            outDir = next();
        } else if (a == "--count") {
            count = std::atoi(next().c_str());
        } else if (a == "--seed") {
            seed = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        } else if (a == "--camera") {
            camera = true;
        } else if (a == "--charset") {
            charset = next();
        } else if (a == "--family") {
            families.push_back(next());
        } else if (a == "--kind") {
            const std::string name = next();
            tech = name == "tech";
            if (!tech && !KindFromName(name, kind)) {
                std::cerr << "tessalune-ocr-pages: unknown page kind " << name << "\n";
                return 2;
            }
        } else if (a == "--half") {
            const std::string name = next();
            if (name != "tuning" && name != "evaluation") {
                std::cerr << "tessalune-ocr-pages: --half is tuning or evaluation\n";
                return 2;
            }
            half = name == "evaluation" ? TextHalf::Evaluation : TextHalf::Tuning;
        } else if (a == "--chars") {
            chars = static_cast<size_t>(std::atol(next().c_str()));
        } else {
            std::cerr << "tessalune-ocr-pages: unknown option " << a << "\n";
            return 2;
        }
    }
    if (outDir.empty() || count <= 0) {
        std::cerr << "usage: tessalune-ocr-pages --out DIR [--count N] [--seed S] [--camera] "
                     "[--charset FILE] [--family NAME]... [--chars N] [--kind KIND] "
                     "[--half tuning|evaluation]\n";
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    CTextCorpus corpus;
    const bool loaded = tech ? LoadTechProse(corpus, half) : corpus.Load(half);
    if (!loaded || (!charset.empty() && !corpus.RestrictTo(charset))) {
        std::cerr << "tessalune-ocr-pages: no text to typeset\n";
        return 1;
    }
    if (families.empty()) {
        families = DefaultFamilies();
    }
    std::vector<FontChoice> fonts;
    for (const auto& f : families) {
        FontChoice font;
        if (FindFont(f, font)) {
            fonts.push_back(font);
        } else {
            std::cerr << "tessalune-ocr-pages: font not found: " << f << "\n";
        }
    }
    if (fonts.empty()) {
        return 1;
    }
    for (int k = 0; k < count; ++k) {
        PageOptions options;
        options.seed = seed + static_cast<uint32_t>(k);
        options.font = fonts[k % fonts.size()];
        options.pointSize = 10.0 + (options.seed * 3 % 7); // 10..16 pt
        options.maxCharacters = chars;
        GeneratedPage page;
        if (!RenderKind(kind, corpus, options, page)) {
            std::cerr << "tessalune-ocr-pages: page " << k << " failed\n";
            return 1;
        }
        char stem[64];
        std::snprintf(stem, sizeof stem, "%s_%03d", camera ? "cam" : "page", k);
        const std::string base = outDir + "/" + stem;
        if (camera) {
            const CameraShot shot = PhotographPage(page.page, options.seed);
            cv::imwrite(base + ".jpg", shot.frame);
            std::ofstream q(base + ".quad");
            for (const auto& p : shot.quad) {
                q << p.x << ' ' << p.y << '\n';
            }
        } else {
            cv::imwrite(base + ".png", page.page);
        }
        std::ofstream(base + ".txt", std::ios::binary) << page.truth;
        std::cout << base << "  " << options.font.family << "  " << options.pointSize << " pt\n";
    }
    return 0;
}
