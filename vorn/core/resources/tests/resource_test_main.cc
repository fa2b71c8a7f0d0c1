// resource_test_main.cc: the resource tests rewrite /etc/mtab and listen on
// the abstract QLP socket, so they run only inside the test sandbox.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charconv.h"

int main(int argc, char **argv) {
  const char *flag = getenv("KRV_SANDBOX");
  if (flag == nullptr || std::strcmp(flag, "1") != 0) {
    fprintf(stderr, "resource tests must run inside tests/sandbox/krv-sandbox "
                    "(they rewrite /etc/mtab)\n");
    return 1;
  }
  if (KRInitUniLibrary("UTF-8") != 0) {
    fprintf(stderr, "cannot initialise the conversion library with UTF-8\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  KRShutDownUniLibrary(nullptr);
  return rc;
}
