#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/decls/DeclPlain.h"
#include "lib/math/Vector.h"

class moDeclMatType;
class kaImage;

// One stage of a material, as far as the renderer's packets read it.
enum stageLighting_t { SL_AMBIENT = 0, SL_BUMP = 1, SL_DIFFUSE = 2, SL_SPECULAR = 3 };
enum materialCoverage_t { MC_BAD = 0, MC_OPAQUE = 1, MC_PERFORATED = 2, MC_TRANSLUCENT = 3 };
enum materialFlags_t {
	MF_POLYGONOFFSET = 2,
	MF_NOSHADOWS = 4,
	MF_FORCESHADOWS = 8,
	MF_NOSELFSHADOW = 16,
	MF_SKY = 128
};

struct shaderStage_t {
	int conditionRegister = 0;
	stageLighting_t lighting = SL_AMBIENT;
	uint64_t drawStateBits = 0;
	const kaImage *image = nullptr;
	int texgen = 0;         // 0 explicit
	int dynamicKind = 0;    // 7 renders a remote camera view
	bool hasProgram = false; // a program stage (GLSL) instead of fixed texturing
};

// The physically based block a material may carry.
struct materialPbr_s {
	bool present = false;
	int workflow = 0; // 0 metallic-roughness, 1 specular-glossiness
	int normalMapFormat = 0;
	const kaImage *images[7] = {}; // albedo, normal, ORM, metallic, roughness, ambient occlusion, emissive
	bool options[5] = {};
	int registers[7] = {-1, -1, -1, -1, -1, -1, -1}; // metallic, roughness, ao, normal scale, emissive rgb
};

// The material declaration as the declarations, skins, the console and collision see it, until
// materials are built: it keeps its text and its sort order, counts its uses and reads the surface
// parameters and the cull type. Nothing parses stages or GUIs yet, so what decides whether it is
// drawn is set from outside.
enum materialCull_t { CULL_FRONT = 0, CULL_BACK = 1, CULL_TWO_SIDED = 2 };

class kaMaterial : public kaDeclPlain {
public:
	static constexpr float SS_GUI = -2.0f;

	// Keeps the text, then reads the global surface parameters, "twoSided" and "backSided"; every
	// other keyword is left to the real parser, so nothing here warns or defaults.
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	using kaDecl::Parse;

	// Collision contents (solid unless the text says otherwise), surface type and flags, and the
	// cull type, read from the surface parameters of the text.
	int GetContentFlags() const { return contentFlags; }
	int GetSurfaceFlags() const { return surfaceFlags; }
	materialCull_t GetCullType() const { return cullType; }
	bool ShouldCreateBackSides() const { return shouldCreateBackSides; }
	bool IsDefaulted() const { return GetState() == DECL_STATE_DEFAULTED; }

	float GetSort() const { return sort; }
	void SetSort(float s) const { sort = s; }

	// Both counters grow by one for each lookup during a level load.
	void AddLevelUse() const {
		levelUseCount++;
		totalUseCount++;
	}
	void ClearLevelUses() const { levelUseCount = 0; }
	int GetLevelUseCount() const { return levelUseCount; }
	int GetTotalUseCount() const { return totalUseCount; }
	// Passes this level's uses on to the material's images; it has none yet, so they are summed here.
	void ResolveUse() const { resolvedUseCount += levelUseCount; }
	int GetResolvedUseCount() const { return resolvedUseCount; }

	int GetNumStages() const { return numStages; }
	int GetEntityGui() const { return entityGui; }
	bool HasGui() const { return hasGui; }
	void SetNumStages(int count) { numStages = count; }
	void SetEntityGui(int number) { entityGui = number; }
	void SetHasGui(bool gui) { hasGui = gui; }

	// What the renderer's packets read of a parsed material; the parser of stages sets these, and
	// until it exists whoever builds a material for a scene does.
	materialCoverage_t Coverage() const { return coverage; }
	int GetMaterialFlags() const { return materialFlags; }
	int GetNumAmbientStages() const { return numAmbientStages; }
	const shaderStage_t *GetStage(int index) const {
		return index >= 0 && index < static_cast<int>(stages.size()) ? &stages[index] : nullptr;
	}
	int GetNumParsedStages() const { return static_cast<int>(stages.size()); }
	bool NoFog() const { return noFog; }
	bool SuppressInSubview() const { return suppressInSubview; }
	bool IsPortalSky() const { return portalSky; }
	bool HasSubview() const { return hasSubview; }
	bool IsFogLight() const { return fogLight; }
	bool IsBlendLight() const { return blendLight; }
	bool IsAmbientLight() const { return ambientLight; }
	int Deform() const { return deform; }
	int GetNumRegisters() const { return numRegisters; }
	const float *ConstantRegisters() const { return constantRegisters; }
	const materialPbr_s &Pbr() const { return pbr; }
	// A light material's falloff image; null when it names none.
	const kaImage *LightFalloffImage() const { return lightFalloffImage; }

	materialCoverage_t coverage = MC_BAD;
	int materialFlags = 0;
	int numAmbientStages = 0;
	std::vector<shaderStage_t> stages;
	bool noFog = false;
	bool suppressInSubview = false;
	bool portalSky = false;
	bool hasSubview = false;
	bool fogLight = false;
	bool blendLight = false;
	bool ambientLight = false;
	int deform = 0;
	int numRegisters = 0;
	const float *constantRegisters = nullptr;
	materialPbr_s pbr;
	const kaImage *lightFalloffImage = nullptr;
	// Surface area accumulated from the surfaces that use the material, in square units.
	float GetSurfaceArea() const { return surfaceArea; }
	void AddToSurfaceArea(float area) { surfaceArea += area; }
	float surfaceArea = 0.0f;
	// Reloads the stages' images; no stage holds an image yet.
	void ReloadImages(bool /*force*/) const {}

	// A material with nothing to draw is left alone by skin remapping.
	bool IsDrawn() const { return numStages > 0 || entityGui != 0 || hasGui; }

	// Material types: the default one, and a map of one type per texel that stages with a hit image
	// give (null entries fall back to the default).
	const moDeclMatType *GetDefaultMaterialType() const { return defaultMaterialType; }
	void SetDefaultMaterialType(const moDeclMatType *type) { defaultMaterialType = type; }
	bool HasMaterialTypeMap() const { return !materialTypeMap.empty(); }
	// Rows of width entries, top row first; an empty map or a size that does not match removes it.
	void SetMaterialTypeMap(int width, int height, std::vector<const moDeclMatType *> map) {
		const bool fits = width > 0 && height > 0 && map.size() == static_cast<size_t>(width) * height;
		materialTypeWidth = fits ? width : 0;
		materialTypeHeight = fits ? height : 0;
		materialTypeMap = fits ? std::move(map) : std::vector<const moDeclMatType *>();
	}
	// The type at texture coordinates st, wrapped into 0..1.
	const moDeclMatType *GetMaterialType(const kaVec2 &st) const {
		if (materialTypeMap.empty()) {
			return defaultMaterialType;
		}
		const int x = WrapTexel(st.x, materialTypeWidth);
		const int y = WrapTexel(st.y, materialTypeHeight);
		const moDeclMatType *type = materialTypeMap[static_cast<size_t>(y) * materialTypeWidth + x];
		return type != nullptr ? type : defaultMaterialType;
	}

private:
	// Coordinates that are no number land on texel 0 rather than outside the map.
	static int WrapTexel(float coordinate, int size) {
		float wrapped = coordinate - std::floor(coordinate);
		if (!(wrapped >= 0.0f && wrapped < 1.0f)) {
			wrapped = 0.0f;
		}
		const int texel = static_cast<int>(wrapped * static_cast<float>(size));
		return texel < size ? texel : size - 1;
	}

	int contentFlags = 1;
	int surfaceFlags = 0;
	materialCull_t cullType = CULL_FRONT;
	bool shouldCreateBackSides = false;
	mutable float sort = 0.0f;
	mutable int levelUseCount = 0;
	mutable int totalUseCount = 0;
	mutable int resolvedUseCount = 0;
	int numStages = 0;
	int entityGui = 0;
	bool hasGui = false;
	const moDeclMatType *defaultMaterialType = nullptr;
	int materialTypeWidth = 0;
	int materialTypeHeight = 0;
	std::vector<const moDeclMatType *> materialTypeMap;
};
