#pragma once

#include <cstdint>

class kaImage;
struct drawSurf_s;

/*
	Whether a surface's PBR material can be drawn by the native PBR path, and the flat description
	of its inputs when it can. The material's classic bump, diffuse and specular stages stay its
	fallback, so the native path is taken only when they are exactly the shape it replaces. Also the
	material's parallax decision, its uniforms and the parallax statistics. Back-end thread only;
	nothing here changes a material, an image or a register.
*/

struct pbrNativeMaterial_s {
	const kaImage *normalImage;   // the normal map, else "_flat"
	const kaImage *albedoImage;   // alpha is coverage for perforated and translucent materials
	const kaImage *ormImage;      // the ORM map, else the roughness map, else "_white"
	const kaImage *metallicImage; // null without a separate metallic map
	const kaImage *aoImage;
	const kaImage *emissiveImage;
	int32_t layout;     // PBR_NATIVE_LAYOUT_* bits
	int32_t normalMode; // 0 without a normal map, else the normal format + 1
	float metallic;
	float roughness;
	float normalScale;
	float ao;
	float emissiveColor[3];
	bool parallaxEnabled;
	float parallaxScale;
	float parallaxBias;
};

enum : int32_t {
	PBR_NATIVE_LAYOUT_ORM = 1,
	PBR_NATIVE_LAYOUT_METALLIC = 2,
	PBR_NATIVE_LAYOUT_ROUGHNESS = 4
};

// One frame's parallax counters; frame is the render system's frame count they belong to.
struct parallaxStats_s {
	int32_t frame;
	uint32_t admitted;
	uint32_t flat;
	uint32_t draws;
	const char *lastDecline; // kept across frames until another decline replaces it
};
extern parallaxStats_s g_parallaxStats;
extern parallaxStats_s g_parallaxLastStats;

// The contract; out is zeroed first and filled only when it holds.
bool R_PBRNative_Material(const drawSurf_s *surf, bool allowTranslucent, pbrNativeMaterial_s &out);
// Exactly one plain bump, diffuse and specular stage, in that order, and no custom-lighting stage.
bool R_PBRNative_HasSingleClassicInteractionTopology(const drawSurf_s *surf);
// The only alpha-tested stage is a plain diffuse stage of the albedo image.
bool R_PBRNative_PerforatedCoverageMatches(const drawSurf_s *surf);
// The only ambient stage is a plain alpha-blended stage of the albedo image; either output may be null.
bool R_PBRNative_TransparentStage(const drawSurf_s *surf, int *stageIndex, float *alpha);
// Stage stageIndex is the classic emission stage the emissive map replaces.
bool R_PBRNative_IsReplacedEmissionStage(const drawSurf_s *surf, int stageIndex);
bool R_PBRNative_ImageReady(const kaImage *image, int usage);
// The register's value when the index is inside the material's register count and the value finite.
float R_PBRNative_RegisterValue(const drawSurf_s *surf, int reg, float defaultValue);
void R_PBRNative_ResolveParallax(const drawSurf_s *surf, int layout, const kaImage *ormImage, bool &enabled,
                                 float &scale, float &bias);
// parallax: scale, bias, samples, shadows; fade: start and end distance.
void R_PBRNative_ParallaxParameters(const pbrNativeMaterial_s &material, float parallax[4], float fade[4]);
// The same uniforms for a parallax stage given by an explicit scale and bias.
void R_Parallax_RetailParameters(float scale, float bias, float parallax[4], float fade[4]);

void R_Parallax_TouchStats();
// One draw that uploaded the parallax uniforms of an enabled material.
void R_Parallax_CountDraw();
void R_Parallax_PrintInfo();
