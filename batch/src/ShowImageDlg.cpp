/*
 * A dialog that holds two images in two cells, shown side by side or stacked, and merges them into
 * one file under the next free name after outputBase_. It can also print a temporary merged copy,
 * or cancel and keep the captures. AddImage fills the cells; once both are full, each new image
 * replaces the older one and its path goes to dropped_. FirstCell, driven by swapped_, decides
 * which cell comes first in the layout, in the merge and in Sources. OnConfirm, OnCancel and
 * FinishPending each set finished_ and emit mergeFinished, and later calls to them return early.
 * The sources are then either scheduled for removal or renamed, depending on keepMergeSources.
 */
#include "batch/ShowImageDlg.h"

#include "capture/CaptureWriter.h"
#include "core/AtomicFile.h"
#include "print/PrintJob.h"
#include "settings/Naming.h"

#include <QCloseEvent>
#include <QDir>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace tsl {

namespace {
// Each cell gets this as its message id, but the post handler ignores that argument and uses only
// the index and kind.
constexpr int kCellMessage = 0x450;
constexpr int kButtonRow = 36;
} // namespace

CShowImageDlg::CShowImageDlg(bool vertical, QWidget* parent)
    : QDialog(parent), vertical_(vertical) {
    setWindowTitle(QString::fromUtf8("图像合并"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    orientation_ = new QPushButton(this);
    swap_ = new QPushButton(QString::fromUtf8("交换位置"), this);
    printButton_ = new QPushButton(QString::fromUtf8("打印"), this);
    ok_ = new QPushButton(QString::fromUtf8("确定"), this);
    cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
    // The five buttons sit 80 px apart from kMargin, so x ends at kMargin + 400, which sets the
    // first width.
    int x = kMargin;
    for (QPushButton* b : {orientation_, swap_, printButton_, ok_, cancel_}) {
        b->setGeometry(x, 5, 76, 26);
        x += 80;
    }
    for (int i = 0; i < 2; ++i) {
        // Cells start with an empty rectangle; Layout gives them real ones once the first image
        // has fixed the cell size.
        cells_[i].Init(kCellMessage, i, 0, 0, 0, 0, this, true);
        cells_[i].SetPostHandler([this](int, int index, int kind) { OnCellMessage(index, kind); });
    }
    orientation_->setText(OrientationCaption());
    setMouseTracking(true);
    connect(orientation_, &QPushButton::clicked, this, &CShowImageDlg::OnToggleOrientation);
    connect(swap_, &QPushButton::clicked, this, &CShowImageDlg::OnSwap);
    connect(printButton_, &QPushButton::clicked, this, [this] { OnPrint(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnConfirm(); });
    connect(cancel_, &QPushButton::clicked, this, &CShowImageDlg::OnCancel);
    // The starting size has only the button row and a 100 px body, because no image has fixed the
    // cell size yet.
    resize(x + kMargin, kButtonRow + 2 * kMargin + 100);
}

CShowImageDlg::~CShowImageDlg() = default; // source files are never removed behind the user's back

QString CShowImageDlg::OrientationCaption() const {
    // the button names the other arrangement
    return vertical_ ? QString::fromUtf8("左右合并") : QString::fromUtf8("上下合并");
}

bool CShowImageDlg::AddImage(const std::string& path, const CaptureNaming& naming) {
    const QString file = QUtf8(path);
    // Only the first image fixes the cell size, and later images are fitted into it. A 4000x3000
    // landscape image gives cells kCellLong wide and 0.75*kCellLong high. An unreadable or empty
    // image returns false and is not counted.
    if (imageCount_ == 0) {
        QImageReader reader(file);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return false;
        const int shortSide = static_cast<int>(kCellLong * 0.75);
        cellSize_ = size.width() > size.height() ? QSize(kCellLong, shortSide)
                                                 : QSize(shortSide, kCellLong);
        Layout();
    }
    ++imageCount_;
    // A naming is stored only when its base is set, because KeepAsCaptures groups files by that
    // base.
    if (!naming.base.empty())
        namings_[path] = naming;
    // An empty cell is filled first. Example: image 1 goes to cell 0 (next 1), image 2 to cell 1
    // (next 0), image 3 replaces cell 0 (next 1), image 4 replaces cell 1.
    int cell = -1;
    if (cells_[0].GetPath().isEmpty())
        cell = 0;
    else if (cells_[1].GetPath().isEmpty())
        cell = 1;
    if (cell >= 0) {
        nextCell_ = 1 - cell;
    } else {
        cell = nextCell_; // the older of the two is replaced
        nextCell_ = 1 - nextCell_;
        dropped_.push_back(cells_[cell].GetPath().toStdString());
    }
    cells_[cell].Clear();
    // If the picture fails to load, the path is still stored, so the cell counts as filled for
    // HasPair and the merge.
    if (!cells_[cell].LoadPicture(file))
        cells_[cell].SetPath(file);
    cells_[cell].ResetState();
    update();
    return true;
}

void CShowImageDlg::Layout() {
    if (!cellSize_.isValid())
        return;
    const int w = cellSize_.width(), h = cellSize_.height();
    const int top = kButtonRow + kMargin;
    QRect first(kMargin, top, w, h);
    QRect second = vertical_ ? QRect(kMargin, top + h + kMargin, w, h)
                             : QRect(kMargin + w + kMargin, top, w, h);
    // The first rectangle goes to FirstCell. SetRect takes left, top, right, bottom, with right
    // and bottom one past the last pixel.
    const int a = FirstCell(), b = 1 - a;
    for (auto [cell, r] : {std::pair{a, first}, std::pair{b, second}}) {
        cells_[cell].SetRect({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        const QString path = cells_[cell].GetPath();
        // The picture is reloaded so that it fits the cell's new rectangle.
        if (!path.isEmpty() && !cells_[cell].LoadPicture(path))
            cells_[cell].SetPath(path);
    }
    // The width is at least enough for the five buttons plus both margins.
    const int width = std::max(second.right() + 1 + kMargin, 5 * 80 + 2 * kMargin);
    setFixedSize(width, second.bottom() + 1 + kMargin);
    orientation_->setText(OrientationCaption());
}

void CShowImageDlg::OnToggleOrientation() {
    vertical_ = !vertical_;
    // Layout returns before setting the caption when no cell size is known yet, so the caption is
    // set again here.
    Layout();
    orientation_->setText(OrientationCaption());
    update();
}

void CShowImageDlg::OnSwap() {
    swapped_ = !swapped_;
    Layout();
    update();
}

void CShowImageDlg::OnDeleteCell(int cell) {
    if (cell < 0 || cell > 1)
        return;
    // The file is not deleted. It moves to dropped_, and Sources still lists it while it exists,
    // so cancelling or finishing renames it.
    if (!cells_[cell].GetPath().isEmpty())
        dropped_.push_back(cells_[cell].GetPath().toStdString());
    cells_[cell].Clear();
    cells_[cell].ResetState();
    menuCell_ = -1;
    update();
}

void CShowImageDlg::OnBrowseCell(int cell) {
    if (cell < 0 || cell > 1)
        return;
    CThumbnailCell::Open(cells_[cell].GetPath());
    menuCell_ = -1;
}

void CShowImageDlg::OnCellMessage(int index, int kind) {
    if (kind != 2 || index < 0 || index > 1)
        return;
    // menuCell_ marks the cell while the menu is open and is reset whatever is chosen. The menu
    // opens at lastClick_, which mousePressEvent records.
    menuCell_ = index;
    QMenu menu(this);
    QAction* del = menu.addAction(QString::fromUtf8("删除文件"));
    QAction* open = menu.addAction(QString::fromUtf8("浏览文件"));
    QAction* chosen = menu.exec(mapToGlobal(lastClick_));
    if (chosen == del)
        OnDeleteCell(index);
    else if (chosen == open)
        OnBrowseCell(index);
    menuCell_ = -1;
}

// Without a notifier, a box notifier parented to the dialog shows the message.
void CShowImageDlg::Notify(const QString& text) {
    if (notifier_) {
        notifier_->Message(text.toStdString());
    } else {
        CBoxNotifier box(this);
        box.Message(text.toStdString());
    }
}

bool CShowImageDlg::HasPair() {
    if (cells_[0].GetPath().isEmpty() || cells_[1].GetPath().isEmpty()) {
        Notify(QString::fromUtf8("需要两张图像才能合并"));
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const std::string path = cells_[i].GetPath().toStdString();
        // Both files are checked on disk at merge time, because a file can disappear after it was
        // loaded.
        if (!PathExists(path)) {
            Notify(QString::fromUtf8("找不到图像文件 %1").arg(QUtf8(path)));
            return false;
        }
    }
    return true;
}

std::string CShowImageDlg::Merge(const CSystemParams& settings, const std::string& base, int gap) {
    // The merge follows the on-screen order, so OnSwap changes which image comes first.
    const int a = FirstCell(), b = 1 - a;
    CCaptureWriter job(settings);
    return job.MergeImages(cells_[a].GetPath().toStdString(), cells_[b].GetPath().toStdString(),
                           base, vertical_, gap);
}

std::string CShowImageDlg::OnConfirm() {
    // An empty result means nothing was merged. That happens when the dialog is already finished,
    // there is no pair, or there is no output base.
    if (finished_ || !HasPair() || outputBase_.empty())
        return {};
    // When no free name is found, this counts as a failed merge, and both sources are left
    // untouched.
    const std::string base = NextFreeBase(outputBase_);
    const std::string merged = base.empty() ? std::string() : Merge(settings_, base, 0);
    if (merged.empty()) {
        Notify(QString::fromUtf8("图像合并失败，两张图像文件都保留着"));
        return {};
    }
    result_ = merged;
    // Sources are removed or renamed only after the merge has succeeded.
    DropSources(merged);
    Finish(merged);
    return merged;
}

bool CShowImageDlg::OnPrint() {
    if (!HasPair())
        return false;
    // The printed copy is always a colour JPEG of quality 80; the settings of a later merge
    // stay as they are.
    CSystemParams printSettings = settings_;
    printSettings.colorMode = ColorMode::Colour;
    printSettings.jpegQuality = 80;
    // mkdtemp rewrites the XXXXXX in the buffer itself, which is why the string's own data is
    // passed.
    std::string folder = QDir::tempPath().toStdString() + "/tsl-merge-print-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return false;
    // The printed copy has a 10 px gap between the images, while a saved merge has none.
    const std::string merged = Merge(printSettings, folder + "/PTmp", 10);
    bool printed = false;
    if (!merged.empty()) {
        // An injected print_ function takes precedence over the built-in print job.
        if (print_) {
            printed = print_(QUtf8(merged), printSettings);
        } else {
            CPrintJob job(notifier_, this);
            job.SetSettings(printSettings);
            printed = job.PrintImageFile(QUtf8(merged));
        }
        // The temporary merged file is removed whether or not printing succeeded.
        RemovePageFile(merged);
    }
    ::rmdir(folder.c_str());
    return printed;
}

void CShowImageDlg::OnCancel() {
    if (finished_)
        return;
    // result_ is cleared, so the finish signal carries an empty path.
    result_.clear();
    // Nothing is merged and nothing deleted: the captures stay under the output name.
    if (!outputBase_.empty())
        NameKeptSources(Sources(), NextFreeBase(outputBase_));
    Finish({});
}

// Finishes without the user: it merges when both files still exist and an output base is set, and
// otherwise keeps the captures. Unlike Finish it does not hide the dialog. It returns false only
// when KeepAsCaptures leaves a file under its old path.
bool CShowImageDlg::FinishPending(const FreeNameProvider& freeNames) {
    if (finished_)
        return true;
    std::string merged;
    const bool pair = !cells_[0].GetPath().isEmpty() && !cells_[1].GetPath().isEmpty() &&
                      PathExists(cells_[0].GetPath().toStdString()) &&
                      PathExists(cells_[1].GetPath().toStdString());
    if (pair && !outputBase_.empty()) {
        const std::string base = NextFreeBase(outputBase_);
        merged = base.empty() ? std::string() : Merge(settings_, base, 0);
    }
    bool done = true;
    if (merged.empty()) {
        // nothing to merge into: the captures are not left under temporary names
        done = KeepAsCaptures(freeNames);
    } else {
        result_ = merged;
        DropSources(merged);
    }
    finished_ = true;
    // The signal is emitted even when nothing was merged, with an empty path.
    emit mergeFinished(QUtf8(merged));
    return done;
}

bool CShowImageDlg::KeepAsCaptures(const FreeNameProvider& freeNames) {
    std::vector<std::string> left;
    for (const std::string& s : Sources())
        if (PathExists(s))
            left.push_back(s);
    // the files of one capture move together, keeping their suffixes under one new name
    std::vector<bool> taken(left.size(), false);
    std::vector<std::string> unnamed;
    for (size_t i = 0; i < left.size(); ++i) {
        if (taken[i])
            continue;
        const auto naming = namings_.find(left[i]);
        if (naming == namings_.end()) {
            unnamed.push_back(left[i]);
            continue;
        }
        std::vector<std::string> capture;
        // j starts at i, so the current file belongs to its own group. taken stops a later file
        // from being grouped twice.
        for (size_t j = i; j < left.size(); ++j) {
            const auto other = namings_.find(left[j]);
            if (!taken[j] && other != namings_.end() && other->second.base == naming->second.base) {
                capture.push_back(left[j]);
                taken[j] = true;
            }
        }
        for (const std::string& f : KeepAsCaptureFiles(capture, naming->second, freeNames))
            kept_.push_back(f);
    }
    if (!unnamed.empty()) {
        const std::string base = outputBase_.empty() ? std::string() : NextFreeBase(outputBase_);
        for (const std::string& f : NameKeptSources(unnamed, base))
            kept_.push_back(f);
    }
    // Success means no kept name equals an original path, that is, every file was moved.
    return std::none_of(kept_.begin(), kept_.end(), [&](const std::string& f) {
        return std::find(left.begin(), left.end(), f) != left.end();
    });
}

std::vector<std::string> CShowImageDlg::Sources() const {
    // the pair in the order of the merge, then the captures it replaced or that were taken out
    const int a = FirstCell(), b = 1 - a;
    std::vector<std::string> sources;
    for (const std::string& s :
         {cells_[a].GetPath().toStdString(), cells_[b].GetPath().toStdString()})
        if (!s.empty())
            sources.push_back(s);
    // A dropped file is listed only if it still exists and is not already one of the pair.
    for (const std::string& s : dropped_)
        if (PathExists(s) && std::find(sources.begin(), sources.end(), s) == sources.end())
            sources.push_back(s);
    return sources;
}

void CShowImageDlg::DropSources(const std::string& merged) {
    const std::vector<std::string> sources = Sources();
    // With keepMergeSources set to 0, the sources are removed in the background. Otherwise they
    // are renamed after the merged file's name without its extension.
    if (settings_.keepMergeSources == 0) {
        // the merged file is complete on disk: nobody waits for its sources to go
        RemovePageFilesLater(sources);
    } else {
        NameKeptSources(sources, WithoutExtension(merged));
    }
}

void CShowImageDlg::Finish(const std::string& merged) {
    finished_ = true;
    hide();
    emit mergeFinished(QUtf8(merged));
}

void CShowImageDlg::closeEvent(QCloseEvent* event) {
    // Closing the window unfinished counts as cancelling, so the captures are still renamed before
    // the window closes.
    if (!finished_)
        OnCancel();
    event->accept();
}

void CShowImageDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Painting and mouse handling are passed to shared helpers that work on both cells. A press
    // also records lastClick_ for the cell menu.
    PaintCells(cells_.data(), static_cast<int>(cells_.size()), p);
}

void CShowImageDlg::mousePressEvent(QMouseEvent* e) {
    PressCells(cells_.data(), static_cast<int>(cells_.size()), e, lastClick_);
}

void CShowImageDlg::mouseMoveEvent(QMouseEvent* e) {
    MoveOverCells(cells_.data(), static_cast<int>(cells_.size()), e);
}

void CShowImageDlg::mouseReleaseEvent(QMouseEvent* e) {
    ReleaseCells(cells_.data(), static_cast<int>(cells_.size()), e);
}

} // namespace tsl
