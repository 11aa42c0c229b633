// How fast the real listener takes texts in while it copies them to a file, beside how fast
// one host thread echoes them: a burst from one thread must arrive whole.
#pragma once

namespace daridav::bench {

// Starts daridav-debugview --output into a file of its own, echoes a burst from this thread,
// and prints both rates, what was copied and what was dropped. smoke: a small burst.
void reportListenerIntake(bool smoke);

}  // namespace daridav::bench
