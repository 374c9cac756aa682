// Files the program writes by name in its working folder (the debug logs, the
// kernel check's scratch file). The folder may hold a symbolic link under
// such a name, planted to make the program, which runs as root, write through
// it into a file of the system: these helpers never follow one.
#ifndef PLATFORM_PLAINFILE_H
#define PLATFORM_PLAINFILE_H

#include <string>

// Creates path, or empties it (truncate) or leaves it as it is, for writing:
// opened without following a symbolic link in its last part and without
// waiting on a FIFO. True when path is a regular file (or a character device
// such as /dev/null) now; false, with nothing written anywhere, when it is a
// link, a folder, a block device or a FIFO. The caller then opens it by name.
bool preparePlainFile(const std::string& path, bool truncate);

// Takes a symbolic link of that name away (a file or folder stays); true when
// no link is left there.
bool removeLink(const std::string& path);

#endif
