#pragma once
// ThumbnailStrip: the column at the left of the main window with the logo on top and the four
// most recent outputs below it. The newest file is always at the bottom. A left click opens a
// file (the cell does it); a right press shows the menu with "删除文件" and "浏览文件".

#include "widgets/ThumbnailCell.h"

#include <QPoint>
#include <QWidget>

#include <array>
#include <string>

class QAction;

namespace tsl {

class ThumbnailStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlots = 4;
    static constexpr int kWidth = 140;

    // The slots share `height` pixels below the logo (measured once, here).
    explicit ThumbnailStrip(int height, QWidget* parent = nullptr);

    // The newest output. kind 0: the picture of `pictureSource` (or of `path` when empty);
    // 1: the document placeholder; anything else: the picture of `path` only.
    // `picture`: a thumbnail made already (kind 0), instead of decoding the file again.
    void AddThumbnail(const QString& path, int kind, const QString& pictureSource = {},
                      const QImage& picture = QImage());
    // The branding logo (stretched into the logo cell) and the link a click on it opens.
    void SetLogo(const QImage& logo);
    void SetLink(const std::string& link) { link_ = link; }

    CThumbnailCell& Slot(int i) { return slots_[i]; }
    CThumbnailCell& Logo() { return logo_; }
    int Count() const { return count_; }
    // Slot of the open context menu, -1 when none.
    int ClickedSlot() const { return clickedSlot_; }
    QAction* DeleteFileAction() const { return deleteFile_; }
    QAction* OpenFileAction() const { return openFile_; }

public slots:
    // The file of the clicked slot: deleted from disk (a failure is ignored) and the slot
    // emptied; or opened.
    void DeleteClickedFile();
    void OpenClickedFile();

signals:
    // A completed left click on a slot that holds a file (the file is being opened).
    void slotClicked(int slot);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void OnCellMessage(int slot, int kind);

    std::array<CThumbnailCell, kSlots> slots_;
    CThumbnailCell logo_;
    std::string link_;
    int count_ = 0;
    int clickedSlot_ = -1;
    QPoint lastRightClick_;
    QAction* deleteFile_ = nullptr;
    QAction* openFile_ = nullptr;
};

} // namespace tsl
