// Retained documents are JSON written by hand or by tools. The input is parsed as the document
// reader parses it; the finiteness scan runs over the tree and the typed-value and leaf readers over
// its root, and the input's first line is looked up as a JSON pointer. Each read either succeeds
// with no diagnostic or fails with exactly one, located inside the text. No JSON text starts with
// "/": an input that does holds a pointer on its first line and the document after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "ValidatorRead.h"
#include "FuzzSupport.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentModel;
using velmor::ui::detail::Validator;

void Read(const std::string &text, const std::function<void(Validator &)> &read) {
	DocumentModel model;
	velmor::ui::Value accent;
	accent.kind = velmor::ui::ValueType::Length;
	accent.components[0] = 4.0;
	accent.unit = "dp";
	model.tokens["accent"] = accent;
	ValidatorRead(text, model, read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t lineEnd = std::min(input.find('\n'), input.size());
	const std::string pointer = input.substr(0, lineEnd);
	const std::string text =
	    !input.empty() && input[0] == '/' ? input.substr(std::min(lineEnd + 1, input.size())) : input;
	Json::CharReaderBuilder builder;
	builder["rejectDupKeys"] = true;
	builder["allowSpecialFloats"] = false;
	builder["failIfExtra"] = true;
	builder["allowComments"] = false;
	builder["stackLimit"] = 256;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value root;
	std::string errors;
	try {
		if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
			return 0;
		}
	} catch (const Json::Exception &) {
		// Nesting past the limit throws instead of failing.
		return 0;
	}

	const char *message = nullptr;
	const Json::Value *fault = Validator::FiniteFault(root, message);
	if (fault != nullptr) {
		std::string path;
		Check(message != nullptr && Validator::PointerTo(root, fault, path));
		Check(velmor::ui::detail::Resolve(root, path) == fault);
		Read(text, [&](Validator &v) { v.Fail(*fault, path, message); });
	}

	Read(text, [&](Validator &v) { v.Typed(root, "", true); });
	Read(text, [&](Validator &v) { v.Typed(root, "/tokens/a", false); });
	Read(text, [&](Validator &v) { v.Coordinate(root, ""); });
	Read(text, [&](Validator &v) { v.Point(root, ""); });
	Read(text, [&](Validator &v) { v.EventName(root, ""); });
	Read(text, [&](Validator &v) { v.ControlLabel(root, ""); });
	Read(text, [&](Validator &v) { v.Fields(root, "", {"a", "b", "extensions"}); });
	Read(text, [&](Validator &v) { v.Id(root, "", "/id"); });

	if (const Json::Value *found = velmor::ui::detail::ResolveDocumentSource(root, pointer)) {
		// Whatever a pointer finds lies in the tree, and its own pointer finds it again.
		std::string path;
		Check(Validator::PointerTo(root, found, path));
		Check(velmor::ui::detail::Resolve(root, path) == found);
	}
	return 0;
}
