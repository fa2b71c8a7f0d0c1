// stderr_capture.h: what a block of code writes to standard error, read
// back from a temporary file that stands in for descriptor 2.

#ifndef CLIENTKIT_TESTS_STDERR_CAPTURE_H_
#define CLIENTKIT_TESTS_STDERR_CAPTURE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 2);
  }
  ~StderrCapture() { Restore(); }

  // Everything written since the capture began; ends the capture.
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, n);
    fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

  FILE *file_ = nullptr;
  int saved_ = -1;
};

#endif  // CLIENTKIT_TESTS_STDERR_CAPTURE_H_
