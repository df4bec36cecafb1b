// The native PBR path over the recording GL layer: which path draws each interaction, admission
// and its cache, the probe frame and its textures, the debug views, the failure rules and the GL
// state each pass leaves behind, on materials parsed from text.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/clustered/ClusterProbes.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/PBRMaterialFixture.h"
#include "support/ScopedCVar.h"
#include "BackEndFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The classic stages every test material carries, except that the light has its own text. kBlock
// below is left open on purpose: a caller appends further pbr keys, or nothing, and then " }\n" to
// close the block before adding kClassic.
const char *const kClassic = " bumpmap textures/t/n\n diffusemap textures/t/a\n specularmap _black\n";
const char *const kBlock = " pbr {\n  workflow metallicRoughness\n  albedoMap textures/t/a\n"
                           "  normalMap textures/t/n\n  normalFormat tangentRG\n  ormMap textures/t/orm\n";

using pbrTest::parsedMaterial_t;

// One surface of the test's view: its geometry with three vertexes in a cache entry.
struct testSurface_t {
	// The members point at each other (cache into verts, tri at cache, verts and indexes, surf at
	// tri), so an object must stay where it was built. A copy would still point into the first
	// one, which is why the fixture holds these through unique_ptr.
	testSurface_t() {
		verts.resize(3);
		// This is the address of the vector's heap storage, taken after the resize to 3. Growing
		// verts later would leave both this pointer and tri.verts dangling.
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		cache.size = int(sizeof(kaDrawVert) * verts.size());
		tri.vertexCacheEntry = &cache;
		tri.numVerts = 3;
		tri.verts = verts.data();
		tri.numIndexes = 3;
		tri.indexes = indexes;
		surf.triangles = &tri;
	}
	std::vector<kaDrawVert> verts;
	glIndex_t indexes[3] = {0, 1, 2};
	vertCache_s cache = {};
	srfTriangles_s tri = {};
	drawSurf_s surf;
	// Backing store for surf.registers; the fixture's Material() fills it and then sets the
	// pointer.
	std::vector<float> registers;
};

// The fixture builds one view, one light, one space and one surface per named material, all
// sharing that space. A test usually wires up the light, calls NewView() to start a back-end
// frame, clears the recorded GL calls, runs a pass and reads the calls and g_glPBRStats. Most
// helpers look only at calls made since the last recGL::Clear(), so where a test clears decides
// what they see.
class DrawPBRTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// The fake file system has to be in place before the path looks for its receiver sources.
		// TearDown puts the saved pointer back only after the path has shut down.
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		fs.AddFile("glprogs/shadow_interaction.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
		fs.AddFile("glprogs/shadow_interaction.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
		glConfig.hasGlsl = true;
		glConfig.hasGlsl130 = true;
		// Pins the switches these tests depend on to one known starting state: parallax,
		// reflection probes, the analytic environment and the debug view are off, while shadows
		// and image-based light are on. The entries stay in scoped until TearDown clears it.
		for (const auto &[cvar, value] :
		     std::vector<std::pair<kaCVar *, const char *>>{{&r_rendererModernQuality, "1"}, {&r_pbrMaterials, "1"},
		                                                   {&r_pbrDebug, "0"}, {&r_skipBump, "0"}, {&r_skipDiffuse, "0"},
		                                                   {&r_skipSpecular, "0"}, {&r_skipInteractions, "0"},
		                                                   {&r_skipTranslucent, "0"}, {&r_shadows, "1"},
		                                                   {&r_pbrAnalyticEnvironment, "0"}, {&r_parallaxOcclusion, "0"},
		                                                   {&r_rendererReflectionProbes, "0"}, {&r_pbrIBL, "1"},
		                                                   {&r_pbrIBLIntensity, "1"}, {&r_useLightGrid, "1"}}) {
			scoped.push_back(std::make_unique<ScopedCVar>(*cvar, value));
		}
		scoped.push_back(std::make_unique<ScopedCVar>(*cvarSystem->Find("r_glPBR"), "1"));
		// The path remembers failures and its one-time message per video generation, so the count
		// is moved well away from the saved one. Tests raise it further, by one, to get a fresh
		// attempt.
		savedRestart = tr.videoRestartCount;
		tr.videoRestartCount += 1000;
		RB_GLPBR_Shutdown();
		// Hooks are plain globals, so one set by an earlier test would otherwise change admission
		// or program building here.
		glPBRHooks = glPBRHooks_s{};
		// Ten zeroed counters and three reasons. The reasons must be real strings and not null,
		// because the tests compare them with EXPECT_STREQ.
		g_glPBRStats = glPBRStats_s{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "none", "none", "none"};
		g_glPBRLastStats = g_glPBRStats;

		Material("opaque", std::string("{\n") + kBlock + " }\n" + kClassic + "}\n");
		// The blend stage draws the same map as the block's albedoMap. It is the stage the tests
		// look up with R_PBRNative_TransparentStage and hand to the native path in place of
		// classic drawing.
		Material("glass", std::string("{\n translucent\n") + kBlock + " }\n" + kClassic +
		                      " {\n  blend blend\n  map textures/t/a\n }\n}\n");
		// Two diffuse stages: not the shape the path replaces.
		Material("declined", std::string("{\n") + kBlock + " }\n" + kClassic + " diffusemap textures/t/a\n}\n");
		Material("classic", std::string("{\n") + kClassic + "}\n");
		// The additive stage repeats the block's emissive map and colour (0.25, 0.5, 0.75). The
		// debug and failure tests rely on R_PBRNative_IsReplacedEmissionStage picking it out.
		Material("emissive", std::string("{\n") + kBlock + "  emissiveMap textures/t/e\n  emissiveColor 0.25 0.5 0.75\n }\n" +
		                         kClassic + " {\n  blend add\n  map textures/t/e\n  color 0.25, 0.5, 0.75, 1\n }\n}\n");
		Material("height", std::string("{\n") + kBlock + "  heightMap textures/t/h\n }\n" + kClassic + "}\n");
		// The light's material has no surface, so it does not go through Material() and its images
		// are loaded by hand.
		lightMaterial = std::make_unique<parsedMaterial_t>("lights/t", "{\n {\n  map textures/t/light\n }\n}\n");
		EXPECT_TRUE(lightMaterial->parsed);
		LoadImages(lightMaterial->material);
		for (kaImage *image : {registry.whiteImage, registry.blackImage, registry.flatNormalMap}) {
			Load(image);
		}
		// Comes after the last Material() call, because it walks the surfaces map: a material
		// added later would have no record in the frame.
		PrepareResourceTable();

		view.viewportRect = kaScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
		view.entities = &space;
		view.lights = &light;
		light.lightMaterial = &lightMaterial->material;
		// The light gets its own copy of the material's registers. data() is taken only after
		// assign, which may reallocate.
		lightRegisters.assign(lightMaterial->material.ExpressionRegisters(),
		                      lightMaterial->material.ExpressionRegisters() + lightMaterial->material.GetNumRegisters());
		light.registers = lightRegisters.data();
		light.attenuationImage = registry.whiteImage;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.lightScale = 1.0f;
		// NewView() raises this first, so the first view of a test is frame 11 and a field marked
		// with the frame before it still has a valid number.
		backEnd.frameCount = 10;
		// Every uniform the path looks up exists, each at its own location.
		int location = 1;
		for (const char *name : {"uLocalLightOrigin", "uLocalViewOrigin", "uDiffuseColor", "uVertexColorParams",
		                         "uObjectToWorld0", "uPBREnvironment", "uEmissiveColor", "uTextureMatrixS",
		                         "uProbeHeader[0]", "uBakedGrid[0]", "uPBRMaterial", "uPBRLayout", "uPBRMode",
		                         "uPBRMetallicMap", "uPBRAOMap", "uPBRTransparent", "uPBRScreenAO", "uPBRScreenAOMap",
		                         "uEnvironmentAtlas", "uProbeRecords", "uProbeIndices"}) {
			// Numbers run from 1 in list order, so uLocalLightOrigin is 1 and uPBREnvironment is
			// 6. They must differ, as Uniform() recognises an upload by its location alone,
			// whichever program was in use.
			recGL::State().uniformLocations[name] = location++;
		}
	}
	// The values of the last glUniform4fARB at a uniform's location.
	std::vector<double> Uniform(const char *name) {
		// at() throws for a name missing from the SetUp list, so a uniform must be added there
		// before a test can read it.
		const int location = recGL::State().uniformLocations.at(name);
		std::vector<double> values;
		// Later uploads overwrite earlier ones, leaving the last. Argument 0 is the location, so
		// the four values are arguments 1 to 4. The result is empty if nothing was uploaded there
		// since the last clear.
		for (const recGLCall_t &call : recGL::Named("glUniform4fARB")) {
			if (call.Int(0) == location) {
				values = {call.Number(1), call.Number(2), call.Number(3), call.Number(4)};
			}
		}
		return values;
	}
	// Undoes SetUp roughly from the inside out: the path and the tables shut down while materials,
	// images and cvars still exist, and the base fixture goes last.
	void TearDown() override {
		RB_GLPBR_Shutdown();
		glPBRHooks = glPBRHooks_s{};
		R_MaterialResourceTable_Shutdown();
		R_ModernSpecularProbeAtlas_Shutdown();
		// The numbers given out by Load() are not real textures, so each image gets back the value
		// it had before.
		for (const auto &[image, texnum] : loaded) {
			image->texnum = texnum;
		}
		// Surfaces go before materials because each one points at its material.
		surfaces.clear();
		materials.clear();
		lightMaterial.reset();
		scoped.clear();
		tr.videoRestartCount = savedRestart;
		fileSystem = savedFileSystem;
		BackEndImagesTest::TearDown();
	}

public:
	// Makes an image look loaded without reading a file. The entry is recorded before the number
	// is computed, so the first image gets 101, the next 102, and no two share one. An image used
	// by several materials is recorded once, since the second call finds it loaded. Null is
	// accepted and ignored.
	void Load(kaImage *image) {
		if (image != nullptr && image->texnum == kaImage::TEXTURE_NOT_LOADED) {
			loaded.emplace_back(image, image->texnum);
			image->texnum = 100 + int(loaded.size());
		}
		if (image != nullptr) {
			image->defaulted = false;
		}
	}
	// Covers both places a material names images, its stages and its pbr slots. Slots that are not
	// present are skipped.
	void LoadImages(const kaMaterial &m) {
		for (int s = 0; s < m.GetNumStages(); s++) {
			Load(m.GetStage(s)->texture.image);
		}
		for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
			if (m.Pbr().Slot(slot).present) {
				Load(m.Pbr().Slot(slot).image);
			}
		}
	}
	// Parses the text, loads its images and builds a surface around it, stored under the short
	// name. Moving the two unique_ptrs into the maps does not move the objects, so the surface's
	// pointers to its material and registers stay valid.
	void Material(const std::string &name, const std::string &body) {
		auto m = std::make_unique<parsedMaterial_t>("textures/t/" + name, body);
		EXPECT_TRUE(m->parsed) << name;
		LoadImages(m->material);
		auto s = std::make_unique<testSurface_t>();
		s->surf.surfMaterial = &m->material;
		s->surf.entity = &space;
		s->registers.assign(m->material.ExpressionRegisters(),
		                    m->material.ExpressionRegisters() + m->material.GetNumRegisters());
		// Set after assign, since filling the vector can move its storage.
		s->surf.registers = s->registers.data();
		surfaces[name] = std::move(s);
		materials[name] = std::move(m);
	}
	void PrepareResourceTable() {
		// Kept in a member so that the packet frame outlives this call.
		frame = std::make_unique<kaScenePacketFrame>();
		frame->Clear();
		for (const auto &entry : surfaces) {
			frame->FindOrAddMaterialRecord(&entry.second->surf);
		}
		// The qualification is needed: inside the class the plain name finds this member function
		// and hides the helper in pbrTest.
		pbrTest::PrepareResourceTable(*frame);
	}

	// An unknown name throws from at(). The pointer stays valid until TearDown clears the map.
	const drawSurf_s *S(const char *name) { return &surfaces.at(name)->surf; }
	// A new back-end frame and view, as the view drawer starts one.
	void NewView() {
		// The count goes up before BeginView, so the path sees a new frame: it drops the cached
		// admission and moves the counters into g_glPBRLastStats.
		backEnd.frameCount++;
		RB_GLPBR_BeginView();
	}
	std::string Info() {
		// Captured output is dropped first, so the result holds the report alone; warnings
		// captured earlier are lost with it. The report shows the last completed frame, so
		// counters of the current one need a NewView() first.
		Common().Clear();
		RB_GLPBR_PrintInfo();
		return Common().Output();
	}
	std::string Output() { return Common().Output(); }
	int Draws() { return recGL::Count("glDrawElements"); }
	// The program of the last glUseProgramObjectARB before the nth draw.
	std::vector<int64_t> DrawPrograms() {
		// One entry per draw, in order. A draw made before any program was selected since the last
		// clear counts as program 0.
		std::vector<int64_t> programs;
		int64_t current = 0;
		for (const recGLCall_t &call : recGL::Calls()) {
			if (std::strcmp(call.name, "glUseProgramObjectARB") == 0) {
				current = call.Int(0);
			} else if (std::strcmp(call.name, "glDrawElements") == 0) {
				programs.push_back(current);
			}
		}
		return programs;
	}
	// The last texture bound on a unit, by the active-unit calls in order; -1 for none.
	int64_t BoundOn(int unit) {
		// Replays the calls as if unit 0 were active at the last clear. Both spellings of the
		// active-texture call count. -1 and 0 differ: -1 means the unit was never touched, 0 that
		// it was explicitly emptied.
		int active = 0;
		int64_t bound = -1;
		for (const recGLCall_t &call : recGL::Calls()) {
			if (std::strcmp(call.name, "glActiveTextureARB") == 0 || std::strcmp(call.name, "glActiveTexture") == 0) {
				active = int(call.Int(0) - GL_TEXTURE0);
			} else if (std::strcmp(call.name, "glBindTexture") == 0 && active == unit) {
				bound = call.Int(1);
			}
		}
		return bound;
	}
	int ActiveUnit() {
		int active = 0;
		for (const recGLCall_t &call : recGL::Named({"glActiveTextureARB", "glActiveTexture"})) {
			active = int(call.Int(0) - GL_TEXTURE0);
		}
		return active;
	}
	// Program 0, the direct units empty, the tracked unit active, the attribute and colour arrays off.
	void ExpectReleased(const std::string &what) {
		// Without any program call there would be no back() to read. The ASSERT leaves only this
		// helper, so the calling test goes on.
		const recGLCalls uses = recGL::Named("glUseProgramObjectARB");
		ASSERT_FALSE(uses.empty()) << what;
		EXPECT_EQ(uses.back().Int(0), 0) << what;
		for (int unit : {9, 10, 14}) {
			// Wants an explicit unbind: a pass that never touched the unit gives -1 and fails here
			// too.
			EXPECT_EQ(BoundOn(unit), 0) << what << " unit " << unit;
		}
		// A tracked unit below zero is taken as unit 0.
		EXPECT_EQ(ActiveUnit(), std::max(0, int(backEnd.currentTextureUnit))) << what;
		int enabled[12] = {};
		for (const recGLCall_t &call : recGL::Named({"glEnableVertexAttribArrayARB", "glDisableVertexAttribArrayARB"})) {
			enabled[call.Int(0) & 11] = std::strcmp(call.name, "glEnableVertexAttribArrayARB") == 0 ? 1 : 0;
		}
		for (int index = 8; index <= 11; index++) {
			EXPECT_EQ(enabled[index], 0) << what << " attribute " << index;
		}
		EXPECT_EQ(recGL::State().enabled.count(GL_COLOR_ARRAY), 0u) << what;
		EXPECT_EQ(recGL::State().enabled.count(GL_VERTEX_PROGRAM_ARB), 0u) << what;
		EXPECT_EQ(recGL::State().enabled.count(GL_FRAGMENT_PROGRAM_ARB), 0u) << what;
	}
	// The translucent surface's light chain: the surface itself lit by the view's one light.
	void LightTheGlass() { light.translucentInteractions = S("glass"); }

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	std::vector<std::unique_ptr<ScopedCVar>> scoped;
	int savedRestart = 0;
	std::map<std::string, std::unique_ptr<parsedMaterial_t>> materials;
	std::map<std::string, std::unique_ptr<testSurface_t>> surfaces;
	std::unique_ptr<parsedMaterial_t> lightMaterial;
	std::vector<float> lightRegisters;
	// Each image changed by Load() with the texture number it had before, for TearDown to restore.
	std::vector<std::pair<kaImage *, int32_t>> loaded;
	std::unique_ptr<kaScenePacketFrame> frame;
	viewEntity_s space;
	viewLight_s light;
	viewDef_s view;
};

// What RB_GLPBR_DecompositionSkips answers for the five kinds of surface, in one state.
std::string SkipRow(DrawPBRTest &t, const std::vector<const drawSurf_s *> &surfs) {
	// One letter per surface in the order given: 'y' when the pass now running must leave the
	// surface to another path, 'n' when it draws it.
	std::string row;
	for (const drawSurf_s *surf : surfs) {
		row += RB_GLPBR_DecompositionSkips(surf) ? 'y' : 'n';
	}
	(void)t;
	return row;
}

// At file scope because the hook in the next test is a lambda without captures and can reach its
// surfaces and its result only through globals.
std::vector<const drawSurf_s *> g_skipSurfaces;
std::string g_replayRow;

// The same five surfaces are asked about in three states: outside the native pass, inside it, and
// during the translucent light replay. Between them the rows show that no surface is drawn by two
// paths and none is left out.
TEST_F(DrawPBRTest, EachPassSkipsWhatAnotherPathDraws) {
	LightTheGlass();
	NewView();
	// The rows below mean nothing unless exactly the first two surfaces are admitted, so these
	// checks stop the test.
	ASSERT_TRUE(RB_GLPBR_SurfaceOwned(S("opaque"))) << Common().WarningLines();
	ASSERT_TRUE(RB_GLPBR_SurfaceOwned(S("glass")));
	ASSERT_FALSE(RB_GLPBR_SurfaceOwned(S("declined")));
	ASSERT_FALSE(RB_GLPBR_SurfaceOwned(S("classic")));
	// Admitted opaque, admitted translucent, declined PBR, classic, null.
	g_skipSurfaces = {S("opaque"), S("glass"), S("declined"), S("classic"), nullptr};
	EXPECT_EQ(SkipRow(*this, g_skipSurfaces), "yynnn") << "the classic passes";
	RB_GLPBR_BeginNativePass();
	EXPECT_TRUE(RB_GLPBR_NativePassActive());
	// Only the admitted opaque surface is left to the native pass; the admitted translucent one
	// waits for its own stage.
	EXPECT_EQ(SkipRow(*this, g_skipSurfaces), "nyyyy") << "the native pass";
	RB_GLPBR_EndNativePass();
	EXPECT_FALSE(RB_GLPBR_NativePassActive());

	// The replay runs inside the translucent stage: the hook sees its state.
	g_replayRow.clear();
	glPBRHooks.interactionDrawn = [](const drawInteraction_t *) {
		std::string row;
		for (const drawSurf_s *surf : g_skipSurfaces) {
			row += RB_GLPBR_DecompositionSkips(surf) ? 'y' : 'n';
		}
		g_replayRow = row;
	};
	// Filled in by R_PBRNative_TransparentStage with the index of the stage that the native path
	// replaces.
	int stage = -1;
	ASSERT_TRUE(R_PBRNative_TransparentStage(S("glass"), &stage, nullptr));
	ASSERT_TRUE(RB_GLPBR_DrawTransparentStage(S("glass"), stage));
	EXPECT_EQ(g_replayRow, "nnyyy") << "the light replay";
	// The replay state has to end with the stage, or later classic passes would skip the wrong
	// surfaces.
	EXPECT_EQ(SkipRow(*this, g_skipSurfaces), "yynnn") << "after the replay";
}

// Each native interaction adds 100 and each classic one adds 1, so one number tells both path and
// count: 100 is one native draw, 2 is two classic ones, and 101 would mean both paths drew the
// surface.
std::map<const drawSurf_s *, int> g_drawnBy;

// One light's chain holding every kind: each surface's interaction is drawn once, by the classic
// decomposition, the PBR receiver or the translucent replay.
TEST_F(DrawPBRTest, EveryInteractionIsDrawnExactlyOnce) {
	testSurface_t *opaque = surfaces.at("opaque").get(), *declined = surfaces.at("declined").get();
	testSurface_t *classic = surfaces.at("classic").get(), *glass = surfaces.at("glass").get();
	opaque->surf.nextInChain = &declined->surf;
	declined->surf.nextInChain = &classic->surf;
	classic->surf.nextInChain = nullptr;
	light.globalInteractions = &opaque->surf;
	LightTheGlass();
	NewView();
	g_drawnBy.clear();
	glPBRHooks.interactionDrawn = [](const drawInteraction_t *din) { g_drawnBy[din->surface] += 100; };
	const auto classicDraw = [](const drawInteraction_t *din) { g_drawnBy[din->surface] += 1; };
	// The classic light loop: the PBR chain first, then the classic decomposition of every surface.
	RB_GLPBR_DrawInteractionChain(light.globalInteractions);
	for (const drawSurf_s *s = light.globalInteractions; s != nullptr; s = s->nextInChain) {
		// Every surface is offered, admitted ones too; the decomposition itself has to pass over
		// those the native path owns.
		RB_CreateSingleDrawInteractions(s, classicDraw);
	}
	for (const drawSurf_s *s = light.translucentInteractions; s != nullptr; s = s->nextInChain) {
		RB_CreateSingleDrawInteractions(s, classicDraw);
	}
	int stage = -1;
	ASSERT_TRUE(R_PBRNative_TransparentStage(S("glass"), &stage, nullptr));
	ASSERT_TRUE(RB_GLPBR_DrawTransparentStage(S("glass"), stage));
	EXPECT_EQ(g_drawnBy[&opaque->surf], 100);
	EXPECT_EQ(g_drawnBy[&glass->surf], 100);
	EXPECT_EQ(g_drawnBy[&declined->surf], 2) << "its two diffuse stages, both classic";
	EXPECT_EQ(g_drawnBy[&classic->surf], 1);
	// The opaque surface alone counts here. The glass's light is counted in transparentLights and
	// its stage in transparent.
	EXPECT_EQ(g_glPBRStats.interactions, 1u);
	EXPECT_EQ(g_glPBRStats.transparentLights, 1u);
	EXPECT_EQ(g_glPBRStats.transparent, 1u);
}

// The admitted counter rises only when a surface is really examined, so it shows whether the cache
// answered. The cache remembers a single surface, the last one asked about.
TEST_F(DrawPBRTest, AdmissionIsCachedForOneSurfaceOfOneFrame) {
	NewView();
	const drawSurf_s *a = S("opaque");
	const drawSurf_s *b = S("emissive");
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(a));
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(a));
	// The second question is answered from the cache, so the count stays at 1.
	EXPECT_EQ(g_glPBRStats.admitted, 1u) << "A, A";
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(b));
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(a));
	// B takes the place of A, so A is examined again: 1 for A, 1 for B and 1 for A make 3.
	EXPECT_EQ(g_glPBRStats.admitted, 3u) << "A, A, B, A";
	// The next frame rolls the counters over into the last frame's.
	NewView();
	EXPECT_EQ(g_glPBRLastStats.admitted, 3u);
	EXPECT_EQ(g_glPBRStats.admitted, 0u);
	EXPECT_NE(Info().find("admitted=3 declined=0"), std::string::npos) << Common().Output();
}

// The rows run in order on one fixture, so what a row leaves behind reaches the next. Each one
// turns the cvar or caster count it changed back before it ends.
TEST_F(DrawPBRTest, TheEdgeCases) {
	struct row_t {
		const char *name;
		void (*run)(DrawPBRTest &t);
	};
	const row_t rows[] = {
	    {"r_glPBR 0 declines resources, keeps the classic stages, empties the probe frame and prints enabled=0",
	     [](DrawPBRTest &t) {
		     cvarSystem->SetCVarBool("r_glPBR", false);
		     // A non-zero start, so that the 0 expected after PrepareFrame proves it was reset.
		     g_glPBRProbeFrameViews = 3;
		     kaScenePacketFrame frame;
		     RB_GLPBR_PrepareFrame(frame);
		     EXPECT_EQ(g_glPBRProbeFrameViews, 0);
		     t.NewView();
		     EXPECT_FALSE(RB_GLPBR_SurfaceOwned(t.S("opaque")));
		     EXPECT_STREQ(g_glPBRStats.lastDecline, "resources");
		     // With the path off nothing is owned, so the classic passes must not skip the
		     // surface, or nobody would draw it.
		     EXPECT_FALSE(RB_GLPBR_DecompositionSkips(t.S("opaque")));
		     EXPECT_FALSE(RB_GLPBR_DrawTransparentStage(t.S("glass"), 3));
		     EXPECT_NE(t.Info().find("OpenGL: native PBR: enabled=0 "), std::string::npos) << t.Output();
		     cvarSystem->SetCVarBool("r_glPBR", true);
	     }},
	    {"a shadow-casting light with translucent receivers keeps translucent PBR classic",
	     [](DrawPBRTest &t) {
		     t.LightTheGlass();
		     t.light.casterCount = 1;
		     t.NewView();
		     // The view's translucent verdict is settled when the view begins, so changing
		     // casterCount takes effect only after another NewView().
		     EXPECT_STREQ(g_glPBRStats.translucentView, "shadows");
		     EXPECT_FALSE(RB_GLPBR_SurfaceOwned(t.S("glass")));
		     EXPECT_STREQ(g_glPBRStats.lastDecline, "material-contract");
		     // The shadow rule concerns translucent surfaces only; opaque ones in the same view
		     // are still admitted.
		     EXPECT_TRUE(RB_GLPBR_SurfaceOwned(t.S("opaque")));
		     t.light.casterCount = 0;
		     t.NewView();
		     EXPECT_STREQ(g_glPBRStats.translucentView, "ready");
		     EXPECT_TRUE(RB_GLPBR_SurfaceOwned(t.S("glass")));
	     }},
	    {"parallax without texture lod admits flat", [](DrawPBRTest &t) {
		     r_parallaxOcclusion.SetBool(true);
		     glPBRHooks.textureLodAvailable = [] { return false; };
		     t.NewView();
		     pbrNativeMaterial_s m;
		     // The material contract and the capabilities of the context are judged apart: the
		     // contract still asks for parallax, and admission then drops it, notes the reason and
		     // keeps the surface.
		     ASSERT_TRUE(R_PBRNative_Material(t.S("height"), false, m));
		     EXPECT_TRUE(m.parallaxEnabled) << "the contract asks for parallax";
		     EXPECT_TRUE(RB_GLPBR_SurfaceOwned(t.S("height")));
		     EXPECT_STREQ(g_glPBRStats.parallaxDecline, "texture-lod");
		     t.NewView(); // the report shows the last completed frame
		     const std::string info = t.Info();
		     EXPECT_NE(info.find("OpenGL: native PBR parallax: requested=1 textureGrad=0 programs=0 "
		                         "lastDecline=texture-lod\n"),
		               std::string::npos)
		         << info;
		     r_parallaxOcclusion.SetBool(false);
	     }},
	    {"the probe generation wraps from 0xFFFFFF to 1", [](DrawPBRTest &) {
		     r_rendererReflectionProbes.SetBool(true);
		     g_glPBRProbeGeneration = 0xFFFFFE;
		     RB_GLPBR_AdoptExecutorFrame();
		     // 0xFFFFFE plus one is 0xFFFFFF, the last value. The next step goes to 1 and passes
		     // over 0.
		     EXPECT_EQ(g_glPBRProbeGeneration, 0xFFFFFFu);
		     RB_GLPBR_AdoptExecutorFrame();
		     EXPECT_EQ(g_glPBRProbeGeneration, 1u);
		     r_rendererReflectionProbes.SetBool(false);
	     }},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		recGL::Clear();
		row.run(*this);
	}
}

// Runs modes 1 to 7 over the three passes. Light interactions never draw, the environment draws in
// every mode but 6, and emission draws in mode 6 only. The glass is lit beforehand, so a light
// replay would show in transparentLights.
TEST_F(DrawPBRTest, DebugViewsDrawOnlyTheirPass) {
	LightTheGlass();
	const drawSurf_s *opaque = S("opaque");
	int glassStage = -1;
	ASSERT_TRUE(R_PBRNative_TransparentStage(S("glass"), &glassStage, nullptr));
	// Stays -1 if no stage is recognised as replaced emission, which the ASSERT below catches
	// before the index is used.
	int emissionStage = -1;
	for (int i = 0; i < S("emissive")->surfMaterial->GetNumStages(); i++) {
		if (R_PBRNative_IsReplacedEmissionStage(S("emissive"), i)) {
			emissionStage = i;
		}
	}
	ASSERT_GE(emissionStage, 0);
	for (int mode = 1; mode <= 7; mode++) {
		SCOPED_TRACE("r_pbrDebug " + std::to_string(mode));
		r_pbrDebug.SetInteger(mode);
		NewView();
		recGL::Clear();
		RB_GLPBR_DrawInteractionChain(opaque);
		EXPECT_EQ(Draws(), 0) << "no light interactions in a debug view";
		RB_GLPBR_DrawEnvironment(opaque);
		const int environment = Draws();
		EXPECT_EQ(environment, mode == 6 ? 0 : 1);
		if (environment == 1) {
			// The environment program's debug colour: uPBREnvironment.y carries the mode.
			EXPECT_EQ(Uniform("uPBREnvironment"), (std::vector<double>{1.0, double(mode), 1.0, 0.0}));
			ExpectReleased("environment");
		}
		recGL::Clear();
		// True tells the caller that the stage is dealt with, even when nothing was drawn. False
		// would bring the classic stage into the debug view.
		EXPECT_TRUE(RB_GLPBR_DrawEmissionStage(S("emissive"), emissionStage)) << "suppressed or drawn, never classic";
		EXPECT_EQ(Draws(), mode == 6 ? 1 : 0);
		recGL::Clear();
		EXPECT_TRUE(RB_GLPBR_DrawTransparentStage(S("glass"), glassStage));
		EXPECT_EQ(Draws(), mode == 6 ? 1 : 1) << "the coverage pass alone";
		EXPECT_EQ(g_glPBRStats.transparentLights, 0u);
	}
}

// The receiver takes the screen-space occlusion field only from the field of its own view and
// frame: (1, 1/w, 1/h, 0) with the field on unit 14, else (0, 0, 0, 0) with the white image.
TEST_F(DrawPBRTest, TheEnvironmentPassSamplesTheOcclusionFieldOfItsOwnViewAndFrameOnUnit14) {
	// Mode 5 makes the environment pass draw although this test sets up no image-based light for
	// it.
	r_pbrDebug.SetInteger(5);
	// Any loaded image serves as the field, as long as its texture number differs from the white
	// image's; Load() sees to that.
	kaImage *field = registry.blackImage;
	const kaImage *savedImage = rbSSAOFieldImage;
	const viewDef_s *savedView = rbSSAOFieldView;
	const int savedFrame = rbSSAOFieldFrame, savedWidth = rbSSAOFieldWidth, savedHeight = rbSSAOFieldHeight;
	// Only its address matters: it is a view other than the one being drawn.
	viewDef_s other;
	struct row_t {
		const char *what;
		int frameOffset;
		const viewDef_s *fieldView;
		bool used;
	};
	for (const row_t &row : {row_t{"this view and frame", 0, &view, true}, row_t{"the last frame", -1, &view, false},
	                         row_t{"another view", 0, &other, false}}) {
		SCOPED_TRACE(row.what);
		NewView();
		rbSSAOFieldImage = field;
		rbSSAOFieldView = row.fieldView;
		// Computed after NewView() has raised the count, so an offset of -1 names the previous
		// frame.
		rbSSAOFieldFrame = backEnd.frameCount + row.frameOffset;
		rbSSAOFieldWidth = 640;
		rbSSAOFieldHeight = 480;
		recGL::Clear();
		RB_GLPBR_DrawEnvironment(S("opaque"));
		ASSERT_EQ(Draws(), 1);
		// The reciprocals are computed as floats and then widened. 1.0 / 640 in double would not
		// equal the recorded value exactly.
		const std::vector<double> want = row.used ? std::vector<double>{1.0, double(1.0f / 640), double(1.0f / 480), 0.0}
		                                          : std::vector<double>{0.0, 0.0, 0.0, 0.0};
		EXPECT_EQ(Uniform("uPBRScreenAO"), want);
		// What unit 14 holds when the panel draws.
		int active = 0;
		// BoundOn(14) cannot be used here: it looks past the draw and would report the 0 left by
		// the unbind. This walk stops at the first draw instead.
		int64_t bound = -1;
		for (const recGLCall_t &call : recGL::Calls()) {
			if (std::strcmp(call.name, "glActiveTextureARB") == 0 || std::strcmp(call.name, "glActiveTexture") == 0) {
				active = int(call.Int(0) - GL_TEXTURE0);
			} else if (std::strcmp(call.name, "glBindTexture") == 0 && active == 14) {
				bound = call.Int(1);
			} else if (std::strcmp(call.name, "glDrawElements") == 0) {
				break;
			}
		}
		EXPECT_EQ(bound, row.used ? field->texnum : registry.whiteImage->texnum);
		ExpectReleased("environment");
	}
	rbSSAOFieldImage = const_cast<kaImage *>(savedImage);
	rbSSAOFieldView = savedView;
	rbSSAOFieldFrame = savedFrame;
	rbSSAOFieldWidth = savedWidth;
	rbSSAOFieldHeight = savedHeight;
}

// At file scope because its address is handed to the clustered lighting as the test's views. The
// test resets that pointer before it clears the vector.
std::vector<rendererSpecularProbeView_t> g_probeViews;

TEST_F(DrawPBRTest, ProbeIndicesReachTheirTextureAsFloatsAndWrapInRowsOf1024) {
	renderBackendCaps_s caps = glConfig.backendCaps;
	caps.maxTextureSize = 4096;
	renderFeatureSet_s features{};
	features.modern = true;
	R_ModernSpecularProbeAtlas_Init(caps, features);
	// The recording layer keeps no texture levels: each reports what a driver would.
	R_ModernSpecularProbeAtlas_SetLevelHook([](int level, int &width, int &height, int &format) {
		// Each level is half the size of the one before, from MSPA_ATLAS_SIZE at level 0.
		width = height = MSPA_ATLAS_SIZE >> level;
		format = GL_RGBA16F;
	});
	r_rendererReflectionProbes.SetBool(true);
	rendererSpecularProbeView_t probe;
	probe.view = &view;
	probe.header[0][3] = 1.0f;
	// One more than a row of 1024 holds, so the upload needs a second row.
	probe.indices.assign(1025, 0u);
	// The value for "no probe"; it must arrive in the float texture as -1 and not as a large
	// positive number.
	probe.indices[0] = 0xFFFFFFFFu;
	probe.indices[1] = 7u;
	g_probeViews = {probe};
	R_ModernClusteredLighting_SetTestProbeViews(&g_probeViews);
	kaScenePacketFrame packets;
	RB_GLPBR_PrepareFrame(packets);
	ASSERT_TRUE(R_ModernSpecularProbeAtlas_Ready()) << R_ModernSpecularProbeAtlas_Stats().status;
	ASSERT_EQ(g_glPBRProbeFrameViews, 1);
	NewView();
	recGL::Clear();
	RB_GLPBR_DrawEnvironment(S("opaque"));
	ASSERT_EQ(Draws(), 1);
	const recGLCalls uploads = recGL::Named("glTexImage2D");
	// The order matters to the checks below: first the 7 by 32 RGBA texture, then the index
	// texture. Arguments 2, 3 and 4 of glTexImage2D are internal format, width and height.
	ASSERT_EQ(uploads.size(), 2u);
	EXPECT_EQ(uploads[0].Int(2), GL_RGBA32F_ARB);
	EXPECT_EQ(uploads[0].Int(3), 7);
	EXPECT_EQ(uploads[0].Int(4), 32);
	EXPECT_EQ(uploads[1].Int(2), GL_R32F);
	EXPECT_EQ(uploads[1].Int(3), 1024);
	EXPECT_EQ(uploads[1].Int(4), 2);
	std::vector<float> texels;
	// 1025 indices round up to 2 rows, or 2048 texels. Texel 1024 is the last real index and 1025
	// to 2047 are padded with -1, so padding reads as "no probe".
	EXPECT_EQ(RB_GLPBR_ProbeIndexTexels(probe.indices, texels), 2);
	ASSERT_EQ(texels.size(), 2048u);
	EXPECT_EQ(texels[0], -1.0f) << "no probe";
	EXPECT_EQ(texels[1], 7.0f);
	EXPECT_EQ(texels[1024], 0.0f);
	EXPECT_EQ(texels[1025], -1.0f) << "padding";
	EXPECT_EQ(texels[2047], -1.0f);
	EXPECT_EQ(RB_GLPBR_ProbeIndexTexels({}, texels), 1) << "at least one row";
	// Once per view and frame: the next surface of the view uploads nothing.
	recGL::Clear();
	RB_GLPBR_DrawEnvironment(S("emissive"));
	EXPECT_EQ(recGL::Count("glTexImage2D"), 0);
	ExpectReleased("environment with probes");
	// ExpectReleased covers units 9, 10 and 14 only, so the three used with probes are checked
	// here.
	EXPECT_EQ(BoundOn(11), 0);
	EXPECT_EQ(BoundOn(12), 0);
	EXPECT_EQ(BoundOn(13), 0);
	// The pointer goes first and the vector after it, so that nothing is left looking at cleared
	// views.
	R_ModernClusteredLighting_SetTestProbeViews(nullptr);
	g_probeViews.clear();
	R_ModernSpecularProbeAtlas_SetLevelHook(nullptr);
}

// The steps build on one another: each breaks one thing and, where the failure is remembered,
// raises videoRestartCount so that the path tries again. Without the raise, the result of the step
// before would be seen instead.
TEST_F(DrawPBRTest, FailuresDeclineAndKeepTheClassicStages) {
	// No GLSL 1.30: said once per video generation, no probe frame.
	glConfig.hasGlsl130 = false;
	Common().Clear();
	NewView();
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("opaque")));
	NewView();
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("opaque")));
	const std::string message = "OpenGL: native PBR needs GLSL 1.30, which this context lacks; PBR materials keep "
	                            "their classic stages\n";
	const std::string out = Common().Output();
	EXPECT_NE(out.find(message), std::string::npos) << out;
	// The first and last occurrence are the same, so the message was printed once although two
	// views asked.
	EXPECT_EQ(out.find(message), out.rfind(message));
	EXPECT_STREQ(g_glPBRStats.lastDecline, "resources");
	recGL::Clear();
	kaScenePacketFrame packets;
	RB_GLPBR_PrepareFrame(packets);
	EXPECT_EQ(g_glPBRProbeFrameViews, 0);
	glConfig.hasGlsl130 = true;

	// Missing receiver sources: every admission declines until a video restart.
	fs.RemoveFile("glprogs/shadow_interaction.fs");
	tr.videoRestartCount++;
	Common().Clear();
	NewView();
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("opaque")));
	EXPECT_NE(Common().WarningLines().find("Couldn't load native PBR receiver sources 'glprogs/shadow_interaction'"),
	          std::string::npos)
	    << Common().WarningLines();
	// The file is back but the generation is unchanged, so the remembered failure must still
	// decline, and without a second warning.
	fs.AddFile("glprogs/shadow_interaction.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	Common().Clear();
	NewView();
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("opaque"))) << "not tried again in this generation";
	EXPECT_TRUE(Common().WarningLines().empty());
	tr.videoRestartCount++;
	NewView();
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(S("opaque"))) << "vid_restart";

	// A source without "#version".
	fs.AddFile("glprogs/shadow_interaction.vs", "void main() { gl_Position = ftransform(); }\n");
	tr.videoRestartCount++;
	Common().Clear();
	NewView();
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("opaque")));
	EXPECT_NE(Common().WarningLines().find("GLSL source 'glprogs/shadow_interaction' has no leading #version line"),
	          std::string::npos)
	    << Common().WarningLines();
	fs.AddFile("glprogs/shadow_interaction.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");

	// The environment program failing: translucent declines, opaque draws without its environment.
	glPBRHooks.programFails = [](const char *name) { return std::strcmp(name, "builtin/pbr_environment") == 0; };
	// Gives the environment pass a light source, so that zero draws below can be put down to the
	// failed program.
	r_pbrAnalyticEnvironment.SetBool(true);
	tr.videoRestartCount++;
	LightTheGlass();
	NewView();
	// The glass needs the environment program to be admitted at all, while the opaque surface is
	// admitted and only loses that pass.
	EXPECT_FALSE(RB_GLPBR_SurfaceOwned(S("glass")));
	EXPECT_STREQ(g_glPBRStats.lastDecline, "resources");
	EXPECT_TRUE(RB_GLPBR_SurfaceOwned(S("opaque")));
	recGL::Clear();
	RB_GLPBR_DrawEnvironment(S("opaque"));
	EXPECT_EQ(Draws(), 0);

	// The emission program failing: the classic emission stage draws.
	glPBRHooks.programFails = [](const char *name) { return std::strcmp(name, "builtin/pbr_emission") == 0; };
	tr.videoRestartCount++;
	NewView();
	for (int i = 0; i < S("emissive")->surfMaterial->GetNumStages(); i++) {
		if (R_PBRNative_IsReplacedEmissionStage(S("emissive"), i)) {
			// False hands the stage back to the caller for classic drawing, the opposite of the
			// debug views, where true keeps it out.
			EXPECT_FALSE(RB_GLPBR_DrawEmissionStage(S("emissive"), i));
		}
	}
	EXPECT_NE(Info().find(" emission=0 "), std::string::npos);
}

// The receiver's draws go through the program the path built; the GL state comes back after each
// pass.
TEST_F(DrawPBRTest, PassesLeaveTheGLStateAsTheyFoundIt) {
	LightTheGlass();
	NewView();
	// ExpectReleased compares the active unit with this one, so it is set to a known value.
	backEnd.currentTextureUnit = 0;
	recGL::Clear();
	RB_GLPBR_DrawInteractionChain(S("opaque"));
	ASSERT_EQ(Draws(), 1);
	// 0 would mean the draw ran without a GLSL program.
	EXPECT_NE(DrawPrograms()[0], 0);
	ExpectReleased("the interaction chain");
	// Switched on beforehand, so the check after the stage tells restoring it from merely
	// switching it off.
	recGL::State().enabled.insert(GL_SAMPLE_ALPHA_TO_COVERAGE);
	recGL::Clear();
	int stage = -1;
	ASSERT_TRUE(R_PBRNative_TransparentStage(S("glass"), &stage, nullptr));
	ASSERT_TRUE(RB_GLPBR_DrawTransparentStage(S("glass"), stage));
	EXPECT_EQ(Draws(), 2) << "coverage and one light; no environment without image-based light";
	EXPECT_EQ(recGL::State().enabled.count(GL_SAMPLE_ALPHA_TO_COVERAGE), 1u) << "alpha to coverage as it was";
	// These are the glVertexPointer calls; argument 0 is the number of components per vertex.
	const recGLCalls scissors = recGL::Named("glVertexPointer");
	ASSERT_FALSE(scissors.empty());
	EXPECT_EQ(scissors.back().Int(0), 3) << "the walker's vertex pointer restored";
	ExpectReleased("the translucent stage");
	// The replay goes through the view's lights, so the current light has to be back afterwards
	// for the code that follows.
	EXPECT_EQ(backEnd.vLight, &light);
}

} // namespace

TEST_F(DrawPBRTest, AnEnvironmentPassWithTheSurfacesGridBindsItsThreeAtlasesOnUnits5To7AndCountsBaked) {
	kaRenderWorldLocal world;
	world.ClearWorld();
	LightGrid grid;
	// The smallest grid: bounds of 1 on each axis give the single point that is allocated and
	// marked valid below.
	grid.lightGridSize = kaVec3(64, 64, 64);
	grid.lightGridBounds[0] = grid.lightGridBounds[1] = grid.lightGridBounds[2] = 1;
	grid.probeSize = 4;
	grid.probeBorder = 1;
	// 4 by 4 texels of 4 bytes each. The 1 by 1 probe image reads only the first 4 bytes of the
	// same buffer.
	const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
	kaImage *atlases[3] = {registry.AllocImage("_lightgrid_irr"), registry.AllocImage("_lightgrid_vis"),
	                       registry.AllocImage("_lightgrid_probe")};
	atlases[0]->GenerateImage(pixels.data(), 4, 4, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	atlases[1]->GenerateImage(pixels.data(), 4, 4, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	atlases[2]->GenerateImage(pixels.data(), 1, 1, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	grid.irradianceImage = atlases[0];
	grid.visibilityImage = atlases[1];
	grid.probePositionImage = atlases[2];
	grid.lightGridPoints.SetNum(1);
	grid.totalPoints = 1;
	grid.lightGridPoints[0].state = LGPS_VALID;
	ASSERT_TRUE(world.AttachAreaLightGrid(0, grid));
	// S() returns a const pointer, but the surface itself is not const, so it may be changed
	// through the cast.
	drawSurf_s *surf = const_cast<drawSurf_s *>(S("opaque"));
	// Points at the grid inside the world, not at the local one, so this must follow
	// AttachAreaLightGrid.
	surf->area = reinterpret_cast<const lightGridOwner_s *>(&world.portalAreas[0].areaLightGrid);
	view.world = &world;
	view.viewArea = 0;
	NewView();
	recGL::Clear();
	RB_GLPBR_DrawEnvironment(surf);
	ASSERT_EQ(Draws(), 1);
	EXPECT_EQ(g_glPBRStats.baked, 1u);
	int active = 0;
	// What each unit holds at the first draw; the loop stops there, so later unbinds do not
	// disturb it.
	std::map<int, int64_t> bound;
	for (const recGLCall_t &call : recGL::Calls()) {
		if (std::strcmp(call.name, "glActiveTextureARB") == 0 || std::strcmp(call.name, "glActiveTexture") == 0) {
			active = int(call.Int(0) - GL_TEXTURE0);
		} else if (std::strcmp(call.name, "glBindTexture") == 0) {
			bound[active] = call.Int(1);
		} else if (std::strcmp(call.name, "glDrawElements") == 0) {
			break;
		}
	}
	// Unit 5 holds irradiance, 6 visibility and 7 the probe positions, in the order of the array.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(bound[5 + i], atlases[i]->texnum) << "unit " << 5 + i;
	}
	ExpectReleased("environment");
	// The world is local to this test while the surface and view live on into TearDown, so their
	// pointers to it are removed before it is destroyed.
	surf->area = nullptr;
	view.world = nullptr;
	view.viewArea = -1;
}

}  // namespace VELMOR_FILE_SCOPE
