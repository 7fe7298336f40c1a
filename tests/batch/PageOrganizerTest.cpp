// The page organizer: scrolling, moving and deleting pages, and the documents it writes.

#include "batch/PdfTifDlg.h"

#include "BatchTestUtil.h"

#include <gtest/gtest.h>

#include <QMenu>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tsl {
namespace {

using test::ScratchDir;

// Each test gets its own scratch folder, recorder, settings and dialog. Members are destroyed in
// reverse order, so the dialog goes before the recorder its notifier points to and before the
// folder it writes into.
struct Organizer : ::testing::Test {
    void SetUp() override { dlg.SetNotifier(&messages); }
    // `n` pages named like waiting captures
    std::vector<std::string> AddPages(int n, CPdfTifDlg::Target kind = CPdfTifDlg::Target::Pdf,
                                      const std::string& target = "doc.pdf") {
        // The target is set before any page is added, and the pages are written into the same
        // scratch folder as the document.
        dlg.SetTarget(kind, dir / target, settings);
        std::vector<std::string> pages;
        for (int i = 1; i <= n; ++i) {
            // File names count from 1, so pages[0] is the file ending in _1.jpg. The returned list
            // is in the order added, which is what the tests compare Pages() against.
            pages.push_back(test::WritePage(dir, "Tmp20261213_" + std::to_string(i) + ".jpg", i));
            dlg.AddDocumentPage(pages.back());
        }
        return pages;
    }
    // Gives the page index each of the kCells cells shows. An empty cell gives -1, as the
    // three-page case expects.
    std::vector<int> Shown() {
        std::vector<int> shown;
        for (int c = 0; c < CPdfTifDlg::kCells; ++c)
            shown.push_back(dlg.CellPage(c));
        return shown;
    }
    ScratchDir dir;
    test::Recorder messages;
    CSystemParams settings;
    CPdfTifDlg dlg;
};

// With six pages and four cells the view opens on the last four, indices 2 to 5. OnNext there
// changes nothing. From 2..5, three OnPrevious calls give 1..4, then 0..3, then stay at 0..3, so
// the view is held at the first page as well as the last.
TEST_F(Organizer, SixPagesScrollWithinTheirEnds) {
    AddPages(6);
    // The title is a fixed prefix followed by the full target path given to SetTarget.
    EXPECT_EQ(dlg.windowTitle(),
              QString::fromUtf8("存为:") + QString::fromStdString(dir / "doc.pdf"));
    EXPECT_EQ(Shown(), (std::vector<int>{2, 3, 4, 5})); // pages 3-6
    dlg.OnPrevious();
    EXPECT_EQ(Shown(), (std::vector<int>{1, 2, 3, 4}));
    dlg.OnNext();
    EXPECT_EQ(Shown(), (std::vector<int>{2, 3, 4, 5}));
    dlg.OnNext();
    EXPECT_EQ(Shown(), (std::vector<int>{2, 3, 4, 5})) << "the last page is shown already";
    dlg.OnPrevious();
    dlg.OnPrevious();
    dlg.OnPrevious();
    EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, 3}));
    // At the start of the list, cell 0 holds a decoded picture and reports the zero-based index 0
    // as its page number.
    EXPECT_TRUE(dlg.Cell(0).HasPicture());
    EXPECT_EQ(dlg.Cell(0).PageNumber(), 0);
}

TEST_F(Organizer, ThreePagesFillThreeCellsAndDoNotScroll) {
    const auto pages = AddPages(3);
    // A path already in the list makes AddDocumentPage return false and adds nothing, so the count
    // stays at 3.
    EXPECT_FALSE(dlg.AddDocumentPage(pages[1])) << "the same file twice is one page";
    EXPECT_EQ(dlg.Pages().size(), 3u);
    // Three pages fill cells 0 to 2 and leave the fourth empty. With fewer pages than cells,
    // neither OnPrevious nor OnNext moves the view.
    EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, -1}));
    dlg.OnPrevious();
    dlg.OnNext();
    EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, -1}));
}

TEST_F(Organizer, MenuMovesAndDeletesPages) {
    const auto pages = AddPages(6);
    QMenu menu;
    // The view is 2..5, so cell 2 shows index 4, which is pages[4].
    dlg.FillPageMenu(menu, 2); // the cell showing page 5
    // The menu holds two actions: a delete action and a submenu for inserting.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), QString::fromUtf8("删除"));
    QMenu* insert = menu.actions()[1]->menu();
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(menu.actions()[1]->text(), QString::fromUtf8("插入"));
    // The insert submenu has one entry per page, six here, labelled by one-based position.
    ASSERT_EQ(insert->actions().size(), 6);
    EXPECT_EQ(insert->actions()[0]->text(), QString::fromUtf8("1之前"));
    EXPECT_EQ(insert->actions()[5]->text(), QString::fromUtf8("6之前"));

    // Triggering the second entry moves pages[4] to index 1, and indices 1 to 3 each shift down by
    // one: the order becomes 0,4,1,2,3,5.
    insert->actions()[1]->trigger(); // "2之前": page 5 becomes the second
    EXPECT_EQ(dlg.Pages(), (std::vector<std::string>{pages[0], pages[4], pages[1], pages[2],
                                                     pages[3], pages[5]}));
    // delete what the first cell shows (pages 3-6 are shown: the old page 2)
    ASSERT_EQ(dlg.CellPage(0), 2);
    // OnDeletePage takes a cell number, not a page index. The view still covers indices 2..5 of
    // the new order, so cell 0 is pages[1]; its file is removed at once, not later on the removal
    // thread.
    dlg.OnDeletePage(0);
    EXPECT_FALSE(std::filesystem::exists(pages[1])) << "a deleted page's file goes at once";
    EXPECT_EQ(dlg.Pages(),
              (std::vector<std::string>{pages[0], pages[4], pages[2], pages[3], pages[5]}));
    // Five pages remain, and the view moves so that the last page stays in the last cell: indices
    // 1 to 4.
    EXPECT_EQ(Shown(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Organizer, TiffPagesKeepTheirOwnModeWhenMoved) {
    // The colour mode is set before SetTarget, so page a, added without a mode of its own, takes
    // colour from these settings.
    settings.colorMode = ColorMode::Colour;
    dlg.SetTarget(CPdfTifDlg::Target::Tif, dir / "doc.tif", settings);
    const std::string a = test::WritePage(dir, "Tmp_a.jpg", 1);
    const std::string b = test::WritePage(dir, "Tmp_b.jpg", 2);
    const std::string c = test::WritePage(dir, "Tmp_c.jpg", 3);
    // b's bytes are read now so they can be compared with the kept, renamed source after the
    // write.
    const std::vector<uint8_t> keptB = dir.Read("Tmp_b.jpg");
    dlg.AddDocumentPage(a);                        // colour, from the settings
    dlg.AddDocumentPage(b, ColorMode::BlackWhite); // black and white
    dlg.AddDocumentPage(c, ColorMode::Grey);       // grey
    // OnMovePage(1, 0) moves index 1 to index 0. The PageModes check shows that each page's mode
    // moves with it.
    dlg.OnMovePage(1, 0);                          // b first
    EXPECT_EQ(dlg.PageModes(),
              (std::vector<ColorMode>{ColorMode::BlackWhite, ColorMode::Colour, ColorMode::Grey}));
    const std::string written = dlg.OnWrite();
    ASSERT_EQ(written, dir / "doc.tif");
    const auto schemes = test::TiffCompressions(written);
    ASSERT_EQ(schemes.size(), 3u);
    // One compression scheme per TIFF page, in page order: the black and white page is written
    // with CCITT Group 4, the colour and grey pages with JPEG.
    EXPECT_NE(schemes[0].find("CCITT Group 4"), std::string::npos) << schemes[0];
    EXPECT_NE(schemes[1].find("JPEG"), std::string::npos) << schemes[1];
    EXPECT_NE(schemes[2].find("JPEG"), std::string::npos) << schemes[2];
    // the sources are kept ("保留合并素材" is on by default) under the document's name, in
    // page order; no temporary file is left
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"doc.tif", "doc_01.jpg", "doc_02.jpg", "doc_03.jpg"}));
    // doc_01.jpg holds b's bytes, so kept sources are numbered by the page order at writing time,
    // not by the order they were added.
    EXPECT_EQ(dir.Read("doc_01.jpg"), keptB);
}

TEST_F(Organizer, WritesAPdfUnderAFreeNameAndDropsItsSources) {
    settings.keepMergeSources = 0;
    // A file already named doc.pdf makes the writer choose doc-1.pdf and leave the old file
    // untouched.
    dir.Write("doc.pdf", {'%', 'P', 'D', 'F'}); // something already has the target's name
    const auto pages = AddPages(5);
    // Removing pages[3] before the write leaves four pages in the PDF and one message naming the
    // missing file.
    std::filesystem::remove(pages[3]); // taken away outside the program
    QString shownPath, firstPage;
    QImage firstPicture;
    // documentWritten carries the written path, the first page's source path and a picture of that
    // page.
    QObject::connect(&dlg, &CPdfTifDlg::documentWritten,
                     [&](const QString& p, const QString& f, const QImage& picture) {
                         shownPath = p;
                         firstPage = f;
                         firstPicture = picture;
                     });
    bool closed = false;
    // organizerClosed is expected after a successful write; the failed-write case checks that it
    // does not fire.
    QObject::connect(&dlg, &CPdfTifDlg::organizerClosed, [&] { closed = true; });

    const std::string written = dlg.OnWrite();
    EXPECT_EQ(written, dir / "doc-1.pdf");
    EXPECT_EQ(test::PdfPages(written), 4);
    EXPECT_EQ(shownPath.toStdString(), written);
    EXPECT_EQ(firstPage.toStdString(), pages[0]);
    // the first page's thumbnail from when it was shown: the strip need not decode it again
    EXPECT_FALSE(firstPicture.isNull());
    EXPECT_TRUE(closed);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].find(pages[3]), std::string::npos) << "names the missing page";
    // Removal of the sources is asynchronous, so the folder is listed only after waiting. By then
    // only the two PDFs remain.
    WaitForPageFileRemovals(); // the sources go on a thread of their own
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"doc-1.pdf", "doc.pdf"}));
}

// A page's header is read when the page comes; a page file rewritten after that goes into the
// document as it is at the click, and is still removed with the others.
TEST_F(Organizer, APageRewrittenAfterItCameGoesInAsItIsNow) {
    settings.keepMergeSources = 0;
    const auto pages = AddPages(3);
    // Rewrites the second page's file after it was added, at 640 by 480 instead of the size the
    // other pages have.
    test::WritePage(dir, "Tmp20261213_2.jpg", 22, {640, 480});
    std::ifstream in(pages[1], std::ios::binary);
    // Reads the rewritten bytes so the test can check that they appear verbatim inside the PDF.
    const std::string now{std::istreambuf_iterator<char>(in), {}};

    const std::string written = dlg.OnWrite();
    ASSERT_EQ(written, dir / "doc.pdf");
    // Asks pdfinfo for pages 1 to 3. Page 2 has the rewritten size in points, and page 3 keeps 320
    // by 240.
    const std::string info = test::Run("pdfinfo -f 1 -l 3 '" + written + "'");
    EXPECT_NE(info.find("Page    2 size:  640 x 480 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    3 size:  320 x 240 pts"), std::string::npos) << info;
    std::ifstream pdf(written, std::ios::binary);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(pdf), {}).find(now), std::string::npos);
    WaitForPageFileRemovals();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"doc.pdf"}));
}

TEST_F(Organizer, AFailedWriteKeepsEveryPageAndTheWindow) {
    settings.keepMergeSources = 0;
    // The target lies in a folder that does not exist, so the write cannot succeed.
    const auto pages = AddPages(2, CPdfTifDlg::Target::Pdf, "missing-folder/doc.pdf");
    bool closed = false;
    QObject::connect(&dlg, &CPdfTifDlg::organizerClosed, [&] { closed = true; });
    // A failed write returns an empty path, keeps the window open and the page list unchanged,
    // leaves every source file in place and sends exactly one message.
    EXPECT_EQ(dlg.OnWrite(), "");
    EXPECT_FALSE(closed);
    EXPECT_EQ(dlg.Pages(), pages);
    for (const auto& p : pages)
        EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_EQ(messages.messages.size(), 1u);
}

TEST_F(Organizer, CancelDropsPagesOnlyWhenSourcesAreNotKept) {
    // Runs with keep 1 and then keep 0. Each round uses a fresh dialog, a PDF name of its own and
    // the same page file name.
    for (int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        settings.keepMergeSources = keep;
        CPdfTifDlg organizer;
        const std::string name = "c" + std::to_string(keep);
        organizer.SetTarget(CPdfTifDlg::Target::Pdf, dir / (name + ".pdf"), settings);
        const std::string page = test::WritePage(dir, "Tmp_cancel.jpg", 1);
        organizer.AddDocumentPage(page);
        organizer.OnCancel();
        WaitForPageFileRemovals();
        // After OnCancel the page file is gone either way. With keep 1 it survives as name_01.jpg,
        // and no PDF is written in either case.
        EXPECT_FALSE(std::filesystem::exists(page));
        EXPECT_EQ(std::filesystem::exists(dir / (name + "_01.jpg")), keep == 1) << "kept, named";
        EXPECT_FALSE(std::filesystem::exists(dir / (name + ".pdf")));
    }
}

TEST_F(Organizer, ClosingTheProgramWritesThePendingDocument) {
    settings.keepMergeSources = 0;
    {
        CPdfTifDlg organizer;
        organizer.SetNotifier(&messages);
        organizer.SetTarget(CPdfTifDlg::Target::Pdf, dir / "pending.pdf", settings);
        organizer.AddDocumentPage(test::WritePage(dir, "Tmp_1.jpg", 1));
        organizer.AddDocumentPage(test::WritePage(dir, "Tmp_2.jpg", 2));
        // FinishPending writes the pending document and returns true. With sources not kept, only
        // pending.pdf remains once the organizer is gone.
        EXPECT_TRUE(organizer.FinishPending());
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"pending.pdf"}));
    EXPECT_EQ(test::PdfPages(dir / "pending.pdf"), 2);
    {
        // destroyed without a word: nothing is deleted
        CPdfTifDlg organizer;
        // This organizer is destroyed without FinishPending, so its page file is still there
        // afterwards.
        organizer.SetTarget(CPdfTifDlg::Target::Pdf, dir / "later.pdf", settings);
        organizer.AddDocumentPage(test::WritePage(dir, "Tmp_3.jpg", 3));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "Tmp_3.jpg"));
}

// Sources of a written document or merge are removed later, on a thread of their own: a name
// that holds another file by then (a new capture under a reused name) is left alone.
TEST(SourceRemoval, OnlyTheFilesThatWereSeenGo) {
    ScratchDir dir;
    const std::string same = test::WritePage(dir, "Tmp_1.jpg", 1);
    const std::string replaced = test::WritePage(dir, "Tmp_2.jpg", 2);
    PageFile seenSame, seenReplaced;
    // LookAtPageFile records a file's details and returns true. For a path that does not exist it
    // returns false.
    ASSERT_TRUE(LookAtPageFile(same, seenSame));
    ASSERT_TRUE(LookAtPageFile(replaced, seenReplaced));
    EXPECT_FALSE(LookAtPageFile(dir / "missing.jpg", seenSame));
    // The name Tmp_2.jpg now holds a different file from the one that was looked at.
    std::filesystem::rename(test::WritePage(dir, "new.jpg", 3), replaced);
    // The missing path, recorded with values 1 and 1, causes no failure. Only the unchanged
    // Tmp_1.jpg is removed, and the replaced Tmp_2.jpg stays.
    RemovePageFilesLater({seenSame, seenReplaced, PageFile{dir / "missing.jpg", 1, 1}});
    WaitForPageFileRemovals();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Tmp_2.jpg"}));
}

} // namespace
} // namespace tsl
