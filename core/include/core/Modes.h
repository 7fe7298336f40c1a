#pragma once
// The modes of the settings record. Each enumerator keeps the number stored in "Sys.ini".

namespace tsl {

// IMAGE/COLOR
enum class ColorMode { Colour = 0, Grey = 1, BlackWhite = 2 };

// IMAGE/CUTPAGETYPE
enum class CropMode { None = 0, Automatic = 1, UserRect = 2 };

// FILE/TypeofImageName
enum class NamingMode { PrefixIndex = 0, DateTime = 1, FreeName = 2 };

// IMAGE/IMG_FORMAT; Default picks the format from the colour mode.
enum class ImageFormat { Default = 0, Bmp = 1, Jpg = 2, Png = 3, Tif = 4, Gif = 5 };

// IMAGE/PDFORTIF: single image files, or the pages collected into one file.
enum class PageFileMode { SingleFiles = 0, MultiPageTif = 1, Pdf = 2 };

// WaterMark/Position, in the order of the settings dialog's list.
enum class MarkPosition { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3, Centre = 4 };

// PRINT/TYPE
enum class PrintMode { TrueScale = 0, FitToPage = 1 };

// Language/Current: "CN" or "EN".
enum class Language { Chinese = 0, English = 1 };

// The camera shown live (never stored).
enum class CameraSide { Document = 0, Portrait = 1 };

// The stored number of a mode.
template <typename Mode> constexpr int ModeNumber(Mode mode) {
    return static_cast<int>(mode);
}

} // namespace tsl
