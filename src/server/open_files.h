#pragma once
// The process's limit of open files.
namespace server {

// Raises the soft limit to the hard limit: every client connection holds a descriptor, and the
// usual soft limit (1,024) is soon reached, while the hard limit is what the system grants the
// process. A limit that cannot be raised is logged and kept.
void raiseOpenFileLimit();

}  // namespace server
