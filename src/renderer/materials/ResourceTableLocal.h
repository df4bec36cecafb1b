#pragma once

// The table's one static block, shared by the record build and the ordered passes.

#include "renderer/materials/ResourceTable.h"

struct materialResourceTable_s {
	materialResourceTableRecord_s records[MATERIAL_RESOURCE_TABLE_MAX_RECORDS];
	int32_t recordCount;
	rendererMaterialPass_s guiPasses[MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES];
	uint32_t guiPassCount;
	rendererMaterialPass_s worldPasses[MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES];
	uint32_t worldPassCount;
	uint32_t generation;
	materialResourceTableStats_s stats;
	renderBackendCaps_s caps;
	renderFeatureSet_s featureSet;
	int32_t classicUnitLimit;
	uint32_t arrayTable[MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES];
	int32_t arrayTableCount;
	int16_t materialHash[MATERIAL_RESOURCE_TABLE_HASH_SLOTS];
};

extern materialResourceTable_s rg_materialResourceTable;

// For tests only: when set, each stage of the self-test that can fail hands it the record it has
// just classified (stage numbers in the self-test's order: 1 shadow, 2 PBR, 4 GUI/world passes,
// 5 synthetic classes, 6 ambient overlay, 7 scene packets) before checking it.
extern void (*rg_materialResourceTableSelfTestPatch)(int stage, materialResourceTableRecord_s &record);

// The stage's condition: anything but a constant non-zero register may switch it off.
bool R_MaterialResourceTable_StageHasCondition(const kaMaterial &material, const shaderStage_t &stage);
