#pragma once

// The evaluator of state expression trees: pure, reentrant, and failing only on run-time values
// (a missing or ill-typed state, an unavailable alias or input, a zero divisor, reversed clamp
// bounds, a non-finite number, number text that does not fit, a result out of range).

#include <map>
#include <stdexcept>
#include <string>

#include "ui/retained/document/Expression.h"

namespace velmor::ui {

// What EvaluateExpression raises; what() is the failure's message.
struct ExpressionFailure : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The recursive core: input and overlay may be null, reader may be empty. Raises ExpressionFailure.
StateValue EvaluateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                              const PresentationLookup &reader, const StateValue *input,
                              const std::map<std::string, StateValue> *overlay);

// The root's type and the state value range enforced on the result; out is assigned only on success,
// error holds the message otherwise.
bool EvaluateStateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                             StateValue &out, std::string &error, const PresentationLookup &reader,
                             const StateValue *input);

// The same with no reader and no input, state looked up in overlay (when given) before values.
bool EvaluateTyped(const Expression &expression, const std::map<std::string, StateValue> &values,
                   const std::map<std::string, StateValue> *overlay, StateValue &out, std::string &error);

} // namespace velmor::ui
