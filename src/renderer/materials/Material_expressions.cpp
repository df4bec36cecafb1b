/*
 * Reads material expressions into a list of ops over an array of float registers, and runs those
 * ops to fill the registers. ParseExpression descends through priorities 4 to 1 to ParseTerm; each
 * level returns a register index, and EmitOp either folds constants or appends an op that writes a
 * new temporary register. R_BeginMaterialExpressions has to run first, since it attaches the
 * buffer the parse methods share, and R_FinishMaterialExpressions then copies ops and registers
 * into the material, where the evaluation methods read them. A parse failure sets MTL_DEFAULTED,
 * which the parse methods test to stop early.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "engine/session/Session.h"
#include "lib/text/Lexer.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialParseData.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "sound/SoundSystem.h"

namespace {

// Deeper than any authored expression; a chain of right-grouped operators nests once per operator.
const int MAX_EXPRESSION_DEPTH = 256;

// The pointer is not checked, so a buffer must be attached; CheckForConstantRegisters, which may
// be called without one, tests for null first.
materialParseData_t &Data(void *parseData) {
	return *static_cast<materialParseData_t *>(parseData);
}

// The mark is a count, not an index, and only rises: using register 30 makes it 31. A register
// written without raising it would keep its old contents when the buffer is given back and reused.
void NoteRegisterUsed(materialParseData_t &data, int index) {
	if (data.registersUsed <= index) {
		data.registersUsed = index + 1;
	}
}

struct predefinedRegister_t {
	const char *name;
	int index;
};

// The indices must agree with what EvaluateRegisters fills: 0 is the time, 1 to 12 the shader
// parms, 13 to 20 the global parms, 21 a second copy of parm5. DecalLife and DecalSpawn are other
// names for parm4 and parm5.
const predefinedRegister_t predefinedRegisters[] = {
    {"time", 0},         {"parm0", 1},       {"parm1", 2},          {"parm2", 3},       {"parm3", 4},
    {"parm4", 5},        {"parm5", 6},       {"parm6", 7},          {"parm7", 8},       {"parm8", 9},
    {"parm9", 10},       {"parm10", 11},     {"parm11", 12},        {"global0", 13},    {"global1", 14},
    {"global2", 15},     {"global3", 16},    {"global4", 17},       {"global5", 18},    {"global6", 19},
    {"global7", 20},     {"DecalLife", 5},   {"DecalSpawn", 6},     {"VertexRandomizer", 21},
};

// Operators and punctuation compare exactly, whatever the lexer made of them: with path names on,
// "/" and "." arrive as names.
bool IsPunct(const kaToken &token, const char *text) {
	return token.type != TOKEN_STRING && R_IsText(token, text);
}

// Both operands truncated to integers, clamped first so that NaN, huge values and INT_MIN % -1 give
// a value instead of a fault; the remainder keeps the sign of a.
float ModOf(float a, float b) {
	// The upper bound is rounded to 2147483648 as a float, so whatever passes both tests fits in
	// 32 bits. The 64-bit type then lets INT32_MIN % -1 come out as 0.
	const auto toInt = [](float v) -> int64_t {
		if (std::isnan(v)) {
			return 0;
		}
		if (v >= 2147483647.0f) {
			return INT32_MAX;
		}
		if (v <= -2147483648.0f) {
			return INT32_MIN;
		}
		return static_cast<int64_t>(v);
	};
	const int64_t x = toInt(a);
	int64_t y = toInt(b);
	// A divisor that truncates to zero becomes 1, which makes the result 0. This covers fractions
	// as well: 5 % 0.5 gives 0, while -7.9 % 3 is -7 % 3, so -1.
	if (y == 0) {
		y = 1;
	}
	return static_cast<float>(x % y);
}

// The size divided by the smallest power of two not below it: 1280 gives 1280 / 2048 = 0.625, and
// 1024 gives 1. Sizes below 1 count as 1. The power is 64 bits wide so that doubling cannot
// overflow for a large int.
float PowerOfTwoCorrection(int size) {
	const int w = size > 0 ? size : 1;
	int64_t p = 1;
	while (p < w) {
		p <<= 1;
	}
	return static_cast<float>(w) / static_cast<float>(p);
}

// One op over the register file; the caller fills the inputs.
void RunOps(const materialOp_t *ops, int count, float *registers, kaSoundEmitter *emitter, bool withSound) {
	// List order matters, since an op reads registers that earlier ops wrote.
	for (int i = 0; i < count; i++) {
		const materialOp_t &op = ops[i];
		float *r = registers;
		switch (op.type) {
		case OP_TYPE_ADD:
			r[op.c] = r[op.a] + r[op.b];
			break;
		case OP_TYPE_SUBTRACT:
			r[op.c] = r[op.a] - r[op.b];
			break;
		case OP_TYPE_MULTIPLY:
			r[op.c] = r[op.a] * r[op.b];
			break;
		case OP_TYPE_DIVIDE:
			r[op.c] = r[op.a] / r[op.b];
			break;
		case OP_TYPE_MOD:
			r[op.c] = ModOf(r[op.a], r[op.b]);
			break;
		case OP_TYPE_TABLE: {
			// Here a is the table's declaration index and only b is a register. The table is
			// looked up on each run, and a missing one gives 0.
			const kaDecl *decl = declManager != nullptr ? declManager->DeclByIndex(DECL_TABLE, op.a, true) : nullptr;
			const kaDeclTable *table = static_cast<const kaDeclTable *>(decl);
			r[op.c] = table != nullptr ? table->TableLookup(r[op.b]) : 0.0f;
			break;
		}
		case OP_TYPE_GT:
			r[op.c] = r[op.a] > r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_GE:
			r[op.c] = r[op.a] >= r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_LT:
			r[op.c] = r[op.a] < r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_LE:
			r[op.c] = r[op.a] <= r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_EQ:
			r[op.c] = r[op.a] == r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_NE:
			r[op.c] = r[op.a] != r[op.b] ? 1.0f : 0.0f;
			break;
		case OP_TYPE_AND:
			// There is no short circuit: both inputs have been computed by the time this op runs.
			r[op.c] = (r[op.a] != 0.0f && r[op.b] != 0.0f) ? 1.0f : 0.0f;
			break;
		case OP_TYPE_OR:
			r[op.c] = (r[op.a] != 0.0f || r[op.b] != 0.0f) ? 1.0f : 0.0f;
			break;
		case OP_TYPE_SOUND:
			// The op's a and b are ignored. Without an emitter, or when a single stage is
			// evaluated, the sound is silent.
			r[op.c] = withSound && emitter != nullptr ? emitter->CurrentAmplitude() : 0.0f;
			break;
		case OP_TYPE_GLSL_ENABLED:
			r[op.c] = glConfig.hasGlsl ? 1.0f : 0.0f;
			break;
		default:
			common->FatalError("R_EvaluateExpression: bad opcode");
		}
	}
}

} // namespace

void R_BeginMaterialExpressions(kaMaterial &material, materialParseData_t &data) {
	material.parseData = &data;
	material.registerCount = EXP_REG_NUM_PREDEFINED;
	for (int i = 0; i < EXP_REG_NUM_PREDEFINED; i++) {
		// Marked temporary because their values arrive only at evaluation. That keeps EmitOp from
		// folding them and GetExpressionConstant from handing one out as a constant.
		data.temporaryFlags[i] = 1;
	}
	// The flags were just written this far, so the mark has to cover them even if the material
	// takes no register of its own.
	if (data.registersUsed < EXP_REG_NUM_PREDEFINED) {
		data.registersUsed = EXP_REG_NUM_PREDEFINED;
	}
	data.allRegistersConstant = 1;
	data.expressionDepth = 0;
}

/*
==============================================================
	Registers and ops
==============================================================
*/

int kaMaterial::GetExpressionConstant(float value) {
	materialParseData_t &data = Data(parseData);
	// An equal constant is shared, so a number repeated across stages takes one register. Negative
	// zero equals zero and shares its register; a NaN equals nothing and takes a new one.
	for (int i = EXP_REG_NUM_PREDEFINED; i < registerCount; i++) {
		if (!data.temporaryFlags[i] && data.registerValues[i] == value) {
			return i;
		}
	}
	// With the registers used up, 0 is returned as an index that is still valid to read and write,
	// and MTL_DEFAULTED marks the material as failed.
	if (registerCount == MAX_EXPRESSION_REGISTERS) {
		common->Warning("GetExpressionConstant: material '%s' hit MAX_EXPRESSION_REGISTERS", GetName());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	data.temporaryFlags[registerCount] = 0;
	data.registerValues[registerCount] = value;
	NoteRegisterUsed(data, registerCount);
	return registerCount++;
}

// Temporaries are not reused: each op result takes a new register until MAX_EXPRESSION_REGISTERS
// is reached.
int kaMaterial::GetExpressionTemporary() {
	materialParseData_t &data = Data(parseData);
	if (registerCount == MAX_EXPRESSION_REGISTERS) {
		common->Warning("GetExpressionTemporary: material '%s' hit MAX_EXPRESSION_REGISTERS", GetName());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	data.temporaryFlags[registerCount] = 1;
	NoteRegisterUsed(data, registerCount);
	return registerCount++;
}

// When the list is full the first op is returned, so that the caller still has somewhere to write;
// opCount does not grow and the material is marked defaulted.
materialOp_t *kaMaterial::GetExpressionOp() {
	materialParseData_t &data = Data(parseData);
	if (opCount == MAX_EXPRESSION_OPS) {
		common->Warning("GetExpressionOp: material '%s' hit MAX_EXPRESSION_OPS", GetName());
		materialFlags |= MTL_DEFAULTED;
		return &data.shaderOps[0];
	}
	if (data.opsUsed <= opCount) {
		data.opsUsed = opCount + 1;
	}
	return &data.shaderOps[opCount++];
}

// Returns the register that holds the result, which can be one of the operands. 2 * 3 becomes the
// constant 6 without an op, time + 0 and time * 1 return register 0, and time * 0 returns the
// register of the constant 0. time + 2 needs an op and a temporary.
int kaMaterial::EmitOp(int a, int b, expOpType_t type) {
	materialParseData_t &data = Data(parseData);
	// Only add and multiply fold; a table op's a is a table index, not a register.
	const bool folds = type == OP_TYPE_ADD || type == OP_TYPE_MULTIPLY;
	// folds is tested first because a table index need not lie within the flag array.
	const bool aConstant = folds && !data.temporaryFlags[a];
	const bool bConstant = folds && !data.temporaryFlags[b];
	const float aValue = folds ? data.registerValues[a] : 0.0f;
	const float bValue = folds ? data.registerValues[b] : 0.0f;
	if (type == OP_TYPE_ADD) {
		if (aConstant && aValue == 0.0f) {
			return b;
		}
		if (aConstant && bConstant) {
			if (bValue == 0.0f) {
				return a;
			}
			return GetExpressionConstant(aValue + bValue);
		}
		if (bConstant && bValue == 0.0f) {
			return a;
		}
	} else if (type == OP_TYPE_MULTIPLY) {
		if (aConstant) {
			if (aValue == 1.0f) {
				return b;
			}
			if (aValue == 0.0f) {
				return a;
			}
		}
		if (bConstant) {
			if (bValue == 1.0f) {
				return a;
			}
			if (bValue == 0.0f) {
				return b;
			}
			if (aConstant) {
				return GetExpressionConstant(bValue * aValue);
			}
		}
	}
	materialOp_t *op = GetExpressionOp();
	op->type = type;
	op->a = a;
	op->b = b;
	// The result register is taken after both operands exist, so running the list in order finds
	// them computed.
	op->c = GetExpressionTemporary();
	return op->c;
}

/*
==============================================================
	Grammar
==============================================================
*/

int kaMaterial::ParseEmitOp(kaLexer &src, int a, expOpType_t type, int priority) {
	// The operator has already been read; this reads its right operand and joins the two.
	const int b = ParseExpressionPriority(src, priority);
	return EmitOp(a, b, type);
}

// Returns the register of one operand. Failures return 0, which is also the register of time, so
// callers have to test MTL_DEFAULTED and not the index.
int kaMaterial::ParseTerm(kaLexer &src) {
	materialParseData_t &data = Data(parseData);
	// Brackets, table indices and right operands all count towards this one limit.
	if (data.expressionDepth >= MAX_EXPRESSION_DEPTH) {
		src.Warning("expression nested too deeply in material '%s'", GetName());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	kaToken token;
	if (!src.ReadToken(&token)) {
		// The lexer has already said the text ended; nothing is read as a term.
		src.Warning("missing expression term in material '%s'", GetName());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	if (IsPunct(token, "(")) {
		data.expressionDepth++;
		const int inner = ParseExpression(src);
		data.expressionDepth--;
		// A failure inside has been reported once; every enclosing bracket would only repeat it.
		if (materialFlags & MTL_DEFAULTED) {
			return 0;
		}
		if (!src.ExpectTokenString(")")) {
			materialFlags |= MTL_DEFAULTED;
		}
		return inner;
	}
	// A number is the most common term, and no keyword below reads as one.
	if (token.type == TOKEN_NUMBER) {
		return GetExpressionConstant(token.GetFloatValue());
	}
	// Every predefined name starts with one of these letters, without case.
	switch (token.c_str()[0] | 0x20) {
	// A name added to predefinedRegisters with another first letter would need its letter here, or
	// it would never be found. Tokens such as "glslPrograms" pass through the loop unmatched and
	// go on to the tests below.
	case 't': case 'p': case 'g': case 'd': case 'v':
		for (const predefinedRegister_t &reg : predefinedRegisters) {
			if (R_IsKeyword(token, reg.name)) {
				// Reading such a register rules out the constant block for the whole material,
				// even if folding later removes the term, as in parm0 * 0.
				data.allRegistersConstant = 0;
				return reg.index;
			}
		}
		break;
	default:
		break;
	}
	if (R_IsKeyword(token, "fragmentPrograms")) {
		// Read once while parsing and stored as a constant, like the window size and multiplayer
		// terms below. A later change shows only after the material is parsed again.
		return GetExpressionConstant(glConfig.hasFragmentPrograms ? 1.0f : 0.0f);
	}
	if (R_IsKeyword(token, "glslPrograms")) {
		// Unlike fragmentPrograms this becomes an op, tested at each evaluation, so the registers
		// cannot be treated as constant.
		data.allRegistersConstant = 0;
		return EmitOp(0, 0, OP_TYPE_GLSL_ENABLED);
	}
	if (R_IsKeyword(token, "POTCorrectionX")) {
		return GetExpressionConstant(PowerOfTwoCorrection(glConfig.windowWidth));
	}
	if (R_IsKeyword(token, "POTCorrectionY")) {
		return GetExpressionConstant(PowerOfTwoCorrection(glConfig.windowHeight));
	}
	if (R_IsKeyword(token, "VideoWidth")) {
		return GetExpressionConstant(static_cast<float>(glConfig.windowWidth));
	}
	if (R_IsKeyword(token, "VideoHeight")) {
		return GetExpressionConstant(static_cast<float>(glConfig.windowHeight));
	}
	if (R_IsKeyword(token, "IsMultiplayer")) {
		return GetExpressionConstant(session != nullptr && session->IsMultiplayer() ? 1.0f : 0.0f);
	}
	if (R_IsKeyword(token, "sound")) {
		data.allRegistersConstant = 0;
		return EmitOp(0, 0, OP_TYPE_SOUND);
	}
	if (IsPunct(token, "-")) {
		kaToken next;
		const bool read = src.ReadToken(&next);
		// Only a number may follow a leading minus: "-parm0" and "-(1)" are reported as bad, while
		// "0 - parm0" works.
		if (read && next.type == TOKEN_NUMBER) {
			return GetExpressionConstant(-next.GetFloatValue());
		}
		if (read && IsPunct(next, ".")) {
			return GetExpressionConstant(-0.0f);
		}
		src.Warning("Bad negative number '%s'", read ? next.c_str() : "");
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	// A point on its own reads as zero, as "-." does above.
	if (IsPunct(token, ".")) {
		return GetExpressionConstant(0.0f);
	}
	const kaDecl *table = declManager != nullptr ? declManager->FindType(DECL_TABLE, token.c_str(), false) : nullptr;
	if (table == nullptr) {
		src.Warning("Bad term '%s'", token.c_str());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	if (!src.ExpectTokenString("[")) {
		materialFlags |= MTL_DEFAULTED;
	}
	data.expressionDepth++;
	const int inner = ParseExpression(src);
	data.expressionDepth--;
	// Catches a missing "[" as well as a failure inside the index expression.
	if (materialFlags & MTL_DEFAULTED) {
		return 0;
	}
	if (!src.ExpectTokenString("]")) {
		materialFlags |= MTL_DEFAULTED;
	}
	// For sinTable[time] the op holds the table's declaration index in a and register 0 in b. The
	// two must not be swapped, since RunOps reads them differently.
	return EmitOp(table->Index(), inner, OP_TYPE_TABLE);
}

// The token read after an operand, while read is set: read and not yet used, with the binary
// operator it is (priority 0 when none), so that each priority compares a number.
struct materialLookahead_t {
	kaToken token;
	bool read = false;
	int priority = 0;
	// Has a meaning only while priority is not 0; ClassifyOperator leaves the earlier value in
	// place when it finds no operator.
	expOpType_t type = OP_TYPE_ADD;
};

namespace {

// Priority 1 binds tightest and 4 loosest.
struct binaryOperator_t {
	int priority;
	const char *text;
	expOpType_t type;
};
// Tokens are compared whole, so ">" does not match ">=" and the order of entries is free. && and
// || share a priority: a && b || c groups as a && (b || c).
const binaryOperator_t binaryOperators[] = {
    {1, "*", OP_TYPE_MULTIPLY}, {1, "/", OP_TYPE_DIVIDE}, {1, "%", OP_TYPE_MOD},  {2, "+", OP_TYPE_ADD},
    {2, "-", OP_TYPE_SUBTRACT}, {3, ">", OP_TYPE_GT},     {3, ">=", OP_TYPE_GE},  {3, "<", OP_TYPE_LT},
    {3, "<=", OP_TYPE_LE},      {3, "==", OP_TYPE_EQ},    {3, "!=", OP_TYPE_NE},  {4, "&&", OP_TYPE_AND},
    {4, "||", OP_TYPE_OR},
};

// Most tokens after an operand are no operator; their first byte says so.
void ClassifyOperator(materialLookahead_t &next) {
	// Cleared first, so that the early returns below mean "no operator".
	next.priority = 0;
	const kaToken &token = next.token;
	if (token.type == TOKEN_STRING) {
		return;
	}
	switch (token.c_str()[0]) {
	// Has to hold the first byte of each entry in binaryOperators; an operator missing here would
	// end the expression instead.
	case '*': case '/': case '%': case '+': case '-': case '>': case '<': case '=': case '!': case '&': case '|':
		break;
	default:
		return;
	}
	for (const binaryOperator_t &op : binaryOperators) {
		if (IsPunct(token, op.text)) {
			next.priority = op.priority;
			next.type = op.type;
			return;
		}
	}
}

} // namespace

// Holds the lookahead for one whole expression. What is left in it, such as a closing bracket or a
// comma, goes back to the lexer for the caller to read.
int kaMaterial::ParseExpressionPriority(kaLexer &src, int priority) {
	materialLookahead_t next;
	const int result = ParseExpressionPriority(src, priority, next);
	if (next.read) {
		src.UnreadToken(&next.token);
	}
	return result;
}

/*
	Each priority reads the token after its operand and, when it is not one of its operators, gives
	it back to the lexer for the priority above, which reads it again: four copies of the token each
	way for every operand. Held here instead, it is read once and given back once; a read that found
	nothing is tried again by the next priority, as the lexer would have been asked again.
*/
int kaMaterial::ParseExpressionPriority(kaLexer &src, int priority, materialLookahead_t &next) {
	if (priority == 0) {
		next.read = false;
		return ParseTerm(src);
	}
	materialParseData_t &data = Data(parseData);
	if (data.expressionDepth >= MAX_EXPRESSION_DEPTH) {
		src.Warning("expression nested too deeply in material '%s'", GetName());
		materialFlags |= MTL_DEFAULTED;
		return 0;
	}
	const int a = ParseExpressionPriority(src, priority - 1, next);
	if (materialFlags & MTL_DEFAULTED) {
		return 0;
	}
	if (!next.read) {
		if (!src.ReadToken(&next.token)) {
			return a;
		}
		next.read = true;
		ClassifyOperator(next);
	}
	// In 1 + parm0 * 2, priority 1 reads "+" after the 1 and leaves it held; priority 2 takes it
	// and reads parm0 * 2 as its right operand. The multiply is emitted first, then the add.
	if (next.priority != priority) {
		return a;
	}
	// The right operand groups at the same priority, one level deeper each time.
	const expOpType_t type = next.type;
	// The operator is used up, so the right operand has to start from the lexer. Its type was
	// copied out because parsing that operand overwrites next.
	next.read = false;
	data.expressionDepth++;
	// Reading at the same priority groups chains to the right: 10 - 4 - 3 is 10 - (4 - 3) = 9.
	const int b = ParseExpressionPriority(src, priority, next);
	const int result = EmitOp(a, b, type);
	data.expressionDepth--;
	return result;
}

int kaMaterial::ParseExpression(kaLexer &src) {
	// 4 is the loosest priority in binaryOperators; a looser operator would need this raised to be
	// reached.
	return ParseExpressionPriority(src, 4);
}

/*
==============================================================
	Evaluation
==============================================================
*/

void kaMaterial::EvaluateRegisters(float *registers, const float shaderParms[12], const viewDef_s *view,
                                   kaSoundEmitter *emitter) const {
	// The caller's array needs room for registerCount floats. Constants get their values here;
	// temporaries are overwritten when their ops run.
	for (int i = EXP_REG_NUM_PREDEFINED; i < registerCount; i++) {
		registers[i] = expressionRegisters[i];
	}
	registers[0] = view->shaderTimeSec;
	for (int i = 0; i < 12; i++) {
		registers[1 + i] = shaderParms[i];
	}
	for (int i = 0; i < 8; i++) {
		registers[13 + i] = view->request.globalParms[i];
	}
	// VertexRandomizer reads the same value as parm5, which is also in register 6.
	registers[21] = shaderParms[5];
	RunOps(ops, opCount, registers, emitter, true);
}

void kaMaterial::EvaluateStageRegisters(int stage, float *registers, const float shaderParms[12], float time) const {
	// A stage that does not exist leaves the caller's registers untouched.
	if (stage < 0 || stageCount == 0 || stage >= stageCount) {
		return;
	}
	for (int i = EXP_REG_NUM_PREDEFINED; i < registerCount; i++) {
		registers[i] = expressionRegisters[i];
	}
	registers[0] = time;
	for (int i = 0; i < 12; i++) {
		registers[1 + i] = shaderParms[i];
	}
	// No view is passed in, so the global parms read as zero.
	for (int i = 13; i <= 20; i++) {
		registers[i] = 0.0f;
	}
	registers[21] = shaderParms[5];
	const shaderStage_t &s = stages[stage];
	// A stage's op range comes from its own parse; one outside the list runs nothing.
	if (s.firstOp < 0 || s.opCount <= 0 || s.firstOp > opCount || s.opCount > opCount - s.firstOp) {
		// Constants and predefined registers are already filled at this point; only the ops are
		// skipped. The length is compared by subtraction so that a huge one cannot overflow a sum.
		return;
	}
	// Results of ops outside this range are not computed: their registers keep what was copied
	// from expressionRegisters.
	RunOps(ops + s.firstOp, s.opCount, registers, nullptr, false);
}

// Runs the ops once and keeps the result when no term read something that varies. A table with a
// constant index still qualifies, so sinTable[0.5] is looked up here once. The ops and registers
// must already be in the material's own blocks, because EvaluateRegisters reads those and not the
// parse buffer.
void kaMaterial::CheckForConstantRegisters() {
	if (parseData == nullptr || !Data(parseData).allRegistersConstant || registerCount <= 0) {
		return;
	}
	constantRegisters = static_cast<float *>(R_ClearedStaticAlloc(sizeof(float) * registerCount));
	const float zeroParms[12] = {};
	// An all-zero view: nothing a constant block holds reads one.
	viewDef_s *view = new viewDef_s();
	view->shaderTimeSec = 0.0f;
	for (float &parm : view->request.globalParms) {
		parm = 0.0f;
	}
	EvaluateRegisters(constantRegisters, zeroParms, view, nullptr);
	delete view;
}

// Turning r_useConstantMaterials off hides the block without freeing it, so turning it on again
// needs no new parse.
const float *kaMaterial::ConstantRegisters() const {
	return r_useConstantMaterials.GetBool() ? constantRegisters : nullptr;
}

// Succeeds only for a register past the predefined ones that no op writes; otherwise value is 0.
// It reads the material's own block, so it has an answer only after R_FinishMaterialExpressions.
bool kaMaterial::GetConstantRegisterValue(int index, float &value) const {
	value = 0.0f;
	if (index < EXP_REG_NUM_PREDEFINED || expressionRegisters == nullptr || index >= registerCount) {
		return false;
	}
	// The temporary flags stay behind in the parse buffer, so a computed register is recognised by
	// being some op's output.
	for (int i = 0; i < opCount; i++) {
		if (ops[i].c == index) {
			return false;
		}
	}
	value = expressionRegisters[index];
	return true;
}

// The blocks are sized to what was used and hold copies, so they do not depend on the parse buffer
// afterwards.
void R_FinishMaterialExpressions(kaMaterial &material, materialParseData_t &data) {
	if (material.opCount > 0) {
		material.ops = static_cast<materialOp_t *>(R_StaticAlloc(sizeof(materialOp_t) * material.opCount));
		std::memcpy(material.ops, data.shaderOps, sizeof(materialOp_t) * material.opCount);
	}
	if (material.registerCount > 0) {
		material.expressionRegisters = static_cast<float *>(R_StaticAlloc(sizeof(float) * material.registerCount));
		std::memcpy(material.expressionRegisters, data.registerValues, sizeof(float) * material.registerCount);
	}
	// Has to follow both copies, since the evaluation reads them.
	if (data.allRegistersConstant) {
		material.CheckForConstantRegisters();
	}
}
