#pragma once

// The processors the calling thread may run on (its CPU affinity mask), at least 1. Thread pools
// size themselves from this: under taskset or a container's cpuset the machine's count overstates
// what the process gets, and surplus workers only take turns on the same cores.
int AvailableProcessorCount();
