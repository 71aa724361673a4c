// Mappings of object files that other accounts may write. Whoever may write a file may also cut it
// short, and an access of this process past the new end of its mapping would end it with SIGBUS. A
// guarded mapping survives that: the process's SIGBUS handler gives the file its size back (what was
// cut reads as zeros) and the access goes on; a fault outside every guarded mapping, or one that a
// cut file does not explain, goes to the handler that was there before (by default the end of the
// process).
#pragma once

#include <cstddef>

namespace platform::kobj_detail {

// Guards [start, start + size) of a shared mapping of `fd`, which stays open until UnguardMapping.
// False when the table of guarded mappings is full (the mapping then works unguarded).
bool GuardMapping(void* start, size_t size, int fd);
// Ends the guard of the mapping that begins at `start`; call before unmapping it or closing its file.
void UnguardMapping(void* start);

}  // namespace platform::kobj_detail
