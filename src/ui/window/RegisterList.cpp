/*
 * Moves the values of window variables into and out of the float array that a window's expressions
 * work on. A register pairs a variable pointer with up to four slot indices, which it gets from
 * the window when it is added, either by parsing expressions or from constants. SetToRegs copies
 * variables into their slots and GetFromRegs copies the slots back. The list owns its registers
 * but not their variables. It finds a register by name through a hash whose entries are positions
 * in the list, so the two must change together.
 */
#include "ui/window/RegisterList.h"

#include <cctype>

#include "engine/common/Common.h"
#include "lib/dict/LangDict.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

// Slots per kind, indexed by REGTYPE, so the order must match the enum. A string has 0 because its
// text goes straight to the variable.
const int kaRegister::REGCOUNT[kaRegister::NUMTYPES] = {4, 1, 1, 1, 0, 2, 3, 4};

namespace {

// The buckets a list starts with; a list that outgrows them doubles them, so a file defining
// thousands of variables in one window does not make every lookup walk a long chain.
const int REGISTER_HASH_BUCKETS = 32;

} // namespace

kaRegister::kaRegister(const char *p, int t) : type(static_cast<short>(t)), name(p) {
	// A kind outside the table gets no slots instead of an index past REGCOUNT.
	regCount = t >= 0 && t < NUMTYPES ? REGCOUNT[t] : 0;
	// Strings start disabled, so both copies return before their switch, where STRING would reach
	// the fatal error.
	enabled = t != STRING;
}

void kaRegister::SetToRegs(float *registers) {
	// When the register is skipped here, its slots keep what they held.
	if (!enabled || var == nullptr || var->NeedsUpdate() || !var->GetEval()) {
		return;
	}
	float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	switch (type) {
	case VEC4: {
		// A defined variable may have taken a register's name with another kind: such a pair
		// is left alone rather than read as something it is not.
		const kaWinVec4 *vec = dynamic_cast<const kaWinVec4 *>(var);
		if (vec == nullptr) {
			return;
		}
		const kaVec4 &value = vec->ToVec4();
		v[0] = value.x;
		v[1] = value.y;
		v[2] = value.z;
		v[3] = value.w;
		break;
	}
	case RECTANGLE: {
		const kaWinRectangle *r = dynamic_cast<const kaWinRectangle *>(var);
		if (r == nullptr) {
			return;
		}
		const kaVec4 value = r->ToVec4();
		v[0] = value.x;
		v[1] = value.y;
		v[2] = value.z;
		v[3] = value.w;
		break;
	}
	case FLOAT:
		v[0] = var->x();
		break;
	case BOOL: {
		const kaWinBool *b = dynamic_cast<const kaWinBool *>(var);
		// A variable of another kind is read through x() instead of being left alone.
		v[0] = b != nullptr ? (*b ? 1.0f : 0.0f) : var->x();
		break;
	}
	case INT: {
		const kaWinInt *i = dynamic_cast<const kaWinInt *>(var);
		v[0] = i != nullptr ? static_cast<float>(static_cast<int>(*i)) : var->x();
		break;
	}
	case VEC2: {
		const kaWinVec2 *vec = dynamic_cast<const kaWinVec2 *>(var);
		if (vec == nullptr) {
			return;
		}
		v[0] = vec->x();
		v[1] = vec->y();
		break;
	}
	case VEC3: {
		const kaWinVec4 *vec = dynamic_cast<const kaWinVec4 *>(var);
		if (vec == nullptr) {
			return;
		}
		v[0] = vec->x();
		v[1] = vec->y();
		v[2] = vec->z();
		break;
	}
	default:
		common->FatalError("kaRegister::SetToRegs: bad reg type");
	}
	// Written after the switch, so a kind mismatch that returned above has changed no slot.
	for (int i = 0; i < regCount && i < 4; i++) {
		registers[regs[i]] = v[i];
	}
}

void kaRegister::GetFromRegs(float *registers) {
	if (!enabled || var == nullptr || var->NeedsUpdate() || !var->GetEval()) {
		return;
	}
	float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	for (int i = 0; i < regCount && i < 4; i++) {
		v[i] = registers[regs[i]];
	}
	switch (type) {
	case VEC4:
		if (kaWinVec4 *vec = dynamic_cast<kaWinVec4 *>(var)) {
			*vec = kaVec4(v[0], v[1], v[2], v[3]);
		}
		break;
	case RECTANGLE:
		if (kaWinRectangle *r = dynamic_cast<kaWinRectangle *>(var)) {
			*r = kaVec4(v[0], v[1], v[2], v[3]);
		}
		break;
	case FLOAT:
		// A float register can drive a float the variable holds or one it points to.
		if (kaWinFloat *f = dynamic_cast<kaWinFloat *>(var)) {
			*f = v[0];
		} else if (kaWinFloatPtr *p = dynamic_cast<kaWinFloatPtr *>(var)) {
			*p = v[0];
		}
		break;
	case BOOL:
		if (kaWinBool *b = dynamic_cast<kaWinBool *>(var)) {
			*b = v[0] != 0.0f;
		}
		break;
	case INT:
		// A register may hold NaN or a value past the int range.
		if (kaWinInt *i = dynamic_cast<kaWinInt *>(var)) {
			*i = GUI_FloatToInt(v[0]);
		}
		break;
	case VEC2:
		if (kaWinVec2 *vec = dynamic_cast<kaWinVec2 *>(var)) {
			*vec = kaVec2(v[0], v[1]);
		}
		break;
	// The slots cover x, y and z, so w comes from the variable itself: slots 1, 2, 3 over (9, 9,
	// 9, 0.5) give (1, 2, 3, 0.5).
	case VEC3:
		if (kaWinVec4 *vec = dynamic_cast<kaWinVec4 *>(var)) {
			*vec = kaVec4(v[0], v[1], v[2], vec->w());
		}
		break;
	default:
		common->FatalError("kaRegister::GetFromRegs: bad reg type");
	}
}

kaRegisterList::kaRegisterList() : regs(4), regHash(REGISTER_HASH_BUCKETS, 4) {
	regHash.SetGranularity(4);
}

kaRegisterList::~kaRegisterList() {
	Reset();
}

int kaRegisterList::NameHash(const char *name) {
	int hash = 0;
	for (int i = 0; name[i] != '\0'; i++) {
		// The position weight separates names with the same letters: "ab" gives 97 * 119 + 98 *
		// 120 = 23303, "ba" gives 23302. Lowering the case first gives "AB" the same value as
		// "ab", which FindReg's comparison without case needs.
		hash += std::tolower(static_cast<unsigned char>(name[i])) * (i + 119);
	}
	return hash;
}

kaRegister *kaRegisterList::FindReg(const char *name) {
	if (name == nullptr || regs.Num() == 0) {
		return nullptr;
	}
	const int key = NameHash(name);
	// Different names can share a bucket, so the chain is walked until the name itself matches.
	for (int i = regHash.FirstInBucket(key); i != -1; i = regHash.NextInChain(i)) {
		if (regs[i]->name.Icmp(name) == 0) {
			return regs[i];
		}
	}
	return nullptr;
}

const kaRegister *kaRegisterList::FindReg(const char *name) const {
	return const_cast<kaRegisterList *>(this)->FindReg(name);
}

void kaRegisterList::ParseComponents(kaRegister *reg, int type, kaParser *src, kaWindow *win) {
	const int count = kaRegister::REGCOUNT[type];
	for (int i = 0; i < count && i < 4; i++) {
		// ParseExpression yields the index of the slot that holds the component's value. A comma
		// is expected between components but not after the last: a VEC3 reads three expressions
		// and two commas.
		reg->regs[i] = static_cast<unsigned short>(win->ParseExpression(src, nullptr, 0));
		if (i < count - 1) {
			src->ExpectTokenString(",");
		}
	}
}

void kaRegisterList::AddReg(const char *name, int type, kaParser *src, kaWindow *win, kaWinVar *var) {
	// Checked first because type indexes REGCOUNT in ParseComponents.
	if (type < 0 || type >= kaRegister::NUMTYPES) {
		return;
	}
	kaRegister *reg = FindReg(name);
	if (reg != nullptr) {
		// Re-binding keeps the register's kind and enabled state; only the variable and the
		// components change.
		reg->var = var;
		if (type == kaRegister::STRING) {
			kaToken tok;
			if (src->ReadToken(&tok)) {
				var->Init(tok.c_str(), win);
			}
		} else {
			ParseComponents(reg, type, src, win);
		}
		return;
	}
	reg = new kaRegister(name, type);
	reg->var = var;
	if (type == kaRegister::STRING) {
		kaToken tok;
		if (src->ReadToken(&tok)) {
			// The token is looked up in the language dictionary when there is one, else used as
			// read.
			const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
			const char *text = dict != nullptr ? dict->GetString(tok.c_str()) : tok.c_str();
			var->Init(text, win);
		}
	} else {
		ParseComponents(reg, type, src, win);
	}
	// The register joins the list after its components are parsed; until then FindReg does not
	// return it.
	const int index = regs.Append(reg);
	// Num already counts the new register, so the rebuild links it with the others. Linking it
	// again afterwards would enter it twice, hence the else.
	if (regHash.Crowded(regs.Num())) {
		regHash.Reset(regHash.GetHashSize() * 2, regs.Num() + 1);
		for (int i = 0; i < regs.Num(); i++) {
			regHash.Link(NameHash(regs[i]->name.c_str()), i);
		}
	} else {
		regHash.Link(NameHash(name), index);
	}
}

void kaRegisterList::AddReg(const char *name, int type, const kaVec4 &values, kaWindow *win, kaWinVar *var) {
	if (FindReg(name) != nullptr || type < 0 || type >= kaRegister::NUMTYPES) {
		return;
	}
	kaRegister *reg = new kaRegister(name, type);
	reg->var = var;
	for (int i = 0; i < reg->regCount && i < 4; i++) {
		reg->regs[i] = static_cast<unsigned short>(win->ExpressionConstant(values[i]));
	}
	const int index = regs.Append(reg);
	regHash.Link(NameHash(name), index);
	// Here the new entry is linked before the check; a rebuild starts from an empty table and
	// links the whole list again, this one included.
	if (regHash.Crowded(regs.Num())) {
		regHash.Reset(regHash.GetHashSize() * 2, regs.Num() + 1);
		for (int i = 0; i < regs.Num(); i++) {
			regHash.Link(NameHash(regs[i]->name.c_str()), i);
		}
	}
}

void kaRegisterList::SetToRegs(float *registers) {
	for (int i = 0; i < regs.Num(); i++) {
		regs[i]->SetToRegs(registers);
	}
}

void kaRegisterList::GetFromRegs(float *registers) {
	for (int i = 0; i < regs.Num(); i++) {
		regs[i]->GetFromRegs(registers);
	}
}

void kaRegisterList::Reset() {
	// Frees the registers and leaves their variables alone. The hash is cleared with the list, as
	// its positions would point at nothing.
	for (int i = 0; i < regs.Num(); i++) {
		delete regs[i];
	}
	regs.Clear();
	regHash.Clear();
}
