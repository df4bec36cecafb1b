#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/Lib.h"
#include "lib/Str.h"
#include "lib/containers/List.h"

// Processor feature bits returned by GetProcessorId.
enum cpuid_t {
	CPUID_NONE = 0x00000,
	CPUID_UNSUPPORTED = 0x00001,
	CPUID_GENERIC = 0x00002
};

// System services of the platform layer, set before any library or game code runs.
class kaSys {
public:
	virtual ~kaSys() = default;

	// Prints to the platform's debug output (standard error here).
	virtual void DebugPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;

	// Monotonic high-resolution clock; nanoseconds on Linux.
	virtual double GetClockTicks() = 0;
	virtual double ClockTicksPerSecond() = 0;

	// Milliseconds since the first call in the process; never goes back and never fails.
	virtual int Milliseconds() = 0;

	virtual int GetProcessorId() = 0;

	// Flush-to-zero and denormals-are-zero; nothing to do on this platform.
	virtual void FPU_SetFTZ(bool enable) = 0;
	virtual void FPU_SetDAZ(bool enable) = 0;
};

extern kaSys *sys;

// ---- Files and folders (posix/SysFiles.cpp) ----

// Clears list and fills it with the entries of directory other than "." and "..": with the
// extension "/" only folders, otherwise files whose extension matches without regard to case (the
// extension's leading dot is skipped; an empty one matches every file). The count, or -1 when the
// directory cannot be opened or the path is empty.
int Sys_ListFiles(const char *directory, const char *extension, kaList<kaStr> &list);
// Modification time in seconds of an open file; -1 when unavailable.
int64_t Sys_FileTimeStamp(FILE *fp);
// Creates one folder; an existing one is fine.
void Sys_Mkdir(const char *path);
const char *Sys_DefaultBasePath();
const char *Sys_DefaultSavePath();
const char *Sys_DefaultCDPath();
const char *Sys_EXEPath();
// Package and game-module roots of platforms that have them; none on Linux.
bool Sys_GetPackageRootDirectory(char *buffer, int size);
bool Sys_GetGameModuleRootDirectory(char *buffer, int size);
