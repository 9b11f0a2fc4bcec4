// Giving freed heap memory back to the system. After a burst of connections closes, the
// allocator keeps the pages their frames and buffers used; trimming returns them, so that
// the process's memory falls back to its level before the burst. Any thread; it takes time
// in proportion to the heap, so callers space their calls out.
#pragma once

namespace kelvane {
void giveBackFreeMemory();
}  // namespace kelvane
