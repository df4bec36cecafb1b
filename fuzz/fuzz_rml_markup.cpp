// RML markup as a preview file from a user's folder gives it: the input is loaded as a document
// into a context whose file interface serves two sheets, and the context updated; then the same
// bytes are read as the inner markup of a fresh element and written back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/RmlEffectInstancers.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/MarkupReader.h"

namespace Rml = velmor::rml;

namespace {

struct MarkupFuzzState {
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::RetainedEffectInstancers effects;
	Rml::Context *context = nullptr;

	MarkupFuzzState() {
		backEnds.files.files["ui/menu.rcss"] = "tz-node.item { width: 10dp; color: #ff0; } #a { opacity: 0.5; }";
		backEnds.files.files["ui/sub/hud.rcss"] = "body { font-size: 12dp; } tz-vector { display: none; }";
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		if (!Rml::Initialise()) {
			__builtin_trap();
		}
		effects.Register();
		context = Rml::CreateContext("fuzz", {640, 480});
		// A document one element past the budget is refused whole. Made here rather than kept in
		// the corpus: inputs mutated from a 650 KB seed would take the smoke run's whole budget.
		std::string over = "<rml><body>";
		for (size_t i = 0; i <= Rml::MarkupReader::maxElements / 2; i++) {
			over += "x<p/>";
		}
		if (context == nullptr || context->LoadDocumentFromMemory(over + "</body></rml>", "ui/over.rml") != nullptr ||
		    context->GetNumDocuments() != 0) {
			__builtin_trap();
		}
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MarkupFuzzState state;
	const std::string input(reinterpret_cast<const char *>(data), size);
	const int before = state.context->GetNumDocuments();
	if (Rml::ElementDocument *document = state.context->LoadDocumentFromMemory(input, "ui/fuzz.rml")) {
		document->Show();
		state.context->Update();
		(void)document->GetInnerRML();
		document->Close();
	} else if (state.context->GetNumDocuments() != before) {
		// A refused document leaves nothing behind.
		__builtin_trap();
	}
	state.context->Update();

	Rml::ElementPtr element = Rml::Factory::InstanceElement(nullptr, "div", "div", {});
	element->SetInnerRML(input);
	const std::string written = element->GetInnerRML();
	// What was written reads back to the same markup.
	Rml::ElementPtr again = Rml::Factory::InstanceElement(nullptr, "div", "div", {});
	again->SetInnerRML(written);
	if (again->GetInnerRML() != written) {
		__builtin_trap();
	}
	state.backEnds.system.messages.clear();
	return 0;
}
