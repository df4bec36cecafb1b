// Frame recording and replay on the recording host: a page frame by frame through the runtime, and
// the renderer's limits and the cases that stop a replay; replayed texture coordinates against
// replay_sampling_reference.py (NumPy).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LayerRecordingHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::VectorElement;
using velmor::ui::Vertex;
using velmor::ui::Viewport;
using Renderer = velmor::ui::detail::Renderer;

// The file is read in binary, so its bytes arrive unchanged. A file that cannot be opened gives an
// empty string here, and shows up only in what the caller does with the text.
std::string Fixture(const std::string &name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

Viewport Sized(int32_t width, int32_t height) {
	Viewport v;
	v.width = width;
	v.height = height;
	return v;
}

// The host's drawing calls of one frame, without the questions the renderer asks.
std::vector<std::string> Drawing(const std::vector<std::string> &calls) {
	std::vector<std::string> out;
	for (const std::string &call : calls) {
		// `rfind(prefix, 0) == 0` tests whether the call begins with the prefix, so "Draw" also
		// lets through longer names such as "DrawMeshOpacity". The order of the calls is kept,
		// which the comparisons between frames rely on.
		if (call.rfind("Draw", 0) == 0 || call.rfind("Composite", 0) == 0 || call.rfind("BeginLayer", 0) == 0 ||
		    call.rfind("EndLayer", 0) == 0 || call.rfind("Soften", 0) == 0) {
			out.push_back(call);
		}
	}
	return out;
}

class ReplayHost : public LayerRecordingHost {
public:
	// The answer is read from a field, so a test can forbid and allow replay between two frames of
	// the same page.
	bool CanReplayFrames() const override { return replay; }
	bool replay = true;
};

// The replay page on the recording host, one frame at a time.
struct Page {
	Page() {
		// The texture numbers tell draws apart later: 5 is the logo's, 6 is shared by the fonts.
		host.materials = {{"_repeat/gfx/logo.tga", 5}, {"fonts/sans", 6}, {"fonts/marine", 6}, {"fonts/fonts/sans", 6}};
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(Fixture("replay_page.rui"), "guis/test/replay_page.rui", diagnostics));
		for (const Diagnostic &d : diagnostics) {
			ADD_FAILURE() << d.message;
		}
	}
	// One frame; the host calls it made.
	std::vector<std::string> Frame(Viewport viewport = Sized(640, 480)) {
		// The logs are emptied first, so what is returned belongs to this frame alone. The frame
		// number and the time both move forward before the runtime is asked to draw.
		host.calls.clear();
		host.draws.clear();
		host.frame++;
		time += 0.001;
		EXPECT_TRUE(view.Frame(viewport, time));
		return Drawing(host.calls);
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	Renderer &R() { return *Impl().slot->renderer; }
	// The id must name a VectorElement of the loaded page, since the result of the cast is
	// dereferenced directly.
	VectorElement &Vector(const std::string &id) { return *dynamic_cast<VectorElement *>(Impl().CanonicalElement(id)); }
	// The statistic covers the last frame, not a running total: it reads 1 after each replayed
	// frame and 0 after each rendered one.
	uint64_t Replayed() { return view.Statistics().framesReplayed; }

	// The host is declared before the runtime built over it, so it is destroyed after it.
	ReplayHost host;
	Runtime view{host};
	double time = 1.0;
};

// `%a` writes the double in hexadecimal without rounding, so the Python reference starts from
// exactly the same value as the renderer.
std::string Hex(double value) {
	char text[64];
	std::snprintf(text, sizeof text, "%a", value);
	return text;
}

// Copying the bits out allows an exact comparison, stricter than comparing floats: it even tells 0
// from -0.
uint32_t Bits(float value) {
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The replay returns to the main target first; the drawing after it is the rendered frame's.
std::vector<std::string> AfterReturn(std::vector<std::string> calls) {
	// Only a leading return to the main target is dropped. Any other "EndLayer 0" stays and would
	// make a comparison with the rendered frame fail.
	if (!calls.empty() && calls[0] == "EndLayer 0") {
		calls.erase(calls.begin());
	}
	return calls;
}

TEST(FrameReplay, AStaticPageRendersThenReplaysTheSameHostCalls) {
	Page page;
	// The loaded page is painted anew: rendered, not recorded.
	const std::vector<std::string> first = page.Frame();
	// Without this check, two empty lists would compare equal below and prove nothing.
	ASSERT_FALSE(first.empty());
	EXPECT_FALSE(page.R().replayable);
	// A resting frame renders and records.
	EXPECT_EQ(page.Frame(), first);
	EXPECT_TRUE(page.R().replayable);
	EXPECT_EQ(page.Replayed(), 0u);
	// The count of styled elements is taken before the replays and must not move during them: a
	// replay sends the recorded commands without updating the page's elements.
	const uint64_t built = page.Impl().context->GetUpdateStatistics().elements_styled;
	for (int frame = 3; frame <= 5; frame++) {
		SCOPED_TRACE(frame);
		const std::vector<std::string> calls = page.Frame();
		EXPECT_EQ(calls.front(), "EndLayer 0");
		EXPECT_EQ(AfterReturn(calls), first);
		EXPECT_EQ(page.Replayed(), 1u);
		// The statistic equals the number of calls in the rendered frame, so the extra "EndLayer
		// 0" of a replay is not counted as a draw.
		EXPECT_EQ(page.view.Statistics().draws, first.size());
		EXPECT_EQ(page.Impl().context->GetUpdateStatistics().elements_styled, built);
	}

	// A host that forbids replay gets a render every frame, and none is kept.
	page.host.replay = false;
	EXPECT_EQ(page.Frame(), first);
	EXPECT_EQ(page.Replayed(), 0u);
	EXPECT_FALSE(page.R().replayable);
	page.host.replay = true;
	// Once the host allows replay again, a single rendered frame is enough to record. After a load
	// or a repaint it takes two, because the first of them is not recorded.
	page.Frame();
	EXPECT_EQ(page.Replayed(), 0u);
	page.Frame();
	EXPECT_EQ(page.Replayed(), 1u);

	// A repaint renders without recording, the next frame records, and the replay resumes.
	page.view.InvalidatePaint();
	EXPECT_EQ(page.Frame(), first);
	EXPECT_FALSE(page.R().replayable);
	EXPECT_EQ(page.Frame(), first);
	EXPECT_EQ(page.Replayed(), 0u);
	EXPECT_EQ(AfterReturn(page.Frame()), first);
	EXPECT_EQ(page.Replayed(), 1u);
}

TEST(FrameReplay, LiveOpacityAndSamplingWindowChangeTheReplayedDraws) {
	Page page;
	VectorElement &hint = page.Vector("hint");
	ASSERT_NE(hint.replayOpacity, nullptr);
	// The hint is faded to 0.3 before anything is recorded, so the recording has to hold a live
	// opacity rather than finished colours.
	hint.UpdateReplayOpacity(0.3f);
	ASSERT_TRUE(hint.SetPresentationOpacity("tz-opacity(0.3)", 1.0f, {640, 480}));
	// Three frames are needed: the first renders, the second records and the third replays.
	page.Frame();
	page.Frame();
	page.Frame();
	ASSERT_EQ(page.Replayed(), 1u);

	// The hint's glyphs are faded in their colours: their command keeps the unfaded ones.
	const Renderer::FrameCommand *faded = nullptr;
	const Renderer::FrameCommand *logo = nullptr;
	// The pointers refer into the recording itself and hold only while it is not rebuilt. The next
	// frame is a replay and leaves it alone; they are not used after the later frame that records
	// again.
	for (const Renderer::FrameCommand &command : page.R().recordedFrame) {
		// The command is found by the address of the hint's opacity value, not by the number it
		// holds, so an equal opacity elsewhere cannot be mistaken for it.
		if (command.liveOpacity == hint.replayOpacity) {
			faded = &command;
		}
		if (command.sampling.rectangle != nullptr) {
			logo = &command;
		}
	}
	ASSERT_NE(faded, nullptr);
	ASSERT_NE(logo, nullptr);
	ASSERT_EQ(faded->baseColours.size(), faded->vertices.size());
	ASSERT_EQ(logo->localCoordinates.size(), 4u);

	// Both values change without a repaint being asked for. The next frame is therefore still a
	// replay, and has to pick up the new opacity and the new window by itself.
	EXPECT_TRUE(hint.UpdateReplayOpacity(0.6f));
	page.Vector("logo").SetImageCoordinate("image-offset-x", 0.25 + 8.0);
	page.Frame();
	EXPECT_EQ(page.Replayed(), 1u);

	bool sawFaded = false, sawLogo = false;
	for (const LayerRecordingHost::DrawCall &draw : page.host.draws) {
		// Texture 6 serves several texts, so the hint's draw is picked out by its vertex count and
		// the position of its first vertex as well.
		if (draw.texture == 6 && draw.vertices.size() == faded->vertices.size() &&
		    draw.vertices[0].x == faded->vertices[0].x && draw.vertices[0].y == faded->vertices[0].y) {
			sawFaded = true;
			for (size_t i = 0; i < draw.vertices.size(); i++) {
				// The expected colour is the unfaded one times 0.6. Scaling the colours already
				// faded to 0.3 would give 0.3 × 0.6 = 0.18 of it instead.
				EXPECT_EQ(draw.vertices[i].r, faded->baseColours[i][0] * 0.6f);
				EXPECT_EQ(draw.vertices[i].a, faded->baseColours[i][3] * 0.6f);
			}
		}
		if (draw.texture == 5) {
			sawLogo = true;
			const std::array<double, 4> &r = *page.Vector("logo").imageCoordinates;
			// The script gets the four numbers of the window first, then the two local coordinates
			// of each vertex, and must print one line per vertex.
			std::vector<std::string> args = {Hex(r[0]), Hex(r[1]), Hex(r[2]), Hex(r[3])};
			for (const std::array<float, 2> &st : logo->localCoordinates) {
				args.push_back(Hex(st[0]));
				args.push_back(Hex(st[1]));
			}
			const CommandResult run =
			    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/replay_sampling_reference.py", args);
			ASSERT_EQ(run.status, 0) << run.out;
			std::vector<std::string> expected;
			std::istringstream lines(run.out);
			for (std::string line; std::getline(lines, line);) {
				expected.push_back(line);
			}
			ASSERT_EQ(expected.size(), draw.vertices.size());
			for (size_t i = 0; i < draw.vertices.size(); i++) {
				char got[32];
				// Each line holds the bits of u and v as eight hexadecimal digits apiece, so a
				// difference in the last bit of either fails the test.
				std::snprintf(got, sizeof got, "%08x %08x", Bits(draw.vertices[i].u), Bits(draw.vertices[i].v));
				EXPECT_EQ(got, expected[i]) << "vertex " << i;
			}
			// Moved by 8 in texture space from where it was recorded.
			EXPECT_FLOAT_EQ(draw.vertices[0].u - logo->vertices[0].u, 8.0f);
		}
	}
	// The checks above sit inside conditions. These two flags make the test fail if no draw met
	// them.
	EXPECT_TRUE(sawFaded);
	EXPECT_TRUE(sawLogo);

	// A window animated to no number at all abandons the replay: the frame renders and records.
	page.Vector("logo").SetImageCoordinate("image-offset-x", std::numeric_limits<double>::quiet_NaN());
	page.Frame();
	EXPECT_EQ(page.Replayed(), 0u);
	// The rendered frame must cope with the same NaN: whatever it sends to the host still has
	// finite coordinates.
	for (const LayerRecordingHost::DrawCall &draw : page.host.draws) {
		for (const Vertex &v : draw.vertices) {
			EXPECT_TRUE(std::isfinite(v.u) && std::isfinite(v.v));
		}
	}
	// 1e300 is a finite double but far beyond the range of a float, so a check of the double alone
	// would let it through.
	page.Vector("logo").SetImageCoordinate("image-offset-x", 1e300);
	page.Frame();
	EXPECT_EQ(page.Replayed(), 0u);
	// With a usable value the replay works at once, so the frame that gave up its replay did leave
	// a recording behind.
	page.Vector("logo").SetImageCoordinate("image-offset-x", 0.5);
	page.Frame();
	EXPECT_EQ(page.Replayed(), 1u);
}

TEST(FrameReplay, AResizeOrACaretLegacyTextForcesARender) {
	Page page;
	page.Frame();
	page.Frame();
	page.Frame();
	ASSERT_EQ(page.Replayed(), 1u);
	// An entry is put into the layer cache by hand, so that its disappearance at the new size can
	// be seen.
	page.R().layerCache.push_back({});
	page.Frame(Sized(800, 600));
	EXPECT_EQ(page.Replayed(), 0u);
	EXPECT_FALSE(page.R().replayable);
	EXPECT_TRUE(page.R().layerCache.empty());
	// A resize costs the same as a repaint: one frame that does not record, one that does, and
	// then the replay.
	page.Frame(Sized(800, 600));
	page.Frame(Sized(800, 600));
	EXPECT_EQ(page.Replayed(), 1u);

	// A legacy text with a colour escape: its frame is never kept.
	page.Vector("legacy").SetCanonicalText("^1Red");
	page.view.InvalidatePaint();
	// Three frames would be enough to reach a replay if the text allowed it, as the frames above
	// show.
	for (int frame = 0; frame < 3; frame++) {
		page.Frame(Sized(800, 600));
		EXPECT_EQ(page.Replayed(), 0u);
		EXPECT_EQ(page.view.Statistics().caretLegacyTexts, 1u);
		EXPECT_FALSE(page.R().replayable);
	}
}

// A renderer on the recording host, drawing one frame through a function.
struct Frames {
	Frames() : view(host, 200, 100) {}
	// The body runs before the members are destroyed, so the handles are released while the
	// renderer they came from still exists.
	~Frames() {
		for (const Rml::CompiledFilterHandle filter : filters) {
			R().ReleaseFilter(filter);
		}
		for (const Rml::CompiledGeometryHandle handle : geometry) {
			R().ReleaseGeometry(handle);
		}
	}
	// Two triangles share the diagonal from corner 0 to corner 2, and the texture runs from 0 to 1
	// across the quad. The handle is kept for the destructor to release.
	Rml::CompiledGeometryHandle Quad(float x, float y, float w, float h) {
		const Rml::ColourbPremultiplied white{255, 255, 255, 255};
		const std::vector<Rml::Vertex> vertices = {
		    {{x, y}, white, {0, 0}}, {{x + w, y}, white, {1, 0}}, {{x + w, y + h}, white, {1, 1}}, {{x, y + h}, white, {0, 1}}};
		geometry.push_back(R().CompileGeometry(vertices, std::vector<int>{0, 1, 2, 0, 2, 3}));
		return geometry.back();
	}
	// Renders with recording on when the recording cannot be replayed, else replays; true for a replay.
	bool Frame(const std::function<void()> &draw) {
		host.frame++;
		host.calls.clear();
		// No Runtime drives these frames, so the statistics are cleared by hand to keep them per
		// frame.
		view.statistics = velmor::ui::RuntimeStatistics();
		R().BeginFrame(200, 100);
		// A permitted replay can still fail when it tries to claim what it needs. Control then
		// falls through and the same frame is rendered.
		if (R().ReplayAllowed() && R().Replay()) {
			return true;
		}
		R().RenderFrame(true, draw);
		return false;
	}
	Renderer &R() { return view.renderer; }

	ReplayHost host;
	LayerView view;
	std::vector<Rml::CompiledGeometryHandle> geometry;
	std::vector<Rml::CompiledFilterHandle> filters;
};

TEST(FrameReplay, TheRecordingStopsPastItsLimits) {
	for (const size_t draws : {size_t(4096), size_t(4097)}) {
		SCOPED_TRACE(draws);
		Frames f;
		const Rml::CompiledGeometryHandle quad = f.Quad(0, 0, 4, 4);
		const auto draw = [&] {
			for (size_t i = 0; i < draws; i++) {
				f.R().RenderGeometry(quad, {0, 0}, 0);
			}
		};
		EXPECT_FALSE(f.Frame(draw));
		const bool fits = draws <= 4096;
		EXPECT_EQ(f.R().replayable, fits);
		// The second frame is a replay exactly when the first one was kept. The host sees the same
		// number of draws either way.
		EXPECT_EQ(f.Frame(draw), fits);
		EXPECT_EQ(f.host.CountPrefix("Draw"), int(draws));
		EXPECT_EQ(f.view.statistics.framesReplayed, fits ? 1u : 0u);
	}
	// The vertex cap: 262,144 vertices a geometry, five draws of it pass 1,048,576.
	Frames f;
	// Four such draws make exactly 1,048,576 vertices and the fifth brings 1,310,720. Five
	// commands are far below the 4096 tested above, so only the vertices can stop this recording.
	std::vector<Rml::Vertex> vertices(262144, Rml::Vertex{{0, 0}, {255, 255, 255, 255}, {0, 0}});
	const Rml::CompiledGeometryHandle big = f.R().CompileGeometry(vertices, std::vector<int>{0, 1, 2});
	f.geometry.push_back(big);
	const auto draw = [&] {
		for (int i = 0; i < 5; i++) {
			f.R().RenderGeometry(big, {float(i), 0}, 0);
		}
	};
	f.Frame(draw);
	EXPECT_FALSE(f.R().replayable);
	EXPECT_FALSE(f.Frame(draw));
}

TEST(FrameReplay, CommandsTheHostCannotReplayForceARender) {
	{
		SCOPED_TRACE("a mesh drawn at an opacity on a host that cannot say it still has the mesh");
		Frames f;
		f.host.meshOpacity = true;
		f.filters.push_back(f.R().CompileFilter("opacity", {{"value", Rml::Variant(0.5f)}}));
		const Rml::CompiledGeometryHandle quad = f.Quad(10, 10, 20, 20);
		const auto draw = [&] {
			// One quad in a layer composited at 0.5 comes out as a single mesh drawn at that
			// opacity, which is why one command is expected below.
			const Rml::LayerHandle layer = f.R().PushLayer();
			f.R().RenderGeometry(quad, {0, 0}, 0);
			f.R().CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&f.filters[0], 1});
			f.R().PopLayer();
		};
		for (int frame = 0; frame < 3; frame++) {
			// Each frame is recorded afresh and then turned down for replay, because this host
			// does not confirm that it still has the mesh.
			EXPECT_FALSE(f.Frame(draw));
			ASSERT_EQ(f.R().recordedFrame.size(), 1u);
			EXPECT_TRUE(f.R().recordedFrame[0].meshOpacity);
			EXPECT_EQ(f.host.Count("DrawMeshOpacity " + std::to_string(f.R().recordedFrame[0].mesh) + " 1"), 1);
		}
	}
	{
		SCOPED_TRACE("a cached slot evicted by another view on the host");
		Frames f;
		// The recording is assembled by hand: one command that reads a cached slot, with the cache
		// entry, the lease and the replayable flag to match.
		f.R().recordedFrame.resize(1);
		const uint32_t slot = f.R().AllocateSlot(false);
		f.R().layerCache.push_back({{{0, 1}}, {0, 0, 200, 100}, slot, 1, false});
		(*f.R().leases)[slot].cached = true;
		f.R().recordedFrame[0].slot = slot;
		f.R().replayable = true;
		LayerView other(f.host, 200, 100);
		// Both views share the host's table of leases. The second one asks for all but one of its
		// slots, which forces it to take over the slot cached by the first.
		for (uint32_t i = 1; i < velmor::ui::COMPOSITION_LEASES; i++) {
			other.renderer.AllocateSlot(false);
		}
		ASSERT_EQ((*f.R().leases)[slot].renderer, &other.renderer);
		const auto nothing = [] {};
		EXPECT_FALSE(f.Frame(nothing));
		// The lost slot now belongs to the other view, so compositing it would show foreign
		// content.
		EXPECT_EQ(f.host.CountPrefix("CompositeLayer"), 0);
		// The slots were allocated directly rather than by drawing a frame, so they are given back
		// by hand before the two views go out of scope.
		other.renderer.ReleaseLayers(other.renderer.leases);
		for (velmor::ui::CompositionLeaseTable::value_type &lease : *f.R().leases) {
			lease.Free();
		}
	}
	{
		SCOPED_TRACE("a backdrop whose slot cannot be had, then one replayed");
		Frames f;
		f.host.soften = true;
		f.filters.push_back(f.R().CompileFilter("blur", {{"sigma", Rml::Variant(4.0f)}}));
		const Rml::CompiledGeometryHandle quad = f.Quad(0, 0, 200, 100);
		const auto draw = [&] {
			// The quad is drawn, the main target is blurred into a layer, and that layer is put
			// back over the main target. The last two steps are recorded as one backdrop command.
			f.R().RenderGeometry(quad, {0, 0}, 0);
			const Rml::LayerHandle backdrop = f.R().PushLayer();
			f.R().CompositeLayers(0, backdrop, Rml::BlendMode::Blend, {&f.filters[0], 1});
			f.R().CompositeLayers(backdrop, 0, Rml::BlendMode::Blend, {});
			f.R().PopLayer();
		};
		EXPECT_FALSE(f.Frame(draw));
		ASSERT_TRUE(f.R().replayable);
		ASSERT_EQ(f.R().recordedFrame.size(), 2u);
		EXPECT_TRUE(f.R().recordedFrame[1].backdrop);
		EXPECT_TRUE(f.Frame(draw));
		// The replay claims its layer before it draws anything and then returns to the main
		// target. That order lets it give up on a refused claim without leaving half a frame
		// behind.
		EXPECT_EQ(Drawing(f.host.calls), (std::vector<std::string>{"BeginLayer 1 200x100", "EndLayer 0", "Draw",
		                                                           "SoftenBackdrop 1 4", "CompositeLayer 1 0"}));
		EXPECT_EQ(f.view.statistics.backdropComposites, 1u);

		// From here the host refuses every layer, so the recording that replayed a moment ago can
		// no longer be used.
		f.host.refuseAll = true;
		EXPECT_FALSE(f.Frame(draw));
		const std::vector<std::string> calls = Drawing(f.host.calls);
		// The claim failed before anything was drawn; then the frame rendered, recording as it was.
		ASSERT_GE(calls.size(), 3u);
		EXPECT_EQ(calls[0], "BeginLayer 1 200x100");
		EXPECT_EQ(calls[calls.size() - 1 - 0].rfind("EndLayer", 0), 0u);
		// The quad was still drawn, so the failed replay did not cost the frame its content.
		EXPECT_NE(std::find(calls.begin(), calls.end(), "Draw"), calls.end());
		EXPECT_GE(f.host.Logged("Cannot allocate retained composition layer"), 1);
	}
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
