// How fast the real listener takes texts in while it copies them to a file, beside how fast
// one host thread echoes them, and four hosts together: a burst from one thread must arrive
// whole, and the four show what the listener can take in beyond one host.
#pragma once

namespace daridav::bench {

// Starts daridav-debugview --output into a file of its own, echoes a burst from this thread,
// and prints both rates, what was copied and what was dropped. smoke: a small burst.
void reportListenerIntake(bool smoke);

// The option that makes this program one of the hosts of that run, and what it then does:
// echoes texts once its standard input ends.
constexpr const char* kEchoBurstOption = "--echo-burst";
int echoBurst(long texts);

}  // namespace daridav::bench
