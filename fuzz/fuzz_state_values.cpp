// State value text comes from settings journals, player-setup requests and state files: outside
// input. A refused text gives exactly one diagnostic, inside the text with its line and column, and
// leaves the caller's values as they were; an accepted one gives none and at most 4096 values, each
// under a stable ID and each a value the state would take.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DiagnosticLocation.h"
#include "FuzzSupport.h"
#include "ui/retained/document/StateValueText.h"
#include "ui/retained/document/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string text(reinterpret_cast<const char *>(data), size);
	const velmor::ui::StateValues before = {{"kept", velmor::ui::StateValue(std::string("old"))}};
	velmor::ui::StateValues values = before;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	if (!velmor::ui::ParseStateValues(text, values, diagnostics)) {
		Check(diagnostics.size() == 1);
		CheckLocation(text, diagnostics[0]);
		Check(values == before);
		return 0;
	}
	Check(diagnostics.empty());
	Check(values.size() <= 4096);
	for (const auto &[name, value] : values) {
		Check(velmor::ui::Identifier(name));
		Check(velmor::ui::ValidStateValue(value));
	}
	return 0;
}
