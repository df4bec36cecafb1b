// Layout of hostile trees: the input builds up to 512 elements with random properties (extreme
// lengths, and non-finite values set through copied templates), a random context size and dp
// ratio, flex, overflow, transforms and scroll tops; after the update every box is finite, and hit
// tests, projections and bounding boxes answer finite values or refuse; drawing it, with colours,
// opacity, filters and image decorators, keeps its layers balanced.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

namespace Rml = velmor::rml;

namespace {

// Held in a function-local static, so the interfaces are installed and the core initialised once,
// on the first input, and shared by every later one. What an input leaves in these members stays
// until it is cleared at the end of the run.
struct LayoutFuzzState {
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;

	LayoutFuzzState() {
		backEnds.Install();
		// Both interfaces are set before Initialise, so the core starts with them in place.
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		if (!Rml::Initialise()) {
			__builtin_trap();
		}
	}
	// The core lets go of what it made through the interfaces while they are still there.
	~LayoutFuzzState() { Rml::Shutdown(); }
};

struct Reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	// Past the end this yields 0 without moving on, so an input cut off in the middle of an
	// operation still decodes.
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	bool More() const { return at < size; }
};

// Order matters: the direct-value case below picks from indices 2 to 21, width through
// line-height, so a name inserted near the front shifts which properties take a raw float.
const char *const names[] = {"display", "position", "width", "height", "min-width", "max-width", "min-height",
                             "max-height", "margin-top", "margin-left", "margin-right", "margin-bottom", "padding-top",
                             "padding-left", "border-top-width", "border-left-width", "left", "right", "top",
                             "bottom", "font-size", "line-height", "letter-spacing", "text-align", "white-space",
                             "word-break", "text-transform", "text-overflow", "overflow", "box-sizing", "font-family",
                             "flex-direction", "flex-wrap", "justify-content", "align-items", "flex-grow",
                             "flex-shrink", "flex-basis", "flex", "row-gap", "column-gap", "transform", "overflow-y",
                             "pointer-events", "z-index", "background-color", "border-top-color", "opacity", "filter",
                             "backdrop-filter", "decorator", "overflow-x", "color"};
const char *const values[] = {"block", "inline", "inline-block", "none", "flex", "absolute", "relative", "static",
                              "auto", "0", "1px", "7.5px", "-3px", "50%", "100%", "-20%", "2em", "1.5rem", "3dp",
                              "10vw", "5vh", "1e30px", "3e38dp", "-1e38px", "16777217px", "center", "right",
                              "nowrap", "pre", "pre-wrap", "pre-line", "break-all", "break-word", "uppercase",
                              "ellipsis", "hidden", "border-box", "normal", "missing", "0.01px", "row", "column",
                              "row-reverse", "column-reverse", "wrap", "wrap-reverse", "space-between",
                              "space-around", "space-evenly", "stretch", "baseline", "flex-end", "scroll", "2",
                              "1 1 0px", "0 0 1e30px", "rotate(45deg)", "scale(0)", "scale(1e30)",
                              "translate(1e38px, 50%)", "rotate(1e30rad) scale(2, 0.5)", "-1", "#f00",
                              "rgba(1,2,3,4)", "0.5", "opacity(50%)", "blur(1e30dp)", "saturate(0.5) opacity(0)",
                              "image(missing.png cover right bottom)", "image(a.png flip-vertical scale-down)"};
const float ratios[] = {1.0f, 1.25f, 1.5f, 2.0f, 0.75f, 980.0f / 720.0f, 1e-6f, 1e30f};
// These skip the text parser, which is how NaN and infinities get in. 3.4e38 lies just under the
// largest float, so merely doubling it overflows to infinity.
const float hostile[] = {NAN, INFINITY, -INFINITY, 1e38f, -1e38f, 3.4e38f};
const char *const words[] = {"a", "ab cd", "  ", "\n", "longwordwithoutbreaks", "x y z ", "\xe2\x80\xa6"};

bool Finite(Rml::Vector2f v) {
	return std::isfinite(v.x) && std::isfinite(v.y);
}

// Walks the whole subtree. Passing true to GetNumChildren also counts non-DOM children such as
// scrollbars, which are laid out too.
void Check(Rml::Element &e) {
	const Rml::Box &box = e.GetBox();
	if (!Finite(e.GetAbsoluteOffset(Rml::BoxArea::Margin)) || !Finite(box.GetSize(Rml::BoxArea::Margin))) {
		__builtin_trap();
	}
	// Text carries a position for each line, which the box test above does not cover.
	if (auto *text = dynamic_cast<Rml::ElementText *>(&e)) {
		for (const auto &line : text->GetLines()) {
			if (!Finite(line.position)) {
				__builtin_trap();
			}
		}
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		Check(*e.GetChild(i));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static LayoutFuzzState state;
	Reader in{data, size};
	// One byte gives 1 to 2041 (255 * 8 + 1), so neither dimension is zero.
	const int width = 1 + in.Byte() * 8;
	const int height = 1 + in.Byte() * 8;
	Rml::Context *context = Rml::CreateContext("fuzz", {width, height});
	context->SetDensityIndependentPixelRatio(ratios[in.Byte() % 8]);
	Rml::ElementDocument *document = context->CreateDocument();
	document->Show();
	// Holds the document and the divs added below. The tree owns them and nothing is removed while
	// the input runs, so the raw pointers stay valid until the context goes.
	std::vector<Rml::Element *> elements{document};
	while (in.More() && elements.size() < 512) {
		const uint8_t op = in.Byte();
		Rml::Element *target = elements[in.Byte() % elements.size()];
		// The low two bits choose the operation and a high bit its variant: 0x02 sets a property
		// from text, 0x42 sets scroll offsets, 0x03 adds text and 0x83 sets a raw float.
		switch (op % 4) {
		case 0:
		case 1: {
			Rml::Element *added = target->AppendChild(Rml::Factory::InstanceElement(target, "div", "div", {}));
			if (added != nullptr) {
				elements.push_back(added);
			}
			break;
		}
		case 2:
			if (op & 0x40) {
				const float tops[] = {1e9f, -5.0f, 3.7f, NAN, INFINITY, 1e38f};
				target->SetScrollTop(tops[in.Byte() % std::size(tops)]);
				target->SetScrollLeft(tops[in.Byte() % std::size(tops)]);
			} else {
				target->SetProperty(names[in.Byte() % std::size(names)], values[in.Byte() % std::size(values)]);
			}
			break;
		default: {
			if (op & 0x80) {
				// A template copied and its value replaced, as the document builder does.
				Rml::Property property(1.0f, Rml::Unit::DP);
				property.value = Rml::Variant(hostile[in.Byte() % std::size(hostile)]);
				target->SetProperty(Rml::StyleSheetSpecification::GetPropertyId(names[2 + in.Byte() % 20]), property);
			} else {
				// The tree takes ownership through ElementPtr. Text is not added to elements, so
				// it is not picked as a target and does not count towards the 512.
				auto text = std::make_unique<Rml::ElementText>("#text");
				std::string content;
				for (int n = in.Byte() % 8; n > 0; n--) {
					content += words[in.Byte() % std::size(words)];
				}
				text->SetText(content);
				target->AppendChild(Rml::ElementPtr(text.release()));
			}
			break;
		}
		}
	}
	context->Update();
	Check(*document);
	// If the loop ended because the input ran out, each Byte() is 0 and this scrolls everything
	// back to the top; bytes remain only when the element limit stopped it.
	for (Rml::Element *e : elements) {
		e->SetScrollTop(float(in.Byte()));
	}
	context->GetRootElement()->UpdateGeometryForProjection();
	// Checked again because the new scroll offsets move descendants after the layout was already
	// found finite.
	Check(*document);
	const Rml::Vector2f points[] = {{0, 0}, {float(width) * 0.5f, float(height) * 0.5f}, {-1e30f, 1e30f}};
	for (const Rml::Vector2f &point : points) {
		context->GetElementAtPoint(point);
		for (Rml::Element *e : elements) {
			// Project writes its answer into its argument, so each element starts from a fresh
			// copy. A false return is an accepted refusal; only success with a non-finite point
			// traps.
			Rml::Vector2f p = point;
			if (e->Project(p) && !Finite(p)) {
				__builtin_trap();
			}
			Rml::Rectanglef bounds;
			if (Rml::ElementUtilities::GetBoundingBox(bounds, e, Rml::BoxArea::Border) &&
			    !(Finite(bounds.TopLeft()) && Finite(bounds.BottomRight()))) {
				__builtin_trap();
			}
			if (!std::isfinite(e->GetScrollWidth()) || !std::isfinite(e->GetScrollHeight())) {
				__builtin_trap();
			}
		}
	}
	// Drawn twice, the second time from what the first compiled: every pushed layer is popped and no
	// composite asks for anything but Blend.
	for (int frame = 0; frame < 2; frame++) {
		state.render.calls.clear();
		context->Render();
		long depth = 0;
		for (const std::string &call : state.render.calls) {
			// Pushes are matched by prefix, pops by the whole string. Push, push, pop, pop runs 1,
			// 2, 1, 0; a pop before its push gives -1 and traps at once, even if a later push
			// would even the count.
			depth += call.rfind("PushLayer", 0) == 0 ? 1 : call == "PopLayer" ? -1 : 0;
			if (depth < 0 || call.find(" Replace ") != std::string::npos) {
				__builtin_trap();
			}
		}
		if (depth != 0) {
			__builtin_trap();
		}
	}
	// Removing the context destroys the document and its elements and frees the name for the next
	// input. The records are cleared afterwards, so calls made during that teardown do not carry
	// over either.
	Rml::RemoveContext("fuzz");
	state.backEnds.system.messages.clear();
	state.render.ClearRecords();
	state.fonts.measured.clear();
	return 0;
}
