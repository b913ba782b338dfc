// The statuses the library's functions return, by name. Their values are
// the C interface's (quire.h tells hosts what each means) and never change.
#ifndef QUIRE_STATUS_H
#define QUIRE_STATUS_H

namespace quire {

enum Status : int {
  STATUS_OK = 0,
  // Counting only: the file cannot be opened, is not a DCX file, or the
  // buffer is shorter than a table.
  STATUS_NOT_DCX = -1,
  // No multipage file begun: it cannot be opened or created, is not a DCX
  // file, or its provisional table could not be written.
  STATUS_NOT_BEGUN = -2,
  // No usable image: none, a handle that cannot be locked, an image that is
  // not bilevel or that a PCX page cannot describe.
  STATUS_BAD_IMAGE = -3,
  // The file is full, a write failed, or a page would start beyond 2 GiB.
  STATUS_WRITE_FAILED = -4,
  // No multipage file open, or no memory for the page writer.
  STATUS_NO_FILE_OR_MEMORY = -5,
};

}  // namespace quire

#endif  // QUIRE_STATUS_H
