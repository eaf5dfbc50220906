#pragma once

namespace voz {

// Hands heap pages that are free back to the system. A large document freed below live
// records otherwise stays resident: the allocator returns memory on its own only from the top
// of the heap. Costs a walk of the heap's free lists (a few milliseconds after a large load);
// call it after freeing much, not in a loop. Does nothing where the C library cannot do it.
void ReleaseFreeMemory() noexcept;

}  // namespace voz
