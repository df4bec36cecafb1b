// Expressions are JSON written by hand or by tools. The input is parsed as the document reader
// parses it and read as one expression under a context declaring a state of each type, once where
// presentation reads and a typed input are allowed and once where neither is. A refused read leaves
// one diagnostic at a pointer that resolves in the input (or names a missing member of an object that does); a tree that reads is at most 33 levels
// deep and evaluates, against three fixed state maps, to its root's type or to one of the
// evaluator's own messages.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "FuzzSupport.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/Evaluate.h"

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::StateValue;

unsigned Levels(const Expression &e) {
	unsigned deepest = 0;
	for (const Expression &operand : e.args) {
		const unsigned levels = Levels(operand);
		deepest = levels > deepest ? levels : deepest;
	}
	return deepest + 1;
}

bool KnownFailure(const std::string &message) {
	static const std::set<std::string> fixed = {
	    "Missing or invalid invocation-local input",
	    "Division or remainder by zero",
	    "Clamp bounds are reversed",
	    "Expression produced a non-finite number",
	    "Number text exceeds the supported range",
	    "Expression result violates its compiled type or supported value range",
	    "Expression work budget exceeded",
	};
	if (fixed.count(message) != 0) {
		return true;
	}
	for (const char *prefix : {"Missing state variable '", "Invalid state type/value for '",
	                           "Unavailable presentation alias '", "Invalid presentation type/value for '"}) {
		if (message.rfind(prefix, 0) == 0) {
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string text(reinterpret_cast<const char *>(data), size);
	Json::Value root;
	std::vector<Diagnostic> parsed;
	if (!velmor::ui::detail::ParseDocumentSource(text, root, parsed)) {
		return 0;
	}
	DocumentModel model;
	model.state["n"].initial = 0.0;
	model.state["b"].initial = false;
	model.state["s"].initial = std::string();
	const std::map<std::string, StateValue> maps[] = {
	    {{"n", 0.0}, {"b", false}, {"s", std::string()}},
	    {{"n", -7.5}, {"b", true}, {"s", std::string("#str_a")}},
	    {{"n", 1e12}, {"b", true}},
	};
	const velmor::ui::PresentationLookup reader = [](const std::string &, int32_t component, StateValue &value,
	                                                 std::string &) {
		value = static_cast<double>(component);
		return true;
	};
	for (const bool inAction : {true, false}) {
		std::vector<Diagnostic> diagnostics;
		velmor::ui::detail::Validator validator(text, diagnostics, model);
		Expression read;
		try {
			read = validator.ReadExpression(root, "", 0, inAction,
			                                inAction ? std::optional<uint64_t>(0) : std::nullopt);
		} catch (const velmor::ui::ValidationError &) {
			Check(diagnostics.size() == 1);
			// A missing "op", "args" or "component" is reported at the member's own path: then its
			// object resolves.
			const std::string &path = diagnostics[0].path;
			Check(velmor::ui::detail::Resolve(root, path) != nullptr ||
			      velmor::ui::detail::Resolve(root, path.substr(0, path.rfind('/'))) != nullptr);
			continue;
		}
		Check(diagnostics.empty());
		Check(Levels(read) <= 33);
		const StateValue input = 2.0;
		for (const auto &values : maps) {
			StateValue out = std::string("untouched");
			std::string error;
			if (velmor::ui::EvaluateStateExpression(read, values, out, error, reader, &input)) {
				Check(out.index() == read.type && velmor::ui::ValidStateValue(out));
			} else {
				Check(KnownFailure(error));
				Check(out == StateValue(std::string("untouched")));
			}
		}
	}
	return 0;
}
