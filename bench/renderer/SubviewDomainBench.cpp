// The classic subview, cinematic/post, special-frame and fog/blend domains' frame preparations over
// one frame of 64 scenes (eight world views, each with three mirrors and three remote cameras
// captured into their images before it and an authored post range of its own; a render-demo view
// the session is playing; seven world views with post ranges), captured once by the front end's
// own scene-packet capture, beside the shared frame's small test domain over the same scenes: what
// the domains' own checks cost beyond sealing one record per view.

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/save/DemoFile.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"
#include "renderer/classic/domains/TestDomain.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/NullSession.h"

namespace {

constexpr int SUBVIEW_BENCH_GROUPS = 8;
constexpr int SUBVIEW_BENCH_MIRRORS = 3; // per group, and as many remote cameras
constexpr int SUBVIEW_BENCH_PLAIN = 7;   // world views with a post range and no subview
constexpr int SUBVIEW_BENCH_SUBVIEWS = SUBVIEW_BENCH_GROUPS * SUBVIEW_BENCH_MIRRORS * 2;
constexpr int SUBVIEW_BENCH_SCENES = SUBVIEW_BENCH_SUBVIEWS + SUBVIEW_BENCH_GROUPS + 1 + SUBVIEW_BENCH_PLAIN;
static_assert(SUBVIEW_BENCH_SCENES == SCENE_PACKET_MAX_SCENES, "the frame is full");
constexpr int SUBVIEW_BENCH_REGISTERS = EXP_REG_NUM_PREDEFINED + 1;

// A session playing a render demo into the demo view's world, with its first frame shown.
class subviewBenchSession_t : public NullSession {
public:
	int GetRenderDemoPlayFrames() const override { return 1; }
};

struct subviewBenchFrame_s {
	QuietCommon quiet;
	float registers[SUBVIEW_BENCH_REGISTERS];
	std::unique_ptr<kaImage> wallImage = std::make_unique<kaImage>("textures/bench/wall");
	std::unique_ptr<kaImage> mirrorImage = std::make_unique<kaImage>("_mirrorRender");
	std::unique_ptr<kaImage> remoteImage = std::make_unique<kaImage>("_remoteRender");
	std::unique_ptr<kaImage> currentRender = std::make_unique<kaImage>("_currentRender");
	kaMaterial wall, mirror, remote, post;
	srfTriangles_s tri;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	kaDrawVert verts[4] = {};
	// The views' render worlds: their addresses and their (empty) map names.
	kaRenderWorldLocal worldStandIn, demoWorldStandIn;
	std::deque<viewDef_s> views;
	std::deque<drawSurf_s> surfaces;
	std::map<const viewDef_s *, std::vector<const drawSurf_s *>> lists;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	const viewDef_s *demoView = nullptr;
	kaDemoFile demoFile;
	subviewBenchSession_t demoSession;
	kaSession *savedSession = session;

	subviewBenchFrame_s() {
		kaLib::common = &quiet;
		common = &quiet;
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
		for (float &r : registers) {
			r = 1.0f;
		}
		int texnum = 100;
		for (kaImage *image : {wallImage.get(), mirrorImage.get(), remoteImage.get(), currentRender.get()}) {
			image->texnum = texnum++;
			image->resourceIdentity = uint64_t(texnum);
			image->opts.textureType = TT_2D;
			image->opts.format = FMT_RGBA8;
			image->opts.width = image->opts.height = 256;
		}
		Material(wall, 2.0f, wallImage.get(), DYNAMIC_STATIC, false);
		Material(mirror, 2.0f, mirrorImage.get(), DYNAMIC_MIRROR_RENDER, true);
		Material(remote, 2.0f, remoteImage.get(), DYNAMIC_REMOTE_RENDER, true);
		Material(post, 100.0f, currentRender.get(), DYNAMIC_STATIC, false);
		std::memset(&tri, 0, sizeof(tri));
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;

		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		demoSession.playbackDemo = &demoFile;
		demoSession.gameRenderWorld = &demoWorldStandIn;
		session = &demoSession;
		Capture();
	}
	~subviewBenchFrame_s() {
		R_ClassicDomains_ResetFrame();
		demoSession.playbackDemo = nullptr;
		session = savedSession;
		r_renderDemoPlaybackWorld = nullptr;
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial *m : {&wall, &mirror, &remote, &post}) {
			m->expressionRegisters = nullptr; // the fixture's own array
			m->FreeData();
		}
	}

	void Material(kaMaterial &material, float sort, kaImage *image, dynamicImageKind_t dynamic, bool subview) {
		material.registerCount = SUBVIEW_BENCH_REGISTERS;
		material.expressionRegisters = registers;
		material.stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t)));
		material.stageCount = material.ambientStageCount = 1;
		material.coverage = COVERAGE_OPAQUE;
		material.hasSubview = subview;
		material.SetSort(sort);
		shaderStage_t &stage = material.stages[0];
		stage.lighting = STAGE_AMBIENT;
		stage.texture.image = image;
		stage.texture.dynamic = dynamic;
		stage.conditionRegister = EXP_REG_NUM_PREDEFINED;
		for (int32_t &c : stage.colorRegisters) {
			c = EXP_REG_NUM_PREDEFINED;
		}
	}

	viewDef_s &View(int world, const kaScreenRect &viewport) {
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 1;
		view.world = world == 0 ? &worldStandIn : &demoWorldStandIn;
		view.entities = &view.worldEntity;
		view.viewportRect = viewport;
		view.clipRect = {0, 0, int16_t(viewport.right - viewport.left), int16_t(viewport.top - viewport.bottom), 0.0f, 1.0f};
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		return view;
	}

	const drawSurf_s *Surface(viewDef_s &view, const kaMaterial *material) {
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &tri;
		s.entity = &view.worldEntity;
		s.surfMaterial = material;
		s.registers = registers;
		s.clipRect = view.clipRect;
		lists[&view].push_back(&s);
		return &s;
	}

	// The passes the front end would give the view, only those the domains look at, so that 64 views
	// fit the frame's 256 passes: depth and ambient packets of its surfaces below the post sort, an
	// empty interaction pass (a render-demo view), the view's fog/blend pass (no fog or blend light)
	// and the authored-post packets of its post range.
	void Add(viewDef_s &view, bool interaction = false) {
		view.surfaces = lists[&view].data();
		view.surfaceCount = int(lists[&view].size());
		if (!frame->AddScene(&view, false)) {
			return;
		}
		bool hasPost = false;
		for (const drawSurf_s *s : lists[&view]) {
			hasPost |= s->surfMaterial->GetSort() >= 100.0f;
		}
		const renderPassCategory_t order[] = {RPC_DEPTH, RPC_ARB2_INTERACTION, RPC_AMBIENT, RPC_FOG_BLEND,
		                                      RPC_AUTHORED_POST};
		for (renderPassCategory_t category : order) {
			if ((category == RPC_ARB2_INTERACTION && !interaction) || (category == RPC_AUTHORED_POST && !hasPost)) {
				continue;
			}
			frame->AddPass(category, true, false);
			if (category == RPC_ARB2_INTERACTION || category == RPC_FOG_BLEND) {
				continue;
			}
			int ordinal = 0;
			for (const drawSurf_s *s : lists[&view]) {
				if ((s->surfMaterial->GetSort() >= 100.0f) == (category == RPC_AUTHORED_POST)) {
					frame->AddDrawPacket(s, category, ordinal++, 0);
				}
			}
		}
		frame->FinishScene();
	}

	// A subview of the parent, seen through the parent's surface, captured whole into its image.
	void Subview(viewDef_s &parent, const drawSurf_s *through, kaImage *image, bool isMirror) {
		viewDef_s &view = View(0, {0, 0, 255, 255, 0.0f, 1.0f});
		view.subview = true;
		view.parentView = &parent;
		view.subviewSource = through;
		view.mirrored = isMirror;
		view.numClipPlanes = isMirror ? 1 : 0;
		view.clipPlane = kaPlane(1.0f, 0.0f, 0.0f, -1536.0f);
		Surface(view, &wall);
		Add(view);
		frame->AddSubviewCapture(&view, image, 0, 0, 256, 256, 0, false);
	}

	void Capture() {
		const kaScreenRect screen = {0, 0, 639, 479, 0.0f, 1.0f};
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		r_renderDemoPlaybackWorld = &demoWorldStandIn;
		for (int g = 0; g < SUBVIEW_BENCH_GROUPS; g++) {
			viewDef_s &parent = View(0, screen);
			Surface(parent, &wall);
			const drawSurf_s *mirrors[SUBVIEW_BENCH_MIRRORS];
			const drawSurf_s *cameras[SUBVIEW_BENCH_MIRRORS];
			for (int i = 0; i < SUBVIEW_BENCH_MIRRORS; i++) {
				mirrors[i] = Surface(parent, &mirror);
				cameras[i] = Surface(parent, &remote);
			}
			Surface(parent, &post);
			// The packet frame lists every subview before its parent, as the front end draws them.
			for (int i = 0; i < SUBVIEW_BENCH_MIRRORS; i++) {
				Subview(parent, mirrors[i], mirrorImage.get(), true);
				Subview(parent, cameras[i], remoteImage.get(), false);
			}
			Add(parent);
		}
		viewDef_s &demo = View(1, screen);
		Surface(demo, &wall);
		Add(demo, true);
		demoView = &demo;
		for (int i = 0; i < SUBVIEW_BENCH_PLAIN; i++) {
			viewDef_s &view = View(0, screen);
			Surface(view, &wall);
			Surface(view, &post);
			Surface(view, &post);
			Add(view);
		}
		r_renderDemoPlaybackWorld = nullptr;
		frame->MarkFrontEndDerived();
		R_MaterialResourceTable_PrepareFrame(*frame);
	}

	bool Captured() const {
		return frame->NumScenes() == SUBVIEW_BENCH_SCENES && frame->NumSubviewCaptures() == SUBVIEW_BENCH_SUBVIEWS &&
		       !frame->Stats().overflow;
	}
};

subviewBenchFrame_s &SubviewBenchFixture() {
	return BenchTakeFixture<subviewBenchFrame_s, BenchSavedRendererServices>();
}

// The test domain takes every world and subview scene: all but the render-demo view.
bool SubviewBenchTestDomainAgrees(subviewBenchFrame_s &f) {
	TestDomain_PrepareFrame(*f.frame);
	const testDomainStats_s *stats = TestDomain_Stats();
	return stats->head.valid && stats->readyViews == SUBVIEW_BENCH_SCENES - 1 && stats->fallbackViews == 0;
}

void BM_SubviewDomainPrepareFrame_TestDomain(benchmark::State &state) {
	subviewBenchFrame_s &f = SubviewBenchFixture();
	TestDomain_SetGate(true);
	if (!BenchRequire(state, f.Captured() && SubviewBenchTestDomainAgrees(f),
	                  "the test domain did not seal every world and subview scene")) {
		TestDomain_SetGate(false);
		TestDomain_ResetFrame();
		return;
	}
	for (auto _ : state) {
		TestDomain_PrepareFrame(*f.frame);
		benchmark::DoNotOptimize(TestDomain_Stats()->frameHash);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * SUBVIEW_BENCH_SCENES);
	TestDomain_SetGate(false);
	TestDomain_ResetFrame();
}
BENCHMARK(BM_SubviewDomainPrepareFrame_TestDomain)->Unit(benchmark::kMicrosecond);

// The four preparations in the back end's order, as one frame's work.
void SubviewBenchPrepareDomains(const kaScenePacketFrame &frame) {
	R_ClassicSubviewDomain_PrepareFrame(frame);
	R_ClassicCinematicPostDomain_PrepareFrame(frame);
	R_ClassicSpecialFrameDomain_PrepareFrame(frame);
	R_ClassicFogBlendDomain_PrepareFrame(frame);
}

// Every record ready as the frame was built: the 48 subviews, each with its capture and the kind
// its parent's material names, nested in no other; the 15 post ranges (one current-render stage per
// post surface); the render-demo view; and a fog/blend record, without lights, for each of the 15
// world views (subview and render-demo scenes are none of that domain's).
bool SubviewBenchDomainsAgree(subviewBenchFrame_s &f) {
	SubviewBenchPrepareDomains(*f.frame);
	const classicSubviewDomainStats_s *subview = R_ClassicSubviewDomain_Stats();
	const classicCinematicPostDomainStats_s *post = R_ClassicCinematicPostDomain_Stats();
	const classicSpecialFrameDomainStats_s *special = R_ClassicSpecialFrameDomain_Stats();
	const classicFogBlendDomainStats_s *fog = R_ClassicFogBlendDomain_Stats();
	const classicSpecialFrameDomainView_s *demo = R_ClassicSpecialFrameDomain_FindRenderDemoView(f.demoView);
	return subview->head.valid && subview->ready == SUBVIEW_BENCH_SUBVIEWS && subview->fallback == 0 &&
	       subview->readyKinds[CSVK_MIRROR - CSVK_DIRECT_MIRROR] == SUBVIEW_BENCH_SUBVIEWS / 2 &&
	       subview->readyKinds[CSVK_REMOTE_CAMERA - CSVK_DIRECT_MIRROR] == SUBVIEW_BENCH_SUBVIEWS / 2 &&
	       subview->nested == 0 && post->head.valid && post->readyViews == SUBVIEW_BENCH_GROUPS + SUBVIEW_BENCH_PLAIN &&
	       post->postViews == post->readyViews && post->fallbackViews == 0 &&
	       post->currentRenderStages == SUBVIEW_BENCH_GROUPS + 2 * SUBVIEW_BENCH_PLAIN && special->valid &&
	       special->renderDemoViews == 1 && special->readyViews == 1 && special->fallbackViews == 0 && demo != nullptr &&
	       demo->ready && fog->head.valid && fog->views == SUBVIEW_BENCH_GROUPS + SUBVIEW_BENCH_PLAIN && fog->ready == fog->views &&
	       fog->fallback == 0;
}

void BM_SubviewDomainPrepareFrame_Ours(benchmark::State &state) {
	subviewBenchFrame_s &f = SubviewBenchFixture();
	kaCVar *gates[] = {&r_rendererSharedSubview, &r_rendererSharedCinematicPost, &r_rendererSharedSpecialFrame,
	                   &r_rendererSharedWorldFogBlend};
	for (kaCVar *gate : gates) {
		gate->SetBool(true);
	}
	if (BenchRequire(state, f.Captured() && SubviewBenchDomainsAgree(f),
	                 "the domains did not seal every record the frame holds")) {
		for (auto _ : state) {
			SubviewBenchPrepareDomains(*f.frame);
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(int64_t(state.iterations()) * SUBVIEW_BENCH_SCENES);
	}
	R_ClassicDomains_ResetFrame();
	for (kaCVar *gate : gates) {
		gate->SetBool(false);
	}
}
BENCHMARK(BM_SubviewDomainPrepareFrame_Ours)->Unit(benchmark::kMicrosecond);

} // namespace
