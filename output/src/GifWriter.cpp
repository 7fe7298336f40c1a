// GIF files with giflib: a 256-colour palette for colour pictures (median cut), 256 greys for
// grey pictures, two colours for black-and-white pages.

#include "output/ImageWriter.h"

#include "core/AtomicFile.h"
#include "imaging/ImageBuffer.h"

#include <gif_lib.h>

#include <cstring>
#include <new>
#include <vector>

namespace tsl {

namespace {

// The giflib output callback: UserData is the vector given to EGifOpen, and returning n reports
// every byte as written.
int AppendBytes(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Frees the colour map on every exit after it is made, including the exception paths.
struct MapDeleter {
    ColorMapObject* map;
    ~MapDeleter() { GifFreeMapObject(map); }
};

// Encodes `indices` (rows × cols, one byte per pixel) with `map` into `out`.
bool EncodeGif(const cv::Mat& indices, ColorMapObject* map, std::vector<uint8_t>& out) {
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
    if (!gif) {
        return false;
    }
    // The screen uses 8-bit colour resolution, background index 0 and the global map. The image is
    // not interlaced and has no local map.
    bool ok = EGifPutScreenDesc(gif, indices.cols, indices.rows, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, indices.cols, indices.rows, false, nullptr) == GIF_OK;
    for (int r = 0; ok && r < indices.rows; ++r) {
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(indices.ptr<uint8_t>(r)), indices.cols) ==
             GIF_OK;
    }
    // The file is closed even after a failed line, which also frees the handle. Success needs both
    // the lines and the close.
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    return ok && closed;
}

} // namespace

bool WriteGif(const cv::Mat& image, const std::string& pathWithExtension, ColorMode colorMode) {
    // GIF stores width and height in 16 bits, hence the 65535 limit.
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U || pathWithExtension.empty() ||
        image.cols > 65535 || image.rows > 65535 ||
        (image.channels() != 1 && image.channels() != 3)) {
        return false;
    }
    if (PathExists(pathWithExtension)) {
        return false;
    }
    try {
        const int W = image.cols;
        const int H = image.rows;
        cv::Mat indices(H, W, CV_8UC1);
        GifColorType colors[256];
        // Stays 256 for grey and colour pictures.
        int colorCount = 256;
        if (colorMode == ColorMode::BlackWhite) {
            const cv::Mat grey = image.channels() == 1 ? image : ToGrey(image);
            if (grey.empty()) {
                return false;
            }
            colorCount = 2;
            colors[0] = GifColorType{0, 0, 0};
            colors[1] = GifColorType{255, 255, 255};
            for (int r = 0; r < H; ++r) {
                const uint8_t* s = grey.ptr<uint8_t>(r);
                uint8_t* d = indices.ptr<uint8_t>(r);
                for (int x = 0; x < W; ++x) {
                    // Grey values below 125 map to black (index 0); all others map to white.
                    d[x] = s[x] < 125 ? 0 : 1;
                }
            }
        } else if (image.channels() == 1) {
            for (int i = 0; i < 256; ++i) {
                colors[i] = GifColorType{GifByteType(i), GifByteType(i), GifByteType(i)};
            }
            // Grey values serve directly as indices into the identity palette.
            image.copyTo(indices);
        } else {
            // OpenCV stores pixels as BGR; the quantiser takes separate red, green and blue
            // planes.
            const size_t n = size_t(W) * size_t(H);
            std::vector<GifByteType> red(n);
            std::vector<GifByteType> green(n);
            std::vector<GifByteType> blue(n);
            for (int r = 0; r < H; ++r) {
                const uint8_t* s = image.ptr<uint8_t>(r);
                const size_t o = size_t(r) * size_t(W);
                for (int x = 0; x < W; ++x, s += 3) {
                    blue[o + x] = s[0];
                    green[o + x] = s[1];
                    red[o + x] = s[2];
                }
            }
            int size = 256;
            // indices was just allocated and is continuous, so one pointer covers all W*H indices.
            // On return, size holds the number of palette entries used.
            if (GifQuantizeBuffer(unsigned(W), unsigned(H), &size, red.data(), green.data(),
                                  blue.data(), indices.ptr<GifByteType>(0), colors) != GIF_OK) {
                return false;
            }
            // The map is always built with 256 entries, so the unused ones are set to black.
            for (int i = size; i < 256; ++i) {
                colors[i] = GifColorType{0, 0, 0};
            }
        }
        ColorMapObject* map = GifMakeMapObject(colorCount, colors);
        if (!map) {
            return false;
        }
        MapDeleter keep{map};
        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(W) * size_t(H) / 2 + 1024);
        if (!EncodeGif(indices, map, bytes)) {
            return false;
        }
        // The GIF is encoded fully in memory before anything reaches the file system.
        return WriteFileAtomically(pathWithExtension, bytes.data(), bytes.size());
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsl
