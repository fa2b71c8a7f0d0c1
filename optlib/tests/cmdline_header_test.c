/* cmdline_header_test.c: the public header compiles as C and a C program
 * can declare a table, parse and read the result. */
#include <stdio.h>
#include <string.h>

#include "cmdline.h"

static int level;

int main(void) {
  static const CmdLineSwitch table[] = {
      {NULL, "--level", CL_VALUE | CL_INT, NULL, &level, 0, 0, 0, 0, 0},
      {NULL, NULL, 0, NULL, NULL, 0, 0, 0, 0, 0}};
  CmdLineProgramInfo info;
  memset(&info, 0, sizeof(info));
  info.programName = "c-test";
  if (CmdLineInit(&info) != 0) return 1;
  if (CmdLineRegisterSwitches(table) != 0) return 2;
  char prog[] = "prog", arg[] = "--level=12";
  char *argv[] = {prog, arg, NULL};
  struct CmdLineError r = CmdLineProcessData(2, argv, CL_PROCESS_STARTUP);
  if (r.code != 0 || level != 12) return 3;
  CmdLineDeInit();
  puts("ok");
  return 0;
}
