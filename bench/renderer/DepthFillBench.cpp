// The depth fill of the demo's first view, timed inside that view's drawing (while its surfaces and
// spaces live) on the lit room's device: ours beside a copy of the earlier least fill, which drew
// every opaque and perforated surface black under "_white" with no alpha-tested stages and no clip
// plane. The demo's view has neither perforated surfaces nor a clip plane, so both must leave the
// same depth; the baseline is checked against ours before either is timed. Needs a real device:
// it builds into bench_litroom, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BenchCheck.h"
#include "lib/geometry/DrawVert.h"
#include "litroom/LitRoomScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

using namespace litRoomScene;

// The least fill, as it was.
bool DfbAnyStageEnabled(const drawSurf_s *surf) {
	const kaMaterial *material = surf->surfMaterial;
	if (surf->registers == nullptr) {
		return false;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (surf->registers[material->GetStage(i)->conditionRegister] != 0.0f) {
			return true;
		}
	}
	return false;
}

void DfbLeastFillSurface(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr || !material->IsDrawn()) {
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	if (tri->numIndexes <= 0 || material->Coverage() == COVERAGE_TRANSLUCENT) {
		return;
	}
	if (!RB_EnsurePackedClassicDrawCaches(surf, false) || tri->vertexCacheEntry == nullptr) {
		return;
	}
	const bool alphaToCoverage = RB_UseAlphaToCoverage(material);
	if (material->GetNumStages() <= 0 || !DfbAnyStageEnabled(surf)) {
		return;
	}
	const bool polygonOffset = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (polygonOffset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	const bool subview = material->GetSort() == MATERIAL_SORT_SUBVIEW;
	float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
	if (subview) {
		GL_State(GLS_SRC_DST_COLOR | GLS_DST_ZERO);
		const float over = backEnd.overBright > 0.0f ? backEnd.overBright : 1.0f;
		color[0] = color[1] = color[2] = 1.0f / over;
	}
	const unsigned char *base = static_cast<const unsigned char *>(vertexCache.Position(tri->vertexCacheEntry));
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), base + offsetof(kaDrawVert, xyz));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), base + offsetof(kaDrawVert, st));
	const materialCoverage_t coverage = material->Coverage();
	if (coverage == COVERAGE_OPAQUE || coverage == COVERAGE_PERFORATED) {
		glColor4f(color[0], color[1], color[2], color[3]);
		if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
			globalImages->whiteImage->Bind();
		}
		if (tri->packedMeshRef != nullptr) {
			RB_ARB2_MD5R_DrawDepthElements(surf);
		} else {
			RB_DrawElementsWithCounters(tri);
		}
	}
	if (polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (subview) {
		GL_State(0);
	}
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
}

void DfbLeastFill(drawSurf_s **surfs, int count) {
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat());
	GL_State(0);
	glEnable(GL_STENCIL_TEST);
	glStencilFunc(GL_ALWAYS, 1, 255);
	RB_RenderDrawSurfListWithFunction(surfs, count, DfbLeastFillSurface);
}

typedef void (*dfbFill_t)(drawSurf_s **surfs, int count);

// What the hook times: one fill over a cleared depth buffer a round.
benchmark::State *dfbState = nullptr;
dfbFill_t dfbFill = nullptr;
bool dfbAgree = false;
int dfbSurfaces = 0;

std::vector<float> DfbFillAndReadDepth(dfbFill_t fill, drawSurf_s **surfs, int count) {
	RB_BeginDrawingView();
	fill(surfs, count);
	const kaScreenRect &viewport = backEnd.viewDef->viewportRect;
	const int width = viewport.right - viewport.left + 1, height = viewport.top - viewport.bottom + 1;
	std::vector<float> depth(static_cast<size_t>(width) * height);
	glReadPixels(viewport.left, viewport.bottom, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	return depth;
}

// The first 3D view of the frame runs the measurement in place of its drawing.
void DfbDrawView() {
	const viewDef_s *view = backEnd.viewDef;
	if (dfbState == nullptr || view == nullptr || view->entities == nullptr) {
		RB_STD_DrawView();
		return;
	}
	benchmark::State &state = *dfbState;
	dfbState = nullptr;
	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	const int count = surfs != nullptr ? view->surfaceCount : 0;
	dfbSurfaces = count;
	const std::vector<float> ours = DfbFillAndReadDepth(RB_STD_FillDepthBuffer, surfs, count);
	const std::vector<float> least = DfbFillAndReadDepth(DfbLeastFill, surfs, count);
	int written = 0;
	for (float d : ours) {
		written += d < 1.0f;
	}
	dfbAgree = count > 0 && ours == least && written > 0;
	if (!dfbAgree) {
		return;
	}
	for (auto _ : state) {
		RB_BeginDrawingView();
		dfbFill(surfs, count);
		glFinish();
	}
}

void DfbRun(benchmark::State &state, dfbFill_t fill) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	DrawOurs(room);
	dfbState = &state;
	dfbFill = fill;
	dfbAgree = false;
	rb_drawViewFunction = DfbDrawView;
	DrawOurs(room);
	rb_drawViewFunction = RB_STD_DrawView;
	dfbState = nullptr;
	state.counters["surfaces"] = dfbSurfaces;
	BenchRequire(state, dfbAgree, "the least fill's depth differs from ours, or the view filled nothing");
}

void BM_DepthFillFirstView_Ours(benchmark::State &state) { DfbRun(state, RB_STD_FillDepthBuffer); }
BENCHMARK(BM_DepthFillFirstView_Ours)->Unit(benchmark::kMicrosecond);

void BM_DepthFillFirstView_LeastFill(benchmark::State &state) { DfbRun(state, DfbLeastFill); }
BENCHMARK(BM_DepthFillFirstView_LeastFill)->Unit(benchmark::kMicrosecond);

} // namespace
