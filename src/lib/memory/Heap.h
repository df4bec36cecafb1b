#pragma once

#include <cstddef>
#include <cstdint>

class kaCmdArgs;

// Live-block statistics. The layout is fixed (24 bytes) because the record crosses module boundaries.
struct memoryStats_t {
	int32_t blockCount;
	int32_t smallestBlock;
	int32_t largestBlock;
	int32_t reserved;
	int64_t totalBytes;
};
static_assert(sizeof(memoryStats_t) == 24, "memoryStats_t crosses module boundaries");

// What an allocation is for; recorded nowhere, it only documents the call.
typedef unsigned char memTag_t;
const memTag_t TAG_UNSET = 0;
const memTag_t TAG_POLYNOMIAL = 21;
const memTag_t TAG_STRING = 24;

typedef void (*memoryModuleStatsFunc_t)(memoryStats_t *stats);

void Mem_Init();
void Mem_Shutdown();
void Mem_EnableLeakTest(const char *name);

// Null for a size of 0; running out of memory is a fatal error, never a null result.
void *Mem_Alloc(const size_t size, const memTag_t tag = TAG_UNSET);
void *Mem_ClearedAlloc(const size_t size, const memTag_t tag = TAG_UNSET);
void *Mem_Alloc16(const size_t size, const memTag_t tag = TAG_UNSET);
// For a caller that can go on without the block: null when it cannot be had (as for a size of 0).
void *Mem_TryAlloc(const size_t size, const memTag_t tag = TAG_UNSET);
void *Mem_TryAlloc16(const size_t size, const memTag_t tag = TAG_UNSET);
char *Mem_CopyString(const char *in);
void Mem_Free(void *ptr);
void Mem_Free16(void *ptr);

void Mem_GetStats(memoryStats_t &stats);
void Mem_GetFrameStats(memoryStats_t &allocs, memoryStats_t &frees);
void Mem_ClearFrameStats();
void Mem_GetProcessStats(memoryStats_t &stats);
void Mem_UpdateAllocStats(int size);
void Mem_UpdateFreeStats(int size);

// Modules loaded at run time report their own statistics; main thread only.
void Mem_RegisterModuleStats(memoryModuleStatsFunc_t func);
void Mem_UnregisterModuleStats(memoryModuleStatsFunc_t func);

void Mem_Dump_f(const kaCmdArgs &args);
void Mem_DumpCompressed_f(const kaCmdArgs &args);

// Exported undecorated by every module built from the library.
extern "C" __attribute__((visibility("default"))) void velMor_Mem_GetModuleStats(memoryStats_t *stats);
