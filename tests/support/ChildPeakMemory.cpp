/*
 * Runs a callable in a forked child and brings one long back through a pipe. The resident size,
 * its peak and the address-space size all come from one reader of /proc/self/status, which answers
 * -1 on failure. The cap lasts as long as the process that sets it, so it belongs inside the
 * callable.
 */
#include "support/ChildPeakMemory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The field includes its colon; strtol skips the blanks after it and stops at the unit, so "VmRSS:
// 1234 kB" gives 1234.
long ChildPeakStatusKiB(const char *field) {
	FILE *status = std::fopen("/proc/self/status", "re");
	if (status == nullptr) {
		return -1;
	}
	long value = -1;
	char line[256];
	const size_t length = std::strlen(field);
	while (std::fgets(line, sizeof(line), status) != nullptr) {
		if (std::strncmp(line, field, length) == 0) {
			value = std::strtol(line + length, nullptr, 10);
			break;
		}
	}
	std::fclose(status);
	return value;
}

} // namespace

long ChildPeakGrowthKiB(const std::function<void()> &work) {
	int fds[2];
	if (pipe(fds) != 0) {
		return -1;
	}
	// Text still buffered at the fork would exist in both processes and could be printed twice.
	std::fflush(nullptr);
	const pid_t child = fork();
	if (child < 0) {
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (child == 0) {
		close(fds[0]);
		// Free blocks an earlier test left resident would serve the work without raising the peak:
		// they are given back first.
		malloc_trim(0);
		// "5" resets the peak to the present resident size.
		FILE *clear = std::fopen("/proc/self/clear_refs", "we");
		const bool reset = clear != nullptr && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0;
		const long before = ChildPeakStatusKiB("VmRSS:");
		work();
		const long peak = ChildPeakStatusKiB("VmHWM:");
		// With 5000 KiB before and a peak of 9000, the growth is 4000.
		const long growth = reset && before >= 0 && peak >= before ? peak - before : -1;
		const ssize_t wrote = write(fds[1], &growth, sizeof(growth));
		_exit(wrote == static_cast<ssize_t>(sizeof(growth)) ? 0 : 1);
	}
	// While the parent held this end open, read would wait forever on a child that died without
	// writing.
	close(fds[1]);
	long growth = -1;
	const ssize_t got = read(fds[0], &growth, sizeof(growth));
	close(fds[0]);
	int status = 0;
	waitpid(child, &status, 0);
	return got == static_cast<ssize_t>(sizeof(growth)) && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

bool AddressSpaceCanBeCapped() {
#if defined(__SANITIZE_ADDRESS__)
	return false;
#elif defined(__has_feature)
	return !__has_feature(address_sanitizer);
#else
	return true;
#endif
}

bool CapChildAddressSpace(long extraKiB) {
	const long size = ChildPeakStatusKiB("VmSize:");
	if (!AddressSpaceCanBeCapped() || size < 0 || extraKiB < 0) {
		return false;
	}
	// 100000 KiB in use plus 50000 extra gives 153600000 bytes.
	const rlim_t bytes = static_cast<rlim_t>(size + extraKiB) * 1024;
	const rlimit limit{bytes, bytes};
	return setrlimit(RLIMIT_AS, &limit) == 0;
}
