// The PDF figure is BM_Organizer50PagesPdf against BM_ReadAndWriteOnce50 (the same page files
// read and their bytes written once into one file through the same safe writer);
// BM_PdfWriter50Pages is the writer alone and BM_LibharuAlone50 (each page read once, the same
// document written once with libharu) is for reference. Compare them within one run, e.g.
//   bench_batch --benchmark_filter='Pdf|Libharu|ReadAndWrite' --benchmark_repetitions=5
//               --benchmark_enable_random_interleaving=true
//               --benchmark_report_aggregates_only=true

#include "batch/PdfTifDlg.h"
#include "core/AtomicFile.h"
#include "imaging/NewDocument.h"
#include "output/PdfWriter.h"

#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 2592;
constexpr int kHeight = 1944;

// A camera frame: paper with text lines on a desk, a little sensor noise.
cv::Mat CameraFrame(int seed, bool page = true) {
    cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(70, 90, 120));
    cv::RNG rng(seed);
    if (page) {
        const cv::RotatedRect r({kWidth / 2.0f, kHeight / 2.0f}, {1300, 1750}, 88);
        cv::Point2f p[4];
        r.points(p);
        std::vector<cv::Point> poly(p, p + 4);
        cv::fillConvexPoly(frame, poly, cv::Scalar(228, 232, 236));
        for (int y = 260; y < kHeight - 260; y += 46)
            for (int x = 750; x < kWidth - 900; x += rng.uniform(120, 260))
                cv::rectangle(frame, cv::Rect(x, y, rng.uniform(60, 200), 22),
                              cv::Scalar::all(rng.uniform(20, 90)), cv::FILLED);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 4);
    return frame + noise;
}

void BM_NewDocumentStep(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat frames[2] = {CameraFrame(1), CameraFrame(2)};
    tsl::NewDocumentDetector detector;
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.Step(frames[i++ & 1]));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_NewDocumentStep)->Unit(benchmark::kMillisecond);

struct PageFiles {
    explicit PageFiles(int count) {
        folder = (fs::temp_directory_path() /
                  ("tsl-bench-batch-" + std::to_string(getpid()) + "-" + std::to_string(count)))
                     .string();
        fs::create_directories(folder);
        // a few different pages, repeated (each file its own)
        std::vector<std::vector<uchar>> jpegs;
        for (int k = 0; k < 5; ++k) {
            jpegs.emplace_back();
            cv::imencode(".jpg", CameraFrame(k + 10), jpegs.back(), {cv::IMWRITE_JPEG_QUALITY, 80});
        }
        for (int i = 0; i < count; ++i) {
            files.push_back(folder + "/page" + std::to_string(1000 + i) + ".jpg");
            std::ofstream(files.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpegs[i % 5].data()),
                       static_cast<std::streamsize>(jpegs[i % 5].size()));
        }
    }
    ~PageFiles() { fs::remove_all(folder); }
    // Waiting captures for an organizer: links to the page files, which it removes when done.
    std::vector<std::string> Captures() const {
        std::vector<std::string> captures;
        for (size_t i = 0; i < files.size(); ++i) {
            captures.push_back(folder + "/Tmp" + std::to_string(1000 + i) + ".jpg");
            fs::remove(captures.back());
            fs::create_hard_link(files[i], captures.back());
        }
        return captures;
    }
    std::string folder;
    std::vector<std::string> files;
};

PageFiles& Pages50() {
    static PageFiles pages(50);
    return pages;
}

void OrganizerWrite(benchmark::State& state, tsl::CPdfTifDlg::Target kind, const char* name) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/" + name;
    tsl::CSystemParams settings;
    settings.keepMergeSources = 0;
    settings.xDpi = settings.yDpi = 300;
    settings.jpegQuality = 80;
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = std::make_unique<tsl::CPdfTifDlg>();
        tsl::SilentNotifier silent;
        dlg->SetNotifier(&silent);
        dlg->SetTarget(kind, out, settings);
        for (const auto& f : pages.Captures())
            dlg->AddDocumentPage(f);
        state.ResumeTiming();
        if (dlg->OnWrite() != out) {
            state.SkipWithError("the organizer wrote nothing");
            break;
        }
        state.PauseTiming();
        dlg.reset();
        fs::remove(out);
        state.ResumeTiming();
    }
}

void BM_Organizer50PagesPdf(benchmark::State& state) {
    OrganizerWrite(state, tsl::CPdfTifDlg::Target::Pdf, "out.pdf");
}
BENCHMARK(BM_Organizer50PagesPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The PDF writer alone on the same pages.
void BM_PdfWriter50Pages(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/plain.pdf";
    for (auto _ : state) {
        tsl::PdfWriter writer;
        writer.SetOutputName(out);
        if (!writer.WritePdfPages(pages.files)) {
            state.SkipWithError("WritePdfPages failed");
            break;
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PdfWriter50Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes read and written once, through the same safe file writer (not a
// PDF).
void BM_ReadAndWriteOnce50(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/copy.bin";
    for (auto _ : state) {
        tsl::CAtomicFile file(out);
        file.Open();
        for (const auto& path : pages.files) {
            std::vector<char> bytes(fs::file_size(path));
            FILE* in = std::fopen(path.c_str(), "rb");
            const size_t got = in != nullptr ? std::fread(bytes.data(), 1, bytes.size(), in) : 0;
            if (in != nullptr)
                std::fclose(in);
            if (got != bytes.size() ||
                ::write(file.Fd(), bytes.data(), got) != static_cast<ssize_t>(got))
                state.SkipWithError("read or write failed");
        }
        file.Commit();
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadAndWriteOnce50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain cost of the same document: each page file read once into memory and handed to
// libharu as it is (HPDF_LoadJpegImageFromMem), one page per image, one point per pixel, the
// document saved once through the same safe file writer (temporary file, sync, move into place).
void BM_LibharuAlone50(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/libharu.pdf";
    for (auto _ : state) {
        HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
        bool ok = pdf != nullptr && HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL) == HPDF_OK;
        for (const auto& path : pages.files) {
            std::vector<HPDF_BYTE> bytes(fs::file_size(path));
            FILE* in = std::fopen(path.c_str(), "rb");
            ok = ok && in != nullptr &&
                 std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
            if (in != nullptr)
                std::fclose(in);
            HPDF_Image image = ok ? HPDF_LoadJpegImageFromMem(pdf, bytes.data(),
                                                              static_cast<HPDF_UINT>(bytes.size()))
                                  : nullptr;
            HPDF_Page page = image != nullptr ? HPDF_AddPage(pdf) : nullptr;
            ok = page != nullptr;
            if (ok) {
                const auto w = static_cast<HPDF_REAL>(HPDF_Image_GetWidth(image));
                const auto h = static_cast<HPDF_REAL>(HPDF_Image_GetHeight(image));
                HPDF_Page_SetWidth(page, w);
                HPDF_Page_SetHeight(page, h);
                HPDF_Page_DrawImage(page, image, 0, 0, w, h);
            }
        }
        tsl::CAtomicFile file(out);
        ok = ok && file.Open() && HPDF_SaveToFile(pdf, file.TempPath().c_str()) == HPDF_OK &&
             file.Commit();
        HPDF_Free(pdf);
        if (!ok) {
            state.SkipWithError("libharu failed");
            break;
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibharuAlone50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Organizer50PagesTiff(benchmark::State& state) {
    OrganizerWrite(state, tsl::CPdfTifDlg::Target::Tif, "out.tif");
}
BENCHMARK(BM_Organizer50PagesTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// libtiff alone: each page decoded and written as a JPEG-compressed colour page.
void BM_LibtiffAlone50(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/plain.tif";
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(out.c_str(), "w");
        for (const auto& path : pages.files) {
            cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR), rgb;
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.cols);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.rows);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rgb.rows);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFWriteEncodedStrip(tif, 0, rgb.data, static_cast<tmsize_t>(rgb.total() * 3));
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibtiffAlone50)->Unit(benchmark::kMillisecond)->UseRealTime();

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(256, '\n');
    }
    return 0;
}

// Resident memory added by an organizer holding 200 camera-size pages.
void BM_Organizer200PagesMemory(benchmark::State& state) {
    static PageFiles pages(200);
    for (auto _ : state) {
        const long before = RssKb();
        tsl::CPdfTifDlg dlg;
        tsl::CSystemParams settings;
        dlg.SetTarget(tsl::CPdfTifDlg::Target::Pdf, pages.folder + "/m.pdf", settings);
        for (const auto& f : pages.Captures())
            dlg.AddDocumentPage(f);
        dlg.OnPrevious();
        state.counters["rss_added_MB"] = (RssKb() - before) / 1024.0;
        state.counters["decoded_frames_MB"] = 200.0 * kWidth * kHeight * 3 / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_Organizer200PagesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
