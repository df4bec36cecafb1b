// The classic interaction domain: texture registration of 8,192 distinct images and then the same
// images again through the domain's lookup cache, beside std::unordered_map doing the same
// de-duplication (image pointer to handle, handles numbered in order of first sight), and beside
// the map with the image checks registration makes (mutable render image by name, defaulted,
// loaded), which most of the domain's time goes to.
// Then the stencil walk over a 4,096-caster chain beside a loop that only reads its packets.

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

/*
	AddTexture
*/

// Argument 0: every image has its own load identity, as loaded images do; 1: all share one, as
// images made without a load may, so only their addresses tell them apart.
struct textureSet_s {
	std::vector<std::unique_ptr<kaImage>> images;

	explicit textureSet_s(bool oneIdentity) {
		for (int i = 0; i < CLASSIC_INTERACTION_MAX_TEXTURES; i++) {
			auto image = std::make_unique<kaImage>(("textures/bench/t" + std::to_string(i)).c_str());
			image->texnum = 1 + i;
			image->resourceIdentity = oneIdentity ? 1 : uint64_t(i) + 1;
			images.push_back(std::move(image));
		}
	}
};

// One frame's registrations: every image once, then every image again. Answers the handles.
bool DomainFrame(const textureSet_s &set, std::vector<classicDomainTextureHandle> &handles) {
	R_ClassicInteractionDomain_ResetFrame();
	bool ok = true;
	classicDomainTextureHandle handle = 0;
	for (size_t i = 0; i < set.images.size(); i++) {
		ok &= R_ClassicInteractionDomain_AddTexture(set.images[i].get(), &handle, nullptr, 0);
		handles[i] = handle;
	}
	for (size_t i = 0; i < set.images.size(); i++) {
		ok &= R_ClassicInteractionDomain_AddTexture(set.images[i].get(), &handle, nullptr, 0);
		ok &= handle == handles[i];
	}
	return ok;
}

bool Usable(const kaImage *image) {
	return !R_IsMutableRenderImage(image) && !image->defaulted && image->IsLoaded();
}

bool MapFrame(const textureSet_s &set, std::unordered_map<const kaImage *, uint64_t> &map, uint32_t generation,
              std::vector<classicDomainTextureHandle> &handles, bool check = false) {
	map.clear();
	bool ok = true;
	for (int pass = 0; pass < 2; pass++) {
		for (size_t i = 0; i < set.images.size(); i++) {
			if (check && !Usable(set.images[i].get())) {
				ok = false;
				continue;
			}
			const uint64_t next = (uint64_t(generation) << 32) | (map.size() + 1);
			const uint64_t handle = map.try_emplace(set.images[i].get(), next).first->second;
			if (pass == 0) {
				handles[i] = handle;
			} else {
				ok &= handle == handles[i];
			}
		}
	}
	return ok;
}

// Both give every image the handle of its first registration in this frame.
bool SameHandles(const textureSet_s &set) {
	std::vector<classicDomainTextureHandle> ours(set.images.size()), theirs(set.images.size());
	if (!DomainFrame(set, ours)) {
		return false;
	}
	std::unordered_map<const kaImage *, uint64_t> map;
	map.reserve(set.images.size());
	return MapFrame(set, map, R_ClassicInteractionDomain_TextureGeneration(), theirs) && ours == theirs &&
	       R_ClassicInteractionDomain_MutableState().textures.numEntries == CLASSIC_INTERACTION_MAX_TEXTURES;
}

void BM_InteractionAddTexture_Ours(benchmark::State &state) {
	textureSet_s set(state.range(0) != 0);
	if (!BenchRequire(state, SameHandles(set), "the domain and the map disagree on the handles")) {
		return;
	}
	std::vector<classicDomainTextureHandle> handles(set.images.size());
	for (auto _ : state) {
		benchmark::DoNotOptimize(DomainFrame(set, handles));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(set.images.size()));
	R_ClassicInteractionDomain_ResetFrame();
}
BENCHMARK(BM_InteractionAddTexture_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void MapBenchmark(benchmark::State &state, bool check) {
	textureSet_s set(state.range(0) != 0);
	if (!BenchRequire(state, SameHandles(set), "the domain and the map disagree on the handles")) {
		return;
	}
	std::vector<classicDomainTextureHandle> handles(set.images.size());
	std::unordered_map<const kaImage *, uint64_t> map;
	map.reserve(set.images.size());
	uint32_t generation = 1;
	for (auto _ : state) {
		benchmark::DoNotOptimize(MapFrame(set, map, generation, handles, check));
		benchmark::ClobberMemory();
		generation = ClassicDomain_NextGeneration(generation);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(set.images.size()));
}

void BM_InteractionAddTexture_UnorderedMap(benchmark::State &state) { MapBenchmark(state, false); }
BENCHMARK(BM_InteractionAddTexture_UnorderedMap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_InteractionAddTexture_UnorderedMapChecked(benchmark::State &state) { MapBenchmark(state, true); }
BENCHMARK(BM_InteractionAddTexture_UnorderedMapChecked)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

// --- stencil walk ---

namespace {

// The stencil walk over one light's 4,096-caster global chain with its packets, beside a loop that
// only reads the same packets and sums what they would draw: the floor of any walk that must look
// at every packet.

const int WALK_CASTERS = CLASSIC_INTERACTION_MAX_SHADOW_CASTERS;

struct stencilChain_s {
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	std::deque<drawSurf_s> surfaces;
	srfTriangles_s tris[4];
	glIndex_t indexes[36] = {};
	kaDrawVert verts[4] = {};
	shadowCache_s shadowVerts[8] = {};
	viewEntity_s space;
	viewLight_s light;
	viewDef_s view;
	int pass = -1;

	stencilChain_s() {
		// The walk reads r_useExternalShadows at its default.
		static bool cvarsReady = false;
		if (!cvarsReady) {
			cmdSystem->Init();
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
			cvarsReady = true;
		}
		for (int t = 0; t < 4; t++) {
			srfTriangles_s &tri = tris[t];
			std::memset(&tri, 0, sizeof(tri));
			tri.numVerts = 4;
			tri.verts = verts;
			tri.numIndexes = 36;
			tri.indexes = indexes;
			tri.numIndexesWithoutFrontCaps = 24;
			tri.numIndexesWithoutCaps = 12 + 3 * t;
			tri.capPlaneBits = uint32_t(1) << t;
			tri.shadowVerts = shadowVerts;
		}
		light.nearShadowPlanes = 15;
		const drawSurf_s *previous = nullptr;
		for (int i = WALK_CASTERS - 1; i >= 0; i--) {
			drawSurf_s &s = surfaces.emplace_front();
			s.triangles = &tris[i & 3];
			s.entity = &space;
			s.surfFlags = i & 1;
			s.clipRect = {0, 0, 99, 99, 0.0f, 1.0f};
			s.nextInChain = previous;
			previous = &s;
		}
		light.globalShadows = previous;
		frame->Clear();
		frame->AddScene(&view, false);
		frame->AddPass(RPC_STENCIL_SHADOW, true, false);
		pass = frame->NumPasses() - 1;
		int position = 0;
		for (const drawSurf_s *s = light.globalShadows; s != nullptr; s = s->nextInChain, position++) {
			frame->AddShadowDrawPacket(s, RPC_STENCIL_SHADOW, position, &light, 0, SSC_GLOBAL, position);
		}
		frame->FinishScene();
	}
};

// One walk from empty pools; answers the casters and the indexes they draw.
void WalkOnce(stencilChain_s &chain, int &casters, int64_t &indexes) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	state.numShadowCasters = 0;
	classicInteractionDomainView_s &view = state.views[0];
	classicInteractionDomainLight_s &light = state.lights[0];
	R_ClassicInteractionDomain_InitView(&view, &chain.view, 0);
	R_ClassicInteractionDomain_InitLight(&light, &chain.light, 0);
	const scenePacketPass_s &pass = chain.frame->Pass(chain.pass);
	int cursor = pass.firstDrawPacket;
	classicInteractionBuildError_s error;
	R_ClassicInteractionDomain_ClearError(&error);
	casters = -1;
	indexes = -1;
	if (!R_ClassicInteractionDomain_PrepareStencilShadowChain(chain.frame.get(), &view, &light, chain.light.globalShadows,
	                                                          SSC_GLOBAL, CIDC_STENCIL_GLOBAL, RPC_STENCIL_SHADOW,
	                                                          chain.pass, &cursor, pass.firstDrawPacket + pass.drawPacketCount,
	                                                          0, &error)) {
		return;
	}
	casters = light.numShadowCasters[CIDC_STENCIL_GLOBAL];
	indexes = 0;
	for (int i = 0; i < state.numShadowCasters; i++) {
		indexes += state.shadowCasters[i].shadowIndexes;
	}
}

// Reads every packet of the pass and sums what the surface it names would draw.
void ReadPackets(const stencilChain_s &chain, int &casters, int64_t &indexes) {
	const scenePacketPass_s &pass = chain.frame->Pass(chain.pass);
	casters = 0;
	indexes = 0;
	for (int i = pass.firstDrawPacket; i < pass.firstDrawPacket + pass.drawPacketCount; i++) {
		const drawPacket_s &packet = chain.frame->DrawPacket(i);
		const srfTriangles_s *tri = packet.surface->triangles;
		casters += packet.shadow.receiverClass == SSC_GLOBAL ? 1 : 0;
		indexes += (packet.surface->surfFlags & 1) && (tri->capPlaneBits & uint32_t(packet.shadow.light->nearShadowPlanes))
		               ? tri->numIndexesWithoutFrontCaps
		               : tri->numIndexesWithoutCaps;
	}
}

// What both must answer: per four surfaces, the two unflagged ones draw their sides (12 and 18),
// the flagged ones whose caps the light sees the front-capless set (24, 24).
const int64_t WALK_INDEXES = int64_t(WALK_CASTERS / 4) * (12 + 24 + 18 + 24);

void BM_InteractionStencilWalk_Ours(benchmark::State &state) {
	stencilChain_s chain;
	int casters = 0;
	int64_t indexes = 0;
	WalkOnce(chain, casters, indexes);
	if (!BenchRequire(state, chain.frame->NumDrawPackets() == WALK_CASTERS && casters == WALK_CASTERS &&
	                             indexes == WALK_INDEXES,
	                  "the walk did not record every caster with its indexes")) {
		return;
	}
	for (auto _ : state) {
		WalkOnce(chain, casters, indexes);
		benchmark::DoNotOptimize(indexes);
	}
	R_ClassicInteractionDomain_ResetFrame();
}
BENCHMARK(BM_InteractionStencilWalk_Ours);

void BM_InteractionStencilWalk_PacketRead(benchmark::State &state) {
	stencilChain_s chain;
	int casters = 0;
	int64_t indexes = 0;
	ReadPackets(chain, casters, indexes);
	if (!BenchRequire(state, casters == WALK_CASTERS && indexes == WALK_INDEXES,
	                  "the packet loop did not read every caster")) {
		return;
	}
	for (auto _ : state) {
		ReadPackets(chain, casters, indexes);
		benchmark::DoNotOptimize(indexes);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_InteractionStencilWalk_PacketRead);

} // namespace
