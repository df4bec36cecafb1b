// Every benchmark program's main: Google Benchmark's own, with standard output line-buffered, so
// that each result line leaves as its benchmark ends even into a pipe. A program that dies part-way
// has then said which benchmarks it finished, and scripts/bench can name the one it died in.

#include <cstdio>

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
