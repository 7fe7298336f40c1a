/*
 * Implements the page organizer. pages_ holds page paths in document order, with modes_ (TIFF) and
 * headers_ (PDF) kept alongside. Four fixed cells show a window of that list through ShowPages,
 * which records in cellPages_ which page each cell shows. Cell menus edit pages_ by cell index
 * through CellPage and then show the last pages again when any remain. OnWrite, OnCancel and
 * FinishPending all lead to DropPageFiles, which removes or renames the page files and empties the
 * lists; finished_ then stops a second write or cancel.
 */
#include "batch/PdfTifDlg.h"

#include "core/AtomicFile.h"
#include "output/MultiPageTiff.h"
#include "output/PdfWriter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace tsl {

namespace {
constexpr int kCellMessage = 0x450;
constexpr int kLeft = 20;
constexpr int kTop = 30;
constexpr int kGap = 5;
} // namespace

CPdfTifDlg::CPdfTifDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowOpacity(240.0 / 255.0);
    previous_ = new QPushButton(QString::fromUtf8("上一张"), this);
    next_ = new QPushButton(QString::fromUtf8("下一张"), this);
    write_ = new QPushButton(QString::fromUtf8("合并图像"), this);
    cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
    // With 20 px margins and 165 px cells the window is 205 px wide; the cells end at 30 + 4*165 +
    // 3*5 = 705, and the buttons below bring the height to 747.
    const int width = kLeft * 2 + kCellSize;
    const int cellsBottom = kTop + kCells * kCellSize + (kCells - 1) * kGap;
    previous_->setGeometry(kLeft, 3, kCellSize / 2 - 2, 24);
    next_->setGeometry(kLeft + kCellSize / 2 + 2, 3, kCellSize / 2 - 2, 24);
    write_->setGeometry(kLeft, cellsBottom + 8, kCellSize / 2 - 2, 26);
    cancel_->setGeometry(kLeft + kCellSize / 2 + 2, cellsBottom + 8, kCellSize / 2 - 2, 26);
    setFixedSize(width, cellsBottom + 42);
    for (int i = 0; i < kCells; ++i) {
        // Each cell starts 170 px below the previous one, giving tops of 30, 200, 370 and 540.
        const int top = kTop + i * (kCellSize + kGap);
        cells_[i].Init(kCellMessage, i, kLeft, top, kLeft + kCellSize, top + kCellSize, this, true);
        cells_[i].SetPostHandler([this](int, int index, int kind) { OnCellMessage(index, kind); });
    }
    setMouseTracking(true);
    connect(previous_, &QPushButton::clicked, this, &CPdfTifDlg::OnPrevious);
    connect(next_, &QPushButton::clicked, this, &CPdfTifDlg::OnNext);
    connect(write_, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(cancel_, &QPushButton::clicked, this, &CPdfTifDlg::OnCancel);
}

CPdfTifDlg::~CPdfTifDlg() = default; // page files are never removed behind the user's back

void CPdfTifDlg::SetTarget(Target kind, const std::string& path, const CSystemParams& settings) {
    kind_ = kind;
    target_ = path;
    settings_ = settings;
    setWindowTitle(QString::fromUtf8("存为:%1").arg(QUtf8(path)));
}

bool CPdfTifDlg::AddDocumentPage(const std::string& path, std::optional<ColorMode> colorMode) {
    if (path.empty() || std::find(pages_.begin(), pages_.end(), path) != pages_.end())
        return false;
    // modes_ stays parallel to pages_ only for a TIFF target; a PDF target instead reads the JPEG
    // header now, keyed by path.
    if (kind_ == Target::Tif)
        modes_.push_back(colorMode.value_or(settings_.colorMode));
    else
        headers_[path] = ReadJpegPageHeader(path);
    pages_.push_back(path);
    ShowPages(-1);
    return true;
}

int CPdfTifDlg::CellPage(int cell) const {
    return cell >= 0 && cell < kCells ? cellPages_[cell] : -1;
}

void CPdfTifDlg::ShowPages(int first) {
    const int count = static_cast<int>(pages_.size());
    // A first page past the end leaves the cells as they are, for example 3 pages with first 3.
    if (count < first + 1)
        return;
    int start = first;
    // With first < 0 the last four pages are shown: 6 pages give pages 2 to 5, and 3 pages give
    // pages 0 to 2 with an empty fourth cell.
    if (first < 0)
        start = count > kCells ? count - kCells : 0;
    // Only the shown pages are decoded, as thumbnails; a picture decoded already is reused
    // (the clean copy: a cell draws its page number into its own).
    const std::array<QImage, kCells> pictures = thumbnails_;
    const std::array<QString, kCells> paths = thumbnailPaths_;
    for (int i = 0; i < kCells; ++i) {
        thumbnails_[i] = QImage();
        thumbnailPaths_[i].clear();
        cells_[i].Clear();
        cells_[i].ResetState();
        cellPages_[i] = -1;
        const int page = start + i;
        if (page >= count)
            continue;
        const QString path = QUtf8(pages_[page]);
        const auto known = std::find(paths.begin(), paths.end(), path);
        if (known != paths.end() && !pictures[known - paths.begin()].isNull()) {
            cells_[i].SetPicture(pictures[known - paths.begin()]);
            cells_[i].SetPath(path);
        } else if (!cells_[i].LoadPicture(path)) {
            cells_[i].SetPath(path); // a page that cannot be shown still has its place
        }
        thumbnails_[i] = cells_[i].Picture();
        thumbnailPaths_[i] = path;
        // Page 0's picture stays remembered after it scrolls away, for documentWritten.
        if (page == 0 && !thumbnails_[i].isNull()) {
            firstPicture_ = thumbnails_[i];
            firstPicturePath_ = path;
        }
        cells_[i].SetPageNumber(page);
        cellPages_[i] = page;
    }
    update();
}

void CPdfTifDlg::OnPrevious() {
    if (static_cast<int>(pages_.size()) <= kCells)
        return;
    // Scrolls by one page, and only when there are more pages than cells.
    if (cellPages_[0] > 0)
        ShowPages(cellPages_[0] - 1);
}

void CPdfTifDlg::OnNext() {
    const int count = static_cast<int>(pages_.size());
    if (count <= kCells)
        return;
    if (cellPages_[kCells - 1] != count - 1 && cellPages_[0] >= 0)
        ShowPages(cellPages_[0] + 1);
}

void CPdfTifDlg::FillPageMenu(QMenu& menu, int cell) {
    menu.clear();
    QAction* del = menu.addAction(QString::fromUtf8("删除"));
    connect(del, &QAction::triggered, this, [this, cell] { OnDeletePage(cell); });
    QMenu* insert = menu.addMenu(QString::fromUtf8("插入"));
    // One entry per page; choosing entry t puts the page at index t (see OnMovePage).
    for (int t = 0; t < static_cast<int>(pages_.size()); ++t) {
        QAction* a = insert->addAction(QString::fromUtf8("%1之前").arg(t + 1));
        connect(a, &QAction::triggered, this, [this, cell, t] { OnMovePage(cell, t); });
    }
}

void CPdfTifDlg::OnCellMessage(int index, int kind) {
    if (kind != 2 || index < 0 || index >= kCells || cellPages_[index] < 0)
        return;
    menuCell_ = index;
    QMenu menu(this);
    FillPageMenu(menu, index);
    menu.exec(mapToGlobal(lastClick_));
    menuCell_ = -1;
}

void CPdfTifDlg::OnDeletePage(int cell) {
    const int p = CellPage(cell);
    if (p < 0 || p >= static_cast<int>(pages_.size()))
        return;
    // The file goes at once, whatever is done later with the rest. Its header and mode are dropped
    // with it so the lists stay aligned.
    RemovePageFile(pages_[p]);
    headers_.erase(pages_[p]);
    pages_.erase(pages_.begin() + p);
    if (kind_ == Target::Tif && p < static_cast<int>(modes_.size()))
        modes_.erase(modes_.begin() + p);
    menuCell_ = -1;
    // Emptied by hand because there is nothing left to show; a later "合并图像" then cancels.
    if (pages_.empty()) {
        for (int i = 0; i < kCells; ++i) {
            cells_[i].Clear();
            cellPages_[i] = -1;
        }
        update();
        return;
    }
    ShowPages(-1);
}

void CPdfTifDlg::OnMovePage(int cell, int t) {
    const int p = CellPage(cell);
    const int count = static_cast<int>(pages_.size());
    if (p < 0 || p >= count || t < 0 || t >= count)
        return;
    if (p != t) {
        const std::string page = pages_[p];
        pages_.erase(pages_.begin() + p);
        // Erasing and then inserting leaves the page at index t: pages A B C D with p 3 and t 0
        // give D A B C, and p 0 with t 2 gives B C A D.
        pages_.insert(pages_.begin() + t, page);
        if (kind_ == Target::Tif && p < static_cast<int>(modes_.size())) {
            const ColorMode mode = modes_[p];
            modes_.erase(modes_.begin() + p);
            // The clamp keeps the insert position inside modes_ should it be shorter than pages_.
            modes_.insert(modes_.begin() + std::min<int>(t, static_cast<int>(modes_.size())), mode);
        }
    }
    ShowPages(-1);
}

void CPdfTifDlg::Notify(const QString& text) {
    if (notifier_) {
        notifier_->Message(text.toStdString());
    } else {
        // Without a notifier, a warning box owned by this dialog is shown.
        CBoxNotifier box(this);
        box.Message(text.toStdString());
    }
}

std::string CPdfTifDlg::WriteDocument(std::vector<PageFile>& present) {
    // Pages whose files went away outside the program are skipped, by name.
    present.clear();
    std::vector<std::string> pages;
    std::vector<ColorMode> modes;
    std::vector<JpegPageHeader> headers;
    // Builds page, mode and header lists of equal length from the pages that exist now; each page
    // seen is also recorded in present for DropPageFiles.
    for (size_t i = 0; i < pages_.size(); ++i) {
        PageFile file;
        if (!LookAtPageFile(pages_[i], file)) {
            Notify(QString::fromUtf8("找不到图像文件 %1，这一页已跳过").arg(QUtf8(pages_[i])));
            continue;
        }
        present.push_back(std::move(file));
        pages.push_back(pages_[i]);
        // A PDF target has no modes and gets Colour here; only the TIFF branch below reads these
        // modes.
        modes.push_back(i < modes_.size() ? modes_[i] : ColorMode::Colour);
        if (kind_ == Target::Pdf) {
            const auto known = headers_.find(pages_[i]);
            headers.push_back(known != headers_.end() ? known->second : JpegPageHeader());
        }
    }
    if (pages.empty())
        return {};
    // The name is chosen at write time, so an existing file's name is not reused: an existing
    // "scan.pdf" leads to a free variant.
    const std::string target = FreeTargetName(target_);
    if (target.empty())
        return {};
    if (kind_ == Target::Pdf) {
        PdfWriter pdf;
        pdf.SetOutputName(target);
        // The writer's own output name is returned, not target.
        return pdf.WritePdfPages(pages, headers) ? pdf.OutputName() : std::string();
    }
    CMultiPageTiff tiff;
    // The TIFF is opened for the number of pages actually present, not for pages_.size().
    if (!tiff.Open(target, static_cast<int>(pages.size())))
        return {};
    tiff.SetResolution(settings_.xDpi, settings_.yDpi);
    tiff.SetQuality(settings_.jpegQuality);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!tiff.AddPage(pages[i], ModeNumber(modes[i])))
            return {}; // the unfinished file is dropped with the writer
    }
    return tiff.Close() ? target : std::string();
}

std::string CPdfTifDlg::OnWrite() {
    if (finished_)
        return {};
    if (pages_.empty()) {
        // nothing to write: the same as cancelling
        OnCancel();
        return {};
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<PageFile> present;
    const std::string written = WriteDocument(present);
    QApplication::restoreOverrideCursor();
    if (written.empty()) {
        // The pages stay where they are and the window stays open: the user can try again
        // (another folder, more space) or cancel.
        Notify(kind_ == Target::Pdf ? QString::fromUtf8("PDF文件没有写成，图像文件都保留着")
                                    : QString::fromUtf8("多页TIF文件没有写成，图像文件都保留着"));
        return {};
    }
    // present.front() is the first page written, which is not page 0 when that file was missing;
    // the cached thumbnail is passed only if the paths match.
    const QString first = QUtf8(present.front().path);
    emit documentWritten(QUtf8(written), first,
                         first == firstPicturePath_ ? firstPicture_ : QImage());
    // Kept sources take the written name's stem: doc.pdf gives doc_01.jpg, doc_02.jpg and so on.
    DropPageFiles(WithoutExtension(written), &present);
    Finish();
    return written;
}

void CPdfTifDlg::OnCancel() {
    if (finished_)
        return;
    // Nothing was written, so kept sources are named after the name the document would get now. An
    // empty FreeTargetName result leaves their names unchanged.
    DropPageFiles(WithoutExtension(FreeTargetName(target_)));
    Finish();
}

bool CPdfTifDlg::FinishPending() {
    if (finished_ || pages_.empty())
        return true;
    std::vector<PageFile> present;
    const std::string written = WriteDocument(present);
    if (written.empty())
        return false; // the page files stay in the output folder under their names
    emit documentWritten(QUtf8(written), QString(), QImage());
    DropPageFiles(WithoutExtension(written), &present);
    WaitForPageFileRemovals(); // the program is closing: its sources go before it does
    // Finish is not called here: the window is neither hidden nor announced as closed, only marked
    // finished with its lists emptied.
    finished_ = true;
    pages_.clear();
    modes_.clear();
    return true;
}

void CPdfTifDlg::DropPageFiles(const std::string& keptBase, const std::vector<PageFile>* present) {
    std::vector<PageFile> seen;
    // Without the write's list the files are looked at now, so a page that is already gone is
    // neither removed nor renamed.
    if (present == nullptr) {
        for (const std::string& p : pages_) {
            PageFile f;
            if (LookAtPageFile(p, f))
                seen.push_back(std::move(f));
        }
        present = &seen;
    }
    if (settings_.keepMergeSources == 0) {
        // the document is complete on disk: nobody waits for its sources to go
        RemovePageFilesLater(*present);
    } else {
        std::vector<std::string> names;
        for (const PageFile& f : *present)
            names.push_back(f.path);
        // Renamed synchronously; a file whose new name is taken keeps its own.
        NameKeptSources(names, keptBase);
    }
    // After this the dialog holds no pages, even when renaming failed.
    pages_.clear();
    modes_.clear();
    headers_.clear();
}

void CPdfTifDlg::Finish() {
    finished_ = true;
    for (int i = 0; i < kCells; ++i) {
        cells_[i].Clear();
        cellPages_[i] = -1;
    }
    // hide() sends no close event, so closeEvent does not cancel a second time.
    hide();
    emit organizerClosed();
}

void CPdfTifDlg::closeEvent(QCloseEvent* event) {
    // The close box cancels: pages are dropped or named as kept sources, never written.
    if (!finished_)
        OnCancel();
    event->accept();
}

void CPdfTifDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintCells(cells_.data(), static_cast<int>(cells_.size()), p);
}

void CPdfTifDlg::mousePressEvent(QMouseEvent* e) {
    PressCells(cells_.data(), static_cast<int>(cells_.size()), e, lastClick_);
}

void CPdfTifDlg::mouseMoveEvent(QMouseEvent* e) {
    MoveOverCells(cells_.data(), static_cast<int>(cells_.size()), e);
}

void CPdfTifDlg::mouseReleaseEvent(QMouseEvent* e) {
    ReleaseCells(cells_.data(), static_cast<int>(cells_.size()), e);
}

} // namespace tsl
