#pragma once
// Page kinds beyond plain prose, for measuring page layout: forms with ruled tables and signature
// blanks, prose under red stamps, prose around a barcode, shop receipts, two- and three-column
// pages, light text on dark bands or a dark page, prose with marker highlights. The text comes
// from the same corpus as the prose pages; the truth lists the text in reading order (table
// cells of a row separated by tabs), without the stamps, barcodes and blanks.

#include "PageGenerator.h"

#include <string>
#include <vector>

namespace tsl::pagegen {

enum class PageKind {
    Prose,
    Table,
    Stamp,
    Barcode,
    Receipt,
    Columns2,
    Columns3,
    Inverted,
    Highlight
};

// Every kind, prose first.
std::vector<PageKind> AllKinds();
const char* KindName(PageKind kind);
// false for an unknown name.
bool KindFromName(const std::string& name, PageKind& kind);

// Lays out a page of the kind in colour (CV_8UC3) with options.font, options.pointSize and
// options.seed; Prose is RenderPage. false when nothing could be typeset.
bool RenderKind(PageKind kind, const CTextCorpus& corpus, const PageOptions& options,
                GeneratedPage& out);

// A page with no text at all that looks like a photograph: soft colour shapes, grain, and
// discs with sharp edges. The same seed gives the same page whatever ran before.
cv::Mat PhotographLikePage(cv::Size size, uint32_t seed);

} // namespace tsl::pagegen
