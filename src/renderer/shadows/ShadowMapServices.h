#pragma once

struct viewLight_s;
class kaRenderLightLocal;

/*
	The light-side planning rules of the shadow-map path: how a light is classified, the projected
	tile size, the atlas minimum tile and fit, the point-cube slot limit and far distance. Until
	the planner lands, the classification is its least form (no cascades beyond what the answers
	set) and the fit answers from shadowMapServiceAnswers (tests set them): nothing fitted.
*/

// Light classes, printed by the reports.
enum shadowMapLightClass_t {
	SHADOW_MAP_LIGHT_PROJECTED = 0,
	SHADOW_MAP_LIGHT_POINT = 1,
	SHADOW_MAP_LIGHT_PARALLEL = 2,
	SHADOW_MAP_LIGHT_GLOBAL = 3,
};

// How the shadow-map path renders a light. tilesPerSide is the square the light's maps take (1; 2
// with cascades; 3 for a cube's six faces); rejected marks a light given no shadow map at all,
// which the front end leaves out of the atlas.
struct shadowMapLightClassification_s {
	shadowMapLightClass_t lightClass;
	bool usesProjectedMap;
	bool usesPointCube;
	bool distantPointProjection;
	bool projected;
	bool parallel;
	bool global;
	bool projectedCascadeCandidate;
	bool projectedCascadeAllowed;
	bool cascaded;
	int cascadeCount; // 1, or 2..4
	int mapKind;      // 1 one projected map, 2 cascades, 3 cube
	int mapCount;     // 1, the cascades, or 6
	int tilesPerSide;
	bool rejected;
};

// One light's claim on the shared shadow-map atlas; the fitter halves size.
struct shadowMapAtlasRequest_s {
	int size;         // tile edge in texels
	int minSize;      // smallest edge allowed
	int cellsPerSide; // 1, or 2 for a cascaded light's block
	int copies;       // blocks the light needs, one per receiver pass kind
	float priority;   // larger survives shrinking longer
};

// Settable answers for the front end's tests; the classification follows the light's flags unless
// answerClassification is set.
struct shadowMapServiceAnswers_s {
	bool answerClassification = false;
	bool classifyRejects = true;
	int cascadeCount = 1;
	bool fitResult = false;
	int fitCalls = 0;
	bool usesDistantPointProjection = false;
};
extern shadowMapServiceAnswers_s shadowMapServiceAnswers;

shadowMapLightClassification_s R_ClassifyShadowMapLight(const viewLight_s *light);
const char *R_ShadowMapLightClassName(int lightClass);
// Tile edge of a light whose maps take cellsPerSide tiles a side of atlasSize: 0 when a tile would
// be below 128, else the light's stored tile or r_shadowMapSize within 128..atlasSize / cells.
int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cellsPerSide, int atlasSize);
// A quarter of size, at least 128, never more than size.
int R_ShadowMapAtlasMinTileSize(int size);
// True when every request fits the atlas; a fit writes each request's tile size.
bool R_ShadowMapFitAtlasTiles(int atlasSize, shadowMapAtlasRequest_s *requests, int count);
bool R_ShadowMapUsesDistantPointProjection(const kaRenderLightLocal *light);
// Point cube slots the cache may use: the wanted count within the hard limit and, above twelve,
// within the memory cvar; never below twelve unless fewer are wanted.
int R_ShadowMapPointCacheSlotLimitFor(int wanted, int megabytes, int faceSize, int bytesPerTexel, int hardLimit);
int R_ShadowMapPointCacheSlotLimit(int faceSize, int bytesPerTexel, int hardLimit);
// The cube's far distance: the light's extent times r_shadowMapPointFarScale; 1 when not above 1.
float R_ShadowMapPointFarDistance(const viewLight_s *light);
