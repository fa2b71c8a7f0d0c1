// relative_paths.h: texts that name a path from the working directory
// ("." and "..", "./x", "../x") and their absolute forms.

#ifndef TOOLS_CBACKUP_RELATIVE_PATHS_H_
#define TOOLS_CBACKUP_RELATIVE_PATHS_H_

// True when text is "." or "..", or begins with "./" or "../".
bool IsRelativePath(const char *text);

// A new absolute form (malloc'd; the caller frees it) of a text that
// IsRelativePath accepts, made from the working directory: "." gives the
// directory, "./x" the directory and "/x"; each leading ".." component
// drops the directory's last component (the root stays) and the rest of
// the text follows, so ../../x in /a/b/c gives /a/x and ".." in /a gives
// "/". Later ".." components stay as they are. Null for any other text or
// when the working directory cannot be read; null after message 27 when
// memory runs out.
char *MakeAbsolutePath(const char *text);

// A new absolute form of any text: a relative one as MakeAbsolutePath
// makes it, one that already begins with '/' copied, any other one after
// the working directory and a '/'. Null as MakeAbsolutePath.
char *MakeAbsoluteName(const char *text);

#endif  // TOOLS_CBACKUP_RELATIVE_PATHS_H_
