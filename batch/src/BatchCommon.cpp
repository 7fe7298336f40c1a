/*
 * File-name and file-removal helpers shared by the batch windows, plus forwarding of paint and
 * mouse events to arrays of thumbnail cells. Removal through RemovePageFilesLater goes to one
 * process-wide worker created on first use. Each path is looked at (lstat) when handed in, and the
 * worker unlinks it only if the same device and inode still sit under that name.
 * WaitForPageFileRemovals and the end of the program both block on that worker, so queued removals
 * are not lost on exit.
 */
#include "batch/BatchCommon.h"

#include "widgets/ThumbnailCell.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/AtomicFile.h"
#include "core/Worker.h"
#include "settings/Naming.h"

#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

void CBoxNotifier::Message(const std::string& text, const std::string& caption) {
    QMessageBox::warning(parent_, QUtf8(caption), QUtf8(text));
}

std::string FreeTargetName(const std::string& path) {
    if (path.empty())
        return {};
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash, or a leading dot of the file name, is no extension: for
    // "/out/a.b/scan" the whole path goes to NextFreeBase.
    if (dot == std::string::npos || dot <= start)
        return PathExists(path) ? NextFreeBase(path) : path;
    if (!PathExists(path)) {
        // NextFreeBase also steps over names that other captures of this base use
        return path;
    }
    // Only the part before the extension goes to NextFreeBase, so an existing "/out/doc.pdf"
    // becomes its result for "/out/doc" plus ".pdf"; an empty result means no free name.
    const std::string base = NextFreeBase(path.substr(0, dot));
    return base.empty() ? std::string() : base + path.substr(dot);
}

std::string WithoutExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos || dot <= start ? path : path.substr(0, dot);
}

std::vector<std::string> NameKeptSources(const std::vector<std::string>& files,
                                         const std::string& base) {
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& from = files[i];
        const std::string stem = WithoutExtension(from);
        char suffix[16];
        // Numbers count from 1 in the order given: files "/o/t1.jpg" and "/o/t2.png" with base
        // "/o/doc" become "/o/doc_01.jpg" and "/o/doc_02.png". The extension is whatever follows
        // the stem.
        std::snprintf(suffix, sizeof suffix, "_%02zu", i + 1);
        const std::string to = base + suffix + from.substr(stem.size());
        // link, then unlink: never replaces a file that has the name already
        if (!base.empty() && ::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            names.push_back(to);
        } else {
            names.push_back(from);
        }
    }
    return names;
}

bool RemovePageFile(const std::string& path) {
    // An empty path and a file that is already gone (ENOENT) both count as removed.
    return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

namespace {

// The thread that removes page files; the program waits for it when it ends.
struct PageFileRemover {
    CWorker worker;
    // The static below is destroyed at program exit; waiting here keeps it from going away before
    // queued removals finish.
    ~PageFileRemover() { worker.Wait(); }
};

PageFileRemover& Remover() {
    static PageFileRemover remover;
    return remover;
}

} // namespace

bool LookAtPageFile(const std::string& path, PageFile& file) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    file = {path, st.st_dev, st.st_ino};
    return true;
}

void RemovePageFilesLater(const std::vector<std::string>& paths) {
    std::vector<PageFile> files;
    for (const std::string& p : paths) {
        PageFile f;
        // Paths with no file now are dropped here. The identity recorded here is the one checked
        // before unlinking.
        if (LookAtPageFile(p, f))
            files.push_back(std::move(f));
    }
    RemovePageFilesLater(std::move(files));
}

void RemovePageFilesLater(std::vector<PageFile> files) {
    if (files.empty())
        return;
    Remover().worker.Post([files = std::move(files)] {
        for (const PageFile& f : files) {
            struct stat st {};
            // lstat does not follow a symbolic link, so the identity compared is that of the
            // name's own entry.
            if (::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode)
                ::unlink(f.path.c_str());
        }
    });
}

void WaitForPageFileRemovals() {
    Remover().worker.Wait();
}

void PaintCells(CThumbnailCell* cells, int count, QPainter& painter) {
    for (int i = 0; i < count; ++i)
        cells[i].Paint(painter);
}

void PressCells(CThumbnailCell* cells, int count, QMouseEvent* event, QPoint& lastRightClick) {
    const QPoint pt = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // Recorded before the cells see the press, so a menu that a cell opens in response already
        // has its position.
        lastRightClick = pt;
        for (int i = 0; i < count; ++i)
            cells[i].OnRightDown(pt.x(), pt.y());
    } else if (event->button() == Qt::LeftButton) {
        for (int i = 0; i < count; ++i)
            cells[i].OnLeftDown(pt.x(), pt.y());
    }
}

void MoveOverCells(CThumbnailCell* cells, int count, QMouseEvent* event) {
    const QPoint pt = event->position().toPoint();
    for (int i = 0; i < count; ++i)
        cells[i].OnMouseMove(pt.x(), pt.y());
}

void ReleaseCells(CThumbnailCell* cells, int count, QMouseEvent* event) {
    // Only left releases reach the cells; right clicks act on the press alone.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pt = event->position().toPoint();
    for (int i = 0; i < count; ++i)
        cells[i].OnLeftUp(pt.x(), pt.y());
}

} // namespace tsl
