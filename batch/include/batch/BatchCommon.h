#pragma once
// Small helpers shared by the batch windows.

#include "core/Notifier.h"

#include <QPoint>
#include <QString>

#include <string>
#include <sys/types.h>
#include <vector>

class QMouseEvent;
class QPainter;
class QWidget;

namespace tsl {

class CThumbnailCell;

inline QString QUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Message boxes owned by `parent` (warning icon, empty caption).
class CBoxNotifier : public INotifier {
public:
    explicit CBoxNotifier(QWidget* parent) : parent_(parent) {}
    void Message(const std::string& text, const std::string& caption = {}) override;

private:
    QWidget* parent_;
};

// `path` when nothing of that name exists; otherwise the same name with "-1", "-2"... before
// the extension (the first that is free). "" when no free name is found.
std::string FreeTargetName(const std::string& path);

// Kept sources of a collection take its name: base + "_01", "_02"... (in the given order) with
// their own extensions, so that nothing with a temporary name stays in the output folder. A
// file whose new name is taken, or that cannot be renamed, keeps its name. Returns the names
// the files have afterwards.
std::vector<std::string> NameKeptSources(const std::vector<std::string>& files,
                                         const std::string& base);

// `path` without the extension of its file name.
std::string WithoutExtension(const std::string& path);

// Removes a file; true when it is gone afterwards.
bool RemovePageFile(const std::string& path);

// Removes the files on a thread of their own, in order, and returns at once. Deleting a
// document's sources can take long (a file system that hands freed space back to the disk waits
// for the disk on every file: ~4 ms a capture) and nothing waits for it. A name that no longer
// holds the file it held when it was handed in is left alone. Removals still due when the
// program ends are finished first.
void RemovePageFilesLater(const std::vector<std::string>& paths);
// A page file as it was seen (lstat): its path and which file that was.
struct PageFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
// The file at `path` now; false when there is none.
bool LookAtPageFile(const std::string& path, PageFile& file);
// The same for files looked at already: each is removed only while its name still holds it.
void RemovePageFilesLater(std::vector<PageFile> files);
// Blocks until every removal handed to RemovePageFilesLater so far is done.
void WaitForPageFileRemovals();

// The thumbnail cells of a window get its paint and mouse events the way they expect them;
// a right press also records where it was (for the cell's menu).
void PaintCells(CThumbnailCell* cells, int count, QPainter& painter);
void PressCells(CThumbnailCell* cells, int count, QMouseEvent* event, QPoint& lastRightClick);
void MoveOverCells(CThumbnailCell* cells, int count, QMouseEvent* event);
void ReleaseCells(CThumbnailCell* cells, int count, QMouseEvent* event);

} // namespace tsl
