// The ARB2 light loop over the recording layer with synthetic view lights: the order of stencil
// clears, shadow volumes and receiver chains per light, the stencil tests and depth functions the
// chains are drawn under, the lights it skips, the bypass of the Apple corridor and the offer to
// the shared stream.

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/VolumetricScope.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const touchedCVars[] = {"r_shadows",        "r_skipTranslucent",        "r_stencilTranslucentShadows",
                                    "r_useScissor",     "r_useShadowVertexProgram", "r_rendererSharedWorldInteraction",
                                    "r_useShadowMap",   "r_useExternalShadows",     "r_useTwoSidedStencil"};

// One shadow volume or receiver surface of the world space; a volume draws from its own index
// array, so its draws name it.
struct namedSurf_t {
	std::string name;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	shadowCache_s verts[4] = {};
	vertCache_s shadowCache{};
	srfTriangles_s tri{};
	drawSurf_s surf{};
};

class ARB2InteractionsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		R_ResetARBProgramTableForTest();
		R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 5)->valid = true;
		tr.backEndRenderer = BACKEND_ARB2;
		tr.backEndUsesARB2Programs = true;
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
		glConfig.hasVertexPrograms = true;
		view.viewportRect = {10, 20, 329, 259, 0.0f, 1.0f};
		view.clipRect = {0, 0, 319, 239, 0.0f, 1.0f};
		backEnd.viewDef = &view;
		backEnd.depthFunc = GLS_DEPTH_EQUAL;
		for (const char *name : touchedCVars) {
			savedCVars[name] = cvarSystem->GetCVarString(name);
		}
		g_arb2InteractionDriverBypassWarned = false;
		rb_interactionChainObserver = [](const drawSurf_s *chain) {
			recGL::Append("chain", {static_cast<const void *>(chain), backEnd.depthFunc});
		};
	}
	void TearDown() override {
		rb_interactionChainObserver = nullptr;
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		g_arb2InteractionDriverBypassWarned = false;
		R_ResetARBProgramTableForTest();
		BackEndTest::TearDown();
	}

	namedSurf_t &Surf(const std::string &name) {
		surfs.emplace_back();
		namedSurf_t &s = surfs.back();
		s.name = name;
		s.shadowCache.clientMemory = reinterpret_cast<uint8_t *>(s.verts);
		s.tri.numVerts = 4;
		s.tri.numIndexes = 6;
		s.tri.numIndexesWithoutCaps = 6;
		s.tri.numIndexesWithoutFrontCaps = 6;
		s.tri.indexes = s.indexes;
		s.tri.shadowCacheEntry = &s.shadowCache;
		s.surf.triangles = &s.tri;
		s.surf.entity = &view.worldEntity;
		s.surf.clipRect = view.clipRect;
		return s;
	}
	// A light whose chains hold one surface each where the letters say: P primary volumes, S
	// secondary volumes, L local, G global and T translucent receivers.
	viewLight_s &Light(const std::string &chains) {
		lights.emplace_back();
		viewLight_s &l = lights.back();
		const int n = int(lights.size());
		l.clipRect = {short(5 * n), 6, 100, 80, 0.0f, 1.0f};
		for (char c : chains) {
			drawSurf_s *s = &Surf(std::string(1, c) + std::to_string(n)).surf;
			// Surfaces clip to their light's rectangle, so the walkers keep its scissor.
			s->clipRect = l.clipRect;
			switch (c) {
			case 'P': l.globalShadows = s; break;
			case 'S': l.localShadows = s; break;
			case 'L': l.localInteractions = s; break;
			case 'G': l.globalInteractions = s; break;
			case 'T': l.translucentInteractions = s; break;
			default: ADD_FAILURE() << c;
			}
		}
		return l;
	}
	void LinkLights() {
		viewLight_s *next = nullptr;
		for (auto it = lights.rbegin(); it != lights.rend(); ++it) {
			it->next = next;
			next = &*it;
		}
		view.lights = next;
	}

	std::string NameOf(const void *p) const {
		for (const namedSurf_t &s : surfs) {
			if (p == &s.surf || p == s.indexes) {
				return s.name;
			}
		}
		return "?";
	}
	static std::string Func(int64_t f) {
		return f == GL_ALWAYS ? "ALWAYS" : f == GL_GEQUAL ? "GEQUAL" : std::to_string(f);
	}
	// What the loop did, one word per step: stencil clears and scissors, stencil functions,
	// volume draws (a volume's draws fold into one word), receiver chains with their depth
	// function, and binds of the stencil shadow program.
	std::vector<std::string> Steps() const {
		std::vector<std::string> out;
		for (const recGLCall_t &c : recGL::Calls()) {
			const std::string name = c.name;
			std::ostringstream w;
			if (name == "glClear" && c.Int(0) == GL_STENCIL_BUFFER_BIT) {
				w << "clear";
			} else if (name == "glScissor") {
				w << "scissor " << c.Int(0) << " " << c.Int(1) << " " << c.Int(2) << " " << c.Int(3);
			} else if (name == "glStencilFunc") {
				w << Func(c.Int(0)) << " " << c.Int(1);
			} else if (name == "glDrawElements") {
				w << "volume " << NameOf(c.Arg(3).p);
			} else if (name == "chain") {
				w << NameOf(c.Arg(0).p) << (c.Int(1) == GLS_DEPTH_EQUAL ? " equal" : c.Int(1) == 0 ? " lequal" : " ?");
			} else if (name == "glBindProgramARB" && c.Int(0) == GL_VERTEX_PROGRAM_ARB && c.Int(1) == 5) {
				w << "shadow program";
			} else {
				continue;
			}
			if (out.empty() || out.back() != w.str() || w.str().rfind("volume", 0) != 0) {
				out.push_back(w.str());
			}
		}
		return out;
	}

	// The shadow-map and volumetric services reached, without what the chains' drawing reaches.
	std::vector<std::string> LoopServices() const {
		std::vector<std::string> out;
		for (const std::string &name : reached) {
			if (name.rfind("RB_ShadowMap", 0) == 0 || name.rfind("RB_Volumetric", 0) == 0) {
				out.push_back(name);
			}
		}
		return out;
	}

	std::map<std::string, std::string> savedCVars;
	viewDef_s view;
	std::deque<namedSurf_t> surfs;
	std::deque<viewLight_s> lights;
};

using steps_t = std::vector<std::string>;

TEST_F(ARB2InteractionsTest, EachLightLaysItsVolumesBeforeTheReceiversTheyShadowAsOneTable) {
	kaMaterial fog, blend;
	MaterialBuilder(fog).LightKind(true, false);
	MaterialBuilder(blend).LightKind(false, true);
	struct row_t {
		const char *name;
		const char *chains;
		std::map<std::string, std::string> cvars;
		const kaMaterial *material;
		steps_t steps;
	};
	const steps_t volumes = {"scissor 15 26 96 75", "clear", "shadow program", "ALWAYS 1", "volume P1", "GEQUAL 128",
	                         "L1 equal", "shadow program", "ALWAYS 1", "volume S1", "GEQUAL 128", "G1 equal"};
	auto with = [](steps_t a, const steps_t &b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	const row_t rows[] = {
	    // No volumes: no stencil clear, the stencil test passes everywhere.
	    {"receivers without volumes", "LGT", {}, nullptr,
	     {"ALWAYS 128", "shadow program", "L1 equal", "shadow program", "G1 equal", "ALWAYS 128", "T1 lequal",
	      "ALWAYS 128"}},
	    // Local receivers see the primary volumes only, global ones both; translucent ones the stencil.
	    {"chain order", "PSLGT", {}, nullptr, with(volumes, {"GEQUAL 128", "T1 lequal", "ALWAYS 128"})},
	    {"translucent only", "T", {}, nullptr,
	     {"ALWAYS 128", "shadow program", "shadow program", "ALWAYS 128", "T1 lequal", "ALWAYS 128"}},
	    {"empty light", "PS", {}, nullptr, {"ALWAYS 128"}},
	    {"r_skipTranslucent", "PSLGT", {{"r_skipTranslucent", "1"}}, nullptr, with(volumes, {"ALWAYS 128"})},
	    {"translucent without stencil shadows", "PSLGT", {{"r_stencilTranslucentShadows", "0"}}, nullptr,
	     with(volumes, {"ALWAYS 128", "T1 lequal", "ALWAYS 128"})},
	    {"secondary volumes only", "SLGT", {}, nullptr,
	     {"scissor 15 26 96 75", "clear", "shadow program", "L1 equal", "shadow program", "ALWAYS 1", "volume S1",
	      "GEQUAL 128", "G1 equal", "GEQUAL 128", "T1 lequal", "ALWAYS 128"}},
	    // Shadows off: the light still clears its stencil, but no volume is drawn or tested.
	    {"r_shadows 0", "PSLGT", {{"r_shadows", "0"}}, nullptr,
	     {"scissor 15 26 96 75", "clear", "shadow program", "L1 equal", "shadow program", "G1 equal", "ALWAYS 128",
	      "T1 lequal", "ALWAYS 128"}},
	    {"without the shadow program", "PSLGT", {{"r_useShadowVertexProgram", "0"}}, nullptr,
	     {"scissor 15 26 96 75", "clear", "ALWAYS 1", "volume P1", "GEQUAL 128", "L1 equal", "ALWAYS 1", "volume S1",
	      "GEQUAL 128", "G1 equal", "GEQUAL 128", "T1 lequal", "ALWAYS 128"}},
	    {"without scissors", "PLG", {{"r_useScissor", "0"}}, nullptr,
	     {"clear", "shadow program", "ALWAYS 1", "volume P1", "GEQUAL 128", "L1 equal", "shadow program", "G1 equal",
	      "GEQUAL 128", "ALWAYS 128"}},
	    {"fog light", "PSLGT", {}, &fog, {"ALWAYS 128"}},
	    {"blend light", "PSLGT", {}, &blend, {"ALWAYS 128"}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		for (const auto &[name, value] : row.cvars) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		lights.clear();
		surfs.clear();
		Light(row.chains).lightMaterial = row.material;
		LinkLights();
		recGL::Clear();
		reached.clear();
		backEnd.depthFunc = GLS_DEPTH_EQUAL;
		RB_ARB2_DrawInteractions();
		EXPECT_EQ(Steps(), row.steps);
		// Every light leaves the depth function equal for the next.
		EXPECT_EQ(backEnd.depthFunc, GLS_DEPTH_EQUAL);
		const bool drawn = row.steps.size() > 1;
		EXPECT_EQ(g_shadowMapStats.lights, drawn ? 1 : 0);
		EXPECT_EQ(g_shadowMapStats.stencilReasons[SHADOW_MAP_SUPPORT_DISABLED], drawn ? 1 : 0);
		for (const auto &[name, value] : row.cvars) {
			cvarSystem->SetCVarString(name.c_str(), savedCVars[name].c_str());
		}
	}
}

TEST_F(ARB2InteractionsTest, LightsAreDrawnInListOrderBetweenTheViewsStatisticsResetAndReport) {
	Light("PLT");
	Light("G");
	LinkLights();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(Steps(), (steps_t{"scissor 15 26 96 75", "clear", "shadow program", "ALWAYS 1", "volume P1", "GEQUAL 128",
	                            "L1 equal", "shadow program", "GEQUAL 128", "T1 lequal", "ALWAYS 128", "shadow program",
	                            "shadow program", "G2 equal", "ALWAYS 128", "ALWAYS 128"}));
	EXPECT_TRUE(LoopServices().empty());
	EXPECT_EQ(backEnd.vLight, &lights.back());
	// The stencil scissor is the light's rectangle in the viewport of the current target.
	tr.viewportOffset[0] = 100;
	tr.viewportOffset[1] = 50;
	recGL::Clear();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(recGL::Named("glScissor"), (recGLCalls{{"glScissor", {115, 76, 96, 75}}}));
	// An empty rectangle (as a cleared one is) gives an empty scissor, not a size GL refuses.
	lights.front().clipRect = {20, 30, 19, 29, 0.0f, 1.0f};
	recGL::Clear();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(recGL::Named("glScissor").front(), (recGLCall_t{"glScissor", {130, 100, 0, 0}}));
	// The texture coordinates of unit 0 are off through the lights and on again after them.
	const recGLCalls arrays = recGL::Named({"glDisableClientState", "glEnableClientState"});
	ASSERT_FALSE(arrays.empty());
	EXPECT_EQ(arrays.front(), (recGLCall_t{"glDisableClientState", {GL_TEXTURE_COORD_ARRAY}}));
	EXPECT_EQ(arrays.back(), (recGLCall_t{"glEnableClientState", {GL_TEXTURE_COORD_ARRAY}}));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

TEST_F(ARB2InteractionsTest, TheAppleCorridorBypassWarnsOncePerGLStartUpAndDrawsNothing) {
	glConfig.bypassesInteractions = true;
	Light("PSLGT");
	LinkLights();
	const std::string warning = "Apple OpenGL 2.1 compatibility path bypassing ARB2 light interactions to avoid issue "
	                            "#73 startup crash; scene lighting is degraded";
	const std::string phase = R_RendererStartupPhaseName(RENDERER_STARTUP_ARB2_DRIVER_BYPASS);
	auto count = [](const std::string &text, const std::string &what) {
		int n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
			n++;
		}
		return n;
	};
	for (int start = 0; start < 2; start++) {
		if (start == 1) {
			RB_ResetARB2InteractionHandoffBreadcrumb();
		}
		for (int i = 0; i < 3; i++) {
			RB_ARB2_DrawInteractions();
		}
		EXPECT_EQ(count(Common().WarningLines(), warning), start + 1);
		EXPECT_EQ(count(Common().Output(), phase), start + 1);
	}
	EXPECT_EQ(recGL::Count("chain"), 0);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	EXPECT_EQ(recGL::Count("glClear"), 0);
	// The bypassed loop turns the view's volumetric lighting off.
	volumetricScope_t volumetric;
	volumetricScope_t::BeginActiveView();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(volumetricScope_t::Reason(), "apple-gl21-corridor");
	EXPECT_FALSE(rbVolumetricView.settings.effective);
}

TEST_F(ARB2InteractionsTest, TheSharedStreamDeclinesAViewWithoutARecord) {
	cvarSystem->SetCVarBool("r_rendererSharedWorldInteraction", true);
	Light("LG");
	LinkLights();
	// No frame was prepared, so the domain holds no record of the declined view: it counts the
	// report as untracked.
	R_ClassicInteractionDomain_ResetFrame();
	RB_ARB2_DrawInteractions();
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked, 1);
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->fallbackViews, 0);
	EXPECT_EQ(recGL::Count("chain"), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
