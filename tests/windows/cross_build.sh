#!/usr/bin/env bash
# Cross-compiles the Windows build of one width into a folder of its own, against the log4cpp
# headers of this machine, warnings as errors: daridav.dll, linked against the log4cpp
# symbols it needs, its import library, and what the Wine tests run. Run by CTest:
#   cross_build.sh SOURCE_DIR BINARY_DIR x86_64|i686 LOG4CPP_HEADERS
set -euo pipefail
source_dir=$1 binary_dir=$2 width=$3 log4cpp_headers=$4
# Only log4cpp's headers: the rest of the Linux include folder must stay out of sight.
mkdir -p "$binary_dir/log4cpp-headers"
ln -sfn "$log4cpp_headers" "$binary_dir/log4cpp-headers/log4cpp"
cmake -S "$source_dir" --preset "windows-$width" -B "$binary_dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DLOG4CPP_INCLUDE_DIR="$binary_dir/log4cpp-headers" >/dev/null
# Two jobs: the Linux tests run beside it.
cmake --build "$binary_dir" -j 2
