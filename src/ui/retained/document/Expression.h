#pragma once

// One node of a state expression tree: a literal, a state, presentation or input read, or an
// operation over its operands. The reader fixes every node's type; trees are immutable afterwards.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/retained/document/Value.h"

namespace velmor::ui {

struct Expression {
	Expression();
	// Member-wise and deep: a copy owns copies of all its operands. The reader bounds the depth.
	Expression(const Expression &);
	Expression(Expression &&) noexcept;
	Expression &operator=(const Expression &);
	Expression &operator=(Expression &&) noexcept;
	~Expression();

	std::string op;         // empty for a leaf
	std::string state;      // the state ID a state reference reads
	StateValue literal{0.0};
	uint64_t type = 0;      // 0 number, 1 boolean, 2 string: the alternative it produces
	uint32_t decimals = 0;  // of a "numberText", 0..6
	std::vector<Expression> args;
	std::string presentation; // the alias a presentation read names
	int32_t component = -1;   // of a vector presentation read; -1 otherwise
	bool input = false;       // a read of the action's invocation input
};

// Reads a presentation alias for an expression: (alias, component or -1, value out, error out); true
// when it wrote the value. An error left empty on false means the alias is unavailable.
using PresentationLookup = std::function<bool(const std::string &, int32_t, StateValue &, std::string &)>;

} // namespace velmor::ui
