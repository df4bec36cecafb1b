#pragma once

// One read of a document validator over a model the caller prepared: it succeeds with no
// diagnostic, or fails with exactly one, located inside the text.

#include <functional>
#include <string>
#include <vector>

#include "DiagnosticLocation.h"
#include "FuzzSupport.h"
#include "ui/retained/document/ValidatorLocal.h"

// Parses the text as the document reader does; false, having checked the parse's diagnostics, when
// it fails or holds a number or string the reader refuses before any section.
inline bool ValidatorParse(const std::string &text, Json::Value &root) {
	std::vector<velmor::ui::Diagnostic> parsed;
	bool mayHaveFault = false;
	if (!velmor::ui::detail::Parse(text, root, parsed, &mayHaveFault)) {
		Check(!parsed.empty());
		for (const velmor::ui::Diagnostic &d : parsed) {
			CheckLocation(text, d);
		}
		return false;
	}
	const char *message = nullptr;
	return !mayHaveFault || velmor::ui::detail::Validator::FiniteFault(root, message) == nullptr;
}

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
