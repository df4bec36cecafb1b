#pragma once

// One read of a document validator over a model the caller prepared: it succeeds with no
// diagnostic, or fails with exactly one, located inside the text.

#include <functional>
#include <string>
#include <vector>

#include "DiagnosticLocation.h"
#include "FuzzSupport.h"
#include "ui/retained/document/ValidatorLocal.h"

// True when the read succeeded.
inline bool ValidatorRead(const std::string &text, velmor::ui::DocumentModel &model,
                          const std::function<void(velmor::ui::detail::Validator &)> &read) {
	std::vector<velmor::ui::Diagnostic> diagnostics;
	velmor::ui::detail::Validator validator(text, diagnostics, model);
	try {
		read(validator);
	} catch (const velmor::ui::ValidationError &) {
		Check(diagnostics.size() == 1);
		CheckLocation(text, diagnostics[0]);
		return false;
	}
	Check(diagnostics.empty());
	return true;
}
