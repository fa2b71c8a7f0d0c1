// fd_capture.h: what a block of test code writes to one of the standard
// streams, read back from a temporary file that stands in for its
// descriptor while the capture lasts.

#ifndef TESTS_SUPPORT_FD_CAPTURE_H_
#define TESTS_SUPPORT_FD_CAPTURE_H_

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace krv_test {

class FdCapture {
 public:
  FdCapture(FILE *stream, int fd) : stream_(stream), fd_(fd) {
    fflush(stream_);
    file_ = tmpfile();
    saved_ = dup(fd_);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), fd_);
  }
  ~FdCapture() {
    Restore();
    if (file_ != nullptr) fclose(file_);
  }
  FdCapture(const FdCapture &) = delete;
  FdCapture &operator=(const FdCapture &) = delete;

  // Everything written since the capture began; ends the capture.
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  FILE *stream_;
  int fd_;
  FILE *file_ = nullptr;
  int saved_ = -1;
};

// Standard error, the stream the clients report on.
class StderrCapture : public FdCapture {
 public:
  StderrCapture() : FdCapture(stderr, 2) {}
};

}  // namespace krv_test

#endif  // TESTS_SUPPORT_FD_CAPTURE_H_
