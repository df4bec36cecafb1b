#pragma once

// What every document diagnostic must hold: an offset inside the text, the line and column that
// offset gives, and a message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ui/retained/document/Validator.h"

inline void CheckLocation(const std::string &text, const velmor::ui::Diagnostic &d) {
	Check(d.offset <= text.size());
	uint64_t line = 1;
	uint64_t column = 1;
	for (size_t i = 0; i < d.offset; i++) {
		if (text[i] == '\n') {
			line++;
			column = 1;
		} else {
			column++;
		}
	}
	Check(d.line == line && d.column == column);
	Check(!d.message.empty());
}
