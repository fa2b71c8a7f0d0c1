// relative_path.h: the --path value given relative to the working
// directory, and its absolute form.

#ifndef TOOLS_VORNTEST_RELATIVE_PATH_H_
#define TOOLS_VORNTEST_RELATIVE_PATH_H_

// True for ".", "..", and texts beginning with "./" or "../".
bool IsRelativePath(const char *path);

#endif  // TOOLS_VORNTEST_RELATIVE_PATH_H_
