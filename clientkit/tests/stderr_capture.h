// stderr_capture.h: what a block of code writes to standard error (the
// shared capture of the test support).

#ifndef CLIENTKIT_TESTS_STDERR_CAPTURE_H_
#define CLIENTKIT_TESTS_STDERR_CAPTURE_H_

#include "fd_capture.h"

using krv_test::StderrCapture;

#endif  // CLIENTKIT_TESTS_STDERR_CAPTURE_H_
