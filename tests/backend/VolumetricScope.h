#pragma once

#include <string>

#include "engine/cvars/CVarSystem.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

/*
	Volumetric lighting switched on for one test (master and leaf cvars, GLSL 1.30 in glConfig, which
	the back-end fixture puts back), and the view state a test may begin as the view drawer would.
	The cvars and the state are restored on destruction.
*/
struct volumetricScope_t {
	volumetricScope_t() {
		for (int i = 0; i < 2; i++) {
			saved[i] = cvarSystem->GetCVarString(names[i]);
			cvarSystem->SetCVarString(names[i], "1");
		}
		glConfig.hasGlsl = true;
		glConfig.hasGlsl130 = true;
	}
	~volumetricScope_t() {
		for (int i = 0; i < 2; i++) {
			cvarSystem->SetCVarString(names[i], saved[i].c_str());
		}
		rbVolumetricView = rbVolumetricView_s{};
	}
	// An active view that scatters, as a begun view of the drawer is, for passes run on their own.
	static void BeginActiveView() {
		rbVolumetricView = rbVolumetricView_s{};
		rbVolumetricView.active = true;
		rbVolumetricView.settings.requested = true;
		rbVolumetricView.settings.effective = true;
		rbVolumetricView.settings.reason = "";
	}
	// Gives the view one light over its rectangle and an identity projection, so that it can scatter.
	static void LightView(viewDef_s &view, viewLight_s &light) {
		light.clipRect = view.clipRect;
		view.lights = &light;
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
	}
	static std::string Reason() {
		return rbVolumetricView.settings.reason != nullptr ? rbVolumetricView.settings.reason : "";
	}
	const char *names[2] = {"r_rendererModernQuality", "r_rendererFroxelVolumetrics"};
	std::string saved[2];
};
