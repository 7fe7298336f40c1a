// Renders desk-page.jpg: a printed A4 page lying slightly turned on a wooden desk, seen from a
// document camera above it, with a soft shadow under the page, uneven light and sensor noise.
//
//   g++ -std=c++20 -O2 make_desk_page.cpp -o make_desk_page $(pkg-config --cflags --libs opencv4)
//   ./make_desk_page desk-page.jpg

#include <opencv2/core.hpp>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Font file paths; Page loads face 0 of each, which for the .ttc collection is its first face.
const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char* kLatinFont = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";

// Builds the desk texture: three sines of a slowly warped row coordinate w form the grain, blurred
// noise adds streaks, and the sum is mapped onto brown tones. It draws from the shared rng first,
// so changing its size or noise shifts the sensor noise that main draws later.
cv::Mat Wood(cv::Size size, cv::RNG& rng) {
    cv::Mat grain(size, CV_32F);
    // Spatial frequencies of w in radians per pixel: periods of about 2π/0.045 ≈ 140 px and
    // 2π/0.11 ≈ 57 px.
    const double f1 = 0.045, f2 = 0.11;
    for (int y = 0; y < size.height; ++y) {
        float* row = grain.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            // Grain lines run along x and wander slowly.
            const double w = y + 9.0 * std::sin(x * 0.004 + 1.3) + 4.0 * std::sin(x * 0.013);
            // The weights 0.55 + 0.25 + 0.2 add up to 1, so the grain stays within [-1, 1] before
            // the noise is added.
            row[x] = float(0.55 * std::sin(w * f1) + 0.25 * std::sin(w * f2 + 0.7) +
                           0.2 * std::sin(w * 0.31 + x * 0.002));
        }
    }
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.35);
    // Sigma 12 along x against 1.5 along y smears the noise into thin horizontal streaks that
    // follow the grain.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 12.0, 1.5); // streaks along the grain
    grain += noise;
    cv::Mat out(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        const float* g = grain.ptr<float>(y);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            // For g in [-1, 1], t lies in [0.28, 0.72]; g = 0 gives t = 0.5 and BGR (55, 102,
            // 147). Noise can push g past ±1, so saturate_cast keeps each channel in 0..255.
            const double t = 0.5 + 0.22 * g[x];
            o[x] = cv::Vec3b(cv::saturate_cast<uchar>(40 + 30 * t),   // blue
                             cv::saturate_cast<uchar>(75 + 55 * t),   // green
                             cv::saturate_cast<uchar>(110 + 75 * t)); // red
        }
    }
    return out;
}

// Draws the page at full size with a running baseline y that each block advances. On the 1240 x
// 1754 page the margin is 1240 / 9 = 137 px and the first baseline is at 1754 / 11 = 159.
cv::Mat Page(cv::Size size) {
    cv::Mat page(size, CV_8UC3, cv::Scalar(238, 242, 244));
    auto cjk = cv::freetype::createFreeType2();
    cjk->loadFontData(kCjkFont, 0);
    auto latin = cv::freetype::createFreeType2();
    latin->loadFontData(kLatinFont, 0);
    const cv::Scalar ink(40, 35, 30);
    // Text and table both start at this left margin; the right margin of the table mirrors it.
    const int margin = size.width / 9;
    int y = size.height / 11;
    cjk->putText(page,
                 "\xE5\xAE\xA2\xE6\x88\xB7\xE4\xB8\x9A\xE5\x8A\xA1\xE5\x8F\x97\xE7\x90\x86"
                 "\xE5\x9B\x9E\xE6\x89\xA7",
                 cv::Point(size.width / 2 - 190, y), 54, ink, -1, cv::LINE_AA, true);
    y += 70;
    latin->putText(page, "No. 2024-0314-0042      Counter 3", cv::Point(margin, y), 26, ink, -1,
                   cv::LINE_AA, true);
    y += 60;
    const std::vector<std::string> body = {
        "\xE5\xB0\x8A\xE6\x95\xAC\xE7\x9A\x84\xE5\xAE\xA2\xE6\x88\xB7\xEF\xBC\x9A",
        "\xE6\x82\xA8\xE6\x8F\x90\xE4\xBA\xA4\xE7\x9A\x84\xE7\x94\xB3\xE8\xAF\xB7\xE6\x9D\x90"
        "\xE6\x96\x99\xE5\xB7\xB2\xE4\xBA\x8E\xE4\xBB\x8A\xE6\x97\xA5\xE6\x94\xB6\xE5\x88\xB0"
        "\xEF\xBC\x8C\xE7\xBB\x8F\xE5\xAE\xA1\xE6\xA0\xB8\xE5\x86\x85\xE5\xAE\xB9\xE9\xBD\x90"
        "\xE5\x85\xA8\xEF\xBC\x8C\xE7\x8E\xB0\xE4\xBA\x88\xE5\x8F\x97\xE7\x90\x86\xE3\x80\x82",
        "\xE8\xAF\xB7\xE4\xBA\x8E\xE5\x8D\x81\xE4\xB8\xAA\xE5\xB7\xA5\xE4\xBD\x9C\xE6\x97\xA5"
        "\xE5\x86\x85\xE5\x87\xAD\xE6\x9C\xAC\xE5\x9B\x9E\xE6\x89\xA7\xE5\x88\xB0\xE5\x8E\x9F"
        "\xE7\xAA\x97\xE5\x8F\xA3\xE9\xA2\x86\xE5\x8F\x96\xE5\x8A\x9E\xE7\x90\x86\xE7\xBB\x93"
        "\xE6\x9E\x9C\xE3\x80\x82",
        "\xE5\xA6\x82\xE9\x9C\x80\xE8\xA1\xA5\xE5\x85\x85\xE6\x9D\x90\xE6\x96\x99\xEF\xBC\x8C"
        "\xE5\xB7\xA5\xE4\xBD\x9C\xE4\xBA\xBA\xE5\x91\x98\xE5\xB0\x86\xE7\x94\xB5\xE8\xAF\x9D"
        "\xE9\x80\x9A\xE7\x9F\xA5\xE6\x82\xA8\xE3\x80\x82",
        "",
        "\xE5\x8F\x97\xE7\x90\x86\xE9\xA1\xB9\xE7\x9B\xAE\xEF\xBC\x9A\xE8\xBA\xAB\xE4\xBB\xBD"
        "\xE8\xAF\x81\xE4\xBB\xB6\xE5\xA4\x8D\xE5\x8D\xB0\xE4\xB8\x8E\xE5\xAD\x98\xE6\xA1\xA3",
        "\xE6\x9D\x90\xE6\x96\x99\xE4\xBB\xBD\xE6\x95\xB0\xEF\xBC\x9A\x33\xE4\xBB\xBD\xEF\xBC\x88"
        "\xE5\x85\xB1\x31\x32\xE9\xA1\xB5\xEF\xBC\x89",
        "\xE5\x8F\x97\xE7\x90\x86\xE6\x97\xA5\xE6\x9C\x9F\xEF\xBC\x9A\x32\x30\x32\x34\xE5\xB9\xB4"
        "\x33\xE6\x9C\x88\x31\x34\xE6\x97\xA5",
    };
    for (const auto& line : body) {
        if (!line.empty()) {
            // An empty entry draws nothing but still advances y below, leaving a blank line.
            cjk->putText(page, line, cv::Point(margin, y), 30, ink, -1, cv::LINE_AA, true);
        }
        y += 50;
    }
    y += 10;
    const std::vector<std::string> latinLines = {
        "The documents listed above were received complete and in good order.",
        "Please keep this receipt; it is needed to collect the originals.",
        "Reference: CASE-7731-A    Clerk: 0418    Window hours 9:00 - 17:00",
    };
    for (const auto& line : latinLines) {
        latin->putText(page, line, cv::Point(margin, y), 24, ink, -1, cv::LINE_AA, true);
        y += 40;
    }
    // A table of fees with ruled lines.
    y += 20;
    const int x0 = margin, x1 = size.width - margin;
    // Five rules 44 px apart enclose four rows.
    for (int r = 0; r <= 4; ++r) {
        cv::line(page, cv::Point(x0, y + r * 44), cv::Point(x1, y + r * 44), ink, 2, cv::LINE_AA);
    }
    // Column rules at both ends and two thirds of the way across: with x0 = 137 and x1 = 1103 the
    // middle one is at 137 + 966 * 2 / 3 = 781.
    for (int x : {x0, x0 + (x1 - x0) * 2 / 3, x1}) {
        cv::line(page, cv::Point(x, y), cv::Point(x, y + 4 * 44), ink, 2, cv::LINE_AA);
    }
    const char* items[] = {"Copies / \xE5\xA4\x8D\xE5\x8D\xB0", "Scan / \xE6\x89\xAB\xE6\x8F\x8F",
                           "Archive / \xE5\xAD\x98\xE6\xA1\xA3",
                           "Total / \xE5\x90\x88\xE8\xAE\xA1"};
    // The last amount is the sum of the three before it.
    const char* fees[] = {"6.00", "4.50", "0.00", "10.50"};
    for (int r = 0; r < 4; ++r) {
        // Each cell's baseline sits 32 px below its row's top rule, and its text starts 14 px
        // right of the column rule.
        cjk->putText(page, items[r], cv::Point(x0 + 14, y + r * 44 + 32), 24, ink, -1, cv::LINE_AA,
                     true);
        cjk->putText(page, fees[r], cv::Point(x0 + (x1 - x0) * 2 / 3 + 14, y + r * 44 + 32), 24,
                     ink, -1, cv::LINE_AA, true);
    }
    // Signature lines.
    y += 4 * 44 + 90;
    cjk->putText(page, "\xE7\xBB\x8F\xE5\x8A\x9E\xE4\xBA\xBA\xEF\xBC\x9A", cv::Point(x0, y), 30,
                 ink, -1, cv::LINE_AA, true);
    // The underline starts past the label and sits 4 px below its baseline.
    cv::line(page, cv::Point(x0 + 110, y + 4), cv::Point(x0 + 420, y + 4), ink, 1, cv::LINE_AA);
    y += 70;
    cjk->putText(page, "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAD\xBE\xE5\xAD\x97\xEF\xBC\x9A",
                 cv::Point(x0, y), 30, ink, -1, cv::LINE_AA, true);
    cv::line(page, cv::Point(x0 + 140, y + 4), cv::Point(x0 + 420, y + 4), ink, 1, cv::LINE_AA);
    // A red stamp near the bottom right.
    const cv::Point stamp(size.width - margin - 90, size.height - size.height / 7);
    // On the 1240 x 1754 page the stamp circle is centred at (1013, 1504) with radius 80; BGR (60,
    // 50, 200) is red.
    cv::circle(page, stamp, 80, cv::Scalar(60, 50, 200), 5, cv::LINE_AA);
    cjk->putText(page, "\xE5\xB7\xB2\xE5\x8F\x97\xE7\x90\x86", stamp + cv::Point(-60, 14), 40,
                 cv::Scalar(60, 50, 200), -1, cv::LINE_AA, true);
    return page;
}

} // namespace

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "desk-page.jpg";
    // A fixed seed makes every run produce the same image.
    cv::RNG rng(20240314);
    const cv::Size frame(1280, 960);
    cv::Mat scene = Wood(frame, rng);

    // The page, rendered at 2x and warped onto the desk: turned by about 4 degrees with a touch
    // of perspective (the camera is not quite above the page centre).
    const cv::Size pageSize(1240, 1754);
    // 1754 / 1240 ≈ 1.414, the A4 ratio; at scale 0.45 the page covers about 558 x 789 frame
    // pixels.
    cv::Mat page = Page(pageSize);
    const double scale = 0.45;
    const cv::Point2f c(650, 470);
    const double a = -4.0 * CV_PI / 180.0;
    // Maps a page pixel into the frame: it centres the pixel on the page, scales it, narrows x by
    // `squeeze` and rotates it by a about c. place(0, 0, 0.98) gives px ≈ -273.4 and py ≈ -394.7,
    // which land near (350, 95).
    auto place = [&](double x, double y, double squeeze) {
        const double px = (x - pageSize.width / 2.0) * scale * squeeze;
        const double py = (y - pageSize.height / 2.0) * scale;
        return cv::Point2f(float(c.x + px * std::cos(a) - py * std::sin(a)),
                           float(c.y + px * std::sin(a) + py * std::cos(a)));
    };
    const cv::Point2f src[4] = {{0, 0},
                                {float(pageSize.width), 0},
                                {float(pageSize.width), float(pageSize.height)},
                                {0, float(pageSize.height)}};
    // A squeeze of 0.98 on the top corners and 1.02 on the bottom ones turns the rectangle into a
    // trapezoid whose top edge is about 4% narrower.
    const cv::Point2f dst[4] = {place(0, 0, 0.98), place(pageSize.width, 0, 0.98),
                                place(pageSize.width, pageSize.height, 1.02),
                                place(0, pageSize.height, 1.02)};
    // Maps page pixels onto the frame; both warps below use it.
    const cv::Mat h = cv::getPerspectiveTransform(src, dst);

    // Soft shadow to the lower right of the page.
    cv::Mat shadow(frame, CV_32F, cv::Scalar(0));
    std::vector<cv::Point> quad;
    for (const auto& p : dst) {
        quad.emplace_back(int(p.x + 9), int(p.y + 11));
    }
    // The shadow is the page outline shifted 9 px right and 11 px down. It is drawn before the
    // page is pasted, so only the fringe that sticks out past the page stays visible.
    cv::fillConvexPoly(shadow, quad, cv::Scalar(1.0), cv::LINE_AA);
    cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 9.0);
    for (int y = 0; y < frame.height; ++y) {
        cv::Vec3b* s = scene.ptr<cv::Vec3b>(y);
        const float* d = shadow.ptr<float>(y);
        for (int x = 0; x < frame.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                // Full coverage (d = 1) keeps 55% of the wood's brightness; the blurred edge fades
                // smoothly to 1.
                s[x][k] = cv::saturate_cast<uchar>(s[x][k] * (1.0 - 0.45 * d[x]));
            }
        }
    }
    cv::Mat warped;
    cv::Mat mask;
    cv::warpPerspective(page, warped, h, frame, cv::INTER_AREA);
    // Warping an all-white page image gives the page's coverage in the frame: 255 inside, 0
    // outside, and intermediate values along the edges from linear interpolation.
    cv::warpPerspective(cv::Mat(pageSize, CV_8UC1, cv::Scalar(255)), mask, h, frame,
                        cv::INTER_LINEAR);
    for (int y = 0; y < frame.height; ++y) {
        cv::Vec3b* s = scene.ptr<cv::Vec3b>(y);
        const cv::Vec3b* w = warped.ptr<cv::Vec3b>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < frame.width; ++x) {
            // The fractional edge coverage blends page and desk, which softens the page's outline.
            const double t = m[x] / 255.0;
            for (int k = 0; k < 3; ++k) {
                s[x][k] = cv::saturate_cast<uchar>(w[x][k] * t + s[x][k] * (1.0 - t));
            }
        }
    }

    // Uneven light: a lamp to the upper left, falling off towards the lower right corner.
    for (int y = 0; y < frame.height; ++y) {
        cv::Vec3b* s = scene.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.width; ++x) {
            // The lamp sits at (250, 150); its distance is measured in frame widths and heights.
            const double dx = (x - 250.0) / frame.width;
            const double dy = (y - 150.0) / frame.height;
            // The light factor is 1.04 at the lamp, so nearby pixels brighten and saturate at 255.
            // At the far corner (1279, 959) the distance is about 1.165 and the factor about 0.67.
            const double light = 1.04 - 0.32 * std::sqrt(dx * dx + dy * dy);
            for (int k = 0; k < 3; ++k) {
                s[x][k] = cv::saturate_cast<uchar>(s[x][k] * light);
            }
        }
    }
    // A little lens softness and sensor noise.
    cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.6);
    // Signed 16-bit lets negative noise subtract without wrapping; the conversion back to 8 bits
    // clamps to 0..255.
    cv::Mat noise(frame, CV_16SC3);
    // Continues the same rng after Wood, so this noise too is fixed by the seed.
    rng.fill(noise, cv::RNG::NORMAL, 0, 3.0);
    cv::Mat noisy;
    scene.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(scene, CV_8UC3);

    // JPEG quality 80; a failed write is reported and ends the program with status 1.
    if (!cv::imwrite(out, scene, {cv::IMWRITE_JPEG_QUALITY, 80})) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
