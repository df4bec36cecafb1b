// The offer of a view to the shared interaction stream and its preflight, over the recording GL
// layer with domain records written directly: the refusals and their packed details, the records
// the preflight prepares, and that a refused view draws nothing.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/VolumetricScope.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// SetUp saves these before it changes any, and both TearDown and the end of each refusal case
// write them back. A case that changes another cvar has to add it here.
const char *const preflightCVars[] = {"r_showShadows", "r_celShading", "r_testARBProgram", "r_interactionColorMode",
                                    "r_useScissor", "r_rendererSharedWorldInteraction", "r_useIndexBuffers",
                                    "r_useShadowMap"};

// The tests write the domain's records through this reference instead of having them planned, so
// counts, first indexes and back references must be kept consistent by hand.
classicInteractionDomainState_s &Pool() { return R_ClassicInteractionDomain_MutableState(); }

// The identity stands for the loaded contents: a texture handle taken from an image no longer
// matches once its resourceIdentity changes, as the refusal case with a reloaded texture shows.
// The texture number is derived from it, so identity 103 gets texnum 113.
std::unique_ptr<kaImage> PreflightImage(const char *name, int type, uint64_t identity) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = int32_t(identity) + 10;
	image->resourceIdentity = identity;
	image->opts.textureType = type;
	image->opts.width = 16;
	image->opts.height = 16;
	return image;
}

// What the classic interaction domain recorded through its fallback stand-in.
struct preflightFallback_s {
	// calls counts the reports, while failure and detail stay at -1 when no reason was recorded.
	int calls = 0;
	int failure = -1;
	int detail = -1;
};
// What the domain holds of the GL back end's fallback reports this frame: reports counted, and the
// first view's recorded reason.
preflightFallback_s Fallbacks() {
	preflightFallback_s f;
	const classicDomainCoverage_s *c = R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	// A report can end up in any of three counters, so they are added up. A sum of exactly 1 is
	// what the refusal tests take as "recorded once", whether or not the domain knew the view.
	f.calls = c->fallbackViews + c->duplicate + c->untracked;
	const classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	if (c->untracked > 0 && (s.numViews == 0 || s.views[0].head.state[CLASSIC_DOMAIN_GL] != CLASSIC_DOMAIN_FALLBACK)) {
		// A report for a view without a record keeps no reason: only the offer's own can come.
		f.failure = CIDF_BACKEND_NOT_READY;
		f.detail = CIDF_DETAIL_NO_VIEW_RECORD;
	} else if (s.numViews > 0 && s.views[0].head.state[CLASSIC_DOMAIN_GL] == CLASSIC_DOMAIN_FALLBACK) {
		f.failure = s.views[0].head.backendFailure[CLASSIC_DOMAIN_GL];
		f.detail = s.views[0].head.backendDetail[CLASSIC_DOMAIN_GL];
	}
	return f;
}

// One receiving surface of a light: a quad with its vertex cache and one entity.
struct preflightSurface_s {
	// Two triangles share the diagonal from vertex 0 to vertex 2. Build points tri, surf and the
	// caches at members of the same object, so an instance must not be copied or moved after that.
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	uint8_t vertexBytes[4 * 64] = {};
	vertCache_s vertexCache{};
	uint8_t shadowBytes[4 * 16] = {};
	vertCache_s shadowCache{};
	srfTriangles_s tri{};
	viewEntity_s entity{};
	drawSurf_s surf{};
};

// A test builds a view, may spoil a field, and then either runs the preflight alone through
// PreflightOnly or makes the whole offer, which goes on to draw when the view passes. It then
// reads the global prepared view and, for refusals, what Fallbacks finds in the domain. Both are
// globals, so a test that builds a second time must reset the domain's frame first.
class SharedWorldInteractionPreflightTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		for (const char *name : preflightCVars) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		cvarSystem->SetCVarBool("r_rendererSharedWorldInteraction", true);
		// A pending change of the colour mode is itself a ground for refusal, so the modified flag
		// is cleared before a test begins.
		r_interactionColorMode.ClearModified();
		glConfig.hasVertexPrograms = true;
		glConfig.hasFragmentPrograms = true;
		glConfig.prefersSimpleInteractions = false;
		glConfig.hasDepthBounds = true;
		R_ResetARBProgramTableForTest();
		// An invalid interaction program makes the preflight refuse the view, so the entries are
		// marked valid by hand after the table was reset, without loading a program.
		R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 1)->valid = true;
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)->valid = true;
		R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 5)->valid = true;
		tr.backEndUsesARB2Programs = true;
		tr.stencilIncr = GL_INCR_WRAP;

		// The globals are pointed at images that the fixture owns. TearDown puts the saved
		// pointers back before the owned images are destroyed.
		savedImages[0] = globalImages->normalCubeMapImage;
		savedImages[1] = globalImages->ambientNormalMap;
		savedImages[2] = globalImages->specularTableImage;
		cube = PreflightImage("_normalCubeMap", TT_CUBIC, 1);
		ambient = PreflightImage("_ambient", TT_CUBIC, 2);
		specular = PreflightImage("_specularTable", TT_2D, 3);
		globalImages->normalCubeMapImage = cube.get();
		globalImages->ambientNormalMap = ambient.get();
		globalImages->specularTableImage = specular.get();


		viewDef.world = &world;
		viewDef.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		viewDef.clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
		for (int i = 0; i < 16; i++) {
			// The indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this is the
			// identity.
			viewDef.projectionMat[i] = (i % 5 == 0) ? 1.0f : 0.0f;
		}
		backEnd.viewDef = &viewDef;
		backEnd.lightScale = 2.0f;
		backEnd.overBright = 1.0f;
		R_ClassicInteractionDomain_ResetFrame();
		for (int i = 0; i < 5; i++) {
			// Identities 100 to 104 keep the five stage images apart from each other and from the
			// three global images, which use 1 to 3.
			textures[i] = PreflightImage("stage", TT_2D, 100 + i);
		}
	}
	void TearDown() override {
		// The records hold pointers to the fixture's images, lights and surfaces, so the domain
		// lets go of them first.
		R_ClassicInteractionDomain_ResetFrame();
		globalImages->normalCubeMapImage = savedImages[0];
		globalImages->ambientNormalMap = savedImages[1];
		globalImages->specularTableImage = savedImages[2];
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		// Writing the saved values back can mark the colour mode as modified again, so this has to
		// come after the loop.
		r_interactionColorMode.ClearModified();
		R_ResetARBProgramTableForTest();
		RB_SharedWorldInteractionGLClearPreparedView();
		// One test replaces this function to refuse a claim. Restoring it here also covers a test
		// that stops early.
		rbSharedWorldInteractionGLRecordOwned = R_ClassicInteractionDomain_RecordOwned;
		BackEndTest::TearDown();
	}

public:
	// A ready view of emptyLights lights without surfaces followed by lit lights, each with one
	// local surface and one draw primitive.
	void Build(int emptyLights = 0, int litLights = 2) {
		classicInteractionDomainState_s &s = Pool();
		// The record is appended, but View and the tests read index 0. A second Build therefore
		// needs R_ClassicInteractionDomain_ResetFrame before it, or later changes would go to the
		// older view.
		classicInteractionDomainView_s &v = s.views[s.numViews++];
		R_ClassicInteractionDomain_InitView(&v, &viewDef, 0);
		v.head.ready = true;
		v.head.hash = 0x1234;
		v.firstLight = v.firstSurface = v.firstPrimitive = v.firstShadowCaster = 0;
		v.viewport[0] = 0, v.viewport[1] = 0, v.viewport[2] = 639, v.viewport[3] = 479;
		std::memcpy(v.scissor, v.viewport, sizeof(v.scissor));
		std::memcpy(v.projectionMatrix, viewDef.projectionMat, sizeof(v.projectionMatrix));
		// From here on the record takes a snapshot of the settings in force now, and the preflight
		// compares it with the live values. A test that switches r_useScissor after Build gets a
		// refusal, while a change made before Build becomes part of the record.
		v.lightScale = backEnd.lightScale;
		v.overBright = backEnd.overBright;
		v.shadowPolygonFactor = r_shadowPolygonFactor.GetFloat();
		v.shadowPolygonUnits = -r_shadowPolygonOffset.GetFloat();
		v.stencilReference = 128;
		v.useScissor = r_useScissor.GetBool();
		v.useShadowVertexProgram = r_useShadowVertexProgram.GetBool();
		v.useTwoSidedStencil = r_useTwoSidedStencil.GetBool();
		v.useDepthBoundsTest = r_useDepthBoundsTest.GetBool();
		v.stencilTranslucentShadows = r_stencilTranslucentShadows.GetBool();

		classicDomainTextureHandle handles[5];
		for (int i = 0; i < 5; i++) {
			ASSERT_TRUE(R_ClassicInteractionDomain_AddTexture(textures[i].get(), &handles[i], nullptr, i));
		}
		viewLights.resize(size_t(emptyLights + litLights));
		// The surfaces are emptied first and come back as new objects, whereas viewLights keeps
		// its elements on a rebuild of the same size, along with what a test set on them. Both
		// vectors have their final size before the loop takes addresses into them.
		surfaces.clear();
		surfaces.resize(size_t(litLights));
		for (int l = 0; l < emptyLights + litLights; l++) {
			classicInteractionDomainLight_s &light = s.lights[s.numLights++];
			R_ClassicInteractionDomain_InitLight(&light, &viewLights[size_t(l)], l);
			// An empty light also records where its range would begin, which is the running total.
			// A light's first surface has to be the view's next one: setting it to 0 on the second
			// light is one of the refusal cases.
			light.firstSurface = s.numSurfaces;
			light.firstPrimitive = s.numPrimitives;
			if (l < emptyLights) {
				continue;
			}
			preflightSurface_s &geo = surfaces[size_t(l - emptyLights)];
			geo.vertexCache.clientMemory = geo.vertexBytes;
			geo.vertexCache.size = sizeof(geo.vertexBytes);
			geo.vertexCache.offset = 64;
			// The vertices start at offset 64 and take 4 * 64 = 256 bytes, so they end at 320 = 5
			// * 64. With an offset other than zero, a prepared pointer that left it out would be
			// noticed.
			geo.vertexCache.size = 5 * 64;
			geo.tri.numVerts = 4;
			geo.tri.numIndexes = 6;
			geo.tri.indexes = geo.indexes;
			geo.tri.vertexCacheEntry = &geo.vertexCache;
			// Each light's entity has its own x translation. The primitive below copies the matrix
			// after this line, because the preflight refuses a primitive whose matrix differs from
			// its entity's.
			geo.entity.modelMat[12] = float(l);
			geo.surf.triangles = &geo.tri;
			geo.surf.entity = &geo.entity;

			classicInteractionDomainSurface_s &surface = s.surfaces[s.numSurfaces];
			R_ClassicInteractionDomain_InitSurface(&surface);
			surface.drawSurf = &geo.surf;
			surface.viewLight = light.viewLight;
			surface.light = l;
			surface.receiver = CIDR_LOCAL;
			surface.firstPrimitive = s.numPrimitives;
			surface.numPrimitives = surface.drawPrimitives = 1;
			surface.geometryFields[0] = 4;
			surface.geometryFields[2] = 6;

			classicInteractionDomainPrimitive_s &primitive = s.primitives[s.numPrimitives];
			R_ClassicInteractionDomain_InitPrimitive(&primitive);
			primitive.drawSurf = &geo.surf;
			primitive.viewLight = light.viewLight;
			primitive.light = l;
			primitive.surface = s.numSurfaces;
			primitive.receiver = CIDR_LOCAL;
			primitive.disposition = CIDP_DRAW;
			primitive.depth = CIDD_EQUAL;
			// The places are fixed here: 0 projection, 1 falloff, 2 bump, 3 diffuse and 4
			// specular. The tests pick images out of textures by these numbers.
			primitive.lightProjectionTexture = handles[0];
			primitive.lightFalloffTexture = handles[1];
			primitive.bumpTexture = handles[2];
			primitive.diffuseTexture = handles[3];
			primitive.specularTexture = handles[4];
			std::memcpy(primitive.modelMatrix, geo.entity.modelMat, sizeof(primitive.modelMatrix));
			std::memcpy(primitive.modelViewMatrix, geo.entity.modelViewMat, sizeof(primitive.modelViewMatrix));

			// The same surface is counted on the light and on the view, in total and by receiver
			// kind. The preflight refuses counts that do not agree with code 25, so a test that
			// moves or adds something must adjust each of them.
			light.numSurfaces = 1;
			light.numPrimitives = light.drawPrimitives = 1;
			light.receiverSurfaces[CIDR_LOCAL] = 1;
			light.receiverPrimitives[CIDR_LOCAL] = 1;
			s.numSurfaces++;
			s.numPrimitives++;
			v.receiverSurfaces[CIDR_LOCAL]++;
			v.receiverPrimitives[CIDR_LOCAL]++;
		}
		v.numLights = emptyLights + litLights;
		v.numSurfaces = v.numPrimitives = v.drawPrimitives = litLights;
	}
	classicInteractionDomainView_s &View() { return Pool().views[0]; }
	// The preflight alone, without the draw that follows it in an offer: 0 when the view passed, else
	// the packed refusal.
	int32_t PreflightOnly() {
		// The refusals expected in these tests start at 10000000, so a result of 0 cannot be taken
		// for one.
		RB_SharedWorldInteractionGLClearPreparedView();
		int32_t detail = 0;
		return RB_ARB2_SharedInteractionPreflight(&viewDef, &View(), &detail) ? 0 : detail;
	}

	// Light 0 of a Build(0, 1) view gets a stencil caster on chain 0 and a perforated map caster
	// with one alpha stage on chain 2, both from its surface's quad.
	void AddCasters() {
		classicInteractionDomainState_s &s = Pool();
		classicInteractionDomainLight_s &light = s.lights[0];
		preflightSurface_s &geo = surfaces[0];
		// The shadow cache holds 4 vertices of 16 bytes at offset 0, so a prepared stencil caster
		// points at the very start of shadowBytes.
		geo.shadowCache.clientMemory = geo.shadowBytes;
		geo.shadowCache.size = sizeof(geo.shadowBytes);
		geo.tri.shadowCacheEntry = &geo.shadowCache;
		geo.tri.bounds.Clear(); // drawn into every cube face
		// On a new frame the stencil caster becomes index 0 and the map caster index 1 of the
		// domain's array. The caster tests use these positions, and the refusal details name them
		// as 1 and 2.
		for (int chain : {int(CIDC_STENCIL_GLOBAL), int(CIDC_MAP_GLOBAL_STATIC)}) {
			const int index = s.numShadowCasters++;
			classicInteractionDomainShadowCaster_s &c = s.shadowCasters[index];
			R_ClassicInteractionDomain_InitShadowCaster(&c);
			c.drawSurf = &geo.surf;
			c.viewLight = light.viewLight;
			c.geometry = &geo.tri;
			c.light = 0;
			c.chain = classicInteractionDomainShadowChain_t(chain);
			c.numVerts = 4;
			c.numIndexes = c.shadowIndexes = 6;
			light.firstShadowCaster[chain] = index;
			light.numShadowCasters[chain] = 1;
			if (chain == CIDC_MAP_GLOBAL_STATIC) {
				// This caster goes into shadow maps only and counts as one without a volume. That
				// is why shadowVolumes is 1 below although there are two casters.
				c.mapCaster = true;
				c.noVolume = 1;
				c.volumeSource = 3;
				c.coverage = 2;
				c.firstAlphaStage = s.numShadowAlphaStages;
				c.numAlphaStages = 1;
				classicInteractionDomainShadowAlphaStage_s &a = s.shadowAlphaStages[s.numShadowAlphaStages++];
				R_ClassicInteractionDomain_InitShadowAlphaStage(&a);
				a.caster = index;
				a.stage = 0;
				// Function and gate are both checked: GL_ALWAYS in place of this function, or a
				// gate of zero, is refused in the caster test.
				a.alphaFunction = GL_GREATER;
				a.alphaGate = 0.5f;
				a.texture = s.primitives[0].diffuseTexture;
			}
		}
		light.shadowCasters = light.activeCasters = 2;
		light.shadowVolumes = 1;
		// A light with global shadows shadows both receiver kinds with their volumes, as planned.
		light.receiverShadowMode[CIDR_LOCAL] = light.receiverShadowMode[CIDR_GLOBAL] = CIDS_STENCIL;
		classicInteractionDomainView_s &v = View();
		v.numShadowCasters = v.activeCasters = 2;
		v.shadowVolumes = 1;
		v.shadowedLights = 1;
	}

	viewDef_s viewDef;
	kaRenderWorldLocal world;
	std::vector<viewLight_s> viewLights;
	std::vector<preflightSurface_s> surfaces;
	std::unique_ptr<kaImage> cube, ambient, specular, textures[5];
	kaImage *savedImages[3] = {};
	std::vector<std::pair<std::string, std::string>> savedCVars;
};

// An acceptable view is prepared by the preflight, which draws nothing itself.
TEST_F(SharedWorldInteractionPreflightTest, AnAcceptableViewIsPreparedWithoutAGLCall) {
	Build();
	EXPECT_EQ(PreflightOnly(), 0);
	EXPECT_EQ(Fallbacks().calls, 0);
	const rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	EXPECT_FALSE(p.drawStarted);
	EXPECT_EQ(p.view, &View());
	EXPECT_EQ(p.viewHash, 0x1234u);
	EXPECT_EQ(p.counts[RBSWI_COUNT_LIGHTS], 2);
	EXPECT_EQ(p.counts[RBSWI_COUNT_DRAW_PRIMITIVES], 2);
	// The recording layer has glStencilOpSeparate and the wrapping increment.
	EXPECT_EQ(p.twoSidedStencil, r_useTwoSidedStencil.GetBool());
	for (int l = 0; l < 2; l++) {
		// Build gives each light one primitive, so light l starts at primitive l. A receiver kind
		// without primitives gets -1.
		EXPECT_EQ(p.lights[l].firstPrimitive[CIDR_LOCAL], l);
		EXPECT_EQ(p.lights[l].numPrimitives[CIDR_LOCAL], 1);
		EXPECT_EQ(p.lights[l].firstPrimitive[CIDR_GLOBAL], -1);
		EXPECT_EQ(p.lights[l].mapPass[0], -1);
		const rbSharedWorldInteractionGLPreparedPrimitive_s &pp = p.primitives[l];
		EXPECT_EQ(pp.primitive, &Pool().primitives[l]);
		// The CPU block's base plus the entry's offset; no index buffer without an index cache.
		EXPECT_EQ(pp.vertexData, surfaces[size_t(l)].vertexBytes + 64);
		EXPECT_EQ(pp.indexData, surfaces[size_t(l)].indexes);
		EXPECT_FALSE(pp.useIndexBuffer);
		EXPECT_EQ(pp.bumpImage, textures[2].get());
		EXPECT_EQ(pp.specularImage, textures[4].get());
		EXPECT_EQ(pp.normalCubeImage, cube.get());
		// This is additive blending without depth writes. The equal depth test follows from the
		// CIDD_EQUAL that Build records.
		EXPECT_EQ(pp.glStateBits, uint64_t(GLS_SRC_ONE | GLS_DST_ONE | GLS_NO_DEPTH_WRITE | GLS_DEPTH_EQUAL));
	}
	// The map transaction reads and restores state; nothing is drawn or cleared before the draw.
	EXPECT_TRUE(recGL::Named({"glDrawElements", "glDrawArrays", "glDrawRangeElements", "glClear"}).empty());
}

TEST_F(SharedWorldInteractionPreflightTest, CullDepthAndAmbientMapToTheDrawsGLState) {
	// Each row pairs the cull value of the record with the cullType expected from it: 1 becomes 0,
	// 2 becomes 1 and 0 becomes 2. The translucent row also brings the ambient light and the
	// less-or-equal depth test, which is expected as the absence of the equal bit.
	const struct {
		int cull;
		int receiver;
		bool ambientLight;
		int cullType;
		bool lessOrEqual;
	} cases[] = {{1, CIDR_LOCAL, false, 0, false}, {2, CIDR_GLOBAL, false, 1, false},
	             {0, CIDR_TRANSLUCENT, true, 2, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cull);
		R_ClassicInteractionDomain_ResetFrame();
		Build(0, 1);
		classicInteractionDomainState_s &s = Pool();
		// Build makes a local surface. To turn it into another kind of receiver its count has to
		// move from slot 0 to the new slot, on the light and on the view. For the local row the
		// second write simply puts the 1 back.
		s.surfaces[0].receiver = s.primitives[0].receiver = classicInteractionDomainReceiver_t(c.receiver);
		s.lights[0].receiverSurfaces[0] = s.lights[0].receiverPrimitives[0] = 0;
		s.lights[0].receiverSurfaces[c.receiver] = s.lights[0].receiverPrimitives[c.receiver] = 1;
		View().receiverSurfaces[0] = View().receiverPrimitives[0] = 0;
		View().receiverSurfaces[c.receiver] = View().receiverPrimitives[c.receiver] = 1;
		s.primitives[0].cull = c.cull;
		s.primitives[0].ambientLight = c.ambientLight;
		s.primitives[0].depth = c.lessOrEqual ? CIDD_LESS_OR_EQUAL : CIDD_EQUAL;
		EXPECT_EQ(PreflightOnly(), 0);
		const rbSharedWorldInteractionGLPreparedPrimitive_s &pp = rbSharedWorldInteractionGLPreparedView.primitives[0];
		EXPECT_EQ(pp.cullType, c.cullType);
		EXPECT_EQ(pp.glStateBits & uint64_t(GLS_DEPTH_EQUAL), c.lessOrEqual ? 0u : uint64_t(GLS_DEPTH_EQUAL));
		EXPECT_EQ(pp.normalCubeImage, c.ambientLight ? ambient.get() : cube.get());
		EXPECT_EQ(rbSharedWorldInteractionGLPreparedView.lights[0].firstPrimitive[c.receiver], 0);
	}
}

TEST_F(SharedWorldInteractionPreflightTest, EveryRefusalIsRecordedOnceWithItsPackedDetailAndDrawsNothing) {
	// A detail packs three fields as code * 10000000 + light * 10000 + item, where light and item
	// count from 1 and 0 means none. So 60020002 is code 6 at the second light and the second
	// surface. The light field goes no higher than 999, so light index 2000 gives 60000000 +
	// 9990000 + 1 = 69990001.
	const struct {
		const char *name;
		int emptyLights;
		// The changes receive the fixture by its own type. A test's class derives from it and
		// could not reach protected members through such a reference, so the helpers and members
		// used here are public.
		std::function<void(SharedWorldInteractionPreflightTest &)> change;
		int failure;
		int detail;
	} cases[] = {
	    {"no view record", 0, [](auto &t) { t.View().head.view = nullptr; }, CIDF_BACKEND_NOT_READY, 10000000},
	    {"a failed view reports its own failure", 0,
	     [](auto &t) {
		     // A view that is not ready already carries a reason. The refusal has to pass on that
		     // failure and its detail instead of a packed one.
		     t.View().head.ready = false;
		     t.View().head.failure = CIDF_SOURCE_PACKET_MISMATCH;
		     t.View().head.failureDetail = 3;
	     },
	     CIDF_SOURCE_PACKET_MISMATCH, 3},
	    {"r_showShadows", 0, [](auto &) { cvarSystem->SetCVarInteger("r_showShadows", 1); }, CIDF_BACKEND_REJECTED,
	     20000000},
	    {"4097 lights", 0, [](auto &t) { t.View().numLights = 4097; }, CIDF_BACKEND_REJECTED, 10000000},
	    {"stencil reference", 0, [](auto &t) { t.View().stencilReference = 255; }, CIDF_BACKEND_REJECTED, 10000000},
	    {"a surface that is not the view's next", 0, [](auto &) { Pool().lights[1].firstSurface = 0; },
	     CIDF_BACKEND_REJECTED, 60000000 + 2 * 10000 + 2},
	    {"the light field stops at 999", 2000, [](auto &) { Pool().surfaces[0].receiver = classicInteractionDomainReceiver_t(5); },
	     CIDF_BACKEND_REJECTED, 60000000 + 999 * 10000 + 1},
	    {"a light without its view light", 2000, [](auto &) { Pool().lights[2000].viewLight = nullptr; },
	     CIDF_BACKEND_REJECTED, 50000000 + 999 * 10000},
	    {"cel shading", 0, [](auto &) { cvarSystem->SetCVarBool("r_celShading", true); }, CIDF_BACKEND_REJECTED,
	     20000000},
	    {"r_testARBProgram", 0, [](auto &) { cvarSystem->SetCVarBool("r_testARBProgram", true); },
	     CIDF_BACKEND_REJECTED, 20000000},
	    {"the simple interaction shader", 0, [](auto &) { glConfig.prefersSimpleInteractions = true; },
	     CIDF_BACKEND_REJECTED, 20000000},
	    {"an unapplied colour mode change", 0,
	     [](auto &) {
		     // The new value has to differ from the current one, whatever that is, to be a change
		     // at all.
		     cvarSystem->SetCVarInteger("r_interactionColorMode", r_interactionColorMode.GetInteger() == 1 ? 2 : 1);
	     },
	     CIDF_BACKEND_REJECTED, 20000000},
	    {"a projection one bit off", 0,
	     [](auto &t) {
		     // Flipping the lowest bit of 1.0 gives about 1.0000001. A comparison with a tolerance
		     // would let that through, so this case holds the preflight to an exact match.
		     uint32_t bits;
		     std::memcpy(&bits, &t.View().projectionMatrix[5], 4);
		     bits ^= 1u;
		     std::memcpy(&t.View().projectionMatrix[5], &bits, 4);
	     },
	     CIDF_BACKEND_REJECTED, 20000000},
	    {"a cvar snapshot changed since preparation", 0,
	     [](auto &) { cvarSystem->SetCVarBool("r_useScissor", !r_useScissor.GetBool()); }, CIDF_BACKEND_REJECTED,
	     20000000},
	    {"a subview", 0, [](auto &t) { t.viewDef.subview = true; }, CIDF_BACKEND_REJECTED, 20000000},
	    {"a view flag outside the drawn set", 0, [](auto &t) { t.viewDef.viewFlags = 0x20; }, CIDF_BACKEND_REJECTED,
	     20000000},
	    {"a target the view was not prepared for", 0,
	     [](auto &) {
		     // A companion named without a current render texture; the rule only compares it.
		     static int companion;
		     backEnd.currentRenderTargets[1] = reinterpret_cast<kaRenderTexture *>(&companion);
	     }, CIDF_BACKEND_REJECTED,
	     20000000},
	    {"no _specularTable", 0, [](auto &) { globalImages->specularTableImage = nullptr; }, CIDF_BACKEND_REJECTED,
	     130000000},
	    {"_normalCubeMap not a cube", 0, [](auto &t) { t.cube->opts.textureType = TT_2D; }, CIDF_BACKEND_REJECTED,
	     130000000},
	    {"no fragment programs", 0, [](auto &) { glConfig.hasFragmentPrograms = false; }, CIDF_BACKEND_REJECTED,
	     30000000},
	    {"the interaction pair invalid", 0,
	     [](auto &) { R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)->valid = false; }, CIDF_BACKEND_REJECTED,
	     40000000},
	    {"a vertex cache too small", 0, [](auto &t) { t.surfaces[1].vertexCache.size = 64; }, CIDF_BACKEND_REJECTED,
	     100000000 + 2 * 10000 + 2},
	    {"neither index cache nor CPU indexes", 0, [](auto &t) { t.surfaces[0].tri.indexes = nullptr; },
	     CIDF_BACKEND_REJECTED, 110000000 + 10000 + 1},
	    {"a primitive's texture reloaded", 0, [](auto &t) { t.textures[3]->resourceIdentity = 999; },
	     CIDF_BACKEND_REJECTED, 120000000 + 10000 + 1},
	    {"a primitive of another light", 0, [](auto &) { Pool().primitives[1].light = 0; }, CIDF_BACKEND_REJECTED,
	     80000000 + 2 * 10000 + 2},
	    {"a matrix differing from the entity's", 0, [](auto &) { Pool().primitives[0].modelMatrix[0] = 2.0f; },
	     CIDF_BACKEND_REJECTED, 80000000 + 10000 + 1},
	    {"depth not less-or-equal exactly for translucent", 0,
	     [](auto &) { Pool().primitives[0].depth = CIDD_LESS_OR_EQUAL; }, CIDF_BACKEND_REJECTED, 80000000 + 10000 + 1},
	    {"a light's receiver counts", 0, [](auto &) { Pool().lights[0].receiverSurfaces[CIDR_GLOBAL] = 1; },
	     CIDF_BACKEND_REJECTED, 250000000 + 10000},
	    {"a receiver shadow mode above hybrid", 0,
	     [](auto &) { Pool().lights[1].receiverShadowMode[2] = classicInteractionDomainShadowMode_t(5); },
	     CIDF_BACKEND_REJECTED, 140000000 + 2 * 10000},
	    {"a shadow chain longer than the view's casters", 0, [](auto &) { Pool().lights[0].numShadowCasters[3] = 1; },
	     CIDF_BACKEND_REJECTED, 150000000 + 10000 + 4},
	    {"a view total", 0, [](auto &t) { t.View().shadowedLights = 1; }, CIDF_BACKEND_REJECTED, 250000000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		R_ClassicInteractionDomain_ResetFrame();
		// The records are built anew for each case because the change spoils them. The recorder is
		// emptied after the change, so a call found later comes from the offer.
		Build(c.emptyLights);
		c.change(*this);
		recGL::Clear();
		reached.clear();
		EXPECT_FALSE(RB_ARB2_OfferSharedInteractionView(&viewDef));
		EXPECT_EQ(Fallbacks().calls, 1);
		EXPECT_EQ(Fallbacks().failure, c.failure);
		EXPECT_EQ(Fallbacks().detail, c.detail);
		// A refused view must make no GL call of any kind, not just no draw, so the state is
		// untouched when the classic path takes over.
		EXPECT_TRUE(recGL::Calls().empty());
		EXPECT_FALSE(rbSharedWorldInteractionGLPreparedView.prepared);
		for (const std::string &name : reached) {
			EXPECT_NE(name, "RB_ARB2_DrawSharedInteractionView");
		}
		// Put the settings back for the next case.
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		// The saved values date from before SetUp, so the stream has to be switched on again. The
		// colour mode was written back as well, and its flag is cleared so that the next case is
		// not refused for a pending change.
		cvarSystem->SetCVarBool("r_rendererSharedWorldInteraction", true);
		r_interactionColorMode.ClearModified();
		// Globals and fixture members that are not cvars are undone by hand. A case that changes
		// another one needs a line here, while changes to domain records need none, since Build
		// writes those again.
		glConfig.prefersSimpleInteractions = false;
		glConfig.hasFragmentPrograms = true;
		R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 11)->valid = true;
		globalImages->specularTableImage = specular.get();
		cube->opts.textureType = TT_CUBIC;
		viewDef.subview = false;
		viewDef.viewFlags = 0;
		backEnd.currentRenderTargets[1] = nullptr;
	}
}

TEST_F(SharedWorldInteractionPreflightTest, AViewAlreadyDrawnClassicallyIsNotRecordedAgain) {
	Build();
	// This state says the classic path already has the view. The offer has to decline it without
	// another report, so the counters stay at zero.
	View().head.state[CLASSIC_DOMAIN_GL] = CLASSIC_DOMAIN_FALLBACK;
	EXPECT_FALSE(RB_ARB2_OfferSharedInteractionView(&viewDef));
	EXPECT_EQ(Fallbacks().calls, 0);
	EXPECT_FALSE(rbSharedWorldInteractionGLPreparedView.prepared);
}

// A view the stream drew is the stream's: the classic loop draws nothing of it.
TEST_F(SharedWorldInteractionPreflightTest, AViewTheStreamDrewIsNotDrawnAgain) {
	Build();
	// The light is linked into the view with a local surface, so the classic loop would have
	// something to draw if it ran after the stream.
	viewLights[0].localInteractions = &surfaces[0].surf;
	viewDef.lights = &viewLights[0];
	volumetricScope_t volumetric;
	volumetricScope_t::BeginActiveView();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(Fallbacks().calls, 0);
	EXPECT_EQ(View().head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_TRUE(reached.empty());
	// The stream drew the view, so the volumetric lighting has no lights to scatter.
	EXPECT_EQ(volumetricScope_t::Reason(), "shared-interaction-stream");
}

// A claim the domain refuses after the draw is warned, and the view is not drawn a second time:
// the frame is the one an accepted claim gives, call for call.
TEST_F(SharedWorldInteractionPreflightTest, AClaimRefusedAfterTheDrawIsWarnedAndTheViewIsNotDrawnAgain) {
	// Two frames can be compared call for call only if they start alike: new records, a restarted
	// GL state cache, a reset recorder and no old warnings. The calls are returned by value
	// because the next frame resets the recorder.
	auto drawFrame = [&] {
		R_ClassicInteractionDomain_ResetFrame();
		Build();
		viewLights[0].localInteractions = &surfaces[0].surf;
		viewDef.lights = &viewLights[0];
		R_GLStateCache_Shutdown();
		R_GLStateCache_Init(glConfig.backendCaps);
		recGL::Reset();
		reached.clear();
		Common().warnings.clear();
		RB_ARB2_DrawInteractions();
		return recGL::Calls();
	};
	// The first frame binds what later frames find bound.
	drawFrame();
	const recGLCalls owned = drawFrame();
	ASSERT_EQ(View().head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(Common().WarningLines().find("ownership"), std::string::npos) << Common().WarningLines();

	// This takes the place of the domain's claim function and refuses every claim, whatever the
	// view. TearDown puts the usual one back.
	rbSharedWorldInteractionGLRecordOwned = [](const viewDef_s *, int, int32_t, int32_t, int32_t, int32_t, int32_t,
	                                           int32_t, int32_t, int32_t) { return false; };
	const recGLCalls refused = drawFrame();
	EXPECT_NE(Common().WarningLines().find("RB_ARB2_DrawSharedInteractionView: GL ownership coverage rejected after "
	                                    "committed draw (lights=2 surfaces=2 primitives=2 drawn=2 noop=0 "),
	          std::string::npos)
	    << Common().WarningLines();
	// The view is left between the two outcomes: the claim was not accepted, and no fallback is
	// reported for a view that has already been drawn.
	EXPECT_EQ(View().head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING);
	EXPECT_EQ(Fallbacks().calls, 0);
	EXPECT_TRUE(reached.empty());
	EXPECT_FALSE(recGL::Named("glDrawElements").empty());
	ASSERT_EQ(refused.size(), owned.size());
	for (size_t i = 0; i < owned.size(); i++) {
		EXPECT_EQ(refused[i], owned[i]) << i;
	}
}

// The clear covers what the previous view took: a smaller view after a larger one finds its flags
// empty.
TEST_F(SharedWorldInteractionPreflightTest, TakenFlagsOfThePreviousViewDoNotLeakIntoTheNext) {
	Build(0, 2);
	EXPECT_EQ(PreflightOnly(), 0);
	// The first view has surfaces 0 and 1, so flag 1 gets set. The second has only surface 0, so
	// it depends on the clear in PreflightOnly to find flag 1 empty again.
	EXPECT_TRUE(rbSharedWorldInteractionGLPreparedView.surfaceTaken[1]);
	R_ClassicInteractionDomain_ResetFrame();
	Build(0, 1);
	EXPECT_EQ(PreflightOnly(), 0);
	EXPECT_FALSE(rbSharedWorldInteractionGLPreparedView.surfaceTaken[1]);
	EXPECT_FALSE(rbSharedWorldInteractionGLPreparedView.primitiveTaken[1]);

}

TEST_F(SharedWorldInteractionPreflightTest, CastersArePreparedChainByChainWithTheirCachesAndStages) {
	Build(0, 1);
	AddCasters();
	ASSERT_EQ(PreflightOnly(), 0);
	const rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	const rbSharedWorldInteractionGLPreparedLight_s &light = p.lights[0];
	EXPECT_EQ(light.firstShadowCaster[CIDC_STENCIL_GLOBAL], 0);
	EXPECT_EQ(light.numShadowCasters[CIDC_STENCIL_GLOBAL], 1);
	// Stencil and map casters are prepared in two arrays, each numbered from 0. The map caster is
	// index 1 in the domain but 0 here, and its chain has nothing in the stencil array, hence the
	// -1 below.
	EXPECT_EQ(light.firstMapCaster[CIDC_MAP_GLOBAL_STATIC], 0);
	EXPECT_EQ(light.firstShadowCaster[CIDC_MAP_GLOBAL_STATIC], -1);
	EXPECT_EQ(p.shadowCasters[0].vertexData, surfaces[0].shadowBytes);
	EXPECT_EQ(p.shadowCasters[0].numIndexes, 6);
	EXPECT_EQ(p.mapCasters[0].vertexData, surfaces[0].vertexBytes + 64);
	EXPECT_EQ(p.mapCasters[0].firstAlphaStage, 0);
	EXPECT_EQ(p.mapCasters[0].numAlphaStages, 1);
	EXPECT_EQ(p.alphaStages[0].image, textures[3].get());
	EXPECT_EQ(p.counts[RBSWI_COUNT_ACTIVE_CASTERS], 2);
	EXPECT_EQ(p.counts[RBSWI_COUNT_SHADOW_VOLUMES], 1);
	EXPECT_EQ(p.counts[RBSWI_COUNT_SHADOWED_LIGHTS], 1);

	const struct {
		const char *name;
		std::function<void(SharedWorldInteractionPreflightTest &)> change;
		// The packing is that of the refusal test above. The light field is 1, and the item is the
		// caster's place in the domain counted from 1, or the alpha stage's place for code 22. The
		// volume count concerns the light as a whole, so its item is 0.
		int detail;
	} cases[] = {
	    {"a stencil caster marked as a map caster", [](auto &) { Pool().shadowCasters[0].mapCaster = true; },
	     160000000 + 10000 + 1},
	    {"a stencil caster of other triangles", [](auto &) { Pool().shadowCasters[0].geometry = nullptr; },
	     170000000 + 10000 + 1},
	    {"index sets that disagree", [](auto &) { Pool().shadowCasters[0].volumeSource = 2; }, 170000000 + 10000 + 1},
	    {"a shadow cache too small", [](auto &t) { t.surfaces[0].shadowCache.size = 16; }, 180000000 + 10000 + 1},
	    {"a map caster's counts not its triangles'", [](auto &) { Pool().shadowCasters[1].numVerts = 3; },
	     210000000 + 10000 + 2},
	    {"an alpha function the draws lack", [](auto &) { Pool().shadowAlphaStages[0].alphaFunction = GL_ALWAYS; },
	     220000000 + 10000 + 1},
	    {"an alpha gate of zero", [](auto &) { Pool().shadowAlphaStages[0].alphaGate = 0.0f; }, 220000000 + 10000 + 1},
	    {"a map caster drawing nothing without reason",
	     [](auto &) {
		     Pool().shadowCasters[1].shadowIndexes = 0;
		     Pool().shadowCasters[1].coverage = 1;
	     },
	     160000000 + 10000 + 2},
	    {"the light's volume count", [](auto &) { Pool().lights[0].shadowVolumes = 2; }, 250000000 + 10000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		R_ClassicInteractionDomain_ResetFrame();
		Build(0, 1);
		AddCasters();
		c.change(*this);
		EXPECT_FALSE(RB_ARB2_OfferSharedInteractionView(&viewDef));
		EXPECT_EQ(Fallbacks().calls, 1);
		EXPECT_EQ(Fallbacks().detail, c.detail);
	}
}

// The index data a draw reads: the index cache only with r_useIndexBuffers, which is checked and
// touched either way; the triangles' own indexes otherwise.
TEST_F(SharedWorldInteractionPreflightTest, IndexDataComesFromTheIndexCacheOnlyWhenIndexBuffersAreOn) {
	// Six indexes of 4 bytes take 24 bytes, so a cache of 24 is just large enough and one of 20 is
	// an index short.
	uint8_t indexBytes[6 * 4] = {};
	const struct {
		bool useIndexBuffers;
		int cacheSize;
		int detail;
		bool fromCache;
	} cases[] = {{true, 24, 0, true}, {false, 24, 0, false}, {true, 20, 110000000 + 10000 + 1, false},
	             {false, 20, 110000000 + 10000 + 1, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.useIndexBuffers << " " << c.cacheSize);
		cvarSystem->SetCVarBool("r_useIndexBuffers", c.useIndexBuffers);
		R_ClassicInteractionDomain_ResetFrame();
		Build(0, 1);
		// The entry is attached after Build, which makes new surfaces without an index cache. It
		// lives for one round of the loop, and the next Build replaces the surface that points at
		// it.
		vertCache_s indexCache{};
		indexCache.isIndex = 1;
		indexCache.clientMemory = indexBytes;
		indexCache.size = c.cacheSize;
		surfaces[0].tri.indexCacheEntry = &indexCache;
		EXPECT_EQ(PreflightOnly(), c.detail);
		if (c.detail == 0) {
			const rbSharedWorldInteractionGLPreparedPrimitive_s &pp = rbSharedWorldInteractionGLPreparedView.primitives[0];
			EXPECT_EQ(pp.useIndexBuffer, c.fromCache);
			EXPECT_EQ(pp.indexCache, c.fromCache ? &indexCache : nullptr);
			EXPECT_EQ(pp.indexData, c.fromCache ? static_cast<const void *>(indexBytes)
			                                    : static_cast<const void *>(surfaces[0].indexes));
		}
	}
}

// A point pass that agrees with the light and the settings reaches the map transaction, which
// until it lands refuses a view with maps for the light; a pass that disagrees stops before it.
TEST_F(SharedWorldInteractionPreflightTest, AShadowMapPassMustAgreeWithItsLightAndTheSettings) {
	// Each case starts from a pass that agrees with the light and the settings, so its single
	// change is the only cause of a different refusal. Shadow maps are switched on every time
	// because the last case turns them off.
	auto build = [this]() {
		R_ClassicInteractionDomain_ResetFrame();
		Build(0, 1);
		AddCasters();
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		classicInteractionDomainState_s &s = Pool();
		classicInteractionDomainLight_s &light = s.lights[0];
		classicInteractionDomainShadowMapPass_s &m = s.shadowMapPasses[s.numShadowMapPasses++];
		R_ClassicInteractionDomain_InitShadowMapPass(&m);
		m.viewLight = light.viewLight;
		m.light = 0;
		m.receiver = CIDR_LOCAL;
		m.stencilUse = 1;
		m.mode = CIDS_POINT;
		m.lightClass = 1;
		m.receiverBit = 1;
		// This has to equal the number of casters in the light's map chains. AddCasters puts one
		// there, and the case that claims 2 is refused.
		m.mapCasters = 1;
		m.planHandle = m.generation = 1;
		m.hash = 7;
		m.flags[0] = m.flags[2] = true;
		// These are read from the live settings, like the snapshot in Build, so the pass agrees
		// with them whatever their defaults are.
		m.cullingMode = R_ShadowMapCasterCullingMode();
		m.polygonFactor = r_shadowMapPolygonFactor.GetFloat();
		m.polygonUnits = r_shadowMapPolygonOffset.GetFloat();
		m.hashedAlpha = r_shadowMapHashedAlpha.GetBool();
		m.stableAlphaHash = r_shadowMapStableAlphaHash.GetBool();
		m.pointSettings.faces = 6;
		// The size is kept within 128 and 2048, so the 64 used by one of the cases differs from it
		// under any setting.
		m.pointSettings.faceSize = std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048);
		m.pointSettings.depthCompare = RB_PointShadowMapDepthCompareEnabled() ? 1 : 0;
		m.pointSettings.highPrecision = r_shadowMapPointHighPrecision.GetInteger() != 0 ? 1 : 0;
		m.pointSettings.farDistance = R_ShadowMapPointFarDistance(light.viewLight);
		// Light and pass refer to each other: the light holds the index of the pass, the pass
		// names its light, and both state the mode. The view counts the pass twice, among all
		// passes and among the point passes.
		light.shadowMapPass[CIDR_LOCAL] = 0;
		light.receiverShadowMode[CIDR_LOCAL] = CIDS_POINT;
		View().firstShadowMapPass = 0;
		View().numShadowMapPasses = View().pointPasses = 1;
	};
	const struct {
		const char *name;
		std::function<void()> change;
		// The agreeing pass gets as far as code 24, while a disagreement ends in code 25, which
		// tells the two stops apart. With shadow maps off, the view is refused as a whole with
		// code 2 and no light.
		int detail;
	} cases[] = {
	    {"an agreeing pass", [] {}, 240000000 + 10000},
	    {"a mode the light does not ask for", [] { Pool().lights[0].receiverShadowMode[CIDR_LOCAL] = CIDS_STENCIL; },
	     250000000 + 10000},
	    {"a point pass named projected", [] { Pool().shadowMapPasses[0].mode = CIDS_PROJECTED; }, 250000000 + 10000},
	    {"another face size", [] { Pool().shadowMapPasses[0].pointSettings.faceSize = 64; }, 250000000 + 10000},
	    {"map casters the chains do not hold", [] { Pool().shadowMapPasses[0].mapCasters = 2; }, 250000000 + 10000},
	    {"a pass without its plan", [] { Pool().shadowMapPasses[0].planHandle = 0; }, 250000000 + 10000},
	    {"maps while shadow maps are off", [] { cvarSystem->SetCVarBool("r_useShadowMap", false); }, 20000000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		build();
		c.change();
		EXPECT_FALSE(RB_ARB2_OfferSharedInteractionView(&viewDef));
		EXPECT_EQ(Fallbacks().calls, 1);
		EXPECT_EQ(Fallbacks().detail, c.detail);
		// A refused transaction puts back what it saved; it draws nothing.
		EXPECT_TRUE(recGL::Named({"glDrawElements", "glDrawArrays", "glDrawRangeElements", "glClear"}).empty());
	}
}

// A point-lit view whose light can be shadow-mapped: the offer renders the cube before any receiver
// is drawn, draws the receiver with it, and the view is the stream's.
TEST_F(SharedWorldInteractionPreflightTest, AMappedViewRendersItsMapBeforeItsReceiversAndIsOwned) {
	const char *const mapCVars[] = {"r_shadows", "r_shadowMapPointLights", "r_shadowMapPointSize",
	                                "r_shadowMapPointLayered", "r_shadowMapMaxUpdatesPerView"};
	for (const char *name : mapCVars) {
		// These names are not in preflightCVars. Adding them to savedCVars before the first change
		// makes TearDown restore them too.
		savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
	}
	cvarSystem->SetCVarBool("r_shadows", true);
	cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);
	cvarSystem->SetCVarBool("r_shadowMapPointLayered", false);
	cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", 0);
	glConfig.hasGlsl = true;
	glConfig.glVersion = 4.5f;
	glConfig.maxTextureSize = 4096;
	const int32_t savedGeneration = tr.glContextGeneration;
	// This number is odd, while the generations in the map tests are multiples of 16, so none of
	// those is used again here.
	tr.glContextGeneration = (1 << 23) + 1;
	R_SelectImageStorage(&R_GLImageStorage());
	FakeFileSystem fs;
	AddRecordedPrograms(fs, {"glprogs/shadow_point_caster", "glprogs/shadow_point_interaction",
	                         "glprogs/shadow_point_translucent_caster"});
	kaFileSystem *savedFileSystem = fileSystem;
	// The file system, the light image and the material are locals of this test, so the global
	// pointers to them have to be undone before it returns.
	fileSystem = &fs;
	kaImage lightImage("_mappedViewLight");
	lightImage.texnum = 900;
	kaDeclLocal materialRecord;
	materialRecord.name = "lights/mappedView";
	kaMaterial lightMaterial;
	lightMaterial.base = &materialRecord;
	MaterialBuilder(lightMaterial).AddStage(&lightImage);

	for (const bool globalMapped : {false, true}) {
		SCOPED_TRACE(globalMapped ? "global receivers mapped too" : "global receivers with stencil shadows");
		R_ClassicInteractionDomain_ResetFrame();
		RB_SharedWorldInteractionGLClearPreparedView();
		Build(0, 1);
		AddCasters();
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		viewLight_s &viewLight = viewLights[0];
		// Unlike the agreeing pass of the test before, this light has a material, an origin and a
		// radius, and its programs were added above, so its map can be rendered. The z of 8 is
		// repeated in the pass's pointSettings, and the two must change together.
		viewLight.isPoint = true;
		viewLight.lightMaterial = &lightMaterial;
		viewLight.localInteractions = &surfaces[0].surf;
		viewLight.globalOrigin = kaVec3(0.0f, 0.0f, 8.0f);
		viewLight.radius = kaVec3(100.0f, 100.0f, 100.0f);
		classicInteractionDomainState_s &s = Pool();
		classicInteractionDomainLight_s &light = s.lights[0];
		classicInteractionDomainShadowMapPass_s &m = s.shadowMapPasses[s.numShadowMapPasses++];
		R_ClassicInteractionDomain_InitShadowMapPass(&m);
		m.viewLight = light.viewLight;
		m.light = 0;
		m.receiver = CIDR_LOCAL;
		m.stencilUse = 1;
		m.mode = CIDS_POINT;
		m.lightClass = 1;
		m.receiverBit = 1;
		m.mapCasters = 1;
		m.planHandle = m.generation = 1;
		m.hash = 7;
		m.flags[0] = m.flags[2] = true;
		m.cullingMode = R_ShadowMapCasterCullingMode();
		m.polygonFactor = r_shadowMapPolygonFactor.GetFloat();
		m.polygonUnits = r_shadowMapPolygonOffset.GetFloat();
		m.hashedAlpha = r_shadowMapHashedAlpha.GetBool();
		m.stableAlphaHash = r_shadowMapStableAlphaHash.GetBool();
		m.pointSettings.enabled = 1;
		m.pointSettings.faces = 6;
		m.pointSettings.faceSize = 128;
		m.pointSettings.origin[2] = 8.0f;
		m.pointSettings.depthCompare = RB_PointShadowMapDepthCompareEnabled() ? 1 : 0;
		m.pointSettings.highPrecision = r_shadowMapPointHighPrecision.GetInteger() != 0 ? 1 : 0;
		m.pointSettings.farDistance = R_ShadowMapPointFarDistance(light.viewLight);
		light.shadowMapPass[CIDR_LOCAL] = 0;
		light.receiverShadowMode[CIDR_LOCAL] = CIDS_POINT;
		View().firstShadowMapPass = 0;
		View().numShadowMapPasses = View().pointPasses = 1;
		if (globalMapped) {
			// The global receivers sample the local map: no receiver draws the stencil caster's
			// volume, and the planner counts none, though the caster stays in its chain.
			classicInteractionDomainShadowMapPass_s &g = s.shadowMapPasses[s.numShadowMapPasses++];
			// The second record is a copy of the first apart from the receiver fields. As an alias
			// it names the receiver whose map it shares, so the cube is still rendered just once,
			// and the light's slot for global receivers points at pass 1.
			g = m;
			g.receiver = CIDR_GLOBAL;
			g.receiverBit = 2;
			g.alias = true;
			g.mapReceiver = CIDR_LOCAL;
			light.shadowMapPass[CIDR_GLOBAL] = 1;
			light.receiverShadowMode[CIDR_GLOBAL] = CIDS_POINT;
			light.shadowVolumes = View().shadowVolumes = 0;
			View().numShadowMapPasses = View().pointPasses = 2;
		}

		recGL::Clear();
		EXPECT_TRUE(RB_ARB2_OfferSharedInteractionView(&viewDef));

		EXPECT_EQ(Fallbacks().calls, 0) << Fallbacks().detail;
		EXPECT_EQ(View().head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		// The caster's quad is drawn into each of the six faces; then the local receiver with the cube,
		// and the volume of the global receivers when they keep their stencil shadows: the record is
		// not external, so it is preloaded (two draws two-sided, four one-sided).
		std::vector<int> draws;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			draws.push_back(int(call.Int(1)));
		}
		const size_t volumeDraws = rbSharedWorldInteractionGLPreparedView.twoSidedStencil ? 2u : 4u;
		// Six faces and one local receiver make 7 draws. Where the global receivers keep their
		// stencil shadows, the volume adds 2 or 4, for 9 or 11 in all.
		const size_t expectedDraws = globalMapped ? 7u : 7u + volumeDraws;
		ASSERT_EQ(draws.size(), expectedDraws);
		// The arguments of the last vector are count and value: seven draws of six indexes each,
		// since caster and receiver are the same quad.
		EXPECT_EQ(std::vector<int>(draws.begin(), draws.begin() + 7), std::vector<int>(7, 6));
		// Every face is rendered before the draw begins (its stencil clear value), the receiver after.
		const recGLCalls &calls = recGL::Calls();
		std::vector<int> drawAt;
		for (size_t i = 0; i < calls.size(); i++) {
			if (std::string(calls[i].name) == "glDrawElements") {
				drawAt.push_back(int(i));
			}
		}
		ASSERT_EQ(drawAt.size(), expectedDraws);
		const int drawBegins = recGL::Find("glClearStencil");
		// drawAt[5] is the last of the six faces and drawAt[6] the local receiver, so the stencil
		// clear value has to be set between the two.
		EXPECT_GT(drawBegins, drawAt[5]);
		EXPECT_LT(drawBegins, drawAt[6]);
		const rbSharedWorldInteractionGLPreparedMapPass_s &pass = rbSharedWorldInteractionGLPreparedView.mapPasses[0];
		EXPECT_TRUE(pass.ready && pass.scratch);
		ASSERT_NE(pass.pointColorImage, nullptr);
		EXPECT_STREQ(pass.pointColorImage->GetName(), "_sharedInteractionPointShadowColor0");
		// The cube the pass captured is the one the receiver samples on its unit (the depth cube when
		// it compares depth); the view's restore unbinds 2D images only, so the unit still holds it.
		ASSERT_EQ(m.pointSettings.depthCompare != 0, true) << "the recording layer compares depth";
		EXPECT_EQ(pass.sampledTexnum, uint32_t(pass.pointDepthImage->texnum));
		EXPECT_EQ(backEnd.textureUnits[5].currentCubeMap, int32_t(pass.sampledTexnum));
	}

	// The prepared view and the shadow map resources go first, then the queued texture deletes,
	// then the images while the GL storage is still selected. The file system and the context
	// generation are put back last.
	RB_SharedWorldInteractionGLClearPreparedView();
	RB_ShutdownShadowMapResources();
	tr.ProcessPendingRenderTextureDeletes();
	globalImages->PurgeAllImages();
	R_SelectImageStorage(nullptr);
	lightMaterial.base = nullptr;
	lightMaterial.FreeData();
	fileSystem = savedFileSystem;
	tr.glContextGeneration = savedGeneration;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
