/*
 * Reads strictly decimal text into bounded integers and words page counts; the int parser sets its
 * own length limit and leaves the rest to the 64-bit one.
 */
#include "tools/base/number_text.h"

namespace quire_cli {

bool ParseDecimal(std::string_view text, int64_t nMin, int64_t nMax, int64_t* pValue) {
  // The digits-only test also refuses signs and blanks, so no result is negative, and a failed
  // call leaves *pValue as it was.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos) {
    return false;  // 18 digits cannot overflow
  }
  int64_t nValue = 0;
  for (char c : text) {
    nValue = nValue * 10 + (c - '0');
  }
  if (nValue < nMin || nValue > nMax) {
    return false;
  }
  *pValue = nValue;
  return true;
}

bool ParseDecimal(std::string_view text, int nMin, int nMax, int* pValue) {
  int64_t nValue = 0;
  if (text.size() > 10 || !ParseDecimal(text, int64_t{nMin}, int64_t{nMax}, &nValue)) {
    return false;
  }
  *pValue = static_cast<int>(nValue);
  return true;
}

std::string PageCount(int64_t nPages) {
  return std::to_string(nPages) + (nPages == 1 ? " page" : " pages");
}

}  // namespace quire_cli
