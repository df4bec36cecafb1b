// Compiling window expressions into ops over the window's registers, and running them.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/Window.h"

// Marks the registers that hold results of ops rather than constants. There is one table for all
// windows, so it describes the window being parsed, and SaveExpressionParseState can set a copy
// aside.
bool kaWindow::registerIsTemporary[MAX_EXPRESSION_REGISTERS];
int kaWindow::parseWindowDepth = 0;
int kaWindow::parseScriptDepth = 0;
int kaWindow::parseExpressionDepth = 0;
// Once set, terms yield register 0 without reading tokens. It stays set until the window, script
// and expression depths are all back to 0.
bool kaWindow::parseAborted = false;
int kaWindow::expressionWarnings = 0;

namespace {

// The evaluator's registers, and the window that filled them last.
float evalRegisters[kaWindow::MAX_EXPRESSION_REGISTERS];
const kaWindow *lastEval = nullptr;

// Tables exist once the declaration manager has its types: a GUI read before that (a tool, a test)
// has none.
bool TablesReady() {
	return declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_TABLE);
}

const char *SourceOf(const kaUserInterfaceLocal *gui) {
	return gui != nullptr ? gui->GetSourceFile() : "";
}

// The limits an expression can run into, each reported once per expression.
const int WARNED_OPS = 1;
// Separate bits of expressionWarnings: a value of 1 + 4 = 5 means that ops and temporaries were
// reported, while constants may still warn once.
const int WARNED_CONSTANTS = 2;
const int WARNED_TEMPORARIES = 4;

} // namespace

void kaWindow::ClearOps() {
	// The cache compares window addresses only, so a window whose ops go away must not remain the
	// last one evaluated.
	if (lastEval == this) {
		lastEval = nullptr;
	}
	for (int i = 0; i < ops.Num(); i++) {
		// A b of -2 marks an op still waiting for its variable, and only then is a an owned
		// string. In other ops a is a register, a variable or a table index and must not be freed.
		if (ops[i].b == -2) {
			delete[] reinterpret_cast<char *>(ops[i].a);
			ops[i].a = 0;
		}
	}
	ops.Clear();
}

bool kaWindow::FirstExpressionWarning(int limit) {
	// Outside an expression (registers a widget adds) every request is its own.
	if (parseExpressionDepth == 0) {
		return true;
	}
	const bool first = (expressionWarnings & limit) == 0;
	expressionWarnings |= limit;
	return first;
}

wexpOp_t *kaWindow::ExpressionOp() {
	if (ops.Num() >= MAX_EXPRESSION_OPS) {
		// A long expression would otherwise say so once for every term past the limit.
		if (FirstExpressionWarning(WARNED_OPS)) {
			common->Warning("expressionOp: gui %s hit MAX_EXPRESSION_OPS", SourceOf(gui));
		}
		// Outside the sequence: whatever the caller writes into it changes no op that runs.
		scratchOp = wexpOp_t();
		return &scratchOp;
	}
	return ops.Alloc();
}

// Equal constants share a register: in "2 + 2" both operands use the same one. When the registers
// run out the result is 0, the register of the time.
int kaWindow::ExpressionConstant(float f) {
	const int n = expressionRegisters.Num();
	// Starts past the time register and skips temporaries. Their stored 0 is a placeholder that an
	// op overwrites, so a constant 0 must not settle there.
	for (int i = 1; i < n; i++) {
		if (!registerIsTemporary[i] && expressionRegisters[i] == f) {
			return i;
		}
	}
	if (n >= MAX_EXPRESSION_REGISTERS) {
		if (FirstExpressionWarning(WARNED_CONSTANTS)) {
			common->Warning("expressionConstant: gui %s hit MAX_EXPRESSION_REGISTERS", SourceOf(gui));
		}
		return 0;
	}
	if (n == 0) {
		// Register 0 is the time.
		expressionRegisters.Append(-9999999.0f);
		registerIsTemporary[0] = false;
	}
	const int index = expressionRegisters.Append(f);
	registerIsTemporary[index] = false;
	return index;
}

int kaWindow::ExpressionTemporary() {
	const int n = expressionRegisters.Num();
	if (n >= MAX_EXPRESSION_REGISTERS) {
		if (FirstExpressionWarning(WARNED_TEMPORARIES)) {
			common->Warning("expressionTemporary: gui %s hit MAX_EXPRESSION_REGISTERS", SourceOf(gui));
		}
		return 0;
	}
	registerIsTemporary[n] = true;
	// Only reserves the slot; the op that owns it fills it at each evaluation.
	expressionRegisters.Append(0.0f);
	return n;
}

// Returns the register that will hold the op's result. For "2 + 3" in a window without registers,
// the constants take registers 1 and 2 and the op becomes a = 1, b = 2, c = 3.
int kaWindow::EmitOp(intptr_t a, intptr_t b, wexpOpType_t opType, wexpOp_t **opp) {
	wexpOp_t *op = ExpressionOp();
	if (opp != nullptr) {
		*opp = op;
	}
	// Past the op limit no temporary is spent, and the term reads register 0. Callers compare with
	// scratchOp to tell this case.
	if (op == &scratchOp) {
		op->opType = opType;
		op->a = a;
		op->b = b;
		return 0;
	}
	op->opType = opType;
	op->a = a;
	op->b = b;
	op->c = ExpressionTemporary();
	return static_cast<int>(op->c);
}

int kaWindow::ParseEmitOp(kaParser *src, intptr_t a, wexpOpType_t opType, int priority, wexpOp_t **opp) {
	// The operand is parsed first, so the ops that compute b stand before the one that reads it.
	const int b = ParseExpressionPriority(src, priority);
	return EmitOp(a, b, opType, opp);
}

int kaWindow::ParseExpression(kaParser *src, kaWinVar *var, intptr_t component) {
	if (parseExpressionDepth == 0) {
		// Only the outermost expression starts a new round of warnings; an index or a bracketed
		// part shares that of its surroundings.
		expressionWarnings = 0;
	}
	const int reg = ParseExpressionDepth(src, 4, var, component);
	// If a window or a script is still being parsed around this expression, the flag stays set so
	// that those levels stop as well.
	if (parseExpressionDepth == 0 && parseWindowDepth == 0 && parseScriptDepth == 0) {
		parseAborted = false;
	}
	return reg;
}

int kaWindow::ParseExpressionDepth(kaParser *src, int priority, kaWinVar *var, intptr_t component) {
	if (parseAborted) {
		return 0;
	}
	// Parentheses, indexes and the true value of "?" all pass through here, so deep nesting ends
	// in an error before it can exhaust the stack.
	if (parseExpressionDepth >= MAX_EXPRESSION_NESTING) {
		src->Error("Expression nested too deeply");
		parseAborted = true;
		return 0;
	}
	const nestingLevel_t level(parseExpressionDepth);
	return ParseExpressionPriority(src, priority, var, component);
}

namespace {

struct levelOp_t {
	const char *token;
	wexpOpType_t op;
};

// The loosest level. && and || rank equally and group to the right, so "a && b || c" means a && (b
// || c).
const levelOp_t level4[] = {{"&&", WEXP_OP_AND}, {"||", WEXP_OP_OR}};
const levelOp_t level3[] = {{">", WEXP_OP_GT}, {">=", WEXP_OP_GE}, {"<", WEXP_OP_LT}, {"<=", WEXP_OP_LE},
	{"==", WEXP_OP_EQ}, {"!=", WEXP_OP_NE}};
const levelOp_t level2[] = {{"+", WEXP_OP_ADD}, {"-", WEXP_OP_SUBTRACT}};
const levelOp_t level1[] = {{"*", WEXP_OP_MULTIPLY}, {"/", WEXP_OP_DIVIDE}, {"%", WEXP_OP_MOD}};

// The counts repeat the sizes of the tables above: an operator added to a table is found only once
// its count grows too.
bool LevelOp(int priority, const kaToken &token, wexpOpType_t &op) {
	const levelOp_t *table = nullptr;
	int count = 0;
	switch (priority) {
	case 1:
		table = level1;
		count = 3;
		break;
	case 2:
		table = level2;
		count = 2;
		break;
	case 3:
		table = level3;
		count = 6;
		break;
	case 4:
		table = level4;
		count = 2;
		break;
	default:
		return false;
	}
	for (int i = 0; i < count; i++) {
		if (token == table[i].token) {
			op = table[i].op;
			return true;
		}
	}
	return false;
}

} // namespace

int kaWindow::ParseExpressionPriority(kaParser *src, int priority, kaWinVar *var, intptr_t component) {
	if (priority <= 0) {
		return ParseTerm(src, var, component);
	}
	// Operators of one level group to the right (a - b - c is a - (b - c)). The operands are read
	// left to right and the ops emitted from the right end, which numbers ops and temporaries as
	// a recursion over the level would, without a stack frame per operator.
	std::vector<int> operands;
	std::vector<wexpOpType_t> kinds;
	// var and component go to the leftmost term. Operands after an operator look up their own
	// names.
	operands.push_back(ParseExpressionPriority(src, priority - 1, var, component));
	kaToken token;
	while (!parseAborted && src->ReadToken(&token)) {
		wexpOpType_t kind;
		if (LevelOp(priority, token, kind)) {
			kinds.push_back(kind);
			operands.push_back(ParseExpressionPriority(src, priority - 1));
			continue;
		}
		// The condition is just the last operand of the level: "a && b ? 1 : 0" reads as a && (b ?
		// 1 : 0).
		if (priority == 4 && token == "?") {
			const int left = operands.back();
			const int trueValue = ParseExpressionDepth(src, 4, nullptr, 0);
			wexpOp_t *op = nullptr;
			const int c = EmitOp(left, trueValue, WEXP_OP_COND, &op);
			// Without ":" the token is dropped and the false value stays register 0.
			if (!parseAborted && src->ReadToken(&token) && token == ":") {
				// Read at level 3 and followed by the end of this level, so &&, || or a further
				// "?" in the false value need parentheses.
				const intptr_t d = ParseExpressionPriority(src, 3, var, component);
				op->d = d;
			}
			operands.back() = c;
			break;
		}
		// The token belongs to a level further out: in "2 * 3 + 1" level 1 hands the "+" back for
		// level 2 to read.
		src->UnreadToken(&token);
		break;
	}
	int right = operands.back();
	// For "10 - 4 - 3" with the constants in registers 1, 2 and 3, the first op is 2 - 3 into
	// register 4, giving 1, and the second is 1 - 4 into register 5, giving 9.
	for (int i = static_cast<int>(kinds.size()) - 1; i >= 0; i--) {
		right = EmitOp(operands[i], right, kinds[i]);
	}
	return right;
}

int kaWindow::ParseTerm(kaParser *src, kaWinVar *var, intptr_t component) {
	if (parseAborted) {
		return 0;
	}
	kaToken token;
	if (!src->ReadToken(&token)) {
		return 0;
	}
	// The inner expression starts again at the loosest level and without var, so names inside the
	// parentheses are looked up normally.
	if (token == "(") {
		const int reg = ParseExpressionDepth(src, 4, nullptr, 0);
		if (!parseAborted) {
			src->ExpectTokenString(")");
		}
		return reg;
	}
	// Register 0, whose value is refreshed at every evaluation.
	if (token.Icmp("time") == 0) {
		return 0;
	}
	// A leading minus belongs to a number and becomes part of the constant. Before a name it gives
	// a warning and register 0. Between two operands the minus never gets here, as level 2 takes
	// it.
	if (token == "-") {
		if (!src->ReadToken(&token)) {
			src->Warning("Bad negative number '%s'", "");
			return 0;
		}
		if (token.type == TOKEN_NUMBER) {
			return ExpressionConstant(-token.GetFloatValue());
		}
		if (token == ".") {
			return ExpressionConstant(-0.0f);
		}
		src->Warning("Bad negative number '%s'", token.c_str());
		return 0;
	}
	if (token.type == TOKEN_NUMBER) {
		return ExpressionConstant(token.GetFloatValue());
	}
	if (token == ".") {
		return ExpressionConstant(0.0f);
	}

	// Tables are tried before variables, so a table hides a variable of the same name.
	const kaDecl *table = TablesReady() ? declManager->FindType(DECL_TABLE, token.c_str(), false) : nullptr;
	const int tableIndex = table != nullptr ? table->Index() : -1;
	int termId = 0;
	if (UI_LegacyObservationActive(this)) {
		termId = UI_LegacyObservationTerm(this, src, &token, tableIndex);
	}
	wexpOp_t *op = nullptr;
	int reg = 0;
	if (table != nullptr) {
		src->ExpectTokenString("[");
		const int index = ParseExpressionDepth(src, 4, nullptr, 0);
		if (!parseAborted) {
			src->ExpectTokenString("]");
		}
		// Here a is the table's index and not a register, while b is the register with the lookup
		// position.
		reg = EmitOp(tableIndex, index, WEXP_OP_TABLE, &op);
	} else {
		// A var passed in by the caller is used as it is; otherwise the token names the variable.
		kaWinVar *found = var != nullptr ? var : GetWinVarByName(token.c_str(), true, nullptr);
		if (found == nullptr) {
			// The name may belong to something parsed later. The op owns a copy of it, marked by b
			// = -2, until FixupParms or ClearOps frees it.
			reg = EmitOp(0, -2, WEXP_OP_VEC4VAR, &op);
			if (op != &scratchOp) {
				// Resolved once the whole tree is parsed.
				char *nameText = new char[token.Length() + 1];
				std::memcpy(nameText, token.c_str(), static_cast<size_t>(token.Length()) + 1);
				op->a = reinterpret_cast<intptr_t>(nameText);
			} else {
				// The scratch op is in no list, so nothing would free a name stored there; it gets
				// none and loses the -2 mark.
				op->b = -1;
			}
		} else {
			// A state key binds its variable here; a variable found by its own name keeps its value
			// (setting it to its name would read "ready" as 0).
			if (var != nullptr || std::strncmp(token.c_str(), "gui:", 4) == 0) {
				found->Init(token.c_str(), this);
			}
			const intptr_t a = reinterpret_cast<intptr_t>(found);
			if (dynamic_cast<kaWinVec4 *>(found) != nullptr) {
				// With "[" b becomes the register of the index expression: in "v[2]" the constant
				// 2 goes into a register and b is that register's number, so the index may itself
				// be computed.
				intptr_t b = component;
				if (src->ReadToken(&token)) {
					if (token == "[") {
						b = ParseExpressionDepth(src, 4, nullptr, 0);
						if (!parseAborted) {
							src->ExpectTokenString("]");
						}
					} else {
						src->UnreadToken(&token);
					}
				}
				reg = EmitOp(a, b, WEXP_OP_VEC4VAR, &op);
			} else if (dynamic_cast<kaWinFloat *>(found) != nullptr) {
				reg = EmitOp(a, component, WEXP_OP_FLOATVAR, &op);
			} else if (dynamic_cast<kaWinInt *>(found) != nullptr) {
				reg = EmitOp(a, component, WEXP_OP_INTVAR, &op);
			} else if (dynamic_cast<kaWinBool *>(found) != nullptr) {
				reg = EmitOp(a, component, WEXP_OP_BOOLVAR, &op);
			} else if (dynamic_cast<kaWinStr *>(found) != nullptr) {
				reg = EmitOp(a, component, WEXP_OP_STRVAR, &op);
			} else {
				// No op is emitted in this case, and the term reads register 0.
				src->Warning("Var expression not vec4, float or int '%s'", token.c_str());
				return 0;
			}
		}
	}
	if (op != &scratchOp) {
		// The term's own op comes last, as the ops of an index are added before it.
		int opIndex = ops.Num() - 1;
		UI_LegacyObservationOp(this, termId, opIndex, reg, op->opType, op->a, op->b);
	}
	return reg;
}

// Meant to be paired with one RestoreExpressionParseState, which frees the copy. A restore without
// a save does nothing.
void kaWindow::SaveExpressionParseState() {
	saveTemps = new bool[MAX_EXPRESSION_REGISTERS];
	std::memcpy(saveTemps, registerIsTemporary, sizeof(registerIsTemporary));
}

void kaWindow::RestoreExpressionParseState() {
	if (saveTemps == nullptr) {
		return;
	}
	std::memcpy(registerIsTemporary, saveTemps, sizeof(registerIsTemporary));
	delete[] saveTemps;
	saveTemps = nullptr;
}

// An expression that names a variable while its window is still being parsed takes the variable
// from its register before the register was ever evaluated: a "definefloat ready 1" read by an
// if-statement of the same window would stay 0. A register of constants hands its value over first.
void kaWindow::KeepConstantRegisterValue(const char *regName) {
	kaRegister *reg = regList.FindReg(regName);
	if (reg == nullptr || !reg->enabled || reg->var == nullptr) {
		return;
	}
	// Only the component slots are read; the parse's own marks tell constants from the ops' results.
	static float values[MAX_EXPRESSION_REGISTERS];
	const int count = expressionRegisters.Num();
	for (int i = 0; i < reg->regCount && i < 4; i++) {
		const int r = reg->regs[i];
		// Register 0 changes with the time and temporaries have no result yet. One such component
		// is enough to leave the variable untouched, so it never gets half a value.
		if (r <= 0 || r >= count || registerIsTemporary[r]) {
			return;
		}
		values[r] = expressionRegisters[r];
	}
	reg->GetFromRegs(values);
}

void kaWindow::DisableRegister(const char *regName) {
	// The entry stays in the list with enabled off, which among other things makes
	// KeepConstantRegisterValue pass it by. An unknown name is ignored.
	if (kaRegister *reg = regList.FindReg(regName)) {
		reg->enabled = false;
	}
}

// Loads the constants and the time, then runs the ops once in list order without jumps. An operand
// therefore has to be computed by an earlier op. For "2 + 3" registers 1 and 2 are loaded and the
// op writes 5 into register 3.
void kaWindow::EvaluateRegisters(float *registers) {
	const int erc = expressionRegisters.Num();
	for (int i = 1; i < erc; i++) {
		registers[i] = expressionRegisters[i];
	}
	registers[0] = static_cast<float>(gui != nullptr ? gui->GetTime() : 0);

	const int opCount = ops.Num();
	for (int i = 0; i < opCount; i++) {
		const wexpOp_t &op = ops[i];
		// The name is not resolved yet and a points to text, not to a variable. The result
		// register keeps the 0 it was reserved with.
		if (op.b == -2) {
			continue;
		}
		float &out = registers[op.c];
		switch (op.opType) {
		case WEXP_OP_ADD:
			out = registers[op.a] + registers[op.b];
			break;
		case WEXP_OP_SUBTRACT:
			out = registers[op.a] - registers[op.b];
			break;
		case WEXP_OP_MULTIPLY:
			out = registers[op.a] * registers[op.b];
			break;
		case WEXP_OP_DIVIDE:
			// The dividend is passed through: 6 / 0 gives 6, with a warning at each evaluation.
			if (registers[op.b] == 0.0f) {
				common->Warning("Divide by zero in window '%s' in %s", name.c_str(), SourceOf(gui));
				out = registers[op.a];
			} else {
				out = registers[op.a] / registers[op.b];
			}
			break;
		case WEXP_OP_MOD: {
			// Saturated conversions: NaN and values past the int range have no defined cast, and
			// INT_MIN % -1 traps.
			const int a = GUI_FloatToInt(registers[op.a]);
			int b = GUI_FloatToInt(registers[op.b]);
			// A zero divisor becomes 1, so 7 % 0 gives 0 instead of trapping.
			if (b == 0) {
				b = 1;
			}
			out = b == -1 ? 0.0f : static_cast<float>(a % b);
			break;
		}
		case WEXP_OP_TABLE: {
			// A table flushed since the parse is gone, not an error of this GUI.
			const kaDecl *decl = TablesReady() && op.a >= 0 && op.a < declManager->GetNumDecls(DECL_TABLE)
				? declManager->DeclByIndex(DECL_TABLE, static_cast<int>(op.a), true)
				: nullptr;
			const kaDeclTable *table = dynamic_cast<const kaDeclTable *>(decl);
			out = table != nullptr ? table->TableLookup(registers[op.b]) : 0.0f;
			break;
		}
		case WEXP_OP_GT:
			out = registers[op.a] > registers[op.b] ? 1.0f : 0.0f;
			break;
		case WEXP_OP_GE:
			out = registers[op.a] >= registers[op.b] ? 1.0f : 0.0f;
			break;
		case WEXP_OP_LT:
			out = registers[op.a] < registers[op.b] ? 1.0f : 0.0f;
			break;
		case WEXP_OP_LE:
			out = registers[op.a] <= registers[op.b] ? 1.0f : 0.0f;
			break;
		case WEXP_OP_EQ:
			out = registers[op.a] == registers[op.b] ? 1.0f : 0.0f;
			break;
		case WEXP_OP_NE:
			out = registers[op.a] != registers[op.b] ? 1.0f : 0.0f;
			break;
		// Both operands have been computed by now, so nothing is short-circuited: a division by
		// zero on the right warns even if the left side is 0.
		case WEXP_OP_AND:
			out = registers[op.a] != 0.0f ? (registers[op.b] != 0.0f ? 1.0f : 0.0f) : 0.0f;
			break;
		case WEXP_OP_OR:
			out = registers[op.a] != 0.0f ? 1.0f : (registers[op.b] != 0.0f ? 1.0f : 0.0f);
			break;
		case WEXP_OP_VEC4VAR: {
			const kaWinVar *var = reinterpret_cast<const kaWinVar *>(op.a);
			if (var == nullptr) {
				out = 0.0f;
				break;
			}
			const kaWinVec4 *vec = dynamic_cast<const kaWinVec4 *>(var);
			// The index is cut to a whole number, so 2.7 reads component 2. A negative index, one
			// of 4 or more, or a b of -1 falls back to x().
			if (vec != nullptr && op.b >= 0 && registers[op.b] >= 0.0f && registers[op.b] < 4.0f) {
				out = vec->ToVec4()[static_cast<int>(registers[op.b])];
			} else {
				out = var->x();
			}
			break;
		}
		case WEXP_OP_STRVAR: {
			const kaWinVar *var = reinterpret_cast<const kaWinVar *>(op.a);
			// Reads the leading number of the text: "12px" gives 12, and text without one gives 0.
			out = var != nullptr ? static_cast<float>(std::strtod(var->c_str(), nullptr)) : 0.0f;
			break;
		}
		case WEXP_OP_FLOATVAR:
		case WEXP_OP_BOOLVAR: {
			const kaWinVar *var = reinterpret_cast<const kaWinVar *>(op.a);
			out = var != nullptr ? var->x() : 0.0f;
			break;
		}
		case WEXP_OP_INTVAR: {
			const kaWinVar *var = reinterpret_cast<const kaWinVar *>(op.a);
			const kaWinInt *iv = dynamic_cast<const kaWinInt *>(var);
			// Goes through the int itself; another type of variable falls back to x().
			out = iv != nullptr ? static_cast<float>(static_cast<int>(*iv)) : (var != nullptr ? var->x() : 0.0f);
			break;
		}
		case WEXP_OP_COND:
			out = registers[op.a] != 0.0f ? registers[op.b] : registers[op.d];
			break;
		default:
			// A new op type needs its case above, or the first evaluation that meets it ends here.
			common->FatalError("R_EvaluateExpression: bad opcode");
		}
	}
}

// test is the register to read, and a negative one asks for a full evaluation with 0 as the
// answer. Without force a window that was evaluated last gets its value straight from the shared
// registers, so callers that have changed variables pass force or -1.
float kaWindow::EvalRegs(int test, bool force) {
	UI_LegacyObservationCache(this, &lastEval);
	auto full = [this]() {
		lastEval = this;
		if (expressionRegisters.Num() != 0) {
			regList.SetToRegs(evalRegisters);
			EvaluateRegisters(evalRegisters);
			// After the ops, so the bound variables receive the new results.
			regList.GetFromRegs(evalRegisters);
			UI_LegacyObservationEvaluation(this, evalRegisters, expressionRegisters.Num(), &matColor, matColor.w());
		}
	};
	if (force || test < 0) {
		full();
		return test >= 0 && test < MAX_EXPRESSION_REGISTERS ? evalRegisters[test] : 0.0f;
	}
	if (test >= MAX_EXPRESSION_REGISTERS) {
		full();
		return 0.0f;
	}
	if (lastEval != this) {
		full();
	}
	return evalRegisters[test];
}

// Resolves the names that ParseTerm put off. It has to run when the whole tree exists, so that
// variables declared after their use are found.
void kaWindow::FixupParms() {
	for (int i = 0; i < children.Num(); i++) {
		children[i]->FixupParms();
	}
	if (common != nullptr) {
		common->LoadingCheckpoint();
	}
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		if (scripts[i] != nullptr) {
			scripts[i]->FixupParms(this);
		}
	}
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		if (timeLineEvents[i]->event != nullptr) {
			timeLineEvents[i]->event->FixupParms(this);
		}
	}
	for (int i = 0; i < namedEvents.Num(); i++) {
		if (namedEvents[i]->event != nullptr) {
			namedEvents[i]->event->FixupParms(this);
		}
	}
	const int opCount = ops.Num();
	for (int i = 0; i < opCount; i++) {
		wexpOp_t &op = ops[i];
		if (op.b != -2) {
			continue;
		}
		char *nameText = reinterpret_cast<char *>(op.a);
		kaWinVar *var = GetWinVarByName(nameText, true, nullptr);
		UI_LegacyObservationFixup(this, i, nameText, var);
		delete[] nameText;
		// Still null if the name is unknown, in which case the op evaluates to 0. With b at -1 the
		// op reads x(), and neither a second pass nor ClearOps takes a for text.
		op.a = reinterpret_cast<intptr_t>(var);
		op.b = -1;
		UI_LegacyObservationResolved(this, i, op.a, op.b);
	}
	// The desktop's rectangles are laid out once window drawing lands.
	UI_LegacyObservationFixed(this);
}

// Clears references to freed variables in this window's ops, and in those of all windows below it
// when subtree is set.
void kaWindow::DropDestroyedVarRefs(bool subtree) {
	for (int i = 0; subtree && i < children.Num(); i++) {
		children[i]->DropDestroyedVarRefs(true);
	}
	const int opCount = ops.Num();
	for (int i = 0; i < opCount; i++) {
		wexpOp_t &op = ops[i];
		// Only these ops keep a variable in a. In the others it is a register or a table index,
		// which must not be mistaken for an address.
		const bool varOp = op.opType == WEXP_OP_VEC4VAR || op.opType == WEXP_OP_FLOATVAR ||
			op.opType == WEXP_OP_INTVAR || op.opType == WEXP_OP_BOOLVAR || op.opType == WEXP_OP_STRVAR;
		// A variable a re-opened window freed reads as 0, like one that was never found.
		if (varOp && op.b != -2 && kaWinVar::DestroyedWhileReading(reinterpret_cast<const kaWinVar *>(op.a))) {
			op.a = 0;
		}
	}
}

// Turns each transition's saved window name and code into a pointer to the variable it animates.
// The lines after an Error call count on it not returning: a null desktop, for one, is used right
// below.
bool kaWindow::FixupTransitions(bool useIndexCodes) {
	const char *source = SourceOf(gui);
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (desktop == nullptr) {
		common->Error("kaWindow::FixupTransitions: window '%s' has no gui desktop during savegame restore",
			name.c_str());
	}
	static const char *const simpleNames[7] = {"rect", "backColor", "matColor", "foreColor", "borderColor",
		"textScale", "rotate"};
	for (int j = 0; j < transitions.Num(); j++) {
		kaTransitionData &t = transitions[j];
		if (!t.hasSavedTarget) {
			common->Error("kaWindow::FixupTransitions: transition %d for window '%s' in gui '%s' has no saved target",
				j, name.c_str(), source);
		}
		// Copied, because the saved name is emptied here while the messages below still need it.
		// The saved target is used up, so a second pass over the same transition ends in the error
		// above.
		const kaStr targetName = t.savedTargetName;
		drawWin_t *dw = desktop->FindChildByName(targetName.c_str());
		t.savedTargetName.Empty();
		t.hasSavedTarget = false;
		// Exactly one of win and simp has to be set; the comparison catches both and neither.
		if (dw != nullptr && (dw->win != nullptr) == (dw->simp != nullptr)) {
			common->Error(
				"kaWindow::FixupTransitions: target '%s' for window '%s' in gui '%s' has invalid simple/full ownership",
				targetName.c_str(), name.c_str(), source);
		}
		kaWinVar *target = nullptr;
		if (dw != nullptr) {
			// Positions mean different things for the two kinds: 2 is backColorX in a full window
			// but matColor in a simple one. The code tables, targets and simpleNames must
			// therefore keep the same order.
			const int *codes = dw->win != nullptr ? fullWindowTargetCodes : simpleWindowTargetCodes;
			const int count = dw->win != nullptr ? 28 : 7;
			int index = -1;
			// The saved code is either the position itself or a value to search for in codes.
			// Whatever doesn't fit leaves -1 and ends in the error below.
			if (useIndexCodes) {
				index = t.savedTargetCode >= 0 && t.savedTargetCode < count ? t.savedTargetCode : -1;
			} else {
				for (int k = 0; k < count; k++) {
					if (codes[k] == t.savedTargetCode) {
						index = k;
						break;
					}
				}
			}
			if (index >= 0) {
				if (dw->win != nullptr) {
					kaWindow *w = dw->win;
					kaWinVar *const targets[28] = {&w->rect, &w->backColor, &w->backColorX, &w->backColorY,
						&w->backColorZ, &w->backColorW, &w->matColor, &w->matColorX, &w->matColorY, &w->matColorZ,
						&w->matColorW, &w->foreColor, &w->foreColorX, &w->foreColorY, &w->foreColorZ, &w->foreColorW,
						&w->hoverColor, &w->hoverColorX, &w->hoverColorY, &w->hoverColorZ, &w->hoverColorW,
						&w->borderColor, &w->borderColorX, &w->borderColorY, &w->borderColorZ, &w->borderColorW,
						&w->textScale, &w->rotate};
					target = targets[index];
				} else {
					target = dw->simp->GetWinVarByName(simpleNames[index]);
				}
			}
		}
		// Covers a window that wasn't found, a code that matches nothing and a simple window
		// without that variable.
		if (target == nullptr) {
			common->Error("kaWindow::FixupTransitions: could not resolve saved transition target '%s' offset %d for "
						  "window '%s' in gui '%s'",
				targetName.c_str(), t.savedTargetCode, name.c_str(), source);
		}
		t.target = target;
	}
	bool ok = true;
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] == nullptr) {
			common->Error("kaWindow::FixupTransitions: window '%s' in gui '%s' has a NULL child at index %d",
				name.c_str(), source, i);
		}
		// One failure doesn't stop the loop, so the remaining children are still resolved.
		if (!children[i]->FixupTransitions(useIndexCodes)) {
			ok = false;
		}
	}
	return ok;
}
