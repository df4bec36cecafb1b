#pragma once

// The shadow planner started as a low-overhead device starts it (the feature set llvmpipe reports:
// an atlas of 16 tiles), for the self-tests that plan synthetic scenes on it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"

// A setting and the value the test gives it before the self-test runs.
struct plannerSetting_s {
	const char *name;
	const char *value;
};

class StartedPlannerFixture : public DeclFixture {
protected:
	// Declares the materials, sets every setting and starts the planner.
	void StartPlanner(const char *materials, std::vector<plannerSetting_s> settingsGiven) {
		// The self-tests' unit tests read the static renderer settings the render system registers.
		kaCVar::RegisterStaticVars();
		Put("materials/lights.mtr", materials);
		declManagerLocal.Init();
		savedConfig = glConfig;
		glConfig.hasCubeMap = true;
		glConfig.maxTextureUnits = 8;
		glConfig.maxTextureImageUnits = 16;
		glConfig.maxTextureSize = 8192;
		savedFrame = backEnd.frameCount;
		backEnd.frameCount = 100;
		caps.valid = caps.glsl = caps.ubo = true;
		caps.maxTextureUnits = 8;
		caps.maxTextureImageUnits = 16;
		caps.maxDrawBuffers = caps.maxColorAttachments = 8;
		features.modern = features.gpuDriven = features.lowOverhead = features.scenePackets = true;
		settings = std::move(settingsGiven);
		for (const plannerSetting_s &s : settings) {
			cvarSystem->SetCVarString(s.name, s.value);
		}
		savedPackets = rg_bootstrapState.featureSet.scenePackets;
		rg_bootstrapState.featureSet.scenePackets = true;
		R_ModernShadowPlanner_Init(caps, features);
		started = true;
	}
	void TearDown() override {
		if (started) {
			R_ModernShadowPlanner_Shutdown();
			rg_bootstrapState.featureSet.scenePackets = savedPackets;
			backEnd.frameCount = savedFrame;
			glConfig = savedConfig;
		}
		DeclFixture::TearDown();
	}

	// Every setting as the test gave it, and the planner empty with the status the test ends with.
	void ExpectRestored(const char *status) {
		for (const plannerSetting_s &s : settings) {
			EXPECT_EQ(std::string(cvarSystem->GetCVarString(s.name)), s.value) << s.name;
		}
		EXPECT_STREQ(R_ModernShadowPlanner_Stats().status, status);
		EXPECT_EQ(R_ModernShadowPlanner_NumDescriptors(), 0);
		EXPECT_FALSE(R_ModernShadowPlanner_Stats().requested);
		EXPECT_EQ(R_ModernShadowPlanner_FairnessHighWaterForTest(), 0);
		EXPECT_EQ(R_ModernShadowPlanner_FairnessEpochForTest(), 0);
	}

	ScopedConsoleSystems console;
	std::vector<plannerSetting_s> settings;
	glDeviceConfig_s savedConfig = {};
	int savedFrame = 0;
	bool savedPackets = false;
	bool started = false;
	renderBackendCaps_s caps = {};
	renderFeatureSet_s features = {};
};
