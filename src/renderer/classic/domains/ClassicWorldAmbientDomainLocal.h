#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicWorldAmbientDomain.h"

struct scenePacket_s;

/*
	The world-ambient domain's state and the helpers its own units and tests share.
*/

struct classicWorldAmbientDomainState_s {
	classicWorldAmbientDomainView_s views[CLASSIC_WORLD_AMBIENT_MAX_VIEWS];
	classicWorldAmbientDomainDraw_s draws[CLASSIC_WORLD_AMBIENT_MAX_DRAWS];
	rendererEvaluatedMaterialPass_s passes[CLASSIC_WORLD_AMBIENT_MAX_PASSES];
	classicWorldAmbientDomainStats_s stats;
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS]; // the shared protocol's counters
	int32_t numViews, numDraws, numPasses;
};

classicWorldAmbientDomainState_s &R_ClassicWorldAmbientDomain_MutableState();

/*
	The class of one surface of a world view's list, by the rules in their order: null; special
	surface; deformed geometry; the view entity's depth hack, negative scale and synthetic space;
	the material (missing, deforming without deform sharing, post-process, portal sky, suppressed in
	subviews, GUI, subview, decal); player visibility; no ambient stage; nothing drawn; empty
	geometry; missing space. The cvars are passed in so the rule is a pure function.
*/
struct classicWorldAmbientClassifyOptions_s {
	bool sharedDeform;                // r_rendererSharedDeform
	bool skipPlayerVisibilityEffects; // r_skipPlayerVisibilityEffects
};
classicWorldAmbientClassifyOptions_s R_ClassicWorldAmbientDomain_ClassifyOptions(); // from the cvars
classicWorldAmbientDomainSourceSurface_t
R_ClassicWorldAmbientDomain_ClassifySurface(const viewDef_s *view, const drawSurf_s *surf,
                                            const classicWorldAmbientClassifyOptions_s &options);

// Whether an evaluated pass is one the ambient stream can draw: a world pass (category and order
// 0), depth-tested, with the reserved field clear.
bool R_ClassicWorldAmbientDomain_PassAdmitted(const rendererEvaluatedMaterialPass_s &pass);

// Record initialisation and hashes.
void R_ClassicWorldAmbientDomain_InitDraw(classicWorldAmbientDomainDraw_s *draw);
uint64_t R_ClassicWorldAmbientDomain_HashDraw(const classicWorldAmbientDomainDraw_s &draw,
                                              const rendererEvaluatedMaterialPass_s *passes);
uint64_t R_ClassicWorldAmbientDomain_HashView(const classicWorldAmbientDomainView_s &view,
                                              const classicWorldAmbientDomainDraw_s *draws);
// Fails a record of the live domain (the shared frame's bookkeeping plus the domain's locations).
void R_ClassicWorldAmbientDomain_FailView(classicWorldAmbientDomainView_s *view, int reason,
                                          const classicPassDomainError_s &error, int drawPacket = -1,
                                          int surface = -1);
void R_ClassicWorldAmbientDomain_InitView(classicWorldAmbientDomainView_s *view);
// Seals the record (true) or fails it with one reason; the pools advance only when it is sealed.
bool R_ClassicWorldAmbientDomain_PrepareView(classicWorldAmbientDomainView_s *view, const kaScenePacketFrame *frame,
                                             const scenePacket_s &scene);
