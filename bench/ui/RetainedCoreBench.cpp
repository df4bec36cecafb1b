// The retained UI core's frames on the 501-element settings menu: a full style and layout after a
// context size change, a transform write, a label's text and an idle frame (each whole, and its
// update alone), the menu's width changed (its update alone: the rows keep their layouts), each beside the same frame with incremental tracking off (every element styled,
// laid out and its drawing worked out again, as the whole-tree update and render did). The whole
// frames render through the recording render interface the tests use, through it with the per-frame
// calls left unrecorded, and through a render interface that does nothing, so that what the record
// costs is seen apart from the core's own work. Both sides are checked to leave the same boxes, and
// to make the same calls, before anything is timed.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "support/RmlFrameCompare.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlSettingsMenu.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"

namespace {

enum class MenuFrame { Resize, Transform, TransformUpdateOnly, Text, TextUpdateOnly, Idle, IdleUpdateOnly, WidthUpdateOnly };

// What the whole frames render through.
enum class MenuBackEnd { Recording, Unrecorded, Null };

// Answers every call and does nothing with it.
class NullRenderInterface : public Rml::RenderInterface {
public:
	Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) override {
		return ++next;
	}
	void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {}
	void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
	Rml::TextureHandle LoadTexture(Rml::Vector2i &dimensions, const Rml::String &) override {
		dimensions = {16, 8};
		return ++next;
	}
	Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return ++next; }
	void ReleaseTexture(Rml::TextureHandle) override {}
	void EnableScissorRegion(bool) override {}
	void SetScissorRegion(Rml::Rectanglei) override {}
	void SetTransform(const Rml::Matrix4f *) override {}
	uintptr_t next = 0;
};

// The recording render interface, whose per-frame calls can be left unrecorded: what formatting
// the record costs is then out of the figure, and the core's own drawing work is what is left.
class QuietRecordingInterface : public rmlTest::RecordingRenderInterface {
public:
	void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
	                    Rml::TextureHandle texture) override {
		if (quiet) {
			calls_made++;
			return;
		}
		rmlTest::RecordingRenderInterface::RenderGeometry(geometry, translation, texture);
	}
	void SetTransform(const Rml::Matrix4f *transform) override {
		if (quiet) {
			calls_made++;
			return;
		}
		rmlTest::RecordingRenderInterface::SetTransform(transform);
	}
	void EnableScissorRegion(bool enable) override {
		if (quiet) {
			calls_made++;
			return;
		}
		rmlTest::RecordingRenderInterface::EnableScissorRegion(enable);
	}
	void SetScissorRegion(Rml::Rectanglei region) override {
		if (quiet) {
			calls_made++;
			return;
		}
		rmlTest::RecordingRenderInterface::SetScissorRegion(region);
	}
	bool quiet = false;
	long calls_made = 0;
};

struct MenuBench {
	rmlTest::RecordingBackEnds backEnds;
	QuietRecordingInterface render;
	NullRenderInterface null_render;
	MenuBackEnd back_end;
	rmlTest::LayoutFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::Context *reference = nullptr;
	struct Targets {
		Rml::Element *knob = nullptr;
		Rml::Element *menu = nullptr;
		Rml::ElementText *label = nullptr;
	};
	std::map<Rml::Context *, Targets> targets;

	int rows;

	explicit MenuBench(MenuBackEnd back_end_, int rows_ = rmlTest::settingsMenuRows) : back_end(back_end_), rows(rows_) {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		Rml::Initialise();
		Rml::RenderInterface *drawn_through = back_end == MenuBackEnd::Null ? &null_render : nullptr;
		context = Load("bench", drawn_through);
		reference = Load("reference", drawn_through);
		if (reference != nullptr) {
			reference->SetIncrementalUpdate(false);
		}
	}
	~MenuBench() { Rml::Shutdown(); }

	Rml::Context *Load(const char *name, Rml::RenderInterface *render_interface) const {
		Rml::Context *made = Rml::CreateContext(name, {640, 480}, render_interface);
		if (made == nullptr) {
			return nullptr;
		}
		Rml::ElementDocument *document = made->LoadDocumentFromMemory(rmlTest::SettingsMenuDocument(rows));
		if (document == nullptr) {
			return nullptr;
		}
		document->Show();
		made->Update();
		made->Render();
		return made;
	}

	// One frame of the kind on target: the write, the update and, for the whole frames, the render.
	void Frame(Rml::Context &target, MenuFrame kind, int n) {
		// Found once: the frame times the write, not a search of the tree.
		Targets &found = targets[&target];
		if (found.knob == nullptr) {
			Rml::ElementDocument &document = *target.GetDocument(0);
			const std::string row = std::to_string(rows < 120 ? rows / 2 : 60);
			found.knob = document.GetElementById("knob" + row);
			found.menu = document.GetElementById("menu");
			found.label = &dynamic_cast<Rml::ElementText &>(*document.GetElementById("label" + row)->GetChild(0));
		}
		switch (kind) {
		case MenuFrame::Resize: target.SetDimensions({640 + (n & 1), 480}); break;
		case MenuFrame::Transform:
		case MenuFrame::TransformUpdateOnly:
			found.knob->SetProperty("transform", (n & 1) ? "translateX(4px)" : "translateX(0px)");
			break;
		case MenuFrame::Text:
		case MenuFrame::TextUpdateOnly:
			found.label->SetText((n & 1) ? "Setting X" : "Setting Y");
			break;
		case MenuFrame::Idle:
		case MenuFrame::IdleUpdateOnly: break;
		// The menu's width toggled, as the Chromium runner does: the rows keep their layouts.
		case MenuFrame::WidthUpdateOnly: found.menu->SetProperty("width", (n & 1) ? "481px" : "480px"); break;
		}
		target.Update();
		render.quiet = back_end == MenuBackEnd::Unrecorded;
		if (kind == MenuFrame::Transform || kind == MenuFrame::Text || kind == MenuFrame::Idle) {
			target.Render();
		}
		render.quiet = false;
		render.calls.clear();
		render.rendered.clear();
		render.compiled.clear();
		render.releasedGeometry.clear();
	}
};

// The calls a render of the context makes, recorded.
std::vector<std::string> RecordedRender(MenuBench &bench, Rml::Context &target) {
	bench.render.calls.clear();
	const bool quiet = bench.render.quiet;
	bench.render.quiet = false;
	target.Render();
	bench.render.quiet = quiet;
	std::vector<std::string> calls;
	calls.swap(bench.render.calls);
	return calls;
}

void MenuFrameBench(benchmark::State &state, MenuFrame kind, bool incremental, MenuBackEnd back_end,
                    int rows = rmlTest::settingsMenuRows) {
	MenuBench bench(back_end, rows);
	if (!BenchRequire(state, bench.context != nullptr && bench.reference != nullptr, "the menu did not load")) {
		return;
	}
	// Both ways of updating agree on every box after the same frames, and draw them the same way.
	for (int n = 0; n < 3; n++) {
		bench.Frame(*bench.context, kind, n);
		bench.Frame(*bench.reference, kind, n);
	}
	if (!BenchRequire(state,
	                  rmlTest::CompareFrames(*bench.context->GetRootElement(), *bench.reference->GetRootElement()).empty(),
	                  "incremental and whole updates disagree")) {
		return;
	}
	// The frame's render replays what did not change, and makes the calls of a render that works
	// out every element.
	if (back_end != MenuBackEnd::Null) {
		bench.Frame(*bench.context, kind, 3);
		const std::vector<std::string> replayed = RecordedRender(bench, *bench.context);
		bench.context->SetIncrementalUpdate(false);
		const std::vector<std::string> whole = RecordedRender(bench, *bench.context);
		bench.context->SetIncrementalUpdate(true);
		if (!BenchRequire(state, !replayed.empty() && replayed == whole, "replayed and whole renders disagree")) {
			return;
		}
	}
	Rml::Context &target = incremental ? *bench.context : *bench.reference;
	int n = 3;
	for (auto _ : state) {
		bench.Frame(target, kind, n++);
	}
}

#define MENU_FRAME_BENCH(NAME, KIND, BACK)                                                                             \
	void BM_RetainedMenu##NAME##_Ours(benchmark::State &state) {                                                       \
		MenuFrameBench(state, MenuFrame::KIND, true, MenuBackEnd::BACK);                                              \
	}                                                                                                                  \
	void BM_RetainedMenu##NAME##_EverythingDirty(benchmark::State &state) {                                            \
		MenuFrameBench(state, MenuFrame::KIND, false, MenuBackEnd::BACK);                                             \
	}                                                                                                                  \
	BENCHMARK(BM_RetainedMenu##NAME##_Ours)->Unit(benchmark::kMicrosecond);                                            \
	BENCHMARK(BM_RetainedMenu##NAME##_EverythingDirty)->Unit(benchmark::kMicrosecond)

MENU_FRAME_BENCH(Resize, Resize, Recording);
MENU_FRAME_BENCH(TransformFrame, Transform, Recording);
MENU_FRAME_BENCH(TransformUpdate, TransformUpdateOnly, Recording);
MENU_FRAME_BENCH(TransformFrameUnrecorded, Transform, Unrecorded);
MENU_FRAME_BENCH(TransformFrameNullInterface, Transform, Null);
MENU_FRAME_BENCH(TextFrame, Text, Recording);
MENU_FRAME_BENCH(TextUpdate, TextUpdateOnly, Recording);
MENU_FRAME_BENCH(TextFrameUnrecorded, Text, Unrecorded);
MENU_FRAME_BENCH(TextFrameNullInterface, Text, Null);
MENU_FRAME_BENCH(IdleFrame, Idle, Recording);
MENU_FRAME_BENCH(IdleUpdate, IdleUpdateOnly, Recording);
MENU_FRAME_BENCH(IdleFrameNullInterface, Idle, Null);
MENU_FRAME_BENCH(WidthUpdate, WidthUpdateOnly, Recording);

// The idle frame on the same page at other sizes (the argument is its element count, four a row
// and the menu): an unchanged frame should cost in proportion to the page.
void BM_RetainedMenuIdleFrameBySize_Ours(benchmark::State &state) {
	MenuFrameBench(state, MenuFrame::Idle, true, MenuBackEnd::Null, static_cast<int>(state.range(0) - 1) / 4);
}
void BM_RetainedMenuIdleFrameBySize_EverythingDirty(benchmark::State &state) {
	MenuFrameBench(state, MenuFrame::Idle, false, MenuBackEnd::Null, static_cast<int>(state.range(0) - 1) / 4);
}
BENCHMARK(BM_RetainedMenuIdleFrameBySize_Ours)->Arg(101)->Arg(501)->Arg(2001)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetainedMenuIdleFrameBySize_EverythingDirty)->Arg(101)->Arg(501)->Arg(2001)->Unit(benchmark::kMicrosecond);

} // namespace
