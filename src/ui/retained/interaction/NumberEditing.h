#pragma once

// What number editing shares between the interaction's files: the text number policy of a
// field's spec, and the messages its callers and tests compare against.

#include "ui/retained/document/Control.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

inline TextNumberPolicy NumberTextPolicy(const NumberSpec &spec) {
	return TextNumberPolicy{spec.minimum, spec.maximum, spec.exponent, spec.integer, spec.decimals};
}

constexpr const char *NUMBER_NOT_EDITABLE = "Number control is not available for editing";
constexpr const char *NUMBER_IDENTITY_EXHAUSTED = "Number edit identity exhausted";
constexpr const char *NUMBER_DRAFT_EXHAUSTED = "Number draft identity exhausted";
constexpr const char *NUMBER_IDENTITY_STALE = "Number edit identity is stale or unavailable";
constexpr const char *NUMBER_NATIVE_BOUND = "Retire the native Number binding before local editing";
constexpr const char *NUMBER_TEXT_INCOMPLETE = "Number text is incomplete, invalid, out of range or composing";
constexpr const char *NUMBER_DRAFT_BARRIER_STALE = "Number draft barrier is stale";

} // namespace velmor::ui
