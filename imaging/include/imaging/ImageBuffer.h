#pragma once
// The shared image types of Tessalune.
//
// image buffer: cv::Mat, 8-bit, CV_8UC3 (blue, green, red) for colour, CV_8UC1 (0 black,
// 255 white) for grey and black-and-white; pixel memory shared by copies; an empty Mat means
// "no image". image list: the ordered images of one capture.

#include "core/Rect.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tsl {

using ImageList = std::vector<cv::Mat>;

// Abstract frame processor: a packed raster with rotation and cropping.
class IRaster {
public:
    virtual ~IRaster() = default;
    virtual bool SetRotated(const uint8_t* pixels, int width, int height, int angle) = 0;
    virtual bool RotateInto(const uint8_t* pixels, uint8_t* target, int width, int height,
                            int angle) const = 0;
    virtual bool Set(const uint8_t* pixels, int width, int height) = 0;
    virtual bool SaveBitmap(const std::string& path, const Rect& rect) const = 0;
    virtual bool SaveWhole(const std::string& path) const = 0;
    virtual const uint8_t* Pixels() const = 0;
    virtual uint8_t* const* PixelPointer() = 0;
    virtual void GetSize(int& width, int& height) const = 0;
    virtual cv::Mat Crop() const = 0;
    virtual cv::Mat Crop(const Rect& rect) const = 0;
};

// Packed 24-bit blue-green-red raster, bottom row first, no row padding.
class CBottomUpRaster : public IRaster {
public:
    CBottomUpRaster() = default;
    ~CBottomUpRaster() override = default;
    CBottomUpRaster(const CBottomUpRaster&) = default;
    CBottomUpRaster& operator=(const CBottomUpRaster&) = default;

    bool SetRotated(const uint8_t* pixels, int width, int height, int angle) override;
    bool RotateInto(const uint8_t* pixels, uint8_t* target, int width, int height,
                    int angle) const override;
    bool Set(const uint8_t* pixels, int width, int height) override;
    bool SaveBitmap(const std::string& path, const Rect& rect) const override;
    bool SaveWhole(const std::string& path) const override;
    const uint8_t* Pixels() const override;
    uint8_t* const* PixelPointer() override;
    void GetSize(int& width, int& height) const override;
    cv::Mat Crop() const override;
    cv::Mat Crop(const Rect& rect) const override;

    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    std::vector<uint8_t> storage_;
    uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Loads an image file: 24-bit → CV_8UC3, 8-bit → CV_8UC1 with raw palette indices,
// 1-bit → CV_8UC1 of 0/255 (black 0), other depths (and unreadable files) → empty.
// GIF files load with their palette applied (grey → CV_8UC1, colour → CV_8UC3).
cv::Mat LoadImageFile(const std::string& path);

// Cuts (x, y, width, height), clamped to the image, and appends a new buffer to `list`.
// False and nothing appended when the clamped rectangle is empty or the image is empty.
bool CropToRect(const cv::Mat& image, ImageList& list, int x, int y, int width, int height);

// Fixed margins cut from a W x H frame; `full` is (0, 0, W, H).
Rect ApplyCutMargins(const Rect& full, int cutLeft, int cutTop, int cutRight, int cutBottom);

// ceil(width / 8) bytes; bit 7 - (k mod 8) of byte k / 8 is 1 (black) when pixel k < 125.
std::vector<uint8_t> PackBilevelRow(const uint8_t* row, int width);
void PackBilevelRow(const uint8_t* row, int width, uint8_t* out);

// Clone with the first and third byte of every pixel exchanged (BGR → RGB).
cv::Mat SwapToRgb(const cv::Mat& image);

// Colour → grey with 0.114 blue + 0.587 green + 0.299 red; a 1-channel image is cloned.
cv::Mat ToGrey(const cv::Mat& image);

} // namespace tsl
