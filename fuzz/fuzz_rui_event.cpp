// A page's events are outside input: they come with the ".rui" file the host found. The input is read
// as a document; when it reads, every event it declares runs at times 0 and 1.5 with action budgets
// 0 and 256 and a validation that refuses every third action. The given state and motion never
// change, a refusal leaves the caller's result as it was, a success raises no more actions than its
// budget, and self-calling events end at their depth limit within the stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/EventEvaluation.h"

namespace {

using velmor::ui::EventResult;

// What an evaluation could touch of the view it was given.
std::string Fingerprint(const velmor::ui::State &state, const velmor::ui::Motion &motion) {
	std::string text = std::to_string(state.revision) + "/" + std::to_string(motion.revision) + "/" +
	                   std::to_string(motion.now) + "/" + std::to_string(motion.playing.size());
	for (const auto &[name, value] : state.values.Read()) {
		text += " " + name + "=" + std::to_string(value.index());
		if (const double *x = std::get_if<double>(&value)) {
			text += std::to_string(*x);
		}
	}
	for (const auto &[name, cell] : state.presentation.Read().cells) {
		text += " " + name + "=" + velmor::ui::FormatPresentationValue(cell.value);
	}
	text += " " + std::to_string(state.presentation.Read().overrides.size()) + " " +
	        std::to_string(motion.Values().overrides->size());
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		if (!document.Load(std::string(reinterpret_cast<const char *>(data), size), diagnostics)) {
			return;
		}
		velmor::ui::State state;
		std::string error;
		if (!state.Reset(document.SharedModel(), error)) {
			return;
		}
		velmor::ui::Motion motion;
		motion.Reset(document.SharedModel());
		const std::string before = Fingerprint(state, motion);
		for (const auto &[key, program] : document.Model().events) {
			for (const double time : {0.0, 1.5}) {
				for (const uint32_t budget : {0u, 256u}) {
					int seen = 0;
					const velmor::ui::ActionValidator validator = [&seen](const velmor::ui::ActionInvocation &,
					                                                       std::string &) { return ++seen % 3 != 0; };
					EventResult result;
					result.focus = "sentinel";
					result.stateWrites["sentinel"] = 1.0;
					const bool ran = velmor::ui::EvaluateEvent(document.Model(), state, motion, program.name, time,
					                                           result, error, validator, budget);
					Check(Fingerprint(state, motion) == before);
					if (ran) {
						Check(error.empty() && result.actions.size() <= budget);
					} else {
						Check(!error.empty() && result.focus == "sentinel" && result.stateWrites.size() == 1 &&
						      result.actions.empty());
					}
				}
			}
		}
	});
	return 0;
}
