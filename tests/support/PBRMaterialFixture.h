#pragma once

// Materials parsed from text outside any declaration manager, and the material resource table
// prepared over a frame's material records as the back end prepares it, for the tests of the PBR
// material contract and the native PBR path.

#include <string>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/packets/ScenePacket.h"

namespace pbrTest {

struct parsedMaterial_t {
	parsedMaterial_t(const std::string &materialName, const std::string &body) : name(materialName) {
		record.name = name.c_str();
		record.type = DECL_MATERIAL;
		material.base = &record;
		record.self = &material;
		parsed = material.Parse(body.c_str(), int(body.size()));
	}
	~parsedMaterial_t() {
		material.base = nullptr;
		record.self = nullptr;
		material.FreeData();
	}
	parsedMaterial_t(const parsedMaterial_t &) = delete;
	parsedMaterial_t &operator=(const parsedMaterial_t &) = delete;

	std::string name;
	kaDeclLocal record;
	kaMaterial material;
	bool parsed = false;
};

// Starts the table and prepares it from one ambient world draw of each of the frame's material
// records.
inline void PrepareResourceTable(kaScenePacketFrame &frame) {
	renderBackendCaps_s caps{};
	caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
	renderFeatureSet_s features{};
	features.scenePackets = features.modern = true;
	R_MaterialResourceTable_Init(caps, features);
	std::vector<drawPacket_s> draws;
	for (int i = 0; i < frame.NumMaterialRecords(); i++) {
		drawPacket_s d{};
		d.passCategory = RPC_AMBIENT;
		d.sceneCategory = SPC_WORLD;
		d.materialIndex = i;
		draws.push_back(d);
	}
	const materialResourceFrameSource_s source{frame.NumMaterialRecords() > 0 ? &frame.MaterialRecord(0) : nullptr,
	                                           frame.NumMaterialRecords(), draws.data(), int(draws.size())};
	R_MaterialResourceTable_PrepareFrameFromSource(source);
}

} // namespace pbrTest
