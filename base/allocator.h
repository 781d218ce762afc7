// Process-wide allocator settings. Call tune_allocator() once, first thing in
// main(), before any thread starts; it only changes how freed memory is kept.
#pragma once

namespace tobrin {

void tune_allocator();

}  // namespace tobrin
