// Lists of pages as people write them for printers and cut(1): "0,3-5",
// "2-" (to the last page), each item a page or a range, pages counted from
// 0. The same list chooses the pages of extract (--pages) and of a DCX file
// given to write or append ("in.dcx:0-3,7").
#ifndef QUIRE_TOOLS_IO_PAGE_LIST_H
#define QUIRE_TOOLS_IO_PAGE_LIST_H

#include <string>
#include <vector>

namespace quire_cli {

struct PageRange {
  int nFirst = 0;
  int nLast = -1;  // -1: to the file's last page
};

// False when text is not such a list; a range must not run backwards.
bool ParsePageList(const std::string& text, std::vector<PageRange>* pRanges);

// The pages the ranges name in a file of nPages pages, in the order given;
// with bOnce a page named twice is taken the first time only. Returns an
// empty string, or the line naming a page the file does not have (name is
// the file's name for it).
std::string ResolvePages(const std::vector<PageRange>& ranges, int nPages, bool bOnce,
                         const std::string& name, std::vector<int>* pPages);

// A DCX input with a page selection, "in.dcx:0-3,7": the part before the
// last ':' names the file, unless the whole operand names one that exists.
// Returns false when the operand holds no selection.
bool SplitPageSelection(const std::string& operand, std::string* pPath,
                        std::vector<PageRange>* pRanges);

// For an operand that names no file but ends in ":TEXT" after the name of
// one (or "-"), the line saying that TEXT is not a page list; else empty.
std::string PageListMistake(const std::string& operand);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_PAGE_LIST_H
