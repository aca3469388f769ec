#pragma once

// What the process no longer uses goes back to the system.
namespace FreeMemory
{

// Gives the free memory of the heap back to the system (with glibc: every
// arena, also the free pages between used ones); elsewhere it does nothing.
// It walks the whole heap: call it after something large was let go, not
// on a hot path.
void returnToSystem();

} // namespace FreeMemory
