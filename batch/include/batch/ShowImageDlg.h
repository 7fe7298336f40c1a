#pragma once
// CShowImageDlg ("图像合并"): the two most recent captures of merge mode side by side or one
// above the other. The user swaps them ("交换位置"), switches the orientation, opens or takes
// out either file (menu "删除文件" / "浏览文件"), prints the pair ("打印") or confirms ("确定"):
// the pair is merged into one image file under the capture's output name.
//
// Source files (the pair, and captures replaced in or taken out of the cells) are removed only
// after a merge was written and only when the sources are not kept (on a thread of their own,
// RemovePageFilesLater: the window does not wait for that); kept ones take the merged
// file's name with "_01", "_02"... "取消" deletes nothing and names the captures after the output
// name the same way. A merge that fails leaves them and the window open. FinishPending (merge mode
// left, or the program closing) merges a complete pair; what it cannot merge becomes ordinary
// capture files under the names the captures would have had without merge mode.

#include "batch/BatchCommon.h"
#include "capture/CaptureJob.h"
#include "settings/SystemParams.h"
#include "widgets/ThumbnailCell.h"

#include <QDialog>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QPushButton;

namespace tsl {

class CShowImageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCellLong = 420;
    static constexpr int kMargin = 7;

    // Prints a merged file with the dialog's settings; replaced in tests.
    using PrintFn = std::function<bool(const QString& path, const CSystemParams& settings)>;

    explicit CShowImageDlg(bool vertical = true, QWidget* parent = nullptr);
    ~CShowImageDlg() override;

    void SetSettings(const CSystemParams& settings) { settings_ = settings; }
    void SetOutputBase(const std::string& base) { outputBase_ = base; }
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
    void SetPrinter(PrintFn print) { print_ = std::move(print); }

    // Adds a captured file: the first free cell, else it replaces the older of the two.
    // `naming` names the capture should it not be merged after all (FinishPending).
    // False when it is the first image and cannot be read.
    bool AddImage(const std::string& path, const CaptureNaming& naming = {});

    void OnToggleOrientation();  // 1021
    void OnSwap();               // "交换位置"
    void OnDeleteCell(int cell); // "删除文件": the cell is emptied, the file stays on disk
    void OnBrowseCell(int cell); // "浏览文件"
    // "确定": merges and closes; the merged path or "".
    std::string OnConfirm();
    // "打印": a temporary merged copy is printed and removed.
    bool OnPrint();
    void OnCancel(); // "取消"
    // Merge mode was left or the program is closing: a complete pair is merged as "确定" would.
    // When there is no pair (or its merge fails), every capture still held or taken out of the
    // cells is renamed to the name it had had as an ordinary capture (`freeNames` asks for a
    // free name; none given: the date and time), never overwriting; a capture added without
    // its naming takes the output name with "_01", "_02"... True when nothing is left under a
    // temporary name.
    bool FinishPending(const FreeNameProvider& freeNames = {});
    // The captures FinishPending renamed, their new paths in order.
    const std::vector<std::string>& KeptFiles() const { return kept_; }

    QString CellPath(int cell) const { return cells_[cell].GetPath(); }
    CThumbnailCell& Cell(int cell) { return cells_[cell]; }
    bool Vertical() const { return vertical_; }
    bool Swapped() const { return swapped_; }
    QSize CellSize() const { return cellSize_; }
    QString OrientationCaption() const;
    const std::string& ResultPath() const { return result_; }
    int ImageCount() const { return imageCount_; }
    // The cell shown first (left or top).
    int FirstCell() const { return swapped_ ? 0 : 1; }

signals:
    // The merge dialog is done; `mergedPath` is the written file or "" (cancelled).
    void mergeFinished(const QString& mergedPath);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void Layout();
    bool HasPair();
    std::string Merge(const CSystemParams& settings, const std::string& base, int gap);
    void OnCellMessage(int index, int kind);
    void Notify(const QString& text);
    // After a merge: the sources are removed, or kept under the merged file's name (_01, _02).
    void DropSources(const std::string& merged);
    std::vector<std::string> Sources() const;
    // Every capture left as an ordinary capture file; true when all were renamed.
    bool KeepAsCaptures(const FreeNameProvider& freeNames);
    void Finish(const std::string& merged);

    CSystemParams settings_;
    std::string outputBase_;
    std::array<CThumbnailCell, 2> cells_;
    bool vertical_;
    bool swapped_ = true;
    int imageCount_ = 0;
    int nextCell_ = 0;
    int menuCell_ = -1;
    QSize cellSize_;
    QPoint lastClick_;
    std::string result_;
    std::vector<std::string> dropped_;             // captures replaced in or taken out of the cells
    std::map<std::string, CaptureNaming> namings_; // by path, as added
    std::vector<std::string> kept_;
    bool finished_ = false;
    INotifier* notifier_ = nullptr;
    PrintFn print_;
    QPushButton* orientation_ = nullptr;
    QPushButton* swap_ = nullptr;
    QPushButton* printButton_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace tsl
