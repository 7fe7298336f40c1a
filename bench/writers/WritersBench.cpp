// WriteJpeg and WriteBilevelTiff against plain libjpeg-turbo and libtiff doing the same
// encoding of the same pixels into a file in the same folder, measured in one run.
// The writers sync their file before moving it into place; the plain runs sync theirs as well,
// so that both sides do the same disk work. TSL_BENCH_DIR=/dev/shm measures without a disk.

#include "imaging/ImageBuffer.h"
#include "output/ImageWriter.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWidth = 2592;
constexpr int kHeight = 1944;
constexpr int kQuality = 80;
constexpr int kDpi = 300;

std::string ScratchFolder() {
    static std::string folder = [] {
        // TSL_BENCH_DIR picks the file system to write to (default /tmp).
        const char* where = std::getenv("TSL_BENCH_DIR");
        std::string tmpl =
            std::string(where && *where ? where : "/tmp") + "/tsl-bench-writers-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::abort();
        }
        // Every run removes its files; the folder goes when the program ends.
        static char created[4096];
        std::snprintf(created, sizeof created, "%s", tmpl.c_str());
        std::atexit([] { ::rmdir(created); });
        return tmpl;
    }();
    return folder;
}

// A photographed document: uneven paper light, lines of printed text, a colour picture,
// sensor noise.
const cv::Mat& ColourPage() {
    static const cv::Mat page = [] {
        cv::Mat img(kHeight, kWidth, CV_8UC3);
        for (int y = 0; y < kHeight; ++y) {
            auto* p = img.ptr<cv::Vec3b>(y);
            for (int x = 0; x < kWidth; ++x) {
                const int light = 200 + 40 * x / kWidth - 30 * y / kHeight;
                p[x] = cv::Vec3b(uchar(light - 12), uchar(light - 4), uchar(light));
            }
        }
        cv::RNG rng(7);
        for (int y = 140; y < kHeight - 120; y += 46) {
            std::string line;
            for (int i = 0; i < 60; ++i) {
                line += char('a' + rng.uniform(0, 26));
                if (rng.uniform(0, 6) == 0) {
                    line += ' ';
                }
            }
            cv::putText(img, line, cv::Point(160, y), cv::FONT_HERSHEY_SIMPLEX, 1.1,
                        cv::Scalar(40, 30, 30), 2, cv::LINE_AA);
        }
        cv::Mat picture(520, 760, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 255);
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), 18);
        cv::normalize(picture, picture, 0, 255, cv::NORM_MINMAX);
        picture.copyTo(img(cv::Rect(1650, 300, 760, 520)));
        cv::Mat noise(img.size(), CV_8UC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::add(img, noise, img);
        return img;
    }();
    return page;
}

// The same document after binarisation (0 black, 255 white).
const cv::Mat& BlackWhitePage() {
    static const cv::Mat page = [] {
        cv::Mat grey;
        cv::cvtColor(ColourPage(), grey, cv::COLOR_BGR2GRAY);
        cv::Mat bw;
        cv::adaptiveThreshold(grey, bw, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 31, 12);
        return bw;
    }();
    return page;
}

void Remove(const std::string& path) {
    ::unlink(path.c_str());
}

void BM_WriteJpeg(benchmark::State& state) {
    const cv::Mat& page = ColourPage();
    const std::string base = ScratchFolder() + "/ours";
    for (auto _ : state) {
        const std::string written = tsl::WriteJpeg(page, base, kDpi, kDpi, kQuality);
        if (written.empty()) {
            state.SkipWithError("WriteJpeg failed");
            break;
        }
        state.PauseTiming();
        Remove(written);
        state.ResumeTiming();
    }
}

// libjpeg-turbo directly: same settings, same file system, same bytes out.
void BM_LibjpegDirect(benchmark::State& state) {
    const cv::Mat& page = ColourPage();
    const std::string path = ScratchFolder() + "/plain.jpg";
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, kQuality, TRUE);
        c.density_unit = 1;
        c.X_density = kDpi;
        c.Y_density = kDpi;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(page.ptr<uint8_t>(int(c.next_scanline)));
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fflush(f);
        ::fsync(::fileno(f)); // the writer makes its file durable too: same disk work
        std::fclose(f);
        state.PauseTiming();
        Remove(path);
        state.ResumeTiming();
    }
}

void BM_WriteBilevelTiff(benchmark::State& state) {
    const cv::Mat& page = BlackWhitePage();
    const std::string base = ScratchFolder() + "/ours";
    for (auto _ : state) {
        const std::string written = tsl::WriteBilevelTiff(page, base, kDpi, kDpi);
        if (written.empty()) {
            state.SkipWithError("WriteBilevelTiff failed");
            break;
        }
        state.PauseTiming();
        Remove(written);
        state.ResumeTiming();
    }
}

// libtiff G4 directly on rows packed beforehand.
void BM_LibtiffG4Direct(benchmark::State& state) {
    const cv::Mat& page = BlackWhitePage();
    const size_t bytesPerRow = (kWidth + 7) / 8;
    std::vector<uint8_t> packed(bytesPerRow * kHeight);
    for (int r = 0; r < kHeight; ++r) {
        tsl::PackBilevelRow(page.ptr<uint8_t>(r), kWidth, packed.data() + bytesPerRow * r);
    }
    const std::string path = ScratchFolder() + "/plain.tif";
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 1);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(bytesPerRow * 8));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(kHeight));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(kDpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(kDpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
        TIFFWriteDirectory(tif);
        ::fsync(TIFFFileno(tif)); // the writer makes its file durable too: same disk work
        TIFFClose(tif);
        state.PauseTiming();
        Remove(path);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_WriteJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteBilevelTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffG4Direct)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
