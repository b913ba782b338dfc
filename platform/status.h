// The statuses the library's functions return, by name, as the C interface
// defines them (quire.h says what each means).
#ifndef QUIRE_PLATFORM_STATUS_H
#define QUIRE_PLATFORM_STATUS_H

#include "quire.h"

namespace quire {

enum Status : int {
  STATUS_OK = QUIRE_OK,
  STATUS_NOT_DCX = QUIRE_ERR_NOT_DCX,
  STATUS_NOT_BEGUN = QUIRE_ERR_NOT_BEGUN,
  STATUS_BAD_IMAGE = QUIRE_ERR_BAD_IMAGE,
  STATUS_WRITE_FAILED = QUIRE_ERR_WRITE_FAILED,
  STATUS_NO_FILE_OR_MEMORY = QUIRE_ERR_NO_FILE_OR_MEMORY,
};

}  // namespace quire

#endif  // QUIRE_PLATFORM_STATUS_H
