#include "platform/FreeMemory.h"

// Any header of the C library says which one it is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreeMemory
{

void returnToSystem()
{
#if defined(__GLIBC__)
    // glibc keeps freed memory for later allocations, also whole megabytes
    // below a block still in use, where no ordinary trim reaches.
    malloc_trim(0);
#endif
}

} // namespace FreeMemory
