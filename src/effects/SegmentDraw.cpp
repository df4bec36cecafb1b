/*
 * Turns a segment's live particles into triangles for one view. AllocateSurface adds a bounded
 * surface to the model and, for motion trails, a second one right behind it. Render, which
 * allocates on demand, refills the particle surface from the used list, either in list order or
 * through draw records; RenderTrail walks the same list for the trail surface. The trail is looked
 * up at surfaceIndex + 1, so no other surface may be added between the two. The counts of used
 * vertices and indexes, not the capacities, say what a surface shows.
 */
#include "effects/SegmentDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/Segment.h"
#include "effects/SegmentTemplate.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorld.h"

namespace {

const int SURFACE_MIN_VERTS = 4;
const int SURFACE_MIN_INDEXES = 6;
const int SURFACE_MAX_VERTS = 10000;
const int SURFACE_MAX_INDEXES = 30000;
const int ELECTRICITY_MAX_VERTS = 16384;
const int ELECTRICITY_MAX_INDEXES = 49152;
const int DRAW_RECORD_STEP = 64;

// A product of counts in wide arithmetic into [lo, hi], so no template or count overflows an int.
int SegmentClampProduct(int64_t a, int64_t b, int lo, int hi) {
	const int64_t n = a * b;
	return n < lo ? lo : (n > hi ? hi : static_cast<int>(n));
}

// Dot products with the three axis rows take a world direction into the effect's frame: with an
// orthonormal axis, a vector equal to axis[1] comes out as (0, 1, 0). For a position the caller
// subtracts the origin first.
kaVec3 SegmentIntoAxis(const kaVec3 &v, const kaMat3 &axis) {
	return kaVec3(v * axis[0], v * axis[1], v * axis[2]);
}

// Asked at allocation and again for each view, since DetailCull reads a console variable that can
// change while the effect runs. STFLAG_HASPARTICLES is not the same as having a particle kind: the
// template's Finish clears it for debris and decals.
bool SegmentDrawable(const moSegmentTemplate *st) {
	return st != nullptr && (st->flags & STFLAG_ENABLED) != 0 && (st->flags & STFLAG_HASPARTICLES) != 0 &&
	       !st->DetailCull();
}

bool SegmentIsLinked(int kind) {
	return kind == PTYPE_LINKED || kind == PTYPE_ORIENTEDLINKED;
}

const kaMaterial *SegmentDefaultMaterial() {
	return declManager != nullptr ? declManager->FindMaterial("_default") : nullptr;
}

// Null for -1 and for an index past the model's surfaces, so an unset surfaceIndex ends in the
// caller's null check.
srfTriangles_s *SegmentGeometry(const kaRenderModel *model, int index) {
	if (model == nullptr || index < 0 || index >= model->NumSurfaces()) {
		return nullptr;
	}
	const modelSurface_s *surf = model->Surface(index);
	return surf != nullptr ? surf->geometry : nullptr;
}

void SegmentBoundVertices(srfTriangles_s *tri) {
	tri->bounds.Clear();
	if (tri->verts == nullptr) {
		return;
	}
	for (int i = 0; i < tri->numVerts; i++) {
		tri->bounds.AddPoint(tri->verts[i].xyz);
	}
}

int SegmentCapacity(int c) {
	return c < 0 ? 0 : c;
}

} // namespace

bool VUZ_TrailSurfaceSize(float maxCount, float maxTime, int particles, int &verts, int &indexes) {
	const int64_t n = particles < 1 ? 1 : particles;
	if (maxCount > -1.0f && maxCount < 2499.0f) {
		// One element more than the rounded-up count, for each particle. With maxCount 3.5 and 10
		// particles, k is 5 and m is 50, which gives 102 vertices and 600 indexes. The indexes
		// reach their cap at m = 2500, the vertices at m = 4999.
		const int64_t k = static_cast<int64_t>(std::ceil(maxCount)) + 1;
		if (k > 0) {
			const int64_t m = k * n;
			if (m == 1) {
				verts = 4;
				indexes = 12;
			} else if (2 * m + 2 > 9999) {
				verts = SURFACE_MAX_VERTS;
				indexes = SURFACE_MAX_INDEXES;
			} else {
				verts = static_cast<int>(2 * m + 2);
				indexes = SegmentClampProduct(12, m, 0, SURFACE_MAX_INDEXES);
			}
			return true;
		}
	} else if (maxCount >= 2499.0f) {
		// One particle gets 5002 vertices; two or more reach the cap of 10000, because the product
		// is held to 9998 before the 2 is added.
		verts = SegmentClampProduct(n, 5000, 0, SURFACE_MAX_VERTS - 2) + 2;
		verts = std::min(verts, SURFACE_MAX_VERTS);
		indexes = SURFACE_MAX_INDEXES;
		return true;
	} else if (!(maxCount <= -1.0f)) {
		// Not a number: no trail.
		return false;
	}
	// With maxCount at -1 or below, a long enough time still earns one quad, whatever the number
	// of particles.
	if (maxTime >= VUZ_MIN_DURATION) {
		verts = 4;
		indexes = 6;
		return true;
	}
	return false;
}

bool SortParticleDepth(const DrawParticle &a, const DrawParticle &b) {
	const bool aNan = std::isnan(a.depth);
	const bool bNan = std::isnan(b.depth);
	// With exactly one NaN, the other record goes first. Plain comparisons would make a NaN
	// equivalent to every depth, which breaks the ordering std::sort requires.
	if (aNan != bNan) {
		return bNan;
	}
	if (!aNan && a.depth != b.depth) {
		return a.depth > b.depth;
	}
	return a.position < b.position;
}

void moSegment::AllocateSurface(moVUZ *effect, kaRenderModel *model) {
	surfaceIndex = -1;
	if (effect == nullptr || model == nullptr) {
		return;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (!SegmentDrawable(st) || particleKind == PTYPE_NONE) {
		return;
	}
	const moParticleTemplate &pt = st->particleTemplate;
	// A looping effect is sized by loopCount, others by particleCount. When that count is below 1,
	// activeCount stands in, and room for at least one particle is made.
	int n = (effect->flags & VUZ_LOOPING) != 0 ? loopCount : particleCount;
	if (n < 1) {
		n = std::max(activeCount, 1);
	}
	// 300 particles of 4 vertices and 6 indexes ask for 1200 and 1800; 5000 of them would ask for
	// 20000 vertices and get 10000. Render copes with the shortfall by stopping when the room is
	// used up.
	srfTriangles_s *tri =
	    model->AllocSurfaceTriangles(SegmentClampProduct(n, pt.vertexCount, SURFACE_MIN_VERTS, SURFACE_MAX_VERTS),
	                                 SegmentClampProduct(n, pt.indexCount, SURFACE_MIN_INDEXES, SURFACE_MAX_INDEXES));
	if (tri == nullptr) {
		return;
	}
	tri->numVerts = 0;
	tri->numIndexes = 0;
	if (particleKind == PTYPE_SPRITE || particleKind == PTYPE_ORIENTED) {
		tri->modeFlag |= 1;
	}
	const kaMaterial *material = pt.material != nullptr ? pt.material : SegmentDefaultMaterial();
	model->AddSurface(modelSurface_s{0, material, tri});
	// Taken after AddSurface, so it names the surface just added.
	surfaceIndex = model->NumSurfaces() - 1;

	if (pt.trailInfo == nullptr || pt.trailInfo->trailType != TRAIL_MOTION) {
		return;
	}
	int verts = 0;
	int indexes = 0;
	if (!VUZ_TrailSurfaceSize(pt.trailInfo->trailCount.y, pt.trailInfo->trailTime.y, n, verts, indexes)) {
		return;
	}
	srfTriangles_s *trail = model->AllocSurfaceTriangles(verts, indexes);
	if (trail == nullptr) {
		return;
	}
	trail->numVerts = 0;
	trail->numIndexes = 0;
	const kaMaterial *trailMaterial = pt.trailInfo->trailMaterial != nullptr ? pt.trailInfo->trailMaterial : material;
	model->AddSurface(modelSurface_s{0, trailMaterial, trail});
	// Set once the trail surface stands at surfaceIndex + 1, since the other methods look it up
	// there on the strength of this flag.
	flags |= SFLAG_HAS_TRAIL_SURFACE;
}

// Empties by count alone; the buffers and their capacity stay for the next fill.
void moSegment::ClearSurface(moVUZ *, kaRenderModel *model) {
	if (srfTriangles_s *tri = SegmentGeometry(model, surfaceIndex)) {
		tri->numVerts = 0;
		tri->numIndexes = 0;
	}
	if ((flags & SFLAG_HAS_TRAIL_SURFACE) != 0) {
		if (srfTriangles_s *trail = SegmentGeometry(model, surfaceIndex + 1)) {
			trail->numVerts = 0;
			trail->numIndexes = 0;
		}
	}
}

void moSegment::Render(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, float time) {
	if (effect == nullptr || parms == nullptr || model == nullptr) {
		return;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (!SegmentDrawable(st)) {
		return;
	}
	// An index outside the model means there is no surface to fill yet, so one is made now. A
	// failed allocation leaves -1 and is tried again on the next call.
	if (surfaceIndex < 0 || surfaceIndex >= model->NumSurfaces()) {
		AllocateSurface(effect, model);
		if (surfaceIndex < 0) {
			return;
		}
	}
	srfTriangles_s *tri = SegmentGeometry(model, surfaceIndex);
	if (tri == nullptr) {
		return;
	}
	const moParticleTemplate *pt = &st->particleTemplate;

	if (particleKind == PTYPE_ELECTRICITY) {
		// The bolts' steps, summed by the last update, decide the room this view needs.
		const int64_t steps = usedHead != nullptr ? std::max(activeCount, 0) : 0;
		// Each step costs the template's vertexCount and indexCount, so 600 steps of 4 vertices
		// need 2400. The caps here are above those of AllocateSurface, so bolts can outgrow the
		// surface they started with.
		const int needVerts = steps > 0 ? SegmentClampProduct(steps, pt->vertexCount, SURFACE_MIN_VERTS,
		                                               ELECTRICITY_MAX_VERTS)
		                                : SURFACE_MIN_VERTS;
		const int needIndexes = steps > 0 ? SegmentClampProduct(steps, pt->indexCount, SURFACE_MIN_INDEXES,
		                                                 ELECTRICITY_MAX_INDEXES)
		                                  : SURFACE_MIN_INDEXES;
		if (tri->vertCapacity < needVerts || tri->indexCapacity < needIndexes) {
			// Taking the larger of old and needed size keeps either buffer from shrinking. No
			// contents are copied, as the surface is refilled below. If the allocation fails, the
			// old surface stays and the room check in draw cuts the bolts short.
			srfTriangles_s *grown = model->AllocSurfaceTriangles(std::max(tri->vertCapacity, needVerts),
			                                                     std::max(tri->indexCapacity, needIndexes));
			if (grown != nullptr) {
				grown->numVerts = 0;
				grown->numIndexes = 0;
				grown->modeFlag = tri->modeFlag;
				model->FreeSurfaceTriangles(tri);
				// The model owns its surfaces; only the geometry they point at is replaced.
				const_cast<modelSurface_s *>(model->Surface(surfaceIndex))->geometry = grown;
				tri = grown;
			}
		}
	}

	// Read after the electricity branch, which may have replaced tri.
	const int vertCapacity = SegmentCapacity(tri->vertCapacity);
	const int indexCapacity = SegmentCapacity(tri->indexCapacity);
	if (vertCapacity == 0 || indexCapacity == 0 || tri->verts == nullptr || tri->indexes == nullptr) {
		return;
	}
	// Cleared before the return for an empty list, so a segment whose last particle has died stops
	// showing its earlier triangles.
	tri->numVerts = 0;
	tri->numIndexes = 0;
	if (usedHead == nullptr) {
		return;
	}

	// The viewer and the view's left and up vectors in the effect's frame.
	const kaMat3 view(SegmentIntoAxis(effect->viewOrigin - parms->origin, parms->axis),
	                  SegmentIntoAxis(effect->viewAxis[1], parms->axis), SegmentIntoAxis(effect->viewAxis[2], parms->axis));

	const bool linked = SegmentIsLinked(particleKind);
	// Linked kinds keep list order even when depth sorting is asked for; the inverse flag still
	// applies to them.
	const bool depthSort = (st->flags & STFLAG_DEPTH_SORT) != 0 && !linked;
	const bool inverse = (st->flags & STFLAG_INVERSE_DRAWORDER) != 0;
	const bool constant = (st->flags & STFLAG_INFINITE_DURATION) != 0;
	const bool burn = pt->trailInfo != nullptr && pt->trailInfo->trailType == TRAIL_BURN;
	const bool prefetch = vuz_particlePrefetch.GetBool();
	int drawn = 0;

	const auto draw = [&](moParticle *p) -> bool {
		// Moves the end past the current time at each draw, so a constant particle is not at the
		// end of its life when it renders.
		if (constant) {
			p->endTime = time + 1.0f;
		}
		// While the surface is empty, a linked particle is checked for vertex room alone; after
		// that, index room is required too.
		const bool needIndexes = !(linked && tri->numVerts == 0);
		if (vertCapacity - tri->numVerts < pt->vertexCount ||
		    (needIndexes && indexCapacity - tri->numIndexes < pt->indexCount)) {
			// Ends the caller's loop, so the rest of the drawing order is left out of this view;
			// under a plain depth sort those are the nearest particles. A particle whose own
			// Render returns false does not stop the loop, it is just not counted.
			return false;
		}
		if (p->Render(effect, pt, view, tri, time, 1.0f)) {
			drawn++;
			if (burn) {
				p->RenderBurnTrail(effect, pt, view, tri, time);
			}
		}
		return true;
	};

	if (!depthSort && !inverse) {
		for (moParticle *p = usedHead; p != nullptr; p = p->next) {
			if (prefetch && p->next != nullptr) {
				__builtin_prefetch(p->next);
			}
			if (!draw(p)) {
				break;
			}
		}
	} else {
		// Sized once for the whole list, in steps of 64 records.
		std::vector<DrawParticle> records;
		const size_t live = static_cast<size_t>(std::max(usedCount, 0));
		// 63 live particles reserve 64 records and 64 reserve 128, so the loop below does not
		// reallocate while usedCount matches the list.
		records.reserve((live / DRAW_RECORD_STEP + 1) * DRAW_RECORD_STEP);
		for (moParticle *p = usedHead; p != nullptr; p = p->next) {
			float depth = 0.0f;
			if (depthSort) {
				// view[0] holds the viewer's position in the effect's frame. The squared length
				// orders like the distance and needs no root.
				depth = (p->lastPos - view[0]).LengthSqr();
			}
			records.push_back(DrawParticle{p, depth, records.size()});
		}
		if (depthSort && records.size() >= 2) {
			std::sort(records.begin(), records.end(), SortParticleDepth);
		}
		const size_t count = records.size();
		for (size_t k = 0; k < count; k++) {
			const size_t i = inverse ? count - 1 - k : k;
			if (prefetch && k + 2 < count) {
				// Looks two draws ahead in either direction: with 5 records in inverse order, k =
				// 0 draws record 4 and fetches record 2. The test on k + 2 also keeps the unsigned
				// count - 3 - k from wrapping.
				__builtin_prefetch(records[inverse ? count - 3 - k : k + 2].particle);
			}
			if (!draw(records[i].particle)) {
				break;
			}
		}
	}

	SegmentBoundVertices(tri);
	VUZ_AddRendered(drawn);
}

void moSegment::RenderTrail(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, float time) {
	if ((flags & SFLAG_HAS_TRAIL_SURFACE) == 0) {
		return;
	}
	const moSegmentTemplate *st = GetSegmentTemplate();
	if (st == nullptr) {
		return;
	}
	moParticleTemplate *pt = const_cast<moParticleTemplate *>(&st->particleTemplate);
	if (pt->trailInfo != nullptr && pt->trailInfo->trailType == TRAIL_MOTION) {
		RenderMotion(effect, parms, model, pt, time);
	}
}

void moSegment::RenderMotion(moVUZ *effect, const renderEffect_s *parms, kaRenderModel *model, moParticleTemplate *pt,
                             float time) {
	// A negative surfaceIndex has to be refused here: -1 + 1 would be surface 0, which is not this
	// segment's trail.
	if (effect == nullptr || parms == nullptr || model == nullptr || pt == nullptr || surfaceIndex < 0) {
		return;
	}
	srfTriangles_s *trail = SegmentGeometry(model, surfaceIndex + 1);
	if (trail == nullptr) {
		return;
	}
	// The trail's counts are not zeroed here, unlike those of the particle surface in Render;
	// ClearSurface is what empties it.
	for (moParticle *p = usedHead; p != nullptr; p = p->next) {
		p->RenderMotion(effect, pt, trail, parms, time);
	}
	SegmentBoundVertices(trail);
}
