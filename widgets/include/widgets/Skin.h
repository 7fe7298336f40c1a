#pragma once
// The program's own pictures, drawn with QPainter (no image files needed).

#include <QImage>
#include <QSize>

namespace tsl {

enum SkinPictureId {
    kPictureAppIcon = 128,
    kPictureDecoration = 163, // small clock beside the interval edit
    kPictureEmptySlot = 165,  // thumbnail slot without a file
    kPictureDocument = 194,   // thumbnail of a document (PDF, TIF) without a preview
};

// A picture by its resource number; null for an unknown number.
QImage SkinPicture(int id);

enum class ButtonLook { Normal, Pressed, Hovered, Disabled };

// Background picture of a skinned push button in the given state.
QImage ButtonPicture(QSize size, ButtonLook look);

} // namespace tsl
