// The retained UI core's frames on the 501-element settings menu: a full style and layout after a
// context size change, a transform write, a label's text and an idle frame (each whole, and its
// update alone, the render going through the recording render interface), each beside the same
// frame with incremental tracking off (every element styled and laid out again, as the whole-tree
// update did). Both sides are checked to leave the same boxes before anything is timed.

#include <map>
#include <string>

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

enum class MenuFrame { Resize, Transform, TransformUpdateOnly, TransformUnrecorded, Text, TextUpdateOnly, Idle, IdleUpdateOnly };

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
	rmlTest::LayoutFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::Context *reference = nullptr;
	struct Targets {
		Rml::Element *knob = nullptr;
		Rml::ElementText *label = nullptr;
	};
	std::map<Rml::Context *, Targets> targets;

	MenuBench() {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		Rml::Initialise();
		context = Load("bench");
		reference = Load("reference");
		if (reference != nullptr) {
			reference->SetIncrementalUpdate(false);
		}
	}
	~MenuBench() { Rml::Shutdown(); }

	static Rml::Context *Load(const char *name) {
		Rml::Context *made = Rml::CreateContext(name, {640, 480});
		if (made == nullptr) {
			return nullptr;
		}
		Rml::ElementDocument *document = made->LoadDocumentFromMemory(rmlTest::SettingsMenuDocument());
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
			found.knob = document.GetElementById("knob60");
			found.label = &dynamic_cast<Rml::ElementText &>(*document.GetElementById("label60")->GetChild(0));
		}
		switch (kind) {
		case MenuFrame::Resize: target.SetDimensions({640 + (n & 1), 480}); break;
		case MenuFrame::Transform:
		case MenuFrame::TransformUpdateOnly:
		case MenuFrame::TransformUnrecorded:
			found.knob->SetProperty("transform", (n & 1) ? "translateX(4px)" : "translateX(0px)");
			break;
		case MenuFrame::Text:
		case MenuFrame::TextUpdateOnly:
			found.label->SetText((n & 1) ? "Setting X" : "Setting Y");
			break;
		case MenuFrame::Idle:
		case MenuFrame::IdleUpdateOnly: break;
		}
		target.Update();
		render.quiet = kind == MenuFrame::TransformUnrecorded;
		if (kind == MenuFrame::Transform || kind == MenuFrame::TransformUnrecorded || kind == MenuFrame::Text ||
		    kind == MenuFrame::Idle) {
			target.Render();
		}
		render.quiet = false;
		render.calls.clear();
		render.rendered.clear();
		render.compiled.clear();
		render.releasedGeometry.clear();
	}
};

void MenuFrameBench(benchmark::State &state, MenuFrame kind, bool incremental) {
	MenuBench bench;
	if (!BenchRequire(state, bench.context != nullptr && bench.reference != nullptr, "the menu did not load")) {
		return;
	}
	// Both ways of updating agree on every box after the same frames.
	for (int n = 0; n < 3; n++) {
		bench.Frame(*bench.context, kind, n);
		bench.Frame(*bench.reference, kind, n);
	}
	if (!BenchRequire(state,
	                  rmlTest::CompareFrames(*bench.context->GetRootElement(), *bench.reference->GetRootElement()).empty(),
	                  "incremental and whole updates disagree")) {
		return;
	}
	Rml::Context &target = incremental ? *bench.context : *bench.reference;
	int n = 3;
	for (auto _ : state) {
		bench.Frame(target, kind, n++);
	}
}

#define MENU_FRAME_BENCH(NAME, KIND)                                                                                   \
	void BM_RetainedMenu##NAME##_Ours(benchmark::State &state) { MenuFrameBench(state, MenuFrame::KIND, true); }       \
	void BM_RetainedMenu##NAME##_EverythingDirty(benchmark::State &state) {                                            \
		MenuFrameBench(state, MenuFrame::KIND, false);                                                                 \
	}                                                                                                                  \
	BENCHMARK(BM_RetainedMenu##NAME##_Ours)->Unit(benchmark::kMicrosecond);                                            \
	BENCHMARK(BM_RetainedMenu##NAME##_EverythingDirty)->Unit(benchmark::kMicrosecond)

MENU_FRAME_BENCH(Resize, Resize);
MENU_FRAME_BENCH(TransformFrame, Transform);
MENU_FRAME_BENCH(TransformUpdate, TransformUpdateOnly);
MENU_FRAME_BENCH(TransformFrameUnrecorded, TransformUnrecorded);
MENU_FRAME_BENCH(TextFrame, Text);
MENU_FRAME_BENCH(TextUpdate, TextUpdateOnly);
MENU_FRAME_BENCH(IdleFrame, Idle);
MENU_FRAME_BENCH(IdleUpdate, IdleUpdateOnly);

} // namespace
