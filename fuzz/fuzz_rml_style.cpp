// Style text as documents and authors give it to the retained UI core. Up to the first zero byte
// the input is a property name, up to the second its value for the declaration parser, and the rest
// a style sheet; an input without a zero byte is all style sheet, and also the value of a transform
// and of a filter. The sheet then styles a small tree through a full update.

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/RmlEffectInstancers.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/StreamMemory.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

namespace Rml = velmor::rml;

namespace {

struct StyleFuzzState {
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::RetainedEffectInstancers effects;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
	Rml::Element *leaf = nullptr;

	StyleFuzzState() {
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		if (!Rml::Initialise()) {
			__builtin_trap();
		}
		effects.Register();
		context = Rml::CreateContext("fuzz", {640, 480});
		document = context->CreateDocument();
		Rml::Element *node = document->AppendChild(
		    Rml::Factory::InstanceElement(document, "tz-node", "tz-node", {{"class", Rml::Variant("a b")}}));
		node->SetId("n");
		leaf = node->AppendChild(Rml::Factory::InstanceElement(node, "div", "div", {{"class", Rml::Variant("b")}}));
		context->SetDensityIndependentPixelRatio(1.5f);
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static StyleFuzzState state;
	const std::string input(reinterpret_cast<const char *>(data), size);
	std::string sheet = input;
	Rml::PropertyDictionary declared;
	const size_t first = input.find('\0');
	if (first == std::string::npos) {
		Rml::StyleSheetSpecification::ParsePropertyDeclaration(declared, "transform", input);
		Rml::StyleSheetSpecification::ParsePropertyDeclaration(declared, "backdrop-filter", input);
	} else {
		const size_t second = input.find('\0', first + 1);
		const std::string name = input.substr(0, first);
		const std::string value = input.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
		sheet = second == std::string::npos ? std::string() : input.substr(second + 1);
		Rml::StyleSheetSpecification::ParsePropertyDeclaration(declared, name, value);
		// Whatever parsed is something an element takes, and prints.
		for (const auto &[id, property] : declared.GetProperties()) {
			if (!state.leaf->SetProperty(id, property)) {
				__builtin_trap();
			}
			(void)property.ToString();
		}
	}

	auto container = std::make_shared<Rml::StyleSheetContainer>();
	Rml::StreamMemory stream(reinterpret_cast<const Rml::byte *>(sheet.data()), sheet.size());
	stream.SetSourceURL("fuzz.rui");
	if (!container->LoadStyleSheetContainer(&stream, 1)) {
		__builtin_trap();
	}
	state.document->SetStyleSheetContainer(container);
	state.context->Update(false);
	(void)state.leaf->GetFontFaceHandle();
	state.document->SetStyleSheetContainer(nullptr);
	for (const auto &[id, property] : declared.GetProperties()) {
		state.leaf->RemoveProperty(id);
	}
	state.backEnds.system.messages.clear();
	return 0;
}
