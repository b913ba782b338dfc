# Checks of the quire program as a user meets it: exit status, messages and
# files. Run as: cmake -DQUIRE=program -DWORK=dir -DCASE=name -P cli_checks.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs quire with ARGS in WORK (standard input from INPUT) and checks its exit
# status and, when given, regular expressions for its standard output and
# error. Leaves the standard output in QUIRE_STDOUT.
function(expect_quire)
  cmake_parse_arguments(PARSE_ARGV 0 X "" "EXIT;STDOUT;STDERR;INPUT" "ARGS")
  set(input)
  if(DEFINED X_INPUT)
    set(input INPUT_FILE ${X_INPUT})
  endif()
  execute_process(COMMAND ${QUIRE} ${X_ARGS} WORKING_DIRECTORY ${WORK} ${input}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(report "quire ${X_ARGS}\n  exit ${status}\n  stdout: ${out}\n  stderr: ${err}")
  if(NOT status STREQUAL X_EXIT)
    message(FATAL_ERROR "expected exit ${X_EXIT}: ${report}")
  endif()
  if(DEFINED X_STDOUT AND NOT out MATCHES "${X_STDOUT}")
    message(FATAL_ERROR "expected stdout matching '${X_STDOUT}': ${report}")
  endif()
  if(DEFINED X_STDERR AND NOT err MATCHES "${X_STDERR}")
    message(FATAL_ERROR "expected stderr matching '${X_STDERR}': ${report}")
  endif()
  set(QUIRE_STDOUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_no_file name)
  if(EXISTS ${WORK}/${name})
    message(FATAL_ERROR "${name} should not exist")
  endif()
endfunction()

function(expect_same_file actual expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${actual} ${WORK}/${expected}
                  RESULT_VARIABLE differ)
  if(differ)
    file(READ ${WORK}/${actual} content)
    message(FATAL_ERROR "${actual} differs from ${expected}:\n${content}")
  endif()
endfunction()

# A plain PBM image of 75 x 3 pixels, in the layout quire writes: rows are
# wrapped after 70 characters.
function(write_plain_image name dpi)
  string(REPEAT "1" 70 black70)
  string(REPEAT "10" 35 stripes70)
  string(REPEAT "0" 70 white70)
  file(WRITE ${WORK}/${name} "P1\n# ${dpi}x${dpi} dpi\n75 3\n"
             "${black70}\n11111\n${stripes70}\n10101\n${white70}\n00001\n")
endfunction()

set(good "P1\n8 2\n00001111\n11110000\n")
file(WRITE ${WORK}/good.pbm "${good}")

if(CASE STREQUAL "usage")
  expect_quire(EXIT 2 STDERR "no command given\nTry 'quire --help'")
  expect_quire(EXIT 2 ARGS frobnicate x.dcx STDERR "unknown command 'frobnicate'")
  expect_quire(EXIT 2 ARGS --colour count x.dcx STDERR "unknown option '--colour'")
  expect_quire(EXIT 2 ARGS write out.dcx STDERR "at least one image")
  expect_quire(EXIT 2 ARGS count STDERR "count needs one DCX file")
  expect_quire(EXIT 2 ARGS recover x.dcx STDERR "recover needs a DCX file and a file to write")
  expect_quire(EXIT 2 ARGS recover x.dcx - STDERR "recover reads and writes files, not '-'")
  expect_quire(EXIT 2 ARGS read x.dcx 0 STDERR "read needs")
  expect_quire(EXIT 2 ARGS read x.dcx first out.pbm STDERR "page number")
  expect_quire(EXIT 2 ARGS read x.dcx -1 out.pbm STDERR "unknown option '-1'")
  expect_quire(EXIT 2 ARGS --dpi 0 write out.dcx good.pbm STDERR "--dpi needs a number")
  expect_quire(EXIT 2 ARGS --dpi=65536 write out.dcx good.pbm STDERR "--dpi needs a number")
  expect_quire(EXIT 2 ARGS write out.dcx good.pbm --dpi STDERR "--dpi needs a number")
  expect_quire(EXIT 2 ARGS --dpi 300 count x.dcx STDERR "write and append only")
  expect_quire(EXIT 2 ARGS --plain write out.dcx good.pbm STDERR "read and extract only")
  expect_no_file(out.dcx)
  expect_quire(EXIT 0 ARGS --help STDOUT "^Usage: quire .*write OUT.dcx IN\\.\\.\\..*Exit status")
  expect_quire(EXIT 0 ARGS extract --help STDOUT "^Usage: quire extract .*--pages LIST")
  expect_quire(EXIT 2 ARGS --json count x.dcx STDERR "--json applies to info only")
  expect_quire(EXIT 2 ARGS --dpi 204x write out.dcx good.pbm STDERR "--dpi needs a number")
  expect_quire(EXIT 2 ARGS --threshold 256 write out.dcx good.pbm STDERR "--threshold needs")
  expect_quire(EXIT 0 ARGS count --version STDOUT "^quire \\(Quire library 1\\.13\\)\n$")

elseif(CASE STREQUAL "bad_images")
  # name, content, message
  set(images
    empty.pbm "" "empty file"
    text.pbm "hello" "not an image quire reads .PBM, PNG or TIFF."
    gray.pgm "P5\n1 1\n255\nA" "a gray or colour netpbm image. only bilevel PBM images .P1, P4. are accepted"
    no_width.pbm "P4\n" "no width in the PBM header"
    bad_width.pbm "P4\n12x 3\n" "malformed width in the PBM header"
    zero_width.pbm "P4\n0 5\n" "image width must be 1 to 65536"
    huge_width.pbm "P4\n99999999999999999999 3\n" "image width must be 1 to 65536"
    tall.pbm "P4\n8 65537\n" "image height must be 1 to 65536"
    largest_without_data.pbm "P4\n65536 65536\n" "image data ends in row 1 of 65536"
    short_rows.pbm "P4\n16 3\nABCD" "image data ends in row 3 of 3"
    plain_bad_digit.pbm "P1\n2 2\n0 1\n1 2\n" "unexpected character in plain PBM data"
    plain_short.pbm "P1\n3 2\n010\n" "image data ends in row 2 of 2")
  list(LENGTH images count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET images ${i} name)
    list(GET images ${j} content)
    list(GET images ${k} message)
    file(WRITE ${WORK}/${name} "${content}")
    expect_quire(EXIT 1 ARGS write out.dcx good.pbm ${name} STDERR "^quire: ${name}: ${message}\n$")
    expect_no_file(out.dcx)
  endforeach()

  # Every image is read before the file is touched: a bad one leaves it as it was.
  expect_quire(EXIT 0 ARGS write kept.dcx good.pbm)
  file(COPY_FILE ${WORK}/kept.dcx ${WORK}/before.dcx)
  expect_quire(EXIT 1 ARGS append kept.dcx good.pbm short_rows.pbm STDERR "short_rows.pbm")
  expect_same_file(kept.dcx before.dcx)

  set(pages)
  foreach(i RANGE 1 1024)
    list(APPEND pages good.pbm)
  endforeach()
  expect_quire(EXIT 1 ARGS write out.dcx ${pages} STDERR "at most 1023 pages, not 1024")
  expect_no_file(out.dcx)

elseif(CASE STREQUAL "not_dcx")
  expect_quire(EXIT 1 ARGS count missing.dcx STDERR "^quire: missing.dcx: No such file")
  expect_quire(EXIT 1 ARGS count good.pbm STDERR "^quire: good.pbm: not a DCX file\n$")
  expect_quire(EXIT 1 ARGS info good.pbm STDERR "^quire: good.pbm: not a DCX file\n$")
  expect_quire(EXIT 1 ARGS read good.pbm 0 out.pbm STDERR "not a DCX file")
  expect_no_file(out.pbm)
  expect_quire(EXIT 1 ARGS append good.pbm good.pbm STDERR "^quire: good.pbm: not a DCX file\n$")
  file(READ ${WORK}/good.pbm content)
  if(NOT content STREQUAL good)
    message(FATAL_ERROR "append changed a file that is not a DCX file")
  endif()
  expect_quire(EXIT 1 ARGS write no/such/dir/out.dcx good.pbm STDERR "cannot create")
  expect_quire(EXIT 1 ARGS recover good.pbm out.dcx STDERR "^quire: good.pbm: not a DCX file\n$")
  expect_no_file(out.dcx)

elseif(CASE STREQUAL "round_trip")
  write_plain_image(glyph.pbm 300)
  write_plain_image(glyph72.pbm 72)
  # Quiet unless asked: the library's log appears only with -v.
  expect_quire(EXIT 0 ARGS write pages.dcx glyph.pbm STDERR "^$")
  expect_quire(EXIT 0 ARGS --plain read pages.dcx 0 back.pbm)
  expect_same_file(back.pbm glyph.pbm)
  # The raw image read back goes in again, now from standard input, at 72 dpi.
  expect_quire(EXIT 0 ARGS read pages.dcx 0 raw.pbm)
  expect_quire(EXIT 0 ARGS -v append --dpi 72 pages.dcx - INPUT ${WORK}/raw.pbm
               STDERR "quire: log: BeginMultipageFile")
  expect_quire(EXIT 0 ARGS count pages.dcx STDOUT "^2\n$")
  expect_quire(EXIT 0 ARGS info pages.dcx STDOUT
               "^0 offset=4100 width=75 height=3 dpi=300x300 bits=1 layout=1x1 bytes=[0-9]+\n1 offset=4[0-9][0-9][0-9] width=75 height=3 dpi=72x72 bits=1 layout=1x1 bytes=[0-9]+\ntotal pages=2 bytes=[0-9]+ file=[0-9]+\n$")
  expect_quire(EXIT 0 ARGS read --plain pages.dcx 1 -)
  file(WRITE ${WORK}/stdout.pbm "${QUIRE_STDOUT}")
  expect_same_file(stdout.pbm glyph72.pbm)
  expect_quire(EXIT 1 ARGS read pages.dcx 2 out.pbm STDERR "no page 2; the file has 2 pages")
  expect_no_file(out.pbm)
  # A complete file recovers as itself.
  expect_quire(EXIT 0 ARGS recover pages.dcx rescued.dcx STDOUT "^listed=2 found=0 trailing=0\n$")
  expect_same_file(rescued.dcx pages.dcx)

  # A write that fails is reported, and only a regular file is removed after
  # it. The device is reached through a link, which a wrong removal would take
  # instead of the device.
  if(EXISTS /dev/full)
    file(CREATE_LINK /dev/full ${WORK}/full SYMBOLIC)
    expect_quire(EXIT 1 ARGS read pages.dcx 0 full STDERR "^quire: full: write error: No space")
    expect_quire(EXIT 1 ARGS write full glyph.pbm STDERR "^quire: cannot create full")
    if(NOT IS_SYMLINK ${WORK}/full)
      message(FATAL_ERROR "a failed write removed what was not a regular file")
    endif()
  endif()

else()
  message(FATAL_ERROR "unknown case '${CASE}'")
endif()
