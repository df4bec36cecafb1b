#pragma once

// The evaluator of state expression trees: pure, reentrant, and failing only on run-time values
// (a missing or ill-typed state, an unavailable alias or input, a zero divisor, reversed clamp
// bounds, a non-finite number, number text that does not fit, a result out of range) and on work
// past its meter's limit.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "ui/retained/document/Expression.h"

namespace velmor::ui {

// What EvaluateExpression raises; what() is the failure's message.
struct ExpressionFailure : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The work evaluations may do: a unit for each node visited and one for each 4 bytes of every string
// a node reads, which it copies and checks. Past the limit an evaluation fails with
// "Expression work budget exceeded". Evaluations given one meter share its limit; without one, each
// evaluation has a meter of its own. The limit is far past any page's need and stops a tree that
// reads a long string at every leaf, or is evaluated over and over, within a few tens of milliseconds.
struct ExpressionMeter {
	static constexpr uint64_t LIMIT = uint64_t(1) << 21;
	uint64_t used = 0;
	uint64_t limit = LIMIT;
};

// The recursive core: input and overlay may be null, reader may be empty. Raises ExpressionFailure.
StateValue EvaluateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                              const PresentationLookup &reader, const StateValue *input,
                              const std::map<std::string, StateValue> *overlay);
StateValue EvaluateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                              const PresentationLookup &reader, const StateValue *input,
                              const std::map<std::string, StateValue> *overlay, ExpressionMeter &meter);

// The root's type and the state value range enforced on the result; out is assigned only on success,
// error holds the message otherwise.
bool EvaluateStateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                             StateValue &out, std::string &error, const PresentationLookup &reader,
                             const StateValue *input);
bool EvaluateStateExpression(const Expression &expression, const std::map<std::string, StateValue> &values,
                             StateValue &out, std::string &error, const PresentationLookup &reader,
                             const StateValue *input, ExpressionMeter &meter);

// The same with no reader and no input, state looked up in overlay (when given) before values.
bool EvaluateTyped(const Expression &expression, const std::map<std::string, StateValue> &values,
                   const std::map<std::string, StateValue> *overlay, StateValue &out, std::string &error);

} // namespace velmor::ui
