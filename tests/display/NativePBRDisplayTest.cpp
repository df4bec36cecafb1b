// The native PBR path's translucent and emission stages on the real context (Mesa's llvmpipe), with
// the demo's receiver programs: the demo's glass (albedo alpha as coverage) over a background in an
// RGBA8 target under one light is background x (1 - coverage) plus the light's replayed direct light
// x coverage (plus, with the analytic studio environment, its term x coverage), equal to
// fixtures/pbr/pbr_room.py's NumPy composition; with r_pbrDebug 6 an emissive
// panel shows only min(texture x colour, 65504) display-encoded; and after each pass the GL state is
// back (read with glGet).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "display/RenderSystemScope.h"
#include "display/ShadowCasterScene.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/models/Model.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/PBRMaterialFixture.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"

// Declared at global scope, ahead of the namespaces, so that the call in DemoFrameScenario links
// to a definition with external linkage outside them.
renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

// The child tests only test whether this variable is set, not its value. Each DeviceBringUp test
// hands the name to RunChildTest, and without it the children skip, so a plain run of the whole
// binary doesn't enter the scenarios directly.
const char pbrScenario[] = "VELMOR_NATIVE_PBR_SCENARIO";
// Width and height of the target in pixels; the viewport, the clip rectangles and the read-back
// buffer (64 x 64 x 4 = 16384 bytes) all follow from it.
const int SIZE = 64;
const std::string pbrRoom = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/pbr/pbr_room.py";

// An uncompressed 32-bit TGA of one colour.
std::string Tga(int r, int g, int b, int a) {
	// The 18-byte TGA header: type 2 is uncompressed true colour, the two 8s are the low bytes of
	// width and height, and 32 bits per pixel go with 8 alpha bits in the descriptor. Bytes left
	// at zero mean no ID field and no colour map.
	std::string bytes(18, '\0');
	bytes[2] = 2;
	bytes[12] = 8;
	bytes[14] = 8;
	bytes[16] = 32;
	bytes[17] = 8;
	// 64 pixels are the 8 x 8 of the header, so both must change together. TGA stores blue first,
	// hence the swapped order.
	for (int i = 0; i < 64; i++) {
		bytes += char(b);
		bytes += char(g);
		bytes += char(r);
		bytes += char(a);
	}
	return bytes;
}

// The pbr block is left open on purpose: each material appends its own lines, if it has some, and
// then the closing brace. The glow adds its emissive keys this way.
const char *const kBlock = " pbr {\n  workflow metallicRoughness\n  albedoMap textures/t/glass\n"
                           "  normalMap textures/t/n\n  normalFormat tangentRG\n  normalScale 0\n  ormMap textures/t/orm\n"
                           "  metallic 0\n  roughness 0.5\n";
// Classic interaction stages that accompany the block. They name the same normal and albedo
// textures as the block, and both test materials share them.
const char *const kClassic = " bumpmap textures/t/n\n diffusemap textures/t/glass\n specularmap _black\n";

using pbrTest::parsedMaterial_t;

// Loads every image a material names, as the first bind of a frame would.
void LoadImages(const kaMaterial &m) {
	for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
		// The image pointer is followed only for a slot marked present; the stage loop below
		// likewise passes over stages that have no image.
		if (m.Pbr().Slot(slot).present) {
			m.Pbr().Slot(slot).image->Bind();
		}
	}
	for (int s = 0; s < m.GetNumStages(); s++) {
		if (m.GetStage(s)->texture.image != nullptr) {
			m.GetStage(s)->texture.image->Bind();
		}
	}
}

// The program, the direct units, the tracked unit, the arrays and the ARB programs after a pass.
void ExpectReleased(const char *what, bool alphaToCoverage) {
	GLint value = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &value);
	EXPECT_EQ(value, 0) << what;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
	// The tracked unit can be negative, which counts as unit 0 here. GL's active unit has to agree
	// with the tracked one, or a later bind that trusts the tracked value would land on another
	// unit.
	EXPECT_EQ(value, GLint(GL_TEXTURE0 + std::max(0, int(backEnd.currentTextureUnit)))) << what;
	// A texture binding can only be queried for the active unit, so the loop moves it; the line
	// after the loop moves it back so that the check itself leaves tracking and GL in step.
	for (const int unit : {9, 10, 11, 12, 13, 14}) {
		glActiveTexture(GLenum(GL_TEXTURE0 + unit));
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
		EXPECT_EQ(value, 0) << what << " unit " << unit;
	}
	glActiveTexture(GLenum(GL_TEXTURE0 + std::max(0, int(backEnd.currentTextureUnit))));
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
		EXPECT_EQ(value, 0) << what << " attribute " << attribute;
	}
	EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY)) << what;
	EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB)) << what;
	EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) << what;
	// The caller passes the state it set before the pass. Passing true shows that the pass
	// restores the setting rather than merely switching it off.
	EXPECT_EQ(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE) == GL_TRUE, alphaToCoverage) << what;
	// Also catches errors raised earlier and not yet fetched, since GL keeps an error flag until
	// it is read.
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
}

// A quad of |x|, |y| <= 6 at z = 0 facing +z, its tangents along x and y.
void Panel(displaytest::casterSurface_t &s) {
	// The corners run counterclockwise as seen from +z, the side the normals face.
	const float a[3] = {-6, -6, 0}, b[3] = {6, -6, 0}, c[3] = {6, 6, 0}, d[3] = {-6, 6, 0};
	displaytest::Quad(s, a, b, c, d);
	for (kaDrawVert &v : s.verts) {
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		v.tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
		// Coordinates run from -0.6 to 0.6, but the test textures are one flat colour, so the
		// mapping doesn't affect the result. The white vertex colour set next leaves the
		// material's colours unscaled.
		v.st = kaVec2(v.xyz.x * 0.1f, v.xyz.y * 0.1f);
		v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
	}
	s.Finish();
}

// Hands the pixels to the Python script through a temporary file and returns its text, with stderr
// folded in. The exit code isn't looked at: a script that fails prints no result line, so Scan
// leaves the caller's values at -1 and the text appears in the failure message.
std::string Compare(const std::vector<uint8_t> &pixels, const std::string &mode) {
	ScopedTempDir dir("nativepbr-display");
	const std::string path = dir.Path() + "/pixels.rgba";
	// The stream is a temporary, destroyed at the end of this statement, so the file is flushed
	// and closed before Python opens it.
	std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
	return RunCommand("/usr/bin/python3 " + ShellQuote(pbrRoom) + " " + mode + " " + ShellQuote(path) + " 2>&1").out;
}

// The line of out that starts with prefix, scanned into unmasked, within and worst.
void Scan(const std::string &out, const char *format, long &unmasked, long &within, int &worst) {
	size_t at = 0;
	while (at < out.size()) {
		const size_t end = out.find('\n', at);
		const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
		// sscanf stops at the first mismatch and then stores nothing, so lines of another form
		// leave the three values alone. The format "glass unmasked=..." doesn't match
		// "glass-studio unmasked=...", because the hyphen stands where the 'u' is expected. If
		// several lines match, the last one wins.
		std::sscanf(line.c_str(), format, &unmasked, &within, &worst);
		at = end == std::string::npos ? out.size() : end + 1;
	}
}

// Reads the framebuffer bound at the time, so it has to be called between the target's Begin and
// End. Rows come bottom first; at 256 bytes each they need no padding under GL's default pack
// alignment of 4.
std::vector<uint8_t> ReadTarget() {
	std::vector<uint8_t> pixels(size_t(SIZE) * SIZE * 4);
	glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// Draws the glass twice and the glow once on a small device and compares each image with the
// script's. The globals it replaces (fileSystem, globalImages) are saved first and put back at the
// end, and teardown runs in the reverse order of set-up.
void PBRScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	// The glass's albedo (alpha = coverage), a flat normal map, a white ORM map, the emissive map.
	fs.AddFile("textures/t/glass.tga", Tga(200, 150, 100, 128));
	fs.AddFile("textures/t/n.tga", Tga(128, 128, 255, 255));
	fs.AddFile("textures/t/orm.tga", Tga(255, 255, 255, 255));
	fs.AddFile("textures/t/e.tga", Tga(230, 120, 40, 255));
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error), SIZE, SIZE)) << error;
	kaImageManager registry;
	registry.Init();
	kaImageManager *savedImages = globalImages;
	globalImages = &registry;
	// With the environment term and shadows off, the first round shows the light's direct
	// contribution alone.
	cvarSystem->SetCVarBool("r_pbrAnalyticEnvironment", false);
	cvarSystem->SetCVarBool("r_shadows", false);
	{
		// The blend stage maps the same texture as the block's albedoMap, so its alpha is the
		// coverage. This is the stage that R_PBRNative_TransparentStage has to find below.
		parsedMaterial_t glass("textures/t/glassPanel", std::string("{\n translucent\n") + kBlock + " }\n" + kClassic +
		                                                    " {\n  blend blend\n  map textures/t/glass\n }\n}\n");
		// The additive stage repeats the block's emissive map and colour. The debug view test
		// expects exactly one stage of this material to be recognised as replaced by the PBR
		// emission.
		parsedMaterial_t glow("textures/t/glow", std::string("{\n") + kBlock +
		                                             "  emissiveMap textures/t/e\n  emissiveColor 0.25 0.5 0.75\n }\n" +
		                                             kClassic +
		                                             " {\n  blend add\n  map textures/t/e\n  color 0.25, 0.5, 0.75, 1\n }\n}\n");
		ASSERT_TRUE(glass.parsed && glow.parsed) << common.WarningLines();
		kaMaterial lightMaterial;
		// The stage is conditional on register 1, which is set to 1 below to keep it on; the other
		// seven registers hold 0.6.
		MaterialBuilder(lightMaterial).AddStage(globalImages->whiteImage).conditionRegister = 1;
		kaDeclLocal lightRecord;
		lightRecord.name = "lights/pbrTest";
		// lightRecord is declared after lightMaterial and so is destroyed first. The pointer is
		// therefore cleared before the material is freed at the end.
		lightMaterial.base = &lightRecord;
		std::vector<float> lightRegisters(8, 0.6f);
		lightRegisters[1] = 1.0f;
		for (const kaMaterial *m : {&glass.material, &glow.material}) {
			LoadImages(*m);
		}
		displaytest::casterSurface_t glassPanel, glowPanel;
		Panel(glassPanel);
		Panel(glowPanel);
		// The surfaces keep raw pointers into these copies, so the vectors must outlive the draws
		// and must not be resized.
		std::vector<float> glassRegisters(glass.material.ExpressionRegisters(),
		                                  glass.material.ExpressionRegisters() + glass.material.GetNumRegisters());
		std::vector<float> glowRegisters(glow.material.ExpressionRegisters(),
		                                 glow.material.ExpressionRegisters() + glow.material.GetNumRegisters());
		glassPanel.surf.surfMaterial = &glass.material;
		glassPanel.surf.registers = glassRegisters.data();
		glowPanel.surf.surfMaterial = &glow.material;
		glowPanel.surf.registers = glowRegisters.data();
		for (drawSurf_s *s : {&glassPanel.surf, &glowPanel.surf}) {
			// The far edges name the last pixel, 63, not the size; the view's rectangles below do
			// the same.
			s->clipRect.right = s->clipRect.top = SIZE - 1;
		}

		// The resource table the contract reads, over both materials.
		kaScenePacketFrame frame;
		frame.Clear();
		frame.FindOrAddMaterialRecord(&glassPanel.surf);
		frame.FindOrAddMaterialRecord(&glowPanel.surf);
		pbrTest::PrepareResourceTable(frame);
		renderFeatureSet_s features{};
		features.modern = true;
		// The probe atlas the studio environment is filtered into on its first use.
		R_ModernSpecularProbeAtlas_Init(glConfig.backendCaps, features);

		viewLight_s light;
		light.globalOrigin = kaVec3(2.0f, -3.0f, 8.0f);
		light.radius = kaVec3(100.0f, 100.0f, 100.0f);
		light.isPoint = true;
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters.data();
		light.attenuationImage = globalImages->whiteImage;
		// With zero normals each plane yields its constant at every point: 0.5, 0.5, 1 and 0.5.
		// The projection is thus 0.5 / 1 everywhere, the middle of a white image, and the light
		// doesn't vary with position through its textures.
		light.projectionPlanes[0] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		// Puts the glass on the light's own translucent list; the stage draw is expected to replay
		// exactly one light for it.
		light.translucentInteractions = &glassPanel.surf;
		viewDef_s view;
		view.viewportRect.right = view.viewportRect.top = SIZE - 1;
		view.clipRect.right = view.clipRect.top = SIZE - 1;
		view.request.origin = kaVec3(-1.0f, 2.0f, 20.0f);
		view.entities = &glassPanel.entity;
		view.lights = &light;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.lightScale = 1.0f;
		// An arbitrary start; each pass below raises it before RB_GLPBR_BeginView, so no two
		// passes share a frame number.
		backEnd.frameCount = 100;

		displaytest::OffscreenTarget target;
		ASSERT_TRUE(target.Begin(SIZE, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT));
		glMatrixMode(GL_PROJECTION);
		glLoadIdentity();
		// 16 units across 64 pixels make 4 pixels per unit. The panel's 12 units therefore cover
		// 48 x 48 = 2304 pixels, with a border of 8, which leaves room above the 1500 compared
		// pixels that the checks ask for.
		glOrtho(-8.0, 8.0, -8.0, 8.0, -30.0, 30.0);
		glMatrixMode(GL_MODELVIEW);
		glLoadIdentity();
		glEnableClientState(GL_VERTEX_ARRAY);
		// As the back end's default state keeps it: GL_State only chooses the factors.
		glEnable(GL_BLEND);
		backEnd.currentSpace = &glassPanel.entity;
		backEnd.forceGlState = 1;

		// The glass over the background, alpha to coverage on before the stage; then the same with the
		// analytic studio environment, whose pass adds its term x coverage.
		for (const bool studio : {false, true}) {
			SCOPED_TRACE(studio ? "translucent glass with the studio environment" : "translucent glass");
			cvarSystem->SetCVarBool("r_pbrAnalyticEnvironment", studio);
			backEnd.frameCount++;
			// Comes after the cvar and frame number are set and before the ownership query and the
			// draw, so that both see this round's settings.
			RB_GLPBR_BeginView();
			ASSERT_TRUE(RB_GLPBR_SurfaceOwned(&glassPanel.surf)) << g_glPBRStats.lastDecline << common.WarningLines();
			int stage = -1;
			ASSERT_TRUE(R_PBRNative_TransparentStage(&glassPanel.surf, &stage, nullptr));
			glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
			glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
			EXPECT_TRUE(RB_GLPBR_DrawTransparentStage(&glassPanel.surf, stage)) << common.WarningLines();
			ExpectReleased("translucent glass", true);
			glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
			// One in both rounds, so the statistics must start afresh for each view rather than
			// add up.
			EXPECT_EQ(g_glPBRStats.transparentLights, 1u);
			EXPECT_EQ(g_glPBRStats.environmentDraws, studio ? 2u : 1u) << "the coverage pass, then the environment";
			const std::vector<uint8_t> pixels = ReadTarget();
			// Measures the studio image against the reference without the environment. A
			// difference above 8 proves that the term really reached the target; with no result
			// line the value stays -1 and the check fails.
			if (studio) {
				long u = -1, w = -1;
				int without = -1;
				Scan(Compare(pixels, "glass"), "glass unmasked=%ld within2=%ld worst=%d", u, w, without);
				EXPECT_GT(without, 8) << "the environment adds visibly";
			}
			const std::string out = Compare(pixels, studio ? "glass-studio" : "glass");
			// The -1 start matters: with no result line, within and unmasked would still be equal
			// and worst would still be under its limit, so only the minimum of 1500 exposes the
			// missing result.
			long unmasked = -1, within = -1;
			int worst = -1;
			// Both formats are tried, and only the one for this round's mode can match.
			Scan(out, "glass unmasked=%ld within2=%ld worst=%d", unmasked, within, worst);
			Scan(out, "glass-studio unmasked=%ld within2=%ld worst=%d", unmasked, within, worst);
			EXPECT_GE(unmasked, 1500) << out;
			EXPECT_EQ(within, unmasked) << out;
			EXPECT_LE(worst, 2) << out;
			EXPECT_EQ(common.WarningLines().find("GLSL"), std::string::npos) << common.WarningLines();
		}
		cvarSystem->SetCVarBool("r_pbrAnalyticEnvironment", false);

		// Debug view 6: only the emission.
		{
			SCOPED_TRACE("emission in r_pbrDebug 6");
			cvarSystem->SetCVarInteger("r_pbrDebug", 6);
			backEnd.frameCount++;
			// Both the view's entity list and the current space move to the glow panel, as the
			// glass passes left them on the glass.
			view.entities = &glowPanel.entity;
			backEnd.currentSpace = &glowPanel.entity;
			RB_GLPBR_BeginView();
			glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
			// Drawn before the emission, on black: in this debug view it should contribute
			// nothing, so light from it would show up as a mismatch in the comparison.
			RB_GLPBR_DrawEnvironment(&glowPanel.surf);
			int drawn = 0;
			for (int i = 0; i < glow.material.GetNumStages(); i++) {
				if (R_PBRNative_IsReplacedEmissionStage(&glowPanel.surf, i)) {
					drawn += RB_GLPBR_DrawEmissionStage(&glowPanel.surf, i) ? 1 : 0;
				}
			}
			EXPECT_EQ(drawn, 1) << common.WarningLines();
			// False because alpha to coverage was switched off after each glass round.
			ExpectReleased("emission", false);
			const std::string out = Compare(ReadTarget(), "emission");
			long unmasked = -1, within = -1;
			int worst = -1;
			Scan(out, "emission unmasked=%ld within2=%ld worst=%d", unmasked, within, worst);
			EXPECT_GE(unmasked, 1500) << out;
			EXPECT_EQ(within, unmasked) << out;
			cvarSystem->SetCVarInteger("r_pbrDebug", 0);
		}
		target.End();

		// These release their GL objects while the context is still current, before the registry
		// and the device go down.
		RB_GLPBR_Shutdown();
		R_ModernSpecularProbeAtlas_Shutdown();
		R_MaterialResourceTable_Shutdown();
		// The view and the light are locals of this block, so the back end must not keep pointing
		// at them.
		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		lightMaterial.base = nullptr;
		lightMaterial.FreeData();
		tr.ProcessPendingRenderTextureDeletes();
	}
	registry.Shutdown();
	globalImages = savedImages;
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

// One frame of the demo whose walls are the demo's PBR panel, under its three lights with stencil
// shadows: every (surface, light) interaction is drawn once, by the classic programs or by a PBR
// receiver, never by both, and the PBR receivers draw some.
struct drawnBy_s {
	// Draw counts per surface and light. The first map counts the draws on either path, the second
	// only those of PBR receivers, so a pair drawn once by each path would read 2 against 1.
	std::map<std::pair<const drawSurf_s *, const viewLight_s *>, int> all, pbr;
};
// At file scope because the observer lambdas capture nothing.
drawnBy_s g_drawnBy;

// Swaps the demo's wall material for its PBR panel, renders with both draw observers installed,
// and then checks the counts per interaction.
void DemoFrameScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "nativepbr-demo");
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(640, 480, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	tr.BeginLevelLoad();
	scope.world = tr.AllocRenderWorld();
	ASSERT_TRUE(scope.world->InitFromMap("maps/demo")) << common.Output();
	tr.EndLevelLoad();
	const kaMaterial *wall = declManager->FindMaterial("textures/demo/wall", false);
	const kaMaterial *panel = declManager->FindMaterial("textures/demo/pbr_panel", false);
	ASSERT_TRUE(wall != nullptr && panel != nullptr);
	int panelled = 0;
	for (int area = 0; area < scope.world->NumAreas(); area++) {
		kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
		for (int i = 0; model != nullptr && i < model->NumSurfaces(); i++) {
			modelSurface_s *surface = const_cast<modelSurface_s *>(model->Surface(i));
			if (surface != nullptr && surface->shader == wall) {
				// Changes the loaded model in place, so it must happen before rendering; the count
				// guards against a map in which no surface uses the wall, where the test would
				// prove nothing.
				surface->shader = panel;
				panelled++;
			}
		}
	}
	ASSERT_GT(panelled, 0);
	// The lights stand 512 apart with a radius of 384, so neighbours overlap: the first reaches x
	// = 640 and the second starts at 384. A wall can be lit by more than one, which is why the
	// counts are kept per light.
	const float origins[3][3] = {{256, 256, 224}, {768, 256, 224}, {1280, 256, 224}};
	for (const auto &origin : origins) {
		renderLight_s light;
		// Fields not set below have to be zero rather than indeterminate.
		std::memset(static_cast<void *>(&light), 0, sizeof(light));
		light.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		light.origin = kaVec3(origin[0], origin[1], origin[2]);
		light.lightRadius = kaVec3(384, 384, 256);
		light.isPointLight = true;
		for (int i = 0; i < 4; i++) {
			light.materialParms[i] = 1.0f;
		}
		scope.world->AddLightDef(&light);
	}
	renderView_s view;
	view.viewID = 1;
	view.width = 640;
	view.height = 480;
	view.origin = kaVec3(128, 256, 108);
	view.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	view.fovX = 90.0f;
	// Matches 90 degrees across at 640 x 480: 2 x atan(480 / 640) = 73.7398 degrees.
	view.fovY = 73.7398f;
	rb_interactionDrawObserver = [](const drawInteraction_t *din) { g_drawnBy.all[{din->surface, backEnd.vLight}]++; };
	glPBRHooks.interactionDrawn = [](const drawInteraction_t *din) { g_drawnBy.pbr[{din->surface, backEnd.vLight}]++; };
	for (int frame = 0; frame < 2; frame++) {
		// Clearing at the start of each frame means the checks below judge the second frame alone,
		// not the sum of the two.
		g_drawnBy = drawnBy_s{};
		view.time = 16 * (frame + 1);
		tr.BeginFrame(640, 480);
		scope.world->RenderScene(&view);
		tr.EndFrame(nullptr, nullptr);
	}
	// Removed as soon as the frames are done, so that later drawing isn't counted.
	rb_interactionDrawObserver = nullptr;
	glPBRHooks = glPBRHooks_s{};
	int classic = 0, native = 0;
	for (const auto &[key, count] : g_drawnBy.all) {
		const auto pbr = g_drawnBy.pbr.find(key);
		if (pbr != g_drawnBy.pbr.end()) {
			EXPECT_EQ(count, pbr->second) << "an interaction drawn by both paths";
			EXPECT_EQ(pbr->second, 1) << "a PBR interaction drawn twice";
			native++;
		} else {
			classic++;
		}
	}
	EXPECT_GT(native, 0) << common.Output();
	// The frame must stay mixed: without classic interactions, the test wouldn't show the two
	// paths sharing one frame.
	EXPECT_GT(classic, 0);
	// The sum accepts the count whether it still sits in the current statistics or has already
	// moved to the last ones.
	EXPECT_GT(g_glPBRLastStats.interactions + g_glPBRStats.interactions, 0u);
	// Gives the wall material back to the surfaces that carry the panel, while the world and its
	// models still exist.
	for (int area = 0; area < scope.world->NumAreas(); area++) {
		kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
		for (int i = 0; model != nullptr && i < model->NumSurfaces(); i++) {
			modelSurface_s *surface = const_cast<modelSurface_s *>(model->Surface(i));
			if (surface != nullptr && surface->shader == panel) {
				surface->shader = wall;
			}
		}
	}
}

} // namespace

TEST(NativePBRDemoFrameDisplayChild, Run) {
	if (std::getenv(pbrScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the native PBR display tests";
	}
	ScopedFakeCommon common;
	DemoFrameScenario(common.fake);
}

// The last argument is the child's full gtest name, so renaming that suite or test means changing
// this string too.
TEST(DeviceBringUp, NativePBROverOneDemoFrameEveryInteractionIsDrawnOnce) {
	displaytest::RunChildTest(pbrScenario, "demo", "NativePBRDemoFrameDisplayChild.Run");
}

TEST(NativePBRDisplayChild, Run) {
	if (std::getenv(pbrScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the native PBR display tests";
	}
	ScopedFakeCommon common;
	// PBRScenario sets cvars directly through cvarSystem, so the console systems have to exist
	// before it starts; the demo child goes through RenderSystemScope instead.
	ScopedConsoleSystems console;
	PBRScenario(common.fake);
}

TEST(DeviceBringUp, NativePBRGlassIsTheBackgroundCoveredByItsReplayedLightAndEmissionShowsAlone) {
	displaytest::RunChildTest(pbrScenario, "pbr", "NativePBRDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
