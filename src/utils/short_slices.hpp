#pragma once
// Asks the kernel's scheduler to run the calling thread, and the threads it starts afterwards, in
// short slices. A thread that wakes for each frame then gets a core soon even when every core is
// busy with other work, instead of waiting for the running task's whole slice; its share of the
// processor stays the same. Linux 6.12 and later honour it for normal threads; older kernels
// ignore it, and a refusal changes nothing.

namespace ovindra::utils {

void run_in_short_slices();

}  // namespace ovindra::utils
