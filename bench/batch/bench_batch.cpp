// The PDF figure: writing a 50-page PDF of camera-size JPEG captures from the organizer against
// reading the same files and writing their bytes once. BM_OrganizerPdfAgainstCopy measures both
// in turns on the same kind of files and reports the medians and their ratio; run it on its own:
//   bench_batch --benchmark_filter=AgainstCopy
// BM_Organizer50PagesPdf and BM_ReadAndWriteOnce50 are the two measures on their own,
// BM_PdfWriter50Pages the writer alone and BM_LibharuAlone50 (each page read once, the same
// document written once with libharu) for reference.
//
// Every timed write starts alike: its page files were just written (the organizer's captures are
// files of their own, which it removes when done, as it removes real captures), read once, and
// the file system synced, so that the page cache holds the pages and the write's own sync is not
// charged for the set-up's files.

#include "batch/PdfTifDlg.h"
#include "core/AtomicFile.h"
#include "imaging/NewDocument.h"
#include "output/PdfWriter.h"
#include "widgets/ThumbnailCell.h"

#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <QApplication>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// Reads every file once (into the page cache) and syncs the file system of `folder`.
void WarmAndSync(const std::vector<std::string>& files, const std::string& folder) {
    std::vector<char> bytes;
    for (const auto& f : files) {
        bytes.resize(fs::file_size(f));
        std::ifstream(f, std::ios::binary)
            .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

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
        WarmAndSync(files, folder);
    }
    ~PageFiles() { fs::remove_all(folder); }
    // Waiting captures: copies of the page files, each a file of its own like a real capture,
    // read once and synced.
    std::vector<std::string> Captures() const {
        std::vector<std::string> captures;
        for (size_t i = 0; i < files.size(); ++i) {
            captures.push_back(folder + "/Tmp" + std::to_string(1000 + i) + ".jpg");
            fs::copy_file(files[i], captures.back(), fs::copy_options::overwrite_existing);
        }
        WarmAndSync(captures, folder);
        return captures;
    }
    std::string folder;
    std::vector<std::string> files;
};

PageFiles& Pages50() {
    static PageFiles pages(50);
    return pages;
}

tsl::CSystemParams OrganizerSettings() {
    tsl::CSystemParams settings;
    settings.keepMergeSources = 0;
    settings.xDpi = settings.yDpi = 300;
    settings.jpegQuality = 80;
    return settings;
}

// The main window's thumbnail strip shows a written document, pictured by its first page (the
// organizer's thumbnail of it, or the file decoded), while the click is handled: one cell of the
// strip's size stands for it.
tsl::CThumbnailCell& StripCell() {
    static QWidget owner;
    static tsl::CThumbnailCell cell;
    static const bool ready = cell.Init(0x450, 0, 5, 75, 135, 175, &owner, true);
    (void)ready;
    return cell;
}

// How long picturing the document in the strip took, each time (milliseconds).
std::vector<double>& StripPictureTimes() {
    static std::vector<double> times;
    return times;
}

// An organizer holding fresh captures of the pages, ready to write `out`.
std::unique_ptr<tsl::CPdfTifDlg> ReadyOrganizer(const PageFiles& pages,
                                                tsl::CPdfTifDlg::Target kind,
                                                const std::string& out, tsl::INotifier& notifier) {
    tsl::WaitForPageFileRemovals(); // the last round's captures are gone
    auto dlg = std::make_unique<tsl::CPdfTifDlg>();
    dlg->SetNotifier(&notifier);
    dlg->SetTarget(kind, out, OrganizerSettings());
    QObject::connect(dlg.get(), &tsl::CPdfTifDlg::documentWritten,
                     [](const QString&, const QString& firstPage, const QImage& picture) {
                         const auto start = std::chrono::steady_clock::now();
                         if (picture.isNull() || !StripCell().FitPicture(picture))
                             StripCell().LoadPicture(firstPage);
                         StripPictureTimes().push_back(std::chrono::duration<double, std::milli>(
                                                           std::chrono::steady_clock::now() - start)
                                                           .count());
                     });
    for (const auto& f : pages.Captures())
        dlg->AddDocumentPage(f);
    return dlg;
}

// The floor: the files read and their bytes written once into one file, through the same safe
// file writer as the document (temporary file, sync, move into place).
bool ReadAndWriteOnce(const std::vector<std::string>& files, const std::string& out) {
    tsl::CAtomicFile file(out);
    if (!file.Open())
        return false;
    for (const auto& path : files) {
        std::vector<char> bytes(fs::file_size(path));
        FILE* in = std::fopen(path.c_str(), "rb");
        const size_t got = in != nullptr ? std::fread(bytes.data(), 1, bytes.size(), in) : 0;
        if (in != nullptr)
            std::fclose(in);
        if (got != bytes.size() ||
            ::write(file.Fd(), bytes.data(), got) != static_cast<ssize_t>(got))
            return false;
    }
    return file.Commit();
}

void OrganizerWrite(benchmark::State& state, tsl::CPdfTifDlg::Target kind, const char* name) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/" + name;
    tsl::SilentNotifier silent;
    for (auto _ : state) {
        state.PauseTiming();
        auto dlg = ReadyOrganizer(pages, kind, out, silent);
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
        state.PauseTiming();
        WarmAndSync(pages.files, pages.folder);
        state.ResumeTiming();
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

// The floor on its own: fresh captures read and their bytes written once.
void BM_ReadAndWriteOnce50(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/copy.bin";
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> captures = pages.Captures();
        state.ResumeTiming();
        if (!ReadAndWriteOnce(captures, out))
            state.SkipWithError("read or write failed");
        state.PauseTiming();
        for (const auto& c : captures)
            fs::remove(c);
        fs::remove(out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadAndWriteOnce50)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The figure in one run: the organizer's 50-page PDF and the byte copy of the same captures in
// turns (which goes first alternates), each from the same start; reports the median of each
// (milliseconds, wall clock) and the ratio of the medians. The organizer's time is the click's:
// until the document is complete on disk, pictured in the strip and the window closes; its
// sources are removed on a thread of their own after that (sources_gone_ms: from the click until
// they are gone). The benchmark's own time is the organizer's.
void BM_OrganizerPdfAgainstCopy(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string pdf = pages.folder + "/figure.pdf";
    const std::string copy = pages.folder + "/figure.bin";
    tsl::SilentNotifier silent;
    std::vector<double> organizer, removed, floor;
    StripPictureTimes().clear();
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    int round = 0;
    for (auto _ : state) {
        const bool organizerFirst = round++ % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == organizerFirst) {
                auto dlg = ReadyOrganizer(pages, tsl::CPdfTifDlg::Target::Pdf, pdf, silent);
                const auto start = Clock::now();
                const bool wrote = dlg->OnWrite() == pdf;
                const auto took = Clock::now() - start;
                tsl::WaitForPageFileRemovals();
                removed.push_back(ms(Clock::now() - start));
                organizer.push_back(ms(took));
                state.SetIterationTime(std::chrono::duration<double>(took).count());
                if (!wrote)
                    state.SkipWithError("the organizer wrote nothing");
            } else {
                const std::vector<std::string> captures = pages.Captures();
                const auto start = Clock::now();
                if (!ReadAndWriteOnce(captures, copy))
                    state.SkipWithError("read or write failed");
                floor.push_back(ms(Clock::now() - start));
                for (const auto& c : captures)
                    fs::remove(c);
            }
        }
        fs::remove(pdf);
        fs::remove(copy);
    }
    state.counters["organizer_ms"] = Median(organizer);
    state.counters["copy_ms"] = Median(floor);
    // until the organizer's sources are gone too (which nothing waits for)
    state.counters["sources_gone_ms"] = Median(removed);
    // of the organizer's time: the strip's picture of the document (its first page decoded)
    state.counters["strip_picture_ms"] = Median(StripPictureTimes());
    state.counters["ratio"] = Median(floor) > 0 ? Median(organizer) / Median(floor) : 0;
}
BENCHMARK(BM_OrganizerPdfAgainstCopy)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(21);

// The plain cost of the same document: each page file read once into memory and handed to
// libharu as it is (HPDF_LoadJpegImageFromMem), one page per image, one point per pixel, the
// document saved once through the same safe file writer (temporary file, sync, move into place).
void BM_LibharuAlone50(benchmark::State& state) {
    auto& pages = Pages50();
    const std::string out = pages.folder + "/libharu.pdf";
    for (auto _ : state) {
        state.PauseTiming();
        WarmAndSync(pages.files, pages.folder);
        state.ResumeTiming();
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
