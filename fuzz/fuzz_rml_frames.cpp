// Incremental updates against updates from scratch: the input is a small markup (up to a NUL) and a
// sequence of writes: properties from the style vocabulary with extreme values, text changes,
// scrolls, hiding and showing, children added and removed, updates with and without skipping what
// is hidden, and renders. After each update every displayed box, scroll size and accumulated
// transform must equal those of a fresh context that loaded the markup, took the same writes and
// updated everything at once; each render, which replays the drawing of what did not change, must
// make the calls of a render that works out every element's drawing, and a render after it the
// same calls again.

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/RmlFrameCompare.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"

namespace Rml = velmor::rml;

namespace {

// Layers and saved masks are the interface's per-frame resources: handed out, as a real back end
// does, by the layer's place on the stack and the lowest free mask, so that a frame drawn again
// from the same calls records the same handles.
class StackLayerInterface : public rmlTest::RecordingRenderInterface {
public:
	Rml::LayerHandle PushLayer() override {
		depth++;
		Log("PushLayer " + std::to_string(depth));
		return Rml::LayerHandle(depth);
	}
	void PopLayer() override {
		depth--;
		Log("PopLayer");
	}
	Rml::CompiledFilterHandle SaveLayerAsMaskImage() override {
		uintptr_t handle = maskBase;
		while (liveMasks.count(handle) != 0) {
			handle++;
		}
		liveMasks.insert(handle);
		Log("SaveLayerAsMaskImage " + std::to_string(handle));
		return handle;
	}
	void ReleaseFilter(Rml::CompiledFilterHandle filter) override {
		if (liveMasks.erase(filter) != 0) {
			Log("ReleaseFilter " + std::to_string(filter));
			return;
		}
		rmlTest::RecordingRenderInterface::ReleaseFilter(filter);
	}
	uintptr_t depth = 0;
	static constexpr uintptr_t maskBase = uintptr_t(1) << 40;
	std::set<uintptr_t> liveMasks;
};

struct FramesFuzzState {
	rmlTest::RecordingBackEnds backEnds;
	StackLayerInterface render;
	rmlTest::QuadFontEngine fonts;

	FramesFuzzState() {
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		if (!Rml::Initialise()) {
			__builtin_trap();
		}
	}
	// The core lets go of what it made through the interfaces while they are still there.
	~FramesFuzzState() { Rml::Shutdown(); }
};

const char sheet[] = "body{margin:0;width:100%;height:100%;font-family:RuiTest;font-size:16dp;color:#fff;}"
                     "div,span{display:block;}span{display:inline;}";

const char *const names[] = {"display", "position", "width", "height", "min-width", "max-width", "min-height",
                             "max-height", "margin-top", "margin-left", "margin-right", "margin-bottom", "padding-top",
                             "padding-left", "border-top-width", "border-left-width", "left", "right", "top",
                             "bottom", "font-size", "line-height", "letter-spacing", "text-align", "white-space",
                             "word-break", "text-transform", "text-overflow", "overflow", "box-sizing", "font-family",
                             "flex-direction", "flex-wrap", "justify-content", "align-items", "flex-grow",
                             "flex-shrink", "flex-basis", "flex", "row-gap", "column-gap", "transform", "overflow-y",
                             "pointer-events", "z-index", "background-color", "border-top-color", "opacity", "filter",
                             "decorator", "overflow-x", "color"};
const char *const values[] = {"block", "inline", "inline-block", "none", "flex", "absolute", "relative", "static",
                              "auto", "0", "1px", "7.5px", "-3px", "50%", "100%", "-20%", "2em", "1.5rem", "3dp",
                              "10vw", "5vh", "1e30px", "-1e38px", "16777217px", "center", "right", "nowrap", "pre",
                              "pre-wrap", "pre-line", "break-all", "break-word", "uppercase", "ellipsis", "hidden",
                              "border-box", "normal", "missing", "0.01px", "row", "column", "row-reverse",
                              "column-reverse", "wrap", "wrap-reverse", "space-between", "stretch", "baseline",
                              "flex-end", "scroll", "2", "1 1 0px", "0 0 1e30px", "rotate(45deg)", "scale(0)",
                              "translate(1e38px, 50%)", "rotate(1e30rad) scale(2, 0.5)", "-1", "#f00", "0.5",
                              "opacity(50%)", "blur(3dp)", "40px", "24px", "12px", "200px"};
const char *const words[] = {"a", "ab cd", "  ", "\n", "longwordwithoutbreaks", "x y z ", "\xe2\x80\xa6"};
const float scrolls[] = {1e9f, -5.0f, 3.7f, NAN, INFINITY, 40.0f, 0.0f};

struct Reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	bool More() const { return at < size; }
};

// The elements of the tree in document order: the same writes find the same elements in a tree that
// took the same writes before.
void Collect(Rml::Element &e, std::vector<Rml::Element *> &out) {
	out.push_back(&e);
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Collect(*e.GetChild(i), out);
	}
}

struct Write {
	uint8_t kind, target, a, b;
};

// Applies one write; a tree already large takes no more children.
void Apply(Rml::ElementDocument &document, const Write &w) {
	std::vector<Rml::Element *> elements;
	Collect(document, elements);
	if (elements.size() > 160 && w.kind % 6 == 3) {
		return;
	}
	Rml::Element *target = elements[w.target % elements.size()];
	auto *text = dynamic_cast<Rml::ElementText *>(target);
	switch (w.kind % 6) {
	case 0:
	case 1:
		if (text == nullptr) {
			target->SetProperty(names[w.a % std::size(names)], values[w.b % std::size(values)]);
		} else {
			std::string content;
			for (int n = w.a % 5; n > 0; n--) {
				content += words[(w.b + n) % std::size(words)];
			}
			text->SetText(content);
		}
		break;
	case 2:
		if (w.a & 1) {
			target->SetProperty("display", "none");
		} else {
			target->RemoveProperty("display");
		}
		break;
	case 3:
		if (text == nullptr) {
			if (w.a & 1) {
				auto added = std::make_unique<Rml::ElementText>("#text");
				added->SetText(words[w.b % std::size(words)]);
				target->AppendChild(Rml::ElementPtr(added.release()));
			} else {
				Rml::Element *before = target->GetChild(w.b % (target->GetNumChildren() + 1));
				target->InsertBefore(Rml::Factory::InstanceElement(target, "div", "div", {}), before);
			}
		}
		break;
	case 4:
		if (target != &document && target->GetParentNode() != nullptr) {
			target->GetParentNode()->RemoveChild(target);
		}
		break;
	case 5:
		if (w.a & 1) {
			target->SetScrollTop(scrolls[w.b % std::size(scrolls)]);
		} else {
			target->SetScrollLeft(scrolls[w.b % std::size(scrolls)]);
		}
		break;
	}
}

// The calls less compiling and releasing.
std::vector<std::string> Drawn(const std::vector<std::string> &calls) {
	std::vector<std::string> drawn;
	for (const std::string &call : calls) {
		if (call.rfind("Compile", 0) != 0 && call.rfind("Release", 0) != 0) {
			drawn.push_back(call);
		}
	}
	return drawn;
}

void Expect(const std::vector<std::string> &a, const std::vector<std::string> &b, const char *what) {
	if (a == b) {
		return;
	}
	for (size_t i = 0; i < a.size() || i < b.size(); i++) {
		const char *x = i < a.size() ? a[i].c_str() : "(end)";
		const char *y = i < b.size() ? b[i].c_str() : "(end)";
		if (std::string(x) != y) {
			fprintf(stderr, "%s differ at call %zu: '%s', then '%s'\n", what, i, x, y);
			break;
		}
	}
	__builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static FramesFuzzState state;
	size_t split = 0;
	while (split < size && data[split] != 0) {
		split++;
	}
	if (split > 4096) {
		return 0;
	}
	const std::string document_rml = std::string("<rml><head><style>") + sheet + "</style></head><body>" +
	                                 std::string(reinterpret_cast<const char *>(data), split) + "</body></rml>";
	Reader in{data + std::min(size, split + 1), size - std::min(size, split + 1)};
	const float ratio = 1.0f + float(in.Byte() % 4) * 0.25f;
	auto load = [&](const char *name) -> Rml::Context * {
		Rml::Context *context = Rml::CreateContext(name, {320, 240});
		context->SetDensityIndependentPixelRatio(ratio);
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(document_rml);
		if (document == nullptr) {
			Rml::RemoveContext(name);
			return nullptr;
		}
		document->Show();
		return context;
	};
	Rml::Context *context = load("frames");
	if (context == nullptr) {
		state.backEnds.system.messages.clear();
		state.fonts.measured.clear();
		return 0;
	}
	Rml::ElementDocument *document = context->GetDocument(0);
	context->Update();
	std::vector<Write> writes;
	int updates = 0;
	while (in.More() && writes.size() < 48 && updates < 12) {
		const uint8_t op = in.Byte();
		if (op % 8 == 6) {
			const bool skip_hidden = (op & 0x10) != 0;
			context->Update(skip_hidden);
			updates++;
			Rml::Context *fresh = load("fresh");
			if (fresh == nullptr) {
				__builtin_trap();
			}
			for (const Write &w : writes) {
				Apply(*fresh->GetDocument(0), w);
			}
			fresh->SetIncrementalUpdate(false);
			fresh->Update();
			fresh->SetIncrementalUpdate(true);
			rmlTest::CopyScroll(*context->GetRootElement(), *fresh->GetRootElement());
			fresh->Update();
			const std::string difference = rmlTest::CompareFrames(*context->GetRootElement(), *fresh->GetRootElement());
			if (!difference.empty()) {
				fprintf(stderr, "incremental and whole updates differ: %s\n", difference.c_str());
				__builtin_trap();
			}
			Rml::RemoveContext("fresh");
		} else if (op % 8 == 7) {
			// The render replays what did not change since the last one: it must draw what a render
			// working out every element draws (less the compiling the first render of new geometry
			// does), and the next render, replaying everything, the same again.
			if (op & 0x10) {
				state.fonts.version++;
			}
			state.render.calls.clear();
			context->Render();
			const std::vector<std::string> replayed = Drawn(state.render.calls);
			state.render.calls.clear();
			context->SetIncrementalUpdate(false);
			context->Render();
			context->SetIncrementalUpdate(true);
			const std::vector<std::string> whole = state.render.calls;
			state.render.calls.clear();
			context->Render();
			Expect(replayed, Drawn(whole), "a replaying render and a whole one");
			Expect(whole, state.render.calls, "a whole render and the replay after it");
		} else {
			const Write w{op, in.Byte(), in.Byte(), in.Byte()};
			Apply(*document, w);
			writes.push_back(w);
		}
	}
	Rml::RemoveContext("frames");
	state.backEnds.system.messages.clear();
	state.render.ClearRecords();
	state.fonts.measured.clear();
	return 0;
}
