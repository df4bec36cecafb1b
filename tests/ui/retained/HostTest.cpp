// What a host that supplies only the thirteen required operations answers for the rest.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Bounds;
using velmor::ui::Vertex;

// The host does not implement DrawMesh itself, so the call must arrive as an ordinary Draw with
// the same vertices, indices and texture.
TEST(RetainedHost, DrawMeshDrawsWhatDrawWould) {
	RecordingRetainedHost host;
	const std::vector<Vertex> vertices = {{0, 0, 0, 0, 1, 0, 0, 1}, {10, 0, 1, 0, 0, 1, 0, 1}, {0, 10, 0, 1, 0, 0, 1, 0.5f}};
	const std::vector<int> indices = {0, 1, 2};
	// The first two numbers leave no trace in the recorded draw; 99 arrives as its texture.
	host.DrawMesh(41, 7, vertices, indices, 99);
	ASSERT_EQ(host.calls, std::vector<std::string>{"Draw"});
	ASSERT_EQ(host.draws.size(), 1u);
	EXPECT_EQ(host.draws[0].vertices, vertices);
	EXPECT_EQ(host.draws[0].indices, indices);
	EXPECT_EQ(host.draws[0].texture, 99u);
}

TEST(RetainedHost, OptionalOperationsDescribeAHostWithoutTheCapability) {
	RecordingRetainedHost host;
	// The calls go through a Host reference, as from a caller that knows only the interface.
	velmor::ui::Host &base = host;
	const Bounds bounds{0, 0, 8, 8};
	const std::byte pixels[4] = {};
	EXPECT_EQ(base.GenerateTexture(pixels, 1, 1), 0u);
	std::string image = "kept";
	// The old text must be replaced by the message, not kept or added to.
	std::string error = "old";
	EXPECT_FALSE(base.RenderModelScene(1, velmor::ui::ModelScene(), 64, 64, 0.0, image, error));
	EXPECT_EQ(error, "Model previews are unavailable on this host");
	EXPECT_FALSE(base.DrawMeshOpacity(1, 1, 0.5f));
	EXPECT_FALSE(base.CanDrawMeshOpacity(1, 1));
	EXPECT_FALSE(base.TrimLayer(1));
	EXPECT_FALSE(base.CanCacheLayers());
	// These two answer true by default, unlike the other capability questions here, so a host has
	// to opt out of them.
	EXPECT_TRUE(base.CanReplayFrames());
	EXPECT_TRUE(base.CollectTimings());
	EXPECT_FALSE(base.CanCompositeMaskedLayer());
	EXPECT_FALSE(base.CanDrawLinearMask());
	std::vector<velmor::ui::HudPrimitive> out;
	EXPECT_FALSE(base.LayoutLegacyText("text", "sans", 0, 0, 1, 0, false, out));
	EXPECT_TRUE(out.empty());
	EXPECT_EQ(base.MultiplyMaterial(), 0u);
	EXPECT_FALSE(base.SoftenBackdrop(1, 2, 1, bounds));
	EXPECT_FALSE(base.CanSoftenBackdropDirect(2, 1, bounds));
	EXPECT_FALSE(base.SoftenBackdropDirect(2, 1, bounds));
	EXPECT_FALSE(base.StreakBackdrop(1, 1, bounds));
	EXPECT_FALSE(base.GlitchBackdrop(1, 1, 1, 1, bounds));
	EXPECT_FALSE(base.CanGlitchBackdropDirect(bounds));
	EXPECT_FALSE(base.GlitchBackdropDirect(1, 1, 1, bounds));
	// These return nothing, so the empty call log below is what shows that they had no effect.
	base.ReleaseGeneratedTexture(1);
	base.ReleaseModelScene(1);
	base.ReleaseMesh(1);
	base.CompositeMaskedLayer(1, {}, {}, 1);
	base.DrawLinearMask(1, velmor::ui::LinearMask(), bounds, 1);
	// None of them reached the host's own operations.
	EXPECT_TRUE(host.calls.empty());
	// Without a table of its own the host answers null, which a caller has to expect.
	EXPECT_EQ(base.Leases(), nullptr);
}

TEST(RetainedHost, RecordingHostServesFilesAndTranslations) {
	RecordingRetainedHost host;
	host.files["ui/a.rml"] = "<rml/>";
	std::string content;
	EXPECT_TRUE(host.ReadFile("ui/a.rml", content));
	EXPECT_EQ(content, "<rml/>");
	EXPECT_FALSE(host.ReadFile("ui/missing.rml", content));
	EXPECT_EQ(host.Translate("#str_menu"), "T(menu)");
	EXPECT_EQ(host.Translate("plain"), "plain");
	host.Log(false, "once");
	host.Log(true, "twice");
	host.Log(true, "twice");
	// Repeated messages are counted, not merged into one.
	EXPECT_EQ(host.Logged("twice"), 2);
	EXPECT_EQ(host.Logged("once"), 1);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
