#pragma once

struct viewLight_s;
class kaRenderLightLocal;

// One light's claim on the shared shadow-map atlas.
struct shadowMapAtlasRequest_s {
	int tileSize;
	int minTileSize;
	int cellCount; // 1 or 2
	int need;      // 1 or 2
	float extent;
};

// How the shadow-map path would render a light.
struct shadowMapLightClass_s {
	bool rejected = true;
	int cascadeCount = 0;
};

/*
	The shadow-map system's answers the front end asks for. Until the shadow-map renderer lands it
	rejects every light and fits nothing; tests set the answers through shadowMapServiceAnswers.
*/
struct shadowMapServiceAnswers_s {
	bool classifyRejects = true;
	int cascadeCount = 1;
	int projectedTileSize = 0;
	bool fitResult = false;
	int fitCalls = 0;
	bool usesDistantPointProjection = false;
};
extern shadowMapServiceAnswers_s shadowMapServiceAnswers;

shadowMapLightClass_s R_ClassifyShadowMapLight(const viewLight_s *light);
int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cells, int atlasSize);
int R_ShadowMapAtlasMinTileSize(int tileSize);
// True when every request fits the atlas; a fit writes each request's tile size.
bool R_ShadowMapFitAtlasTiles(int atlasSize, shadowMapAtlasRequest_s *requests, int count);
bool R_ShadowMapUsesDistantPointProjection(const kaRenderLightLocal *light);
