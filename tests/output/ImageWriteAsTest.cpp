/*
 * Tests the image-writing entry points: WriteImageAs, which picks an encoder and a file extension
 * from the format and colour-mode options, WriteGeneral, which encodes by the path's extension,
 * and WriteGif. Every output goes into a ScratchDir and is identified by its leading signature
 * bytes through Kind. Files are reloaded with OpenCV, giflib or LoadImageFile, and the directory
 * listing is checked at the end so that a failed or stray write shows up as an extra or missing
 * file. ColourPage and BlackWhitePage supply small synthetic pages with flat colours and two
 * levels.
 */
#include "output/ImageWriter.h"

#include "imaging/ImageBuffer.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <gif_lib.h>

namespace tsl {
namespace {

// Identifies a file's format from its first bytes. It returns "?" when no signature matches, which
// includes input shorter than every signature.
std::string Kind(const std::vector<uint8_t>& b) {
    // The size check comes first so std::equal never reads past the end of a short buffer.
    auto starts = [&](std::initializer_list<uint8_t> magic) {
        return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF}))
        return "jpeg";
    // TIFF has a little-endian ("II") and a big-endian ("MM") header, and the 42 marker sits in
    // byte order to match each.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}))
        return "tiff";
    if (starts({'B', 'M'}))
        return "bmp";
    if (starts({0x89, 'P', 'N', 'G'}))
        return "png";
    if (starts({'G', 'I', 'F', '8'}))
        return "gif";
    return "?";
}

// An 80x60 three-channel page with a near-white background and three solid rectangles; colour mode
// uses it directly and grey mode passes it through ToGrey.
cv::Mat ColourPage() {
    cv::Mat page(60, 80, CV_8UC3, cv::Scalar(250, 250, 250));
    page(cv::Rect(5, 5, 30, 20)).setTo(cv::Scalar(0, 0, 200));
    page(cv::Rect(40, 5, 30, 20)).setTo(cv::Scalar(180, 40, 0));
    page(cv::Rect(5, 35, 70, 10)).setTo(cv::Scalar(20, 20, 20));
    return page;
}

// A one-channel page holding only 0 and 255. Its width of 83 is not a multiple of 8, which exposes
// the byte padding of bilevel TIFF output.
cv::Mat BlackWhitePage() {
    cv::Mat page(60, 83, CV_8UC1, cv::Scalar(255));
    page(cv::Rect(5, 5, 50, 8)).setTo(0);
    page(cv::Rect(9, 30, 61, 4)).setTo(0);
    return page;
}

// Each case pairs a format number and a colour-mode number with the extension the writer must
// append and the signature the file must carry; for example {0, 2} expects a bilevel page to go to
// ".tif" rather than ".jpg". Extensions are compared exactly, so their case matters.
TEST(WriteImageAs, ChoosesWriterAndExtensionByFormatAndColour) {
    struct Case {
        int format;
        int colour;
        const char* ext;
        const char* kind;
    };
    const Case cases[] = {
        {0, 0, ".jpg", "jpeg"}, {0, 1, ".jpg", "jpeg"}, {0, 2, ".tif", "tiff"},
        {1, 0, ".BMP", "bmp"},  {1, 2, ".BMP", "bmp"},  {2, 0, ".jpg", "jpeg"},
        {2, 2, ".jpg", "jpeg"}, {3, 1, ".PNG", "png"},  {3, 2, ".PNG", "png"},
        {4, 0, ".TIF", "tiff"}, {4, 2, ".tif", "tiff"}, {5, 0, ".GIF", "gif"},
        {5, 1, ".GIF", "gif"},  {5, 2, ".GIF", "gif"},
    };
    test::ScratchDir dir;
    for (const auto& c : cases) {
        // Each case gets a distinct base name, so it leaves its own file and the final count can
        // catch extras.
        const std::string name = "f" + std::to_string(c.format) + "c" + std::to_string(c.colour);
        // Colour 0 selects the colour page, 1 its grey version, and any other value the bilevel
        // page.
        cv::Mat image = c.colour == 0   ? ColourPage()
                        : c.colour == 1 ? ToGrey(ColourPage())
                                        : BlackWhitePage();
        ImageWriteOptions options;
        options.imageFormat = static_cast<ImageFormat>(c.format);
        options.colorMode = static_cast<ColorMode>(c.colour);
        // The base name has no extension; WriteImageAs returns the full path with the extension it
        // chose.
        const std::string written = WriteImageAs(image, dir / name, options);
        EXPECT_EQ(written, dir / (name + c.ext)) << name;
        EXPECT_EQ(Kind(dir.Read(name + c.ext)), c.kind) << name;
        if (std::string(c.kind) != "gif" && std::string(c.kind) != "jpeg") {
            // Bilevel TIFF pages are stored a whole number of bytes wide.
            const bool bilevelTiff = std::string(c.ext) == ".tif";
            const cv::Mat back = cv::imread(written, cv::IMREAD_UNCHANGED);
            EXPECT_EQ(back.rows, image.rows) << name;
            // For example, the 83-pixel-wide bilevel page reads back as (83 + 7) / 8 * 8 = 88
            // columns.
            EXPECT_EQ(back.cols, bilevelTiff ? (image.cols + 7) / 8 * 8 : image.cols) << name;
        }
    }
    // Exactly one file per case: no ".jpg" left behind by the GIF case, no temporaries.
    EXPECT_EQ(dir.List().size(), std::size(cases));
}

// Format values 6, -1 and 100 fall outside the cases above. For these, WriteImageAs returns the
// path unchanged and creates no file, whereas real failures return an empty string.
TEST(WriteImageAs, UnknownFormatWritesNothingAndFailuresAreEmpty) {
    test::ScratchDir dir;
    for (int format : {6, -1, 100}) {
        ImageWriteOptions options;
        options.imageFormat = static_cast<ImageFormat>(format);
        EXPECT_EQ(WriteImageAs(ColourPage(), dir / "x", options), dir / "x");
    }
    EXPECT_TRUE(dir.List().empty());

    // These pre-existing targets must not be overwritten; the later Read and List checks confirm
    // the old bytes and names are untouched.
    dir.Write("taken.PNG", {'o', 'l', 'd'});
    dir.Write("taken.GIF", {'o', 'l', 'd'});
    ImageWriteOptions png;
    png.imageFormat = ImageFormat::Png;
    EXPECT_EQ(WriteImageAs(ColourPage(), dir / "taken", png), "");
    ImageWriteOptions gif;
    gif.imageFormat = ImageFormat::Gif;
    EXPECT_EQ(WriteImageAs(ColourPage(), dir / "taken", gif), "");
    // An empty matrix and a path inside a nonexistent folder also fail with "".
    EXPECT_EQ(WriteImageAs(cv::Mat(), dir / "empty", png), "");
    EXPECT_EQ(WriteImageAs(ColourPage(), dir / "missing/x", png), "");
    EXPECT_EQ(dir.Read("taken.PNG"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"taken.GIF", "taken.PNG"}));
}

// WriteGeneral returns a bool and picks the encoder from the extension whatever its case. Unknown
// or missing extensions fail, including when the only dot sits in a directory name.
TEST(WriteGeneral, UsesTheExtensionsEncoder) {
    test::ScratchDir dir;
    const cv::Mat page = ColourPage();
    EXPECT_TRUE(WriteGeneral(page, dir / "a.BMP"));
    EXPECT_TRUE(WriteGeneral(page, dir / "a.png"));
    // BMP is lossless, so the reloaded page must equal the original exactly (infinity norm 0).
    EXPECT_EQ(cv::norm(cv::imread(dir / "a.BMP"), page, cv::NORM_INF), 0);
    EXPECT_FALSE(WriteGeneral(page, dir / "a.xyz"));
    EXPECT_FALSE(WriteGeneral(page, dir / "noext"));
    EXPECT_FALSE(WriteGeneral(page, dir / "dot.d/noext"));
    EXPECT_FALSE(WriteGeneral(cv::Mat(), dir / "b.png"));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.BMP", "a.png"}));
}

// Holds a GIF's palette size and decoded pixels. colours stays 0 and bgr stays empty when the file
// can't be read or doesn't hold exactly one image with a global colour map.
struct GifPicture {
    int colours = 0;
    cv::Mat bgr;
};

GifPicture ReadGif(const std::string& path) {
    GifPicture g;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        return g;
    }
    // DGifSlurp reads every image into memory. Pixels are then looked up through the global map
    // only, so a file that relies on a local colour map yields an empty result here.
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 && gif->SColorMap) {
        g.colours = gif->SColorMap->ColorCount;
        g.bgr.create(gif->SHeight, gif->SWidth, CV_8UC3);
        const GifByteType* px = gif->SavedImages[0].RasterBits;
        for (int y = 0; y < gif->SHeight; ++y) {
            // RasterBits is a row-major buffer of palette indices walked by the single pointer px;
            // the loop assumes the image fills the whole logical screen.
            for (int x = 0; x < gif->SWidth; ++x, ++px) {
                // GIF palette entries are RGB, so the channels are reordered into OpenCV's BGR.
                const GifColorType c = gif->SColorMap->Colors[*px];
                g.bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(c.Blue, c.Green, c.Red);
            }
        }
    }
    DGifCloseFile(gif, &error);
    return g;
}

TEST(WriteGif, RealGifFilesInEachColourMode) {
    test::ScratchDir dir;
    const cv::Mat colour = ColourPage();
    ASSERT_TRUE(WriteGif(colour, dir / "c.GIF", ColorMode::Colour));
    const GifPicture c = ReadGif(dir / "c.GIF");
    ASSERT_FALSE(c.bgr.empty());
    // Colour mode writes a full 256-entry palette. The page has only a few distinct colours, so
    // each must map to within 8 per channel.
    EXPECT_EQ(c.colours, 256);
    EXPECT_LE(cv::norm(c.bgr, colour, cv::NORM_INF), 8) << "few flat colours survive the palette";
    EXPECT_EQ(cv::norm(LoadImageFile(dir / "c.GIF"), c.bgr, cv::NORM_INF), 0)
        << "the system's own colour GIF loads back in colour";

    // A horizontal ramp with each grey level 0..255 in its own column, so a grey palette must keep
    // all 256 levels exactly.
    cv::Mat grey(40, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x) {
        grey.col(x).setTo(x);
    }
    ASSERT_TRUE(WriteGif(grey, dir / "g.GIF", ColorMode::Grey));
    EXPECT_EQ(cv::norm(LoadImageFile(dir / "g.GIF"), grey, cv::NORM_INF), 0) << "every grey kept";

    const cv::Mat bw = BlackWhitePage();
    ASSERT_TRUE(WriteGif(bw, dir / "b.GIF", ColorMode::BlackWhite));
    // Bilevel mode writes a two-entry palette.
    EXPECT_EQ(ReadGif(dir / "b.GIF").colours, 2);
    EXPECT_EQ(cv::norm(LoadImageFile(dir / "b.GIF"), bw, cv::NORM_INF), 0);

    // Four-channel input is rejected, and a width of 70000 exceeds the 16-bit width field of a
    // GIF.
    EXPECT_FALSE(WriteGif(cv::Mat(4, 4, CV_8UC4, cv::Scalar(1)), dir / "x.GIF", ColorMode::Colour));
    EXPECT_FALSE(
        WriteGif(cv::Mat(1, 70000, CV_8UC1, cv::Scalar(1)), dir / "y.GIF", ColorMode::Grey));
}

} // namespace
} // namespace tsl
