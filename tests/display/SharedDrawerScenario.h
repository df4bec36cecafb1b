#pragma once

// What the shared domain drawers' display scenarios share: the small device with the image
// manager, default GL state and frame data they draw with, the packet frame their records are
// prepared from, and the GL state a drawer leaves, read back by glGet.

#include <GL/glew.h>
#include <memory>
#include <gtest/gtest.h>

#include "display/DisplayChild.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/FrameData.h"

namespace sharedDrawerScenario {

// False with the reason in error when the device does not come up.
inline bool BringUp(bool &videoHeld, char *error, int errorSize, int width, int height) {
	if (!displaytest::BringUpSmallDevice(videoHeld, error, errorSize, width, height)) {
		return false;
	}
	globalImages->Init();
	RB_SetDefaultGLState();
	R_InitFrameData();
	kaSIMD::InitProcessor("test", true);
	return true;
}

inline void Release(bool videoHeld) {
	backEnd.viewDef = nullptr;
	R_ShutdownFrameData();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

inline void ExpectIdentityTextureMatrix() {
	float matrix[16];
	glGetFloatv(GL_TEXTURE_MATRIX, matrix);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	}
}

// The state every drawer leaves: alpha test, polygon offset, alpha to coverage and the colour array
// off; blending and the scissor on; unit 0 active, modulating and texturing nothing, with an
// identity texture matrix. Root views draw without the depth test, world scopes with it.
inline void ExpectDrawerState(bool depthTest) {
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
	EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
	EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), depthTest ? GL_TRUE : GL_FALSE);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	GLint active = 0, env = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
	EXPECT_EQ(active, GL_TEXTURE0);
	EXPECT_EQ(env, GL_MODULATE);
	EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)); // unit 0 textures nothing
	ExpectIdentityTextureMatrix();
}

inline void ExpectRootViewState() {
	ExpectDrawerState(false);
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

// A packet frame holding the view, with the material resource table prepared for it, as the
// render system makes one before the domains prepare their records.
inline std::unique_ptr<kaScenePacketFrame> PreparePacketFrame(const viewDef_s &view) {
	renderBackendCaps_s caps{};
	caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
	renderFeatureSet_s features{};
	features.scenePackets = true;
	R_MaterialResourceTable_Init(caps, features);
	auto frame = std::make_unique<kaScenePacketFrame>();
	R_ClassicDeformDomain_BeginPacketFrame(0);
	if (!frame->AddScene(&view, false)) {
		ADD_FAILURE() << "the view does not fit the packet frame";
		return nullptr;
	}
	R_ScenePackets_AddDrawView(*frame, &view);
	R_MaterialResourceTable_PrepareFrame(*frame);
	return frame;
}

} // namespace sharedDrawerScenario
