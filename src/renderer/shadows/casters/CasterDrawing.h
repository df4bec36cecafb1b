#pragma once

/*
	Shadow casters drawn into the tile or cube face a shadow-map pass has made current: the opaque
	chains (perforated casters through the caster program's alpha test, cascade and cube-face
	culling), the translucent moment chains, the cull application, the draw-data resolution and skip
	reports, and the caster programs' builds. The drawing entry points are declared with the pass
	services (ShadowMapPassServices.h), the records and loaders with the shadow-map programs
	(ShadowMapGLSLPrograms.h); this header adds what only the caster drawing and its tests use.
*/

struct drawSurf_s;
struct srfTriangles_s;
struct vertCache_s;

// The projected translucent caster's uniforms in record order. The point translucent record has
// the same list from the alpha rows on (pointTranslucentCasterUniform_t), after its light uniforms.
enum translucentShadowCasterUniform_t {
	TS_CASTER_MODEL_ROW0,
	TS_CASTER_MODEL_ROW1,
	TS_CASTER_MODEL_ROW2,
	TS_CASTER_SHADOW_DEPTH_ROW,
	TS_CASTER_ALPHA_TEXCOORD_S,
	TS_CASTER_ALPHA_TEXCOORD_T,
	TS_CASTER_COVERAGE_TEXCOORD_S,
	TS_CASTER_COVERAGE_TEXCOORD_T,
	TS_CASTER_STAGE_COLOR,
	TS_CASTER_OPACITY_SOURCE_MODE,
	TS_CASTER_VERTEX_COLOR_MODE,
	TS_CASTER_VERTEX_ALPHA_PARAMS,
	TS_CASTER_COVERAGE_STAGE_COLOR,
	TS_CASTER_COVERAGE_SOURCE_MODE,
	TS_CASTER_COVERAGE_VERTEX_COLOR_MODE,
	TS_CASTER_COVERAGE_VERTEX_ALPHA_PARAMS,
	TS_CASTER_COVERAGE_ALPHA_TEST_REF,
	TS_CASTER_COVERAGE_ALPHA_TEST_MODE,
	TS_CASTER_COVERAGE_ALPHA_TEST_ENABLED,
	TS_CASTER_TRANSLUCENT_MIN_ALPHA,
	TS_CASTER_ALPHA_MAP,
	TS_CASTER_COVERAGE_MAP,
	TS_CASTER_UNIFORM_COUNT
};
extern const char *const rb_translucentShadowCasterUniformNames[TS_CASTER_UNIFORM_COUNT];

// The geometry a caster draws from (its ambient-source surface when it has one) and that geometry's
// ambient vertex cache, created when missing; false, with the skip reported, when the surface cannot
// be drawn. Both outputs are null then.
bool RB_ShadowMapResolveCasterDrawData(const drawSurf_s *surface, srfTriangles_s *&geometry,
                                       vertCache_s *&ambientCache);
// "SM caster-skip ..." on report frames while r_shadowMapReport is above 1; the counts are those of
// geometry, else of the surface's geometry.
void RB_ShadowMapReportCasterSkip(const drawSurf_s *surface, const srfTriangles_s *geometry, const char *reason);
