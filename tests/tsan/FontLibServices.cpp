// The few base-library services the TrueType reader calls, on the C heap, so that the
// thread-sanitizer program links the reader without a thread-sanitizer build of the whole library.
// The engine's own allocator has tests of its own; this program looks for races in the reader.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "lib/Lib.h"
#include "lib/memory/Heap.h"

void *Mem_Alloc(const size_t size, const memTag_t) {
	if (size == 0) {
		return nullptr;
	}
	void *block = std::malloc(size);
	if (block == nullptr) {
		std::abort();
	}
	return block;
}

void *Mem_ClearedAlloc(const size_t size, const memTag_t) {
	if (size == 0) {
		return nullptr;
	}
	void *block = std::calloc(1, size);
	if (block == nullptr) {
		std::abort();
	}
	return block;
}

void *Mem_TryAlloc(const size_t size, const memTag_t) {
	return size == 0 ? nullptr : std::malloc(size);
}

void Mem_Free(void *ptr) {
	std::free(ptr);
}

void kaLib::Error(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	std::vfprintf(stderr, fmt, args);
	va_end(args);
	std::fputc('\n', stderr);
	std::abort();
}

int kaLib::SizeToInt(uint64_t size, const char *context) {
	if (size > 2147483647u) {
		Error("%s: size exceeds the supported 32-bit range", context != nullptr ? context : "kaLib::SizeToInt");
	}
	return static_cast<int>(size);
}

void AssertFailed(const char *file, int line, const char *expression) {
	std::fprintf(stderr, "%s(%d): assertion failed: %s\n", file, line, expression);
	std::abort();
}
