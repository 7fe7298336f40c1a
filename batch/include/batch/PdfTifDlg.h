#pragma once
// CPdfTifDlg, the page organizer: the pages of one pending PDF or multi-page TIFF, captured one
// by one, shown four at a time beside the main window. Pages can be scrolled ("上一张",
// "下一张"), deleted or moved before another page (the per-page menu "删除" / "插入"), and
// written in order into the target file ("合并图像") or dropped ("取消").
//
// Pages are image files in the output folder; only the four shown are decoded, as thumbnails.
// For a PDF target each JPEG page's header is read when the page comes, so that "合并图像" only
// copies the pages' bytes (a page file changed since is read again by the writer).
// What happens to the page files:
//   - "删除" removes that page's file at once;
//   - after the document is written, and after "取消", the remaining page files are removed
//     (on a thread of their own, RemovePageFilesLater: the window does not wait for that), or,
//     when the sources are kept ("保留合并素材"), named after the document (doc_01.jpg...);
//   - a document that could not be written keeps its pages, and the window stays open;
//   - FinishPending (the program is closing) writes the document; it never drops pages.

#include "batch/BatchCommon.h"
#include "output/PdfWriter.h"
#include "settings/SystemParams.h"
#include "widgets/ThumbnailCell.h"

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QPushButton;

namespace tsl {

class CPdfTifDlg : public QDialog {
    Q_OBJECT
public:
    enum class Target { Pdf = 0, Tif = 1 };
    static constexpr int kCells = 4;
    static constexpr int kCellSize = 165;

    explicit CPdfTifDlg(QWidget* parent = nullptr);
    ~CPdfTifDlg() override;

    // The capture command sets what is written and where (the path shows in the caption).
    void SetTarget(Target kind, const std::string& path, const CSystemParams& settings);
    // Messages ("" = message boxes).
    void SetNotifier(INotifier* notifier) { notifier_ = notifier; }

    // Appends a page; a path already in the list is ignored (false). Shows the last pages.
    // For a TIFF target the page keeps `colorMode` (the capture's COLOR; none: the settings').
    bool AddDocumentPage(const std::string& path,
                         std::optional<ColorMode> colorMode = std::nullopt);

    // Cells show pages first, first + 1, ...; first < 0 shows the last pages.
    void ShowPages(int first);
    void OnPrevious();
    void OnNext();
    // The per-page menu of a cell: "删除" and "插入" / "1之前", "2之前"...
    void FillPageMenu(QMenu& menu, int cell);
    void OnDeletePage(int cell);
    void OnMovePage(int cell, int position);
    // "合并图像": writes the document; on success the window closes. The written path or "".
    std::string OnWrite();
    // "取消" and the close box.
    void OnCancel();
    // The program is closing: a pending document is written, never dropped. True when nothing
    // is pending any more.
    bool FinishPending();

    Target TargetKind() const { return kind_; }
    const std::string& TargetPath() const { return target_; }
    const std::vector<std::string>& Pages() const { return pages_; }
    const std::vector<ColorMode>& PageModes() const { return modes_; }
    // The page index a cell shows, -1 when it is empty.
    int CellPage(int cell) const;
    CThumbnailCell& Cell(int i) { return cells_[i]; }
    QPushButton* WriteButton() const { return write_; }

signals:
    // The document was written (before its page files are removed): the main window shows it,
    // pictured by `firstPage`, whose thumbnail `firstPicture` is when the organizer has it
    // (decoded when that page was shown; null otherwise).
    void documentWritten(const QString& path, const QString& firstPage, const QImage& firstPicture);
    // The organizer is done (written or cancelled); the main window forgets it.
    void organizerClosed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void OnCellMessage(int index, int kind);
    // Writes the pages found on disk (`present`, as they were seen then); the written path or "".
    std::string WriteDocument(std::vector<PageFile>& present);
    void Notify(const QString& text);
    // Removes the page files, or, when sources are kept, names them after the document.
    // `present`: the page files as the write saw them (nullptr: looked at here).
    void DropPageFiles(const std::string& keptBase, const std::vector<PageFile>* present = nullptr);
    void Finish();

    Target kind_ = Target::Pdf;
    std::string target_;
    CSystemParams settings_;
    std::vector<std::string> pages_;
    std::vector<ColorMode> modes_;
    // PDF target: each JPEG page's header, read when the page came (the click need not open
    // every page twice); the writer reads a page again that changed since.
    std::unordered_map<std::string, JpegPageHeader> headers_;
    std::array<CThumbnailCell, kCells> cells_;
    std::array<int, kCells> cellPages_{-1, -1, -1, -1};
    std::array<QImage, kCells> thumbnails_; // as decoded, before any page number is drawn
    std::array<QString, kCells> thumbnailPaths_;
    QImage firstPicture_; // the clean thumbnail of firstPicturePath_, kept for the strip
    QString firstPicturePath_;
    int menuCell_ = -1;
    QPoint lastClick_;
    INotifier* notifier_ = nullptr;
    bool finished_ = false;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace tsl
