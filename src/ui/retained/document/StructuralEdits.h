#pragma once

// The node operations of a document edit, private to the editor: each locates nodes and values
// through the source offsets the JSON reader records and splices bytes in and out of the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/retained/document/DocumentEdit.h"

namespace velmor::ui::detail {

// Thrown once the JSON reader's diagnostics for an edited text have been written.
struct EditParseFailed {};

// What every splice is measured against: the session's limits and its kept history bytes.
struct Budget {
	const DocumentEditLimits &limits;
	uint64_t historyBytes = 0;
};

// a + b and a * b, or the largest value when they overflow: past every limit.
uint64_t SaturatingAdd(uint64_t a, uint64_t b);
uint64_t SaturatingMul(uint64_t a, uint64_t b);

// Refuses unless size <= sourceBytes and h + 3 size + 2 added <= workingBytes.
void CheckEditBudget(const Budget &budget, uint64_t size, uint64_t added);

// The offset of the one comma between two array elements in [from, to), with only whitespace and
// comments around it; refused otherwise.
size_t Comma(const std::string &text, size_t from, size_t to);

// Applies one operation to text, or throws Refused (text then unspecified) or EditParseFailed.
void ApplyDocumentOperation(std::string &text, const DocumentOperation &operation, const Budget &budget,
                            std::vector<Diagnostic> &diagnostics);

} // namespace velmor::ui::detail
