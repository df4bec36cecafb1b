// The client's HUD views on the engine host: a view per route, loaded from the parsed artwork
// catalog, refusing captured HUD drawing with the stand-in's reason so the route keeps its stock
// presentation.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/RetainedView.h"
#include "ui/retained/controls/HudElement.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(RetainedViewServicesTest, AHudViewLoadsTheCatalogAndPresentsItsArtwork) {
	ScopedFakeCommon common;
	const retainedViewServices_t saved = RetainedUI_ViewServices();
	RetainedUI_InstallEngineHost();
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/hud/artwork.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	velmor::ui::Document catalog;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(catalog.Load(text.str(), diagnostics));
	retainedUIView_t *view = RetainedUI_CreateView(nullptr, nullptr);
	ASSERT_NE(view, nullptr);
	EXPECT_TRUE(RetainedUI_LoadParsedView(view, catalog, "guis/hud/artwork.rui", diagnostics));
	EXPECT_TRUE(RetainedUI_PrepareView(view));
	velmor::ui::Viewport viewport;
	std::string error;
	// Every artwork the coverage registry names is in the demo catalog.
	std::vector<velmor::ui::HudPrimitive> primitives(4);
	const char *const names[] = {"health-bar", "health-bar-back", "crosshair", "ammo-back"};
	for (size_t i = 0; i < primitives.size(); i++) {
		primitives[i].artwork = names[i];
		primitives[i].corners[1][0] = primitives[i].corners[2][0] = 64.0f;
		primitives[i].corners[2][1] = primitives[i].corners[3][1] = 32.0f;
		primitives[i].generated = i % 2 == 0;
	}
	EXPECT_TRUE(RetainedUI_SetHudPresentation(view, std::move(primitives), viewport, error)) << error;
	EXPECT_EQ(error, "");
	RetainedUI_DestroyView(view);
	RetainedUI_ViewServices() = saved;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
