/*
 * Evaluates the constant expressions of the preprocessor and puts computed numbers back into the
 * token stream. Evaluate and DollarEvaluate read the first token, and CollectAndEvaluate gathers
 * the rest, expanding defines on the way. EvaluateTokens then turns that list into parallel arrays
 * of values and operators and reduces them until no operator is left. An integer and a floating
 * point result are computed side by side, and the integer flag decides which one the checks
 * protect. The directive methods unread the result as a number without a sign, followed by a
 * separate minus token when it is negative.
 */
#include "lib/text/Parser.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/Lib.h"
#include "lib/text/TokenList.h"

namespace {

const int MAX_VALUES = 64;
const int MAX_OPERATORS = 64;

// One operand, held in both forms at once. Each reduction step overwrites the left operand with
// its result, so the array always holds the values still to be combined.
struct value_s {
	int intvalue;
	double floatvalue;
	int parentheses;
};

// One pending operator. The parentheses field is the nesting depth at which it was read; it is
// compared before priority, so parentheses need no entries of their own.
struct operator_s {
	int op;
	int priority;
	int parentheses;
};

// 32-bit wrapping arithmetic without signed overflow.
inline int Wrap(uint32_t v) {
	// Callers compute in uint32_t, where overflow is defined, and convert back here: 0u - 1u is
	// 0xFFFFFFFF and comes out as -1.
	return static_cast<int>(v);
}

} // namespace

// A higher number binds tighter: in 1 + 2 * 3 the 15 of * beats the 14 of +. EvaluateTokens
// refuses operators that are not listed here before asking for a priority, so a new operator needs
// an entry both here and in its switches.
int PC_OperatorPriority(int op) {
	switch (op) {
	case P_MUL: return 15;
	case P_DIV: return 15;
	case P_MOD: return 15;
	case P_ADD: return 14;
	case P_SUB: return 14;
	case P_LOGIC_AND: return 7;
	case P_LOGIC_OR: return 6;
	case P_LOGIC_GEQ: return 12;
	case P_LOGIC_LEQ: return 12;
	case P_LOGIC_EQ: return 11;
	case P_LOGIC_UNEQ: return 11;
	case P_LOGIC_NOT: return 16;
	case P_LOGIC_GREATER: return 12;
	case P_LOGIC_LESS: return 12;
	case P_RSHIFT: return 13;
	case P_LSHIFT: return 13;
	case P_BIN_AND: return 10;
	case P_BIN_OR: return 8;
	case P_BIN_XOR: return 9;
	case P_BIN_NOT: return 16;
	case P_COLON: return 5;
	case P_QUESTIONMARK: return 5;
	}
	return 0;
}

/*
==============================================================
	Evaluation
==============================================================
*/

int kaParser::EvaluateTokens(kaToken *tokens, int *intvalue, double *floatvalue, int integer) {
	value_s values[MAX_VALUES];
	operator_s ops[MAX_OPERATORS];
	int numValues = 0;
	int numOps = 0;

	// The outputs are cleared first and written again only after the last reduction, so they hold
	// 0 after any failure. Either pointer may be null when the caller wants just one form.
	if (intvalue != nullptr) {
		*intvalue = 0;
	}
	if (floatvalue != nullptr) {
		*floatvalue = 0;
	}

	// Phase 1: values and operators in source order.
	bool lastwasvalue = false;
	// Set between a minus sign and the number it belongs to. Such a minus never becomes an
	// operator.
	bool negativevalue = false;
	int parentheses = 0;
	for (kaToken *t = tokens; t != nullptr; t = t->next) {
		switch (t->type) {
		case TOKEN_NAME: {
			if (lastwasvalue || negativevalue) {
				Error("syntax error in #if/#elif");
				return false;
			}
			if (*t != "defined") {
				Error("undefined name '%s' in #if/#elif", t->c_str());
				return false;
			}
			// From here t moves within the case, so it must end on the last token consumed; the
			// loop header then steps past it. Both defined X and defined(X) are accepted.
			t = t->next;
			bool brace = false;
			if (t != nullptr && IsPunctuation(*t, "(")) {
				brace = true;
				t = t->next;
			}
			if (t == nullptr || t->type != TOKEN_NAME) {
				Error("defined() without name in #if/#elif");
				return false;
			}
			if (numValues >= MAX_VALUES) {
				Error("out of value space\n");
				return false;
			}
			value_s &v = values[numValues++];
			v.intvalue = FindHashedDefine(definehash, t->c_str()) != nullptr ? 1 : 0;
			v.floatvalue = v.intvalue;
			v.parentheses = parentheses;
			lastwasvalue = true;
			if (brace) {
				t = t->next;
				if (t == nullptr || !IsPunctuation(*t, ")")) {
					Error("defined missing ) in #if/#elif");
					return false;
				}
			}
			break;
		}
		case TOKEN_NUMBER: {
			if (lastwasvalue) {
				Error("syntax error in #if/#elif");
				return false;
			}
			if (numValues >= MAX_VALUES) {
				Error("out of value space\n");
				return false;
			}
			value_s &v = values[numValues++];
			uint32_t iv = t->GetUnsignedIntValue();
			// The floating point side starts in single precision although later arithmetic is done
			// in double: 16777217 becomes 16777216 here, while the integer side stays exact.
			double fv = static_cast<float>(t->GetDoubleValue());
			if (negativevalue) {
				iv = 0u - iv;
				fv = -fv;
				negativevalue = false;
			}
			v.intvalue = Wrap(iv);
			v.floatvalue = fv;
			v.parentheses = parentheses;
			lastwasvalue = true;
			break;
		}
		case TOKEN_PUNCTUATION: {
			// Only a number may follow a sign, so -(1) and - -1 both end here.
			if (negativevalue) {
				Error("misplaced minus sign in #if/#elif");
				return false;
			}
			// Parentheses only change the depth and leave lastwasvalue alone. After (1) the last
			// item is therefore still a value, and a following + is accepted as a binary operator.
			if (t->subtype == P_PARENTHESESOPEN) {
				parentheses++;
				break;
			}
			if (t->subtype == P_PARENTHESESCLOSE) {
				parentheses--;
				if (parentheses < 0) {
					Error("too many ) in #if/#elsif");
					return false;
				}
				break;
			}
			// These operators update only the integer side in the reduction below, so a floating
			// point evaluation has to refuse them up front.
			if (!integer) {
				switch (t->subtype) {
				case P_RSHIFT:
				case P_LSHIFT:
				case P_MOD:
				case P_BIN_AND:
				case P_BIN_OR:
				case P_BIN_XOR:
				case P_BIN_NOT:
					Error("illigal operator '%s' on floating point operands\n", t->c_str());
					return false;
				}
			}
			switch (t->subtype) {
			case P_LOGIC_NOT:
			case P_BIN_NOT:
				if (lastwasvalue) {
					Error("! or ~ after value in #if/#elif");
					return false;
				}
				break;
			case P_INC:
			case P_DEC:
				Error("++ or -- used in #if/#elif");
				return false;
			case P_SUB:
				// Position decides the meaning of a minus. In 3 - -2 the first one follows a value
				// and is a subtraction; the second follows an operator and becomes the sign of 2.
				if (!lastwasvalue) {
					negativevalue = true;
					break;
				}
				[[fallthrough]];
			case P_MUL:
			case P_DIV:
			case P_MOD:
			case P_ADD:
			case P_LOGIC_AND:
			case P_LOGIC_OR:
			case P_LOGIC_GEQ:
			case P_LOGIC_LEQ:
			case P_LOGIC_EQ:
			case P_LOGIC_UNEQ:
			case P_LOGIC_GREATER:
			case P_LOGIC_LESS:
			case P_RSHIFT:
			case P_LSHIFT:
			case P_BIN_AND:
			case P_BIN_OR:
			case P_BIN_XOR:
			case P_COLON:
			case P_QUESTIONMARK:
				if (!lastwasvalue) {
					Error("operator '%s' after operator in #if/#elif", t->c_str());
					return false;
				}
				break;
			default:
				Error("invalid operator '%s' in #if/#elif", t->c_str());
				return false;
			}
			// The minus was taken as a sign, so nothing is stored as an operator.
			if (negativevalue) {
				break;
			}
			if (numOps >= MAX_OPERATORS) {
				Error("out of operator space\n");
				return false;
			}
			operator_s &o = ops[numOps++];
			o.op = t->subtype;
			o.priority = PC_OperatorPriority(t->subtype);
			o.parentheses = parentheses;
			lastwasvalue = false;
			break;
		}
		default:
			Error("unknown '%s' in #if/#elif", t->c_str());
			return false;
		}
	}
	// This also catches an empty token list and a lone minus sign, because lastwasvalue is still
	// false in both cases.
	if (!lastwasvalue) {
		Error("trailing operator in #if/#elif");
		return false;
	}
	if (parentheses) {
		Error("too many ( in #if/#elif");
		return false;
	}

	// Phase 2: deeper parentheses first, then higher priority, equal ones left to right.
	bool gotquestmarkvalue = false;
	// There is a single slot for a pending condition, so a ? reduced before the previous one met
	// its : is an error. A conditional nested in parentheses works when it is reduced completely
	// before the outer ? is reached.
	int questmarkintvalue = 0;
	double questmarkfloatvalue = 0.0;
	// Each pass applies the first operator that its right neighbour does not outrank. For 1 + 2 *
	// 3 the scan steps over + and computes 2 * 3, leaving 1 + 6, and the next pass gives 7. One
	// operator is removed per pass, so the loop ends.
	while (numOps > 0) {
		int oi = 0;
		int vi = 0;
		while (oi + 1 < numOps) {
			const operator_s &o = ops[oi];
			const operator_s &n = ops[oi + 1];
			if (o.parentheses > n.parentheses) {
				break;
			}
			if (o.parentheses == n.parentheses && o.priority >= n.priority) {
				break;
			}
			// vi tracks the value to the left of the operator at oi. A unary operator has no left
			// operand, so stepping over it must not advance vi: in !(1 == 2) the == still starts
			// at value 0.
			if (o.op != P_LOGIC_NOT && o.op != P_BIN_NOT) {
				vi++;
			}
			oi++;
		}
		const int op = ops[oi].op;
		const bool unary = op == P_LOGIC_NOT || op == P_BIN_NOT;
		if (vi >= numValues || (!unary && vi + 1 >= numValues)) {
			Error("mising values in #if/#elif");
			return false;
		}
		value_s &v1 = values[vi];
		// A unary operator may sit on the last value, so values[vi + 1] must not be read for it.
		const value_s dummy = {0, 0.0, 0};
		const value_s &v2 = unary ? dummy : values[vi + 1];
		const uint32_t a = static_cast<uint32_t>(v1.intvalue);
		const uint32_t b = static_cast<uint32_t>(v2.intvalue);

		switch (op) {
		case P_LOGIC_NOT:
			v1.intvalue = !v1.intvalue;
			v1.floatvalue = !v1.floatvalue;
			break;
		case P_BIN_NOT:
			v1.intvalue = Wrap(~a);
			break;
		case P_MUL:
			v1.intvalue = Wrap(a * b);
			v1.floatvalue *= v2.floatvalue;
			break;
		case P_DIV:
			// Only the part the caller uses has to be non-zero.
			if (integer ? v2.intvalue == 0 : v2.floatvalue == 0.0) {
				Error("divide by zero in #if/#elif\n");
				return false;
			}
			// In floating point mode the integer side can be 0 for a valid divisor, as in 1.0 /
			// 0.5. Dividing by it would be undefined, so the unused side becomes 0.
			if (v2.intvalue == 0) {
				v1.intvalue = 0;
			} else if (v1.intvalue == INT_MIN && v2.intvalue == -1) {
				v1.intvalue = INT_MIN;
			} else {
				v1.intvalue = v1.intvalue / v2.intvalue;
			}
			if (v2.floatvalue == 0.0) {
				v1.floatvalue = 0.0;
			} else {
				v1.floatvalue /= v2.floatvalue;
			}
			break;
		case P_MOD:
			if (v2.intvalue == 0) {
				Error("divide by zero in #if/#elif\n");
				return false;
			}
			// INT_MIN % -1 overflows just as the division does; the remainder by -1 is 0 for every
			// value.
			if (v2.intvalue == -1) {
				v1.intvalue = 0;
			} else {
				v1.intvalue = v1.intvalue % v2.intvalue;
			}
			break;
		case P_ADD:
			v1.intvalue = Wrap(a + b);
			v1.floatvalue += v2.floatvalue;
			break;
		case P_SUB:
			v1.intvalue = Wrap(a - b);
			v1.floatvalue -= v2.floatvalue;
			break;
		case P_LOGIC_AND:
			v1.intvalue = v1.intvalue && v2.intvalue;
			v1.floatvalue = v1.floatvalue != 0.0 && v2.floatvalue != 0.0;
			break;
		case P_LOGIC_OR:
			v1.intvalue = v1.intvalue || v2.intvalue;
			v1.floatvalue = v1.floatvalue != 0.0 || v2.floatvalue != 0.0;
			break;
		case P_BIN_AND:
			v1.intvalue = Wrap(a & b);
			break;
		case P_BIN_OR:
			v1.intvalue = Wrap(a | b);
			break;
		case P_BIN_XOR:
			v1.intvalue = Wrap(a ^ b);
			break;
		case P_LOGIC_GREATER:
			v1.intvalue = v1.intvalue > v2.intvalue;
			v1.floatvalue = v1.floatvalue > v2.floatvalue;
			break;
		case P_LOGIC_LESS:
			v1.intvalue = v1.intvalue < v2.intvalue;
			v1.floatvalue = v1.floatvalue < v2.floatvalue;
			break;
		case P_LOGIC_GEQ:
			v1.intvalue = v1.intvalue >= v2.intvalue;
			v1.floatvalue = v1.floatvalue >= v2.floatvalue;
			break;
		case P_LOGIC_LEQ:
			v1.intvalue = v1.intvalue <= v2.intvalue;
			v1.floatvalue = v1.floatvalue <= v2.floatvalue;
			break;
		case P_LOGIC_EQ:
			v1.intvalue = v1.intvalue == v2.intvalue;
			v1.floatvalue = v1.floatvalue == v2.floatvalue;
			break;
		case P_LOGIC_UNEQ:
			v1.intvalue = v1.intvalue != v2.intvalue;
			v1.floatvalue = v1.floatvalue != v2.floatvalue;
			break;
		case P_LSHIFT:
		case P_RSHIFT:
			// b is unsigned, so a negative count turns into a huge one and fails the same test as
			// 32 and above.
			if (b > 31) {
				Error("shift count %d out of range in #if/#elif\n", v2.intvalue);
				return false;
			}
			if (op == P_LSHIFT) {
				v1.intvalue = Wrap(a << b);
			} else {
				// Arithmetic: the sign bit fills the vacated bits.
				v1.intvalue = v1.intvalue >> b;
			}
			break;
		// For 1 ? 2 : 3 this step saves the 1 and the removal below drops it, leaving 2 and 3 as
		// the operands of the colon.
		case P_QUESTIONMARK:
			if (gotquestmarkvalue) {
				Error("? after ? in #if/#elif");
				return false;
			}
			questmarkintvalue = v1.intvalue;
			questmarkfloatvalue = v1.floatvalue;
			gotquestmarkvalue = true;
			break;
		case P_COLON:
			if (!gotquestmarkvalue) {
				Error(": without ? in #if/#elif");
				return false;
			}
			// v1 already holds the alternative before the colon, so only a false condition needs a
			// copy. Only the side the caller asked for is selected.
			if (integer) {
				if (!questmarkintvalue) {
					v1.intvalue = v2.intvalue;
				}
			} else if (!questmarkfloatvalue) {
				v1.floatvalue = v2.floatvalue;
			}
			gotquestmarkvalue = false;
			break;
		}

		// The condition of ? goes, so the alternatives line up for the :.
		int removeValue = -1;
		if (op == P_QUESTIONMARK) {
			removeValue = vi;
		} else if (!unary) {
			removeValue = vi + 1;
		}
		// Closing the gaps keeps both arrays dense, which the scan relies on when it pairs
		// operators with values by position.
		if (removeValue >= 0) {
			for (int i = removeValue; i + 1 < numValues; i++) {
				values[i] = values[i + 1];
			}
			numValues--;
		}
		for (int i = oi; i + 1 < numOps; i++) {
			ops[i] = ops[i + 1];
		}
		numOps--;
	}

	if (numValues > 0) {
		if (intvalue != nullptr) {
			*intvalue = values[0].intvalue;
		}
		if (floatvalue != nullptr) {
			*floatvalue = values[0].floatvalue;
		}
	}
	return true;
}

/*
==============================================================
	Collecting expressions
==============================================================
*/

int kaParser::Evaluate(int *intvalue, double *floatvalue, int integer) {
	if (intvalue != nullptr) {
		*intvalue = 0;
	}
	if (floatvalue != nullptr) {
		*floatvalue = 0;
	}
	kaToken token;
	if (!ReadLine(&token)) {
		Error("no value after #if/#elif");
		return false;
	}
	return CollectAndEvaluate(&token, false, intvalue, floatvalue, integer);
}

int kaParser::DollarEvaluate(int *intvalue, double *floatvalue, int integer) {
	if (intvalue != nullptr) {
		*intvalue = 0;
	}
	if (floatvalue != nullptr) {
		*floatvalue = 0;
	}
	kaToken token;
	// Stands for the opening parenthesis; not checked.
	if (!ReadSourceToken(&token)) {
		Error("no leading ( after $evalint/$evalfloat");
		return false;
	}
	if (!ReadSourceToken(&token)) {
		Error("nothing to Evaluate");
		return false;
	}
	return CollectAndEvaluate(&token, true, intvalue, floatvalue, integer);
}

// A #if/#elif expression runs to the end of the directive line. A $evalint/$evalfloat one runs to
// the parenthesis that closes it, and an undefined name there is only a warning.
int kaParser::CollectAndEvaluate(kaToken *token, bool dollar, int *intvalue, double *floatvalue, int integer) {
	// The list receives numbers, punctuation, defined and the name after it. Other names are
	// replaced by their expansion.
	tokenList_t list;
	bool defined = false;
	int indent = 1;
	int collected = 0;
	do {
		// Every token read counts, including names that are expanded and never stored, so a
		// runaway expansion also stops at this limit.
		if (++collected > MAX_COLLECTED_TOKENS) {
			Error("expression longer than %d tokens", MAX_COLLECTED_TOKENS);
			return false;
		}
		if (token->type == TOKEN_NAME) {
			// The name after defined is stored as it is, since expanding it would lose the name to
			// look up. The flag survives an opening parenthesis, so defined(X) works too.
			if (defined) {
				defined = false;
				list.Append(*token);
			} else if (*token == "defined") {
				defined = true;
				list.Append(*token);
			} else {
				define_s *define = FindHashedDefine(definehash, token->c_str());
				if (define == nullptr) {
					if (dollar) {
						Warning("can't Evaluate '%s', not defined", token->c_str());
					} else {
						Error("can't Evaluate '%s', not defined", token->c_str());
					}
					return false;
				}
				// The name itself is not stored; the tokens of its expansion arrive through the
				// following reads and pass through the same checks.
				if (!ExpandDefineIntoSource(token, define)) {
					return false;
				}
			}
		} else if (token->type == TOKEN_NUMBER || token->type == TOKEN_PUNCTUATION) {
			if (dollar) {
				if ((*token)[0] == '(') {
					indent++;
				} else if ((*token)[0] == ')') {
					indent--;
				}
				// indent starts at 1 for the parenthesis DollarEvaluate has consumed. In (1+(2))
				// it goes 1, 2, 1, 0, and the final ) is consumed but not stored.
				if (indent <= 0) {
					break;
				}
			}
			list.Append(*token);
		} else {
			Error("can't Evaluate '%s'", token->c_str());
			return false;
		}
	} while (dollar ? ReadSourceToken(token) : ReadLine(token));
	return EvaluateTokens(list.first, intvalue, floatvalue, integer);
}

/*
==============================================================
	Value directives
==============================================================
*/

namespace {

// The absolute value of a 32-bit result; the smallest integer gives 2147483648.
uint32_t Magnitude(int value) {
	return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

} // namespace

// Called after the number has been unread, so that the minus is read back before it.
void kaParser::UnreadSignToken() {
	kaToken token;
	token.line = scriptstack->GetLineNum();
	token = "-";
	token.type = TOKEN_PUNCTUATION;
	token.subtype = P_SUB;
	UnreadSourceToken(&token);
}

// Evaluates the rest of the line as integers and unreads the result: 3 - 5 comes back as - and 2.
int kaParser::Directive_eval() {
	int value;
	if (!Evaluate(&value, nullptr, true)) {
		return false;
	}
	char buf[128];
	kaStr::snPrintf(buf, sizeof(buf), "%u", Magnitude(value));
	kaToken token;
	token.line = scriptstack->GetLineNum();
	token = buf;
	token.type = TOKEN_NUMBER;
	token.subtype = NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL;
	UnreadSourceToken(&token);
	if (value < 0) {
		UnreadSignToken();
	}
	return true;
}

int kaParser::Directive_evalfloat() {
	double value;
	if (!Evaluate(nullptr, &value, false)) {
		return false;
	}
	char buf[128];
	// Narrowing to float bounds the text: the largest float has 39 digits before the point, which
	// fits the buffer.
	kaStr::snPrintf(buf, sizeof(buf), "%1.2f", std::fabs(static_cast<double>(static_cast<float>(value))));
	kaToken token;
	token.line = scriptstack->GetLineNum();
	token = buf;
	token.type = TOKEN_NUMBER;
	token.subtype = NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL;
	UnreadSourceToken(&token);
	if (value < 0) {
		UnreadSignToken();
	}
	return true;
}

int kaParser::DollarDirective_evalint() {
	int value;
	if (!DollarEvaluate(&value, nullptr, true)) {
		return false;
	}
	const uint32_t magnitude = Magnitude(value);
	char buf[128];
	kaStr::snPrintf(buf, sizeof(buf), "%u", magnitude);
	kaToken token;
	token.line = scriptstack->GetLineNum();
	token = buf;
	token.type = TOKEN_NUMBER;
	// NUMBER_VALUES_VALID marks the values as filled in, as kaToken::NumberValue does after
	// parsing, so both must be set here.
	token.subtype = NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL | NUMBER_VALUES_VALID;
	token.intValue = magnitude;
	token.floatValue = magnitude;
	UnreadSourceToken(&token);
	if (value < 0) {
		UnreadSignToken();
	}
	return true;
}

int kaParser::DollarDirective_evalfloat() {
	double value;
	if (!DollarEvaluate(nullptr, &value, false)) {
		return false;
	}
	const double magnitude = std::fabs(value);
	// The value stays a double here, and the largest one prints 309 digits before the point, hence
	// the bigger buffer.
	char buf[512];
	kaStr::snPrintf(buf, sizeof(buf), "%1.2f", magnitude);
	kaToken token;
	token.line = scriptstack->GetLineNum();
	token = buf;
	token.type = TOKEN_NUMBER;
	token.subtype = NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL | NUMBER_VALUES_VALID;
	// The token keeps the unrounded value while its text has two decimals: 1.0 / 3.0 reads 0.33 as
	// text.
	token.floatValue = magnitude;
	// Values beyond 32 bits (and NaN) have no integer form; they read as the lexer's out-of-range value.
	token.intValue = (magnitude >= 0.0 && magnitude < 4294967296.0) ? static_cast<uint32_t>(magnitude) : 0x80000000u;
	UnreadSourceToken(&token);
	if (value < 0) {
		UnreadSignToken();
	}
	return true;
}
