/*
 * Builds a render frame in memory and runs the real resource table, render graph and draw plan
 * code on it. A test takes materials, surfaces and views from the Scene, lists them as packets for
 * Frame, then calls Prepare and after it Plan, which reads the graph that Prepare fills. Packets
 * and caches are linked by plain pointers into the Scene, so it must outlive them. The cvars, the
 * image manager pointer, the resource table and the shader library records are process-wide; SetUp
 * sets them for each test, and TearDown undoes that and clears two hooks a test may have set.
 */
#pragma once

// What the draw and submit plan tests share: their cvars at known values, a prepared material table,
// the shader library answering ready programs (records installed, no GL), and a builder of small packet frames whose
// geometry sits on cache records built here (named buffers, as a GL-backed cache gives).

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace planFixture {

// Fourteen ready programs, one a kind, at GLSL 330, each with locations of its own.
inline std::vector<modernGLShaderProgramInfo_s> ReadyPrograms() {
	std::vector<modernGLShaderProgramInfo_s> programs(MGSP_KIND_COUNT);
	for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
		modernGLShaderProgramInfo_s &p = programs[kind];
		std::memset(&p, 0, sizeof(p));
		p.kind = modernGLShaderProgramKind_t(kind);
		p.key.mat = 2;
		p.key.tier = 330;
		p.glslVersion = 330;
		p.program = 100 + kind;
		p.ready = true;
		int32_t modernGLShaderProgramInfo_s::*const table[] = {
		    &modernGLShaderProgramInfo_s::modernFrameConstantsBlock, &modernGLShaderProgramInfo_s::uModelViewProjection,
		    &modernGLShaderProgramInfo_s::uModelViewMatrix,          &modernGLShaderProgramInfo_s::uDebugColor,
		    &modernGLShaderProgramInfo_s::uLocalParams,              &modernGLShaderProgramInfo_s::uPBRIBL,
		    &modernGLShaderProgramInfo_s::uBakedGrid,                &modernGLShaderProgramInfo_s::uMainTexture,
		    &modernGLShaderProgramInfo_s::uSceneDepth,               &modernGLShaderProgramInfo_s::uNormalTexture,
		    &modernGLShaderProgramInfo_s::uSpecularTexture,          &modernGLShaderProgramInfo_s::uEmissiveTexture,
		    &modernGLShaderProgramInfo_s::uMetallicTexture,          &modernGLShaderProgramInfo_s::uRoughnessTexture,
		    &modernGLShaderProgramInfo_s::uAOTexture,                &modernGLShaderProgramInfo_s::uTextureIndices,
		    &modernGLShaderProgramInfo_s::uTextureTableMode,         &modernGLShaderProgramInfo_s::uMaterialTextures,
		    &modernGLShaderProgramInfo_s::uMaterialFlags,            &modernGLShaderProgramInfo_s::uMaterialEnhancement,
		    &modernGLShaderProgramInfo_s::uDrawRecordMode,           &modernGLShaderProgramInfo_s::uDrawRecordCount,
		};
		for (int i = 0; i < static_cast<int>(sizeof(table) / sizeof(table[0])); i++) {
			// Kind 3 gets 300 for its first entry, 301 for uModelViewProjection and so on. The
			// table has 22 entries, fewer than the step of 100, so no two programs share a
			// location and a value taken from the wrong program shows up in a test.
			p.*table[i] = kind * 100 + i;
		}
	}
	return programs;
}

// Owns every record a frame's packets point at.
struct Scene {
	~Scene() {
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
	}
	// Deques, not vectors: emplace_back on a deque leaves earlier elements where they are, and the
	// helpers below hand out addresses that later additions must not invalidate.
	std::deque<kaMaterial> materials;
	std::deque<srfTriangles_s> tris;
	std::deque<vertCache_s> caches;
	std::deque<viewEntity_s> spaces;
	std::deque<drawSurf_s> surfaces;
	std::deque<viewDef_s> views;
	glIndex_t indexes[3] = {0, 1, 2};
	kaDrawVert verts[3] = {};

	kaMaterial *Material() {
		kaMaterial &m = materials.emplace_back();
		MaterialBuilder(m).AddStage();
		m.coverage = COVERAGE_OPAQUE;
		return &m;
	}
	// A name of 0 is stored as given, which makes an entry that exists but names no buffer, a
	// different case from the null entry that Tri can leave.
	vertCache_s *Cache(uint32_t name, bool index, vertCacheState_t state = VCS_STATIC) {
		vertCache_s &c = caches.emplace_back();
		c.bufferName = name;
		c.isIndex = index;
		c.size = 64;
		c.state = state;
		return &c;
	}
	// A triangle on vertex buffer 11 and index buffer 12 unless told otherwise; 0 leaves the entry out.
	srfTriangles_s *Tri(uint32_t vbo = 11, uint32_t ibo = 12, bool cpuIndexes = true) {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(static_cast<void *>(&t), 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 3;
		// numIndexes stays 3 even without CPU indexes, so such a triangle claims indexes that only
		// a cache entry could supply.
		t.indexes = cpuIndexes ? indexes : nullptr;
		t.bounds[0] = kaVec3(-1.0f, -1.0f, -1.0f);
		t.bounds[1] = kaVec3(1.0f, 1.0f, 1.0f);
		t.vertexCacheEntry = vbo != 0 ? Cache(vbo, false) : nullptr;
		t.indexCacheEntry = ibo != 0 ? Cache(ibo, true) : nullptr;
		return &t;
	}
	viewEntity_s *Space() { return &spaces.emplace_back(); }
	drawSurf_s *Surface(const kaMaterial *m, srfTriangles_s *t = nullptr, viewEntity_s *space = nullptr) {
		drawSurf_s &s = surfaces.emplace_back();
		s.surfMaterial = m;
		// Left out, the triangle and the space are made new, so such surfaces share neither. These
		// calls grow other deques, so the reference s stays valid.
		s.triangles = t != nullptr ? t : Tri();
		s.entity = space != nullptr ? space : Space();
		return &s;
	}
	viewDef_s *View() {
		viewDef_s &v = views.emplace_back();
		v.entities = Space();
		// The corners are inclusive, so this is a view of 100 by 100 pixels.
		v.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		for (int i = 0; i < 16; i++) {
			v.projectionMat[i] = (i % 5) == 0 ? 1.0f : 0.0f;
		}
		return &v;
	}
};

// One packet to add: its pass and surface, in frame order.
struct Packet {
	renderPassCategory_t pass;
	const drawSurf_s *surface;
	int ordinal = 0;
};

// A frame of one world scene holding the packets in order, a pass opened whenever the category
// changes.
inline std::unique_ptr<kaScenePacketFrame> Frame(const viewDef_s *view, const std::vector<Packet> &packets) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	frame->AddScene(view, false);
	int current = -1;
	for (size_t i = 0; i < packets.size(); i++) {
		const Packet &p = packets[i];
		// Only neighbouring packets share a pass: depth, ambient, depth opens three. The start
		// value of -1 makes the first packet open one.
		if (p.pass != current) {
			frame->AddPass(p.pass, true, false);
			current = p.pass;
		}
		// 0 stands for the position in the list, so an explicit ordinal of 0 can't be given to any
		// packet but the first.
		const int ordinal = p.ordinal != 0 ? p.ordinal : static_cast<int>(i);
		if (p.pass == RPC_ARB2_INTERACTION) {
			frame->AddInteractionDrawPacket(p.surface, ordinal, nullptr, 0, SIR_LOCAL, 0);
		} else {
			frame->AddDrawPacket(p.surface, p.pass, ordinal, 0);
		}
	}
	frame->FinishScene();
	return frame;
}

inline renderBackendCaps_s TableCaps() {
	renderBackendCaps_s caps{};
	caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
	return caps;
}

// A record of the table made clean and classic: opaque, no fallback, not PBR.
inline materialResourceTableRecord_s &CleanRecord(int index) {
	// Edits the global table in place and does not check the index. Call it after the table has
	// been prepared for the frame, since preparing fills the records anew.
	materialResourceTableRecord_s &r = rg_materialResourceTable.records[index];
	r.materialClass = RMC_OPAQUE;
	r.blendMode = MRBM_OPAQUE;
	r.sortClass = MRSC_OPAQUE;
	r.fallbackReason = MRFR_NONE;
	r.fallbackFlags = 0;
	r.pbr = false;
	r.alpha = false;
	return r;
}

// Has to come after Prepare, whose loop would clear the pbr flag again.
inline materialResourceTableRecord_s &PBRRecord(int index) {
	materialResourceTableRecord_s &r = CleanRecord(index);
	r.pbr = true;
	r.pbrModernReady = true;
	r.pbrFallbackReason = MRPF_NONE;
	return r;
}

class PlanTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		static kaCVar *const zeroed[] = {
		    &r_rendererModernVisible,     &r_rendererModernOpaque,   &r_rendererModernGBufferDebug,
		    &r_rendererModernDeferred,    &r_rendererModernDeferredDebug, &r_rendererForwardPlus,
		    &r_rendererModernQuality,     &r_rendererClusteredDecals, &r_rendererModernAutoPromote,
		    &r_softParticles,             &cl_gunfov,
		};
		for (kaCVar *cvar : zeroed) {
			cvars.emplace_back(new ScopedCVar(*cvar, "0"));
		}
		cvars.emplace_back(new ScopedCVar(cl_gunfov_adjust, "1"));
		savedImages = globalImages;
		// With no manager the plans find no intrinsic images; a test that needs them installs its
		// own.
		globalImages = nullptr;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(TableCaps(), features);
		// Filled before SetLibrary, which passes this vector's data to the library.
		programs = ReadyPrograms();
		SetLibrary(true);
	}
	void TearDown() override {
		R_ModernGLShaderLibrary_ResetForTest();
		rg_modernGLDrawPlanTwinSearch = nullptr;
		rg_modernGLSubmitPlanSelfTestSortHook = nullptr;
		R_MaterialResourceTable_Shutdown();
		globalImages = savedImages;
		// Last, so that the table and the library are shut down under the cvar values they ran
		// with.
		cvars.clear();
	}

	void SetLibrary(bool available) {
		// The reset alone leaves the library unavailable, which is all that false asks for.
		R_ModernGLShaderLibrary_ResetForTest();
		if (available) {
			modernGLShaderLibraryStats_s stats = R_ModernGLShaderLibrary_Stats();
			stats.available = true;
			stats.highestGLSL = 330;
			R_ModernGLShaderLibrary_InstallRecordsForTest(stats, programs.data(), static_cast<int>(programs.size()));
		}
	}
	// Prepares the table from the frame and makes every record clean; the graph from the frame.
	void Prepare(const kaScenePacketFrame &frame) {
		R_MaterialResourceTable_PrepareFrame(frame);
		// The override sits between the two calls: any earlier and PrepareFrame would write over
		// it, any later and the graph would already be built.
		for (int i = 0; i < frame.NumMaterialRecords(); i++) {
			CleanRecord(i);
		}
		R_RenderGraph_BuildFromScenePackets(frame, *graph);
	}
	const kaModernGLDrawPlan &Plan(const kaScenePacketFrame &frame) {
		// One plan object is reused, so a second call changes what a reference returned earlier
		// shows.
		plan->Build(frame, *graph);
		return *plan;
	}

	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	kaImageManager *savedImages = nullptr;
	std::vector<modernGLShaderProgramInfo_s> programs;
	Scene s;
	std::unique_ptr<kaRenderGraph> graph{new kaRenderGraph};
	std::unique_ptr<kaModernGLDrawPlan> plan{new kaModernGLDrawPlan};
	std::unique_ptr<kaModernGLSubmitPlan> submit{new kaModernGLSubmitPlan};
};

} // namespace planFixture
