#pragma once
// CThumbnailCell: a small clickable picture painted on its owner's client area. It shows one
// image file scaled to fit, remembers the file's path, draws a frame that reacts to the mouse
// and reports clicks to its owner (queued, like a posted message).

#include "core/Rect.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace tsl {

// The picture box inside a cell rectangle for a w x h picture (keeps the aspect ratio and
// leaves the frame free). Empty when the cell or the picture has no size.
Rect ThumbnailBox(const Rect& cell, int pictureWidth, int pictureHeight);

class CThumbnailCell {
public:
    // (message, index, kind): kind 1 = completed left click, 2 = right press.
    using PostFn = std::function<void(int message, int index, int kind)>;
    // Opens a file the way the desktop does; replaced in tests.
    using OpenFn = std::function<bool(const QString& path)>;

    explicit CThumbnailCell(int index = -1);

    bool Init(int message, int index, int left, int top, int right, int bottom, QWidget* owner,
              bool framed);
    void SetPostHandler(PostFn post) { post_ = std::move(post); }
    bool SetPlaceholder(int bitmapId);
    bool SetPicture(const QImage& picture); // an already made picture, shown unscaled
    bool LoadPicture(const QString& path);
    // A picture made elsewhere (a smaller thumbnail of the same image), scaled into the box.
    bool FitPicture(const QImage& picture);
    void SetPath(const QString& path) { path_ = path; }
    QString GetPath() const { return path_; }
    void Clear();
    void SetPageNumber(int n) { pageNumber_ = n; }
    int PageNumber() const { return pageNumber_; }
    Rect GetRect() const { return rect_; }
    void SetRect(const Rect& rect) { rect_ = rect; }
    void Redraw(bool erase);
    void ResetState();

    void Paint(QPainter& painter);
    void OnMouseMove(int x, int y);
    bool OnLeftDown(int x, int y);
    bool OnLeftUp(int x, int y);
    bool OnRightDown(int x, int y);

    bool HasPicture() const { return !picture_.isNull(); }
    const QImage& Picture() const { return picture_; }
    bool IsHover() const { return hover_; }
    bool IsPressed() const { return pressed_; }
    int Index() const { return index_; }

    static void SetOpener(OpenFn opener);
    // Opens `path`; when no application could open it, the failure handler hears about it.
    static bool Open(const QString& path);
    // Who tells the user that a file could not be opened (nullptr = nobody).
    using OpenFailedFn = std::function<void(const QString& path)>;
    static void SetOpenFailedHandler(OpenFailedFn handler);

private:
    bool Inside(int x, int y) const;
    void Post(int kind);

    QImage picture_;
    QString path_;
    int pageNumber_ = -1;
    int message_ = 0;
    int index_ = -1;
    Rect rect_;
    QPointer<QWidget> owner_;
    bool hover_ = false;
    bool pressed_ = false;
    bool framed_ = false;
    int placeholder_ = 0;
    PostFn post_;
};

} // namespace tsl
