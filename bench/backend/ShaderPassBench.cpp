// The shader-pass walk over the recording GL layer (no device): 4,096 surfaces in 256 spaces, each
// of two fixed-function stages (one opaque, one additive glow), beside a loop issuing the same GL
// calls per surface and stage without the walk's space, scissor, state and copy tracking.

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "backend/BackEndBenchEngine.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace shaderpassbench {

const int SPB_SURFACES = 4096;
const int SPB_SPACES = 256;
const int SPB_STAGES = 2;

struct spbScene_t : quadTriangles_t {
	viewDef_s view;
	kaMaterial material;
	kaImage base{"spb/base"};
	kaImage glow{"spb/glow"};
	float registers[6] = {1.0f, 0.0f, 0.2f, 0.1f, 0.05f, 1.0f};
	std::vector<viewEntity_s> spaces = std::vector<viewEntity_s>(SPB_SPACES);
	std::vector<drawSurf_s> surfaces = std::vector<drawSurf_s>(SPB_SURFACES);
	std::vector<drawSurf_s *> list = std::vector<drawSurf_s *>(SPB_SURFACES);

	spbScene_t() {
		base.texnum = 11;
		glow.texnum = 12;
		material.sort = 2.0f;
		MaterialBuilder(material).AddStage(&base);
		shaderStage_t &add = MaterialBuilder(material).AddStage(&glow);
		add.drawStateBits = GLS_SRC_ONE | GLS_DST_ONE;
		for (int i = 0; i < 4; i++) {
			material.stages[0].colorRegisters[i] = 0;
			add.colorRegisters[i] = 2 + i;
		}
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		view.entities = &spaces[0];
		for (int i = 0; i < SPB_SPACES; i++) {
			spaces[i].modelViewMat[12] = static_cast<float>(i);
		}
		for (int i = 0; i < SPB_SURFACES; i++) {
			drawSurf_s &surf = surfaces[i];
			Wire(surf, &spaces[i / (SPB_SURFACES / SPB_SPACES)], &material, registers);
			surf.clipRect = view.clipRect;
			list[i] = &surf;
		}
	}
};

spbScene_t &SpbScene() {
	static spbScene_t scene;
	return scene;
}

void SpbEnter(spbScene_t &s) {
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &s.view;
	backEnd.currentScissor = s.view.clipRect;
	backEnd.faceCulling = CULL_UNKNOWN;
}

// The same calls per surface and stage, issued blindly.
void SpbPlainLoop(spbScene_t &s) {
	const viewEntity_s *space = nullptr;
	const unsigned char *vertices = reinterpret_cast<const unsigned char *>(s.verts);
	for (int i = 0; i < SPB_SURFACES; i++) {
		const drawSurf_s *surf = s.list[i];
		if (surf->entity != space) {
			space = surf->entity;
			glLoadMatrixf(space->modelViewMat);
		}
		glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), vertices);
		glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), vertices + 56);
		for (int st = 0; st < SPB_STAGES; st++) {
			const shaderStage_t *stage = surf->surfMaterial->GetStage(st);
			const float color[4] = {surf->registers[stage->colorRegisters[0]], surf->registers[stage->colorRegisters[1]],
			                        surf->registers[stage->colorRegisters[2]], surf->registers[stage->colorRegisters[3]]};
			glColor4fv(color);
			glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(stage->texture.image->texnum));
			glBlendFunc(st == 0 ? GL_ONE : GL_ONE, st == 0 ? GL_ZERO : GL_ONE);
			glDrawElements(GL_TRIANGLES, surf->triangles->numIndexes, GL_UNSIGNED_INT, surf->triangles->indexes);
		}
	}
}

bool SpbWalkAnswers() {
	spbScene_t &s = SpbScene();
	SpbEnter(s);
	recGL::Reset();
	const int walked = RB_STD_DrawShaderPasses(s.list.data(), SPB_SURFACES, nullptr);
	const bool ok = walked == SPB_SURFACES && recGL::Count("glDrawElements") == SPB_SURFACES * SPB_STAGES &&
	                recGL::Count("glLoadMatrixf") == SPB_SPACES;
	recGL::Reset();
	return ok;
}

bool SpbPlainAnswers() {
	spbScene_t &s = SpbScene();
	recGL::Reset();
	SpbPlainLoop(s);
	const bool ok = recGL::Count("glDrawElements") == SPB_SURFACES * SPB_STAGES &&
	                recGL::Count("glLoadMatrixf") == SPB_SPACES;
	recGL::Reset();
	return ok;
}

void BM_ShaderPasses_4096Surfaces_Ours(benchmark::State &state) {
	BackEndBenchEngine();
	R_GLStateCache_Init(glConfig.backendCaps);
	if (!BenchRequire(state, SpbWalkAnswers(), "the walk did not draw both stages of every surface")) {
		return;
	}
	spbScene_t &s = SpbScene();
	for (auto _ : state) {
		recGL::Clear();
		SpbEnter(s);
		benchmark::DoNotOptimize(RB_STD_DrawShaderPasses(s.list.data(), SPB_SURFACES, nullptr));
	}
	recGL::Reset();
	backEnd.viewDef = nullptr;
	R_GLStateCache_Shutdown();
	state.SetItemsProcessed(state.iterations() * SPB_SURFACES);
}
BENCHMARK(BM_ShaderPasses_4096Surfaces_Ours)->Unit(benchmark::kMicrosecond);

void BM_ShaderPasses_4096Surfaces_PlainCalls(benchmark::State &state) {
	BackEndBenchEngine();
	if (!BenchRequire(state, SpbPlainAnswers(), "the plain loop did not draw both stages of every surface")) {
		return;
	}
	spbScene_t &s = SpbScene();
	for (auto _ : state) {
		recGL::Clear();
		SpbPlainLoop(s);
	}
	recGL::Reset();
	state.SetItemsProcessed(state.iterations() * SPB_SURFACES);
}
BENCHMARK(BM_ShaderPasses_4096Surfaces_PlainCalls)->Unit(benchmark::kMicrosecond);

} // namespace shaderpassbench
