#pragma once

namespace daridav::bench {

// This process's resident set size, in kilobytes.
long residentKilobytes();

}  // namespace daridav::bench
