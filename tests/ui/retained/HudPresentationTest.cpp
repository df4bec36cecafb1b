// Captured HUD drawing handed to a retained view: only the HUD artwork catalog presents it, through
// one "tz-hud" element made on first use; a presentation it cannot draw is refused with a reason, so
// the HUD route keeps its stock drawing.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/controls/HudElement.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::HudElement;
using velmor::ui::HudPrimitive;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::Viewport;

std::string Page(const std::string &id) {
	return R"({"format": "retained-ui", "version": 1, "id": ")" + id +
	       R"(", "root": {"id": "root", "type": "group", "children": []}})";
}

struct Fixture {
	explicit Fixture(const std::string &id) {
		host.materials["textures/hud/bar"] = 3;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(Page(id), "guis/hud/artwork.rui", diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].message);
		EXPECT_TRUE(view.Layout(viewport, 1.0));
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	int HudElements() {
		int count = 0;
		for (int i = 0; i < Impl().root->GetNumChildren(true); i++) {
			count += Impl().root->GetChild(i)->GetTagName() == "tz-hud" ? 1 : 0;
		}
		return count;
	}
	// Presents, expecting success or failure as the error says, and answers whether paint was
	// invalidated.
	bool Present(const std::vector<HudPrimitive> &primitives, const Viewport &at, std::string &error,
	             bool succeeds = true) {
		Impl().paintInvalid = 0;
		const bool presented = view.SetHudPresentation(primitives, at, error);
		EXPECT_EQ(presented, succeeds) << error;
		return Impl().paintInvalid != 0;
	}

	RecordingRetainedHost host;
	Runtime view{host};
	Viewport viewport;
};

std::vector<HudPrimitive> Quads(size_t count) {
	std::vector<HudPrimitive> quads(count);
	for (HudPrimitive &quad : quads) {
		quad.material = "textures/hud/bar";
	}
	return quads;
}

TEST(HudPresentation, TheCatalogGetsOneHudElementThatPresentsOrRefusesWithItsReason) {
	Fixture f("velmor.hud-artwork");
	std::string error;
	EXPECT_TRUE(f.Present(Quads(3), f.viewport, error));
	EXPECT_EQ(error, "");
	ASSERT_EQ(f.HudElements(), 1);
	ASSERT_NE(f.Impl().hud, nullptr);
	EXPECT_EQ(f.Impl().root->GetChild(f.Impl().root->GetNumChildren(true) - 1), f.Impl().hud);
	EXPECT_EQ(f.Impl().hud->GetLocalProperty("width")->ToString(), "100%");
	// The same presentation again changes nothing, so paint stays valid.
	EXPECT_FALSE(f.Present(Quads(3), f.viewport, error));
	EXPECT_EQ(f.HudElements(), 1);
	// Each refusal with its own reason; what passes every check is presented.
	const struct {
		const char *name;
		size_t count;
		int width, height;
		float corner;
		bool material;
		const char *error;
	} cases[] = {
	    {"zero-sized viewport", 1, 0, 0, 0.0f, true, HudElement::LIMITS},
	    {"one pixel high", 1, 640, 0, 0.0f, true, HudElement::LIMITS},
	    {"too many primitives", HudElement::MAX_PRIMITIVES + 1, 640, 480, 0.0f, true, HudElement::LIMITS},
	    {"as many as allowed", HudElement::MAX_PRIMITIVES, 640, 480, 0.0f, true, ""},
	    {"non-finite corner", 1, 640, 480, NAN, true, HudElement::NON_FINITE},
	    {"no material", 1, 640, 480, 0.0f, false, HudElement::NO_MATERIAL},
	    {"no primitives", 0, 640, 480, 0.0f, true, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<HudPrimitive> quads = Quads(c.count);
		if (!quads.empty()) {
			quads[0].corners[1][0] = c.corner;
			if (!c.material) {
				quads[0].material = "";
			}
		}
		Viewport at;
		at.width = c.width;
		at.height = c.height;
		// A refusal invalidates paint, as every change does.
		EXPECT_TRUE(f.Present(quads, at, error, std::string(c.error).empty()));
		EXPECT_EQ(error, c.error);
	}
	EXPECT_EQ(f.HudElements(), 1);
	// Closing forgets the element with the tree; the next catalog gets a new one.
	f.view.CloseDocument();
	EXPECT_EQ(f.Impl().hud, nullptr);
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(f.view.LoadDocument(Page("velmor.hud-artwork"), "guis/hud/artwork.rui", diagnostics));
	EXPECT_TRUE(f.Present(Quads(1), f.viewport, error));
	EXPECT_EQ(f.HudElements(), 1);
}

// What "ui_retainedState" tells of a HUD: the entries and every path tessellated so far, which a
// recolour leaves as it was and a moved corner raises by the one path recompiled.
TEST(HudPresentation, TheCountsTellEntriesAndEveryPathCompiled) {
	RecordingRetainedHost host;
	Runtime view{host};
	uint64_t entries = 7, paths = 7;
	EXPECT_FALSE(view.HudCounts(entries, paths));
	EXPECT_EQ(entries, 0u);
	EXPECT_EQ(paths, 0u);
	const std::string catalog =
	    R"({"format": "retained-ui", "version": 1, "id": "velmor.hud-artwork", "root": {"id": "root",)"
	    R"( "type": "group", "children": [{"id": "bar", "type": "vector", "properties": {"display":)"
	    R"( {"type": "keyword", "value": "none"}}, "paths": [{"id": "fill", "commands": [)"
	    R"({"id": "a", "op": "move", "points": [[0, 0]]}, {"id": "b", "op": "line", "points": [[128, 0]]},)"
	    R"( {"id": "c", "op": "line", "points": [[0, 128]]}, {"id": "d", "op": "close"}],)"
	    R"( "fill": {"type": "solid", "color": {"type": "color", "value": [1, 1, 1, 1]}}}]}]}})";
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(catalog, "guis/hud/artwork.rui", diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].message);
	Viewport viewport;
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	std::vector<HudPrimitive> quads(2);
	for (size_t i = 0; i < quads.size(); i++) {
		const float x = 100.0f * static_cast<float>(i);
		quads[i].artwork = "bar";
		quads[i].corners[0][0] = quads[i].corners[3][0] = x;
		quads[i].corners[1][0] = quads[i].corners[2][0] = x + 64.0f;
		quads[i].corners[2][1] = quads[i].corners[3][1] = 32.0f;
	}
	std::string error;
	ASSERT_TRUE(view.SetHudPresentation(quads, viewport, error)) << error;
	ASSERT_TRUE(view.HudCounts(entries, paths));
	EXPECT_EQ(entries, 2u);
	EXPECT_EQ(paths, 2u);
	quads[1].color[0] = 0.25f;
	ASSERT_TRUE(view.SetHudPresentation(quads, viewport, error)) << error;
	ASSERT_TRUE(view.HudCounts(entries, paths));
	EXPECT_EQ(paths, 2u);
	quads[1].corners[1][0] += 10.0f;
	ASSERT_TRUE(view.SetHudPresentation(quads, viewport, error)) << error;
	ASSERT_TRUE(view.HudCounts(entries, paths));
	EXPECT_EQ(entries, 2u);
	EXPECT_EQ(paths, 3u);
}

TEST(HudPresentation, AnyOtherDocumentIsRefused) {
	for (const char *id : {"velmor.menu-page", "velmor.hud-artwork2"}) {
		SCOPED_TRACE(id);
		Fixture f(id);
		std::string error;
		EXPECT_FALSE(f.view.SetHudPresentation(Quads(1), f.viewport, error));
		EXPECT_EQ(error, "HUD presentation requires its canonical artwork catalog");
		EXPECT_EQ(f.HudElements(), 0);
		EXPECT_EQ(f.Impl().hud, nullptr);
	}
	// Nothing loaded at all.
	RecordingRetainedHost host;
	Runtime empty{host};
	std::string error;
	EXPECT_FALSE(empty.SetHudPresentation(Quads(1), Viewport(), error));
	EXPECT_EQ(error, "HUD presentation requires its canonical artwork catalog");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
