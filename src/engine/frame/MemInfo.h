#pragma once

#include "lib/strings/Str.h"

// The memory report that "printMemInfo" fills: each manager writes its own file beside the
// report's base name and adds its totals here.
struct MemInfo {
	kaStr filebase;

	int collAssetsTotal = 0;
	int collAssetsCount = 0;
	int imageAssetsTotal = 0;
	int modelAssetsTotal = 0;
};

// The renderer's name for the same report.
struct MemInfo_t : MemInfo {};
