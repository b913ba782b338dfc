// Numbers in the program's text: the strict decimal parser of its options and
// page lists, and counts of pages for its messages.
#ifndef QUIRE_TOOLS_BASE_NUMBER_TEXT_H
#define QUIRE_TOOLS_BASE_NUMBER_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace quire_cli {

// A decimal number of digits only (at most 10), from nMin to nMax.
bool ParseDecimal(std::string_view text, int nMin, int nMax, int* pValue);
// The same for 64-bit values, of at most 18 digits.
bool ParseDecimal(std::string_view text, int64_t nMin, int64_t nMax, int64_t* pValue);

// "1 page", "0 pages", "5 pages": a count of pages for messages.
std::string PageCount(int64_t nPages);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_NUMBER_TEXT_H
