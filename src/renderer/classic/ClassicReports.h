#pragma once

#include <cstdint>

/*
	What the graphics report reads of the classic back end: the GPU-skinning contract, the geometry
	records and the seven rendering domains with the shared deform statistics. Until those land
	their statistics are all zero (no view, empty status), and their report lines print those zeros.
*/

void R_GpuSkinning_PrintGfxInfo();
void R_GeometryResources_PrintGfxInfo();

// The shared deform statistics, in the report's label order.
struct classicDeformDomainStats_s {
	uint64_t frameToken;
	int32_t records, none, notApplicable, completed, empty, skipped, failed, unsupported, invalid;
	uint64_t hash;
};
const classicDeformDomainStats_s *R_ClassicDeformDomain_Stats();

// The summary lines of the seven domains (and, for a domain with views, their view lines).
void R_ClassicDomains_PrintGfxInfo();
