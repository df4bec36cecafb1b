// A sprite entity in the demo world's west room on the real context (Mesa's llvmpipe): the quad the
// sprite model builds, drawn with a lit material under the room's light, covers exactly the pixels
// the projection of its corners gives, within one pixel of the outline. The window is read from
// Xvfb's screen dump before and after the sprite is added; sprite_outline.py projects the corners.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char spriteDisplayVariable[] = "VELMOR_SPRITE_DISPLAY_SCENARIO";

std::string SpriteNumber(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.6f", v);
	return text;
}

void SpriteAppendVec(std::vector<std::string> &args, const kaVec3 &v) {
	for (int i = 0; i < 3; i++) {
		args.push_back(SpriteNumber(v[i]));
	}
}

// Two whole frames of the view, so the dump holds the presented one.
void SpriteFrames(kaRenderWorld *world, const renderView_s &view) {
	for (int i = 0; i < 2; i++) {
		tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
		world->RenderScene(&view);
		tr.EndFrame(nullptr, nullptr);
	}
}

std::string SpriteCopyScreen(const std::string &to) {
	const char *fbdir = std::getenv("VELMOR_XVFB_FBDIR");
	if (fbdir == nullptr) {
		return "";
	}
	std::filesystem::copy_file(std::string(fbdir) + "/Xvfb_screen0", to,
	                           std::filesystem::copy_options::overwrite_existing);
	return to;
}

void SpriteScenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "sprite-display");
	scope.tmp.Write("save/basevlq/materials/sprite.mtr", "textures/sprite/lit\n{\n\tdiffusemap _white\n}\n");
	scope.Start();
	cvarSystem->SetCVarBool("r_hiddenWindow", false);
	cvarSystem->SetCVarBool("r_fullscreen", false);
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(640, 480, 0);
	request.hidden = false;
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	tr.BeginLevelLoad();
	scope.world = tr.AllocRenderWorld();
	ASSERT_TRUE(scope.world->InitFromMap("maps/demo")) << common.Output();
	kaRenderModel *sprite = renderModelManager->FindModel("_SPRITE");
	ASSERT_NE(sprite, nullptr);
	const kaMaterial *lit = declManager->FindMaterial("textures/sprite/lit", false);
	ASSERT_NE(lit, nullptr);
	tr.EndLevelLoad();
	ASSERT_EQ(glConfig.windowWidth, 640);
	ASSERT_EQ(glConfig.windowHeight, 480);

	// A light in the west room, without shadows so only the quad's own pixels change.
	renderLight_s light;
	std::memset(static_cast<void *>(&light), 0, sizeof(light));
	light.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	light.origin = kaVec3(100, 256, 200);
	light.lightRadius = kaVec3(384, 384, 256);
	light.isPointLight = true;
	light.noShadows = true;
	for (int i = 0; i < 4; i++) {
		light.materialParms[i] = 1.0f;
	}
	scope.world->AddLightDef(&light);

	// Looking east down the room with the entity's axis the view's, as a sprite is placed to face
	// the camera, the light on the camera's side.
	renderView_s view;
	view.origin = kaVec3(20, 256, 96);
	view.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	view.fovX = 90.0f;
	view.fovY = static_cast<float>(2.0 * std::atan(0.75) * 180.0 / M_PI);
	SpriteFrames(scope.world, view);
	const std::string before = SpriteCopyScreen(scope.tmp.Path() + "/before.xwd");
	ASSERT_FALSE(before.empty()) << "run under run-with-xvfb.sh";

	const float width = 64.0f, height = 48.0f;
	renderEntity_s entity;
	std::memset(static_cast<void *>(&entity), 0, sizeof(entity));
	entity.hModel = sprite;
	entity.entityNumber = 1;
	entity.origin = kaVec3(270, 256, 96);
	entity.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	entity.overrideMaterial = lit;
	for (int i = 0; i < 4; i++) {
		entity.materialParms[i] = 1.0f;
	}
	entity.materialParms[8] = width;
	entity.materialParms[9] = height;
	scope.world->AddEntityDef(&entity);
	SpriteFrames(scope.world, view);
	const std::string after = SpriteCopyScreen(scope.tmp.Path() + "/after.xwd");

	int wx = 0, wy = 0;
	SDL_Window *window = SDL_GL_GetCurrentWindow();
	ASSERT_NE(window, nullptr);
	SDL_GetWindowPosition(window, &wx, &wy);
	std::vector<std::string> args = {before, after, std::to_string(wx), std::to_string(wy), "640", "480"};
	SpriteAppendVec(args, view.origin);
	for (int i = 0; i < 3; i++) {
		SpriteAppendVec(args, view.axis[i]);
	}
	args.push_back(SpriteNumber(view.fovX));
	args.push_back(SpriteNumber(view.fovY));
	SpriteAppendVec(args, entity.origin);
	args.push_back(SpriteNumber(width));
	args.push_back(SpriteNumber(height));
	const std::string verdict =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/display/sprite_outline.py", args).out;
	EXPECT_EQ(verdict.substr(0, 3), "ok ") << verdict << common.Output();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace

TEST(SpriteDisplayChild, Run) {
	if (std::getenv(spriteDisplayVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the sprite display test";
	}
	ScopedFakeCommon common;
	SpriteScenario(common.fake);
}

TEST(SpriteDisplay, ASpriteInTheWestRoomCoversTheProjectionOfItsCorners) {
	if (std::getenv(spriteDisplayVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(spriteDisplayVariable, "1", "SpriteDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
