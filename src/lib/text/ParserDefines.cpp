/*
 * Holds a parser's defines and turns their uses into tokens. Directive_define and Directive_undef
 * edit a hash table of records, which starts out with copies of the global define list.
 * ExpandDefineIntoSource drives a use: it works out the nesting depth, has ExpandDefine read
 * arguments, substitute, stringize and paste, then puts the result in front of the pending tokens,
 * where nested names are met again as they are read. ChargeExpansion counts the produced tokens
 * against two budgets and, once one is exceeded, refuses further expansion.
 */
#include "lib/text/Parser.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/memory/Heap.h"
#include "lib/Lib.h"
#include "lib/text/TokenList.h"

// One list for the whole program, newest define first. CreateDefineTable copies it into a parser's
// table, so a later change here does not reach a table that already exists.
define_s *kaParser::globaldefines = nullptr;

namespace {

// The argument lists of one expansion.
struct defineParms_t {
	// Starts all null, which stands for an argument with no tokens; ReadDefineParms frees and
	// resets the entries it is about to fill.
	kaToken *lists[MAX_DEFINEPARMS] = {};

	defineParms_t() = default;
	// A copy would hold the same list pointers, and both destructors would free them.
	defineParms_t(const defineParms_t &) = delete;
	defineParms_t &operator=(const defineParms_t &) = delete;
	// ExpandDefine has several early returns after the arguments are read; freeing here covers
	// them all.
	~defineParms_t() {
		for (kaToken *list : lists) {
			tokenList_t::Free(list);
		}
	}
};

// Restores a value when the scope ends, also when an error unwinds through it.
struct scopedInt_t {
	int &ref;
	int saved;
	// The old value is saved in the initialiser list, before the body overwrites it through the
	// reference.
	scopedInt_t(int &r, int value) : ref(r), saved(r) { ref = value; }
	~scopedInt_t() { ref = saved; }
};

// Signed bytes and arithmetic shifts: the bucket of a name is part of how the table behaves.
int PC_NameHash(const char *name) {
	// The sum is unsigned so that a long name wraps instead of overflowing a signed int.
	uint32_t hash = 0;
	for (int i = 0; name[i] != '\0'; i++) {
		hash += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(name[i])) * (119 + i));
	}
	const int32_t h = static_cast<int32_t>(hash);
	// The mask works because DEFINEHASHSIZE is a power of two, and it gives 0 to 2047 even for a
	// negative h. For "A": 65 * 119 = 7735, 7735 >> 10 = 7, 7735 ^ 7 = 7728, and the low 11 bits
	// are bucket 1584.
	return (h ^ (h >> 10) ^ (h >> 20)) & (DEFINEHASHSIZE - 1);
}

} // namespace

/*
==============================================================
	Define records
==============================================================
*/

define_s *kaParser::AllocDefine(const char *name) {
	const size_t len = std::strlen(name);
	// The extra byte is for the name's terminator. Cleared memory matters to the callers: they set
	// only the fields they need and rely on null lists, null links and zero flags for the rest.
	define_s *define = static_cast<define_s *>(Mem_ClearedAlloc(sizeof(define_s) + len + 1));
	define->name = reinterpret_cast<char *>(define) + sizeof(define_s);
	std::memcpy(define->name, name, len + 1);
	return define;
}

// The name lies in the same block as the record, so one Mem_Free releases both. The record is not
// unlinked here: a caller must first take it out of its bucket or list.
void kaParser::FreeDefine(define_s *define) {
	tokenList_t::Free(define->parms);
	tokenList_t::Free(define->tokens);
	Mem_Free(define);
}

// Makes a deep copy with token lists of its own. The two link fields are left null, so the copy
// belongs to no list or bucket until a caller adds it.
define_s *kaParser::CopyDefine(define_s *define) {
	define_s *newdefine = AllocDefine(define->name);
	newdefine->flags = define->flags;
	newdefine->builtin = define->builtin;
	newdefine->numparms = define->numparms;
	// tail points at the link to fill next, first the list head and then the last token's next, so
	// an empty list needs no special case.
	kaToken **tail = &newdefine->parms;
	for (const kaToken *t = define->parms; t != nullptr; t = t->next) {
		*tail = tokenList_t::Copy(*t);
		tail = &(*tail)->next;
	}
	tail = &newdefine->tokens;
	for (const kaToken *t = define->tokens; t != nullptr; t = t->next) {
		*tail = tokenList_t::Copy(*t);
		tail = &(*tail)->next;
	}
	return newdefine;
}

// The newest define goes to the front of its bucket and is therefore found before an older one of
// the same name. The table takes the record over.
void kaParser::AddDefineToHash(define_s *define, define_s **definehash) {
	const int hash = PC_NameHash(define->name);
	define->hashnext = definehash[hash];
	definehash[hash] = define;
}

define_s *kaParser::FindHashedDefine(define_s **definehash, const char *name) {
	if (definehash == nullptr) {
		return nullptr;
	}
	for (define_s *d = definehash[PC_NameHash(name)]; d != nullptr; d = d->hashnext) {
		if (std::strcmp(d->name, name) == 0) {
			return d;
		}
	}
	return nullptr;
}

define_s *kaParser::FindDefine(define_s *defines, const char *name) {
	for (define_s *d = defines; d != nullptr; d = d->next) {
		if (std::strcmp(d->name, name) == 0) {
			return d;
		}
	}
	return nullptr;
}

// The zero-based position returned is also the index of the matching argument list in
// ExpandDefine; -1 means the name is not a parameter.
int kaParser::FindDefineParm(define_s *define, const char *name) {
	int i = 0;
	for (const kaToken *p = define->parms; p != nullptr; p = p->next) {
		if (std::strcmp(p->c_str(), name) == 0) {
			return i;
		}
		i++;
	}
	return -1;
}

// First means first in bucket order, which follows the name hash and not the order of definition.
// The result is a copy that the caller must free.
define_s *kaParser::CopyFirstDefine() {
	if (definehash == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < DEFINEHASHSIZE; i++) {
		if (definehash[i] != nullptr) {
			return CopyDefine(definehash[i]);
		}
	}
	return nullptr;
}

void kaParser::PrintDefine(define_s *define) {
	kaLib::Printf("define->name = %s\n", define->name);
	kaLib::Printf("define->flags = %d\n", define->flags);
	kaLib::Printf("define->builtin = %d\n", define->builtin);
	kaLib::Printf("define->numparms = %d\n", define->numparms);
}

void kaParser::CreateDefineTable() {
	// The trailing parentheses zero the array; bucket walks depend on a null end.
	definehash = new define_s *[DEFINEHASHSIZE]();
	AddGlobalDefinesToSource();
}

void kaParser::AddGlobalDefinesToSource() {
	for (define_s *define = globaldefines; define != nullptr; define = define->next) {
		// A record has a single hashnext, so it can sit in one table only. Copying also lets a
		// parser undefine its own version without touching the global list.
		AddDefineToHash(CopyDefine(define), definehash);
	}
}

void kaParser::AddBuiltinDefines() {
	static const struct {
		const char *string;
		int id;
	} builtin[] = {
		{"__LINE__", BUILTIN_LINE},
		{"__FILE__", BUILTIN_FILE},
		{"__DATE__", BUILTIN_DATE},
		{"__TIME__", BUILTIN_TIME},
		{"__STDC__", BUILTIN_STDC},
	};
	if (definehash == nullptr) {
		CreateDefineTable();
	}
	for (const auto &b : builtin) {
		define_s *define = AllocDefine(b.string);
		// The flag makes Directive_define and Directive_undef refuse these names.
		define->flags = DEFINE_FIXED;
		define->builtin = b.id;
		AddDefineToHash(define, definehash);
	}
}

/*
==============================================================
	Defines from text
==============================================================
*/

define_s *kaParser::DefineFromString(const char *string) {
	kaParser src;
	if (!src.LoadMemory(string, kaLib::SizeToInt(std::strlen(string), "kaParser::DefineFromString"), "*defineString")) {
		return nullptr;
	}
	// The name is looked at first so the new define is found by it afterwards, whatever else
	// the table holds.
	kaToken name;
	if (src.ReadLine(&name)) {
		src.UnreadSourceToken(&name);
	}
	if (!src.Directive_define()) {
		return nullptr;
	}
	define_s *define = FindHashedDefine(src.definehash, name.c_str());
	// The record found belongs to the temporary parser's table, so the caller gets a copy of its
	// own.
	return define != nullptr ? CopyDefine(define) : nullptr;
}

int kaParser::AddDefine(const char *string) {
	define_s *define = DefineFromString(string);
	if (define == nullptr) {
		return false;
	}
	if (definehash == nullptr) {
		CreateDefineTable();
	}
	// Ownership passes to the table; DefineFromString has already made a separate record.
	AddDefineToHash(define, definehash);
	return true;
}

int kaParser::AddGlobalDefine(const char *string) {
	define_s *define = DefineFromString(string);
	if (define == nullptr) {
		return false;
	}
	define->next = globaldefines;
	globaldefines = define;
	return true;
}

int kaParser::RemoveGlobalDefine(const char *name) {
	define_s *prev = nullptr;
	for (define_s *d = globaldefines; d != nullptr; d = d->next) {
		// Only the first match goes, which is the newest; an earlier global define of that name
		// stays in the list.
		if (std::strcmp(d->name, name) == 0) {
			if (prev != nullptr) {
				prev->next = d->next;
			} else {
				globaldefines = d->next;
			}
			FreeDefine(d);
			return true;
		}
		prev = d;
	}
	return false;
}

void kaParser::RemoveAllGlobalDefines() {
	while (globaldefines != nullptr) {
		define_s *define = globaldefines;
		// The head moves on before the record is freed, since next is read from that record.
		globaldefines = define->next;
		FreeDefine(define);
	}
}

/*
==============================================================
	#define and #undef
==============================================================
*/

int kaParser::Directive_undef() {
	kaToken token;
	if (!ReadLine(&token)) {
		Error("undef without name");
		return false;
	}
	if (token.type != TOKEN_NAME) {
		UnreadSourceToken(&token);
		Error("expected name but found '%s'", token.c_str());
		return false;
	}
	// The bucket is walked by hand instead of through FindHashedDefine because unlinking needs the
	// predecessor.
	const int hash = PC_NameHash(token.c_str());
	define_s *lastdefine = nullptr;
	for (define_s *define = definehash[hash]; define != nullptr; define = define->hashnext) {
		if (std::strcmp(define->name, token.c_str()) == 0) {
			if (define->flags & DEFINE_FIXED) {
				// A fixed define only draws a warning, and a name that is not defined passes
				// silently; the directive succeeds in both cases.
				Warning("can't undef '%s'", token.c_str());
			} else {
				if (lastdefine != nullptr) {
					lastdefine->hashnext = define->hashnext;
				} else {
					definehash[hash] = define->hashnext;
				}
				FreeDefine(define);
			}
			break;
		}
		lastdefine = define;
	}
	return true;
}

int kaParser::Directive_define() {
	kaToken token;
	if (!ReadLine(&token)) {
		Error("#define without name");
		return false;
	}
	if (token.type != TOKEN_NAME) {
		UnreadSourceToken(&token);
		Error("expected name after #define, found '%s'", token.c_str());
		return false;
	}
	define_s *define = FindHashedDefine(definehash, token.c_str());
	if (define != nullptr) {
		// Checked before the undef below, which would merely warn about a fixed define and report
		// success, leaving two records of one name.
		if (define->flags & DEFINE_FIXED) {
			Error("can't redefine '%s'", token.c_str());
			return false;
		}
		Warning("redefinition of '%s'", token.c_str());
		// Directive_undef reads the name itself, so it has to be put back first.
		UnreadSourceToken(&token);
		if (!Directive_undef()) {
			return false;
		}
	}
	// In the table at once: a failure below leaves it there as far as it was built.
	define = AllocDefine(token.c_str());
	AddDefineToHash(define, definehash);

	// A name alone on its line is a valid define with an empty body.
	if (!ReadLine(&token)) {
		return true;
	}
	// Only a parenthesis that touches the name opens a parameter list: "F(x) x" has one parameter,
	// while "F (x)" has none and the body ( x ).
	if (IsPunctuation(token, "(") && !token.WhiteSpaceBeforeToken()) {
		// The check for an empty list reads the raw token: expanding it would turn a parameter
		// named like a define into its body, and a directive there would nest without bound.
		kaToken close;
		bool empty = false;
		if (ReadSourceToken(&close)) {
			if (IsPunctuation(close, ")")) {
				empty = true;
			} else {
				UnreadSourceToken(&close);
			}
		}
		if (!empty) {
			kaToken **tail = &define->parms;
			for (;;) {
				if (!ReadLine(&token)) {
					Error("expected define parameter");
					return false;
				}
				if (token.type != TOKEN_NAME) {
					Error("invalid define parameter");
					return false;
				}
				// FindDefineParm returns the first match, so a second parameter of the same name
				// could never be reached.
				if (FindDefineParm(define, token.c_str()) >= 0) {
					Error("two the same define parameters");
					return false;
				}
				kaToken *t = tokenList_t::Copy(token);
				t->ClearTokenWhiteSpace();
				// Drops all flags but the no-expand one, among them the depth bits, which describe
				// a single expansion and must not be stored in a define.
				t->flags &= TOKEN_FLAG_NO_EXPAND;
				*tail = t;
				tail = &t->next;
				define->numparms++;
				if (!ReadLine(&token)) {
					Error("define parameters not terminated");
					return false;
				}
				// A comma must be followed by another name: in "(a,)" the next round reads the
				// closing parenthesis and fails as an invalid parameter.
				if (IsPunctuation(token, ")")) {
					break;
				}
				if (!IsPunctuation(token, ",")) {
					Error("define not terminated");
					return false;
				}
			}
		}
		if (!ReadLine(&token)) {
			return true;
		}
	}

	kaToken *last = nullptr;
	// The token read above is already the first of the body, so the loop tests at its end. That
	// also guarantees that last and define->tokens are set for the ## check.
	do {
		kaToken *t = tokenList_t::Copy(token);
		t->ClearTokenWhiteSpace();
		t->flags &= TOKEN_FLAG_NO_EXPAND;
		if (t->type == TOKEN_NAME && std::strcmp(t->c_str(), define->name) == 0) {
			// In "#define A A + 1" the inner A is marked, and ReadDefineParms, for one, passes a
			// marked name through without expanding it.
			t->flags |= TOKEN_FLAG_NO_EXPAND;
			Warning("recursive define (removed recursion)");
		}
		if (last != nullptr) {
			last->next = t;
		} else {
			define->tokens = t;
		}
		last = t;
	} while (ReadLine(&token));

	// Pasting needs a token on both sides of the operator.
	if (IsPunctuation(*define->tokens, "##") || IsPunctuation(*last, "##")) {
		Error("define with misplaced ##");
		return false;
	}
	return true;
}

/*
==============================================================
	Expansion
==============================================================
*/

int kaParser::ReadDefineParms(define_s *define, kaToken **parms, int maxparms) {
	kaToken token;
	if (!ReadSourceToken(&token)) {
		Error("define '%s' missing parameters", define->name);
		return false;
	}
	// Must come before the loop below, which writes one entry of parms per parameter.
	if (define->numparms > maxparms) {
		Error("define with more than %d parameters", maxparms);
		return false;
	}
	for (int i = 0; i < define->numparms; i++) {
		tokenList_t::Free(parms[i]);
		parms[i] = nullptr;
	}
	if (!IsPunctuation(token, "(")) {
		UnreadSourceToken(&token);
		Error("define '%s' missing parameters", define->name);
		return false;
	}
	if (maxparms <= 0) {
		Error("define '%s' with too many parameters", define->name);
		return false;
	}

	// numparms is the index of the list being filled, and indent counts open parentheses, starting
	// with the one just read. In F(a, (b, c)) the first comma is met at indent 1 and moves on to
	// list 1; the second is met at indent 2 and is stored there as part of the argument.
	int numparms = 0;
	int indent = 1;
	kaToken *last = nullptr;
	bool lastcomma = true;
	// Counts every token read, commas and expanded names included, so nested defines that keep
	// producing tokens still reach the limit.
	for (int collected = 0;; collected++) {
		if (!ReadSourceToken(&token)) {
			Error("define '%s' incomplete", define->name);
			return false;
		}
		if (collected >= MAX_COLLECTED_TOKENS) {
			Error("define '%s' arguments longer than %d tokens", define->name, MAX_COLLECTED_TOKENS);
			return false;
		}
		if (IsPunctuation(token, ",") && indent <= 1) {
			// lastcomma starts out true, so an empty first argument is warned about like an empty
			// one between two commas. Its list stays null.
			if (lastcomma) {
				Warning("too many comma's");
			}
			if (numparms >= define->numparms) {
				Warning("too many define parameters");
			}
			numparms++;
			if (numparms >= maxparms) {
				Error("define '%s' with too many parameters", define->name);
				return false;
			}
			last = nullptr;
			lastcomma = true;
			continue;
		}
		lastcomma = false;
		if (IsPunctuation(token, "(")) {
			indent++;
		} else if (IsPunctuation(token, ")")) {
			indent--;
			if (indent <= 0) {
				// The index is valid because ExpandDefine calls this only for a define with
				// parameters. Only the last list is looked at, so F(a,) with two parameters also
				// warns, and the expansion goes ahead.
				if (parms[define->numparms - 1] == nullptr) {
					Warning("too few define parameters");
				}
				return true;
			}
		} else if (token.type == TOKEN_NAME && !(token.flags & TOKEN_FLAG_NO_EXPAND)) {
			// Arguments are expanded before they are substituted.
			define_s *newdefine = FindHashedDefine(definehash, token.c_str());
			if (newdefine != nullptr) {
				if (!ExpandDefineIntoSource(&token, newdefine)) {
					return false;
				}
				// The expansion now heads the pending tokens and is read by the next rounds, so
				// its commas and parentheses count like written ones.
				continue;
			}
		}
		// Surplus arguments are read up to the closing parenthesis but not kept.
		if (numparms < define->numparms) {
			kaToken *t = tokenList_t::Copy(token);
			if (last != nullptr) {
				last->next = t;
			} else {
				parms[numparms] = t;
			}
			last = t;
		}
	}
}

int kaParser::StringizeTokens(kaToken *tokens, kaToken *token) {
	token->type = TOKEN_STRING;
	token->whiteSpaceStart = nullptr;
	token->whiteSpaceEnd = nullptr;
	token->Empty();
	// Only the token texts are joined, without the space between them: a + b becomes a+b. An empty
	// argument gives an empty string.
	for (const kaToken *t = tokens; t != nullptr; t = t->next) {
		token->Append(*t);
	}
	return true;
}

// Appends t2 to t1, which keeps its type, so the left side decides what is allowed: a ## 1 gives
// the name a1, but 1 ## a is refused. Hex, binary and two floating-point numbers do not join.
// Freeing t2 is left to the caller.
int kaParser::MergeTokens(kaToken *t1, kaToken *t2) {
	bool merge = false;
	if (t1->type == TOKEN_NAME) {
		merge = t2->type == TOKEN_NAME || (t2->type == TOKEN_NUMBER && !(t2->subtype & NUMBER_FLOAT));
	} else if (t1->type == TOKEN_STRING) {
		merge = t2->type == TOKEN_STRING;
	} else if (t1->type == TOKEN_NUMBER && t2->type == TOKEN_NUMBER) {
		merge = !(t1->subtype & (NUMBER_HEX | NUMBER_BINARY)) && !(t2->subtype & (NUMBER_HEX | NUMBER_BINARY)) &&
		        !((t1->subtype & NUMBER_FLOAT) && (t2->subtype & NUMBER_FLOAT));
	}
	if (!merge) {
		return false;
	}
	t1->Append(*t2);
	if (t1->type == TOKEN_NUMBER) {
		// The joined text has another value than the left part had.
		t1->subtype &= ~NUMBER_VALUES_VALID;
	}
	return true;
}

int kaParser::ExpandBuiltinDefine(kaToken *deftoken, define_s *define, kaToken **firsttoken, kaToken **lasttoken) {
	*firsttoken = nullptr;
	*lasttoken = nullptr;
	kaToken *token = nullptr;
	char buf[64];
	switch (define->builtin) {
	case BUILTIN_LINE:
		token = tokenList_t::Copy(*deftoken);
		kaStr::snPrintf(buf, sizeof(buf), "%d", deftoken->line);
		*token = buf;
		// Both values are filled in along with the text, as NUMBER_VALUES_VALID in the subtype
		// promises.
		token->intValue = static_cast<uint32_t>(deftoken->line);
		token->floatValue = deftoken->line;
		token->type = TOKEN_NUMBER;
		token->subtype = NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_VALUES_VALID;
		break;
	case BUILTIN_FILE:
		token = tokenList_t::Copy(*deftoken);
		*token = scriptstack->GetFileName();
		token->type = TOKEN_NAME;
		token->subtype = token->Length();
		break;
	case BUILTIN_DATE:
	case BUILTIN_TIME: {
		const time_t t = time(nullptr);
		char curtime[32] = {};
		if (ctime_r(&t, curtime) == nullptr) {
			std::strcpy(curtime, "Jan  1 00:00:00 1970");
		}
		token = tokenList_t::Copy(*deftoken);
		kaStr text = "\"";
		if (define->builtin == BUILTIN_DATE) {
			// "Wed Jun 30 21:49:08 1993\n" -> "Jun 30 1993"
			text.Append(curtime + 4, 7);
			text.Append(curtime + 20, 4);
		} else {
			// From the same sample, offset 11 and length 8 give "21:49:08".
			text.Append(curtime + 11, 8);
		}
		text += "\"";
		*token = text;
		token->type = TOKEN_STRING;
		token->subtype = token->Length();
		break;
	}
	case BUILTIN_STDC:
		Warning("__STDC__ not supported\n");
		// Success with both pointers null means that the define expands to nothing;
		// ExpandDefineIntoSource allows for that.
		return true;
	default:
		return true;
	}
	token->line = deftoken->line;
	token->linesCrossed = deftoken->linesCrossed;
	token->flags = 0;
	*firsttoken = token;
	*lasttoken = token;
	return true;
}

int kaParser::ExpandDefine(kaToken *deftoken, define_s *define, kaToken **firsttoken, kaToken **lasttoken) {
	*firsttoken = nullptr;
	*lasttoken = nullptr;
	if (define->builtin) {
		return ExpandBuiltinDefine(deftoken, define, firsttoken, lasttoken);
	}
	defineParms_t parms;
	// A define without parameters leaves whatever follows its name unread.
	if (define->numparms) {
		if (!ReadDefineParms(define, parms.lists, MAX_DEFINEPARMS)) {
			return false;
		}
	}

	tokenList_t list;
	for (const kaToken *dt = define->tokens; dt != nullptr; dt = dt->next) {
		int parmnum = -1;
		if (dt->type == TOKEN_NAME) {
			parmnum = FindDefineParm(define, dt->c_str());
		}
		if (parmnum >= 0) {
			// Charged before copying: an argument used many times over would otherwise be
			// copied in full before any count saw it.
			int length = 0;
			for (const kaToken *pt = parms.lists[parmnum]; pt != nullptr; pt = pt->next) {
				length++;
			}
			if (!ChargeExpansion(length)) {
				return false;
			}
			for (const kaToken *pt = parms.lists[parmnum]; pt != nullptr; pt = pt->next) {
				list.Append(tokenList_t::Copy(*pt));
			}
			continue;
		}
		if (!ChargeExpansion(1)) {
			return false;
		}
		if (IsPunctuation(*dt, "#")) {
			if (dt->next != nullptr) {
				parmnum = FindDefineParm(define, dt->next->c_str());
			}
			if (parmnum >= 0) {
				// Steps onto the parameter name, so the loop does not substitute it a second time.
				dt = dt->next;
				int length = 0;
				for (const kaToken *pt = parms.lists[parmnum]; pt != nullptr; pt = pt->next) {
					length++;
				}
				// The result is one token, but its text holds the whole argument, so the full
				// length is charged.
				if (!ChargeExpansion(length)) {
					return false;
				}
				kaToken *t = new kaToken;
				StringizeTokens(parms.lists[parmnum], t);
				t->line = deftoken->line;
				list.Append(t);
			} else {
				Warning("stringizing operator without define parameter");
			}
			continue;
		}
		kaToken *t = tokenList_t::Copy(*dt);
		// Body tokens take the line of the use, so a __LINE__ in a body gives the line where the
		// define was used, not where it was written.
		t->line = deftoken->line;
		list.Append(t);
	}

	// Token pasting.
	for (kaToken *t = list.first; t != nullptr;) {
		kaToken *op = t->next;
		if (op != nullptr && IsPunctuation(*op, "##") && op->next != nullptr) {
			kaToken *t2 = op->next;
			if (!MergeTokens(t, t2)) {
				Error("can't merge '%s' with '%s'", t->c_str(), t2->c_str());
				return false;
			}
			t->next = t2->next;
			// t2 is deleted below; the caller links the pending tokens through the last token, so
			// that pointer must move to t.
			if (t2 == list.last) {
				list.last = t;
			}
			delete op;
			delete t2;
			continue;
		}
		t = t->next;
	}

	*firsttoken = list.first;
	*lasttoken = list.last;
	// The chain now belongs to the caller, so the list has to let go of it.
	list.Release();
	return true;
}

// Expansion output of a runaway expansion is thrown away with it, so reading goes on from the source.
void kaParser::DropExpansionTokens() {
	kaToken **link = &tokens;
	while (*link != nullptr) {
		kaToken *t = *link;
		// Depth 0 marks a token that no expansion produced; those stay pending in their order.
		if (TokenDepth(t) > 0) {
			*link = t->next;
			delete t;
		} else {
			link = &t->next;
		}
	}
}

bool kaParser::ChargeExpansion(int count) {
	if (expansionRefused) {
		return false;
	}
	char text[1024];
	// Comparing with what is left avoids an overflowing sum. With 1048570 of 1048576 tokens used,
	// a count of 6 still fits and 7 is refused. A refused count is not added.
	if (count > MAX_EXPANSION_TOKENS - expansionTokens) {
		kaStr::snPrintf(text, sizeof(text), "define '%s' expands to more than %d tokens", expansionName.c_str(),
			MAX_EXPANSION_TOKENS);
	} else if (count > MAX_FILE_EXPANSION_TOKENS - fileExpansionTokens) {
		kaStr::snPrintf(text, sizeof(text), "defines expand to more than %d tokens in this file",
			MAX_FILE_EXPANSION_TOKENS);
	} else {
		expansionTokens += count;
		fileExpansionTokens += count;
		return true;
	}
	// The one message of a refused file: what its callers say of the missing rest is not reported.
	expansionRefused = true;
	// The state is settled before the report, since an error may unwind out of this call.
	DropExpansionTokens();
	hadError = true;
	scriptstack->Error("%s", text);
	return false;
}

int kaParser::ExpandDefineIntoSource(kaToken *deftoken, define_s *define) {
	if (expansionRefused) {
		return false;
	}
	// Only a define's own name is kept from expanding again, so defines that name each other
	// would expand for ever: the nesting is counted and capped.
	int depth = TokenDepth(deftoken);
	// An argument written in the text has depth 0 although it is read inside an expansion. For
	// F(G) in the text, F runs at depth 1 and sets parmsDepth to 1, so G gets depth 2 and does not
	// restart the budget below.
	if (parmsDepth > depth) {
		depth = parmsDepth;
	}
	depth++;
	if (depth == 1) {
		// A use in the text itself starts a budget of its own; nested uses and arguments share it.
		expansionTokens = 0;
		expansionName = define->name;
	}
	// The limit also keeps the depth within the eight flag bits that store it, which hold at most
	// 255.
	if (depth > MAX_DEFINE_DEPTH) {
		DropExpansionTokens();
		Error("define '%s' nested more than %d levels deep", define->name, MAX_DEFINE_DEPTH);
		return false;
	}

	kaToken *firsttoken, *lasttoken;
	{
		// Covers the reading of the arguments and ends with this block, on failure too.
		scopedInt_t nesting(parmsDepth, depth);
		if (!ExpandDefine(deftoken, define, &firsttoken, &lasttoken)) {
			return false;
		}
	}
	if (firsttoken != nullptr) {
		for (kaToken *t = firsttoken; t != nullptr; t = t->next) {
			// Argument tokens are tagged as well as body tokens, so a name among them that expands
			// later counts as one level deeper.
			t->flags = (t->flags & ~TOKEN_DEPTH_MASK) | (depth << TOKEN_DEPTH_SHIFT);
		}
		// Line breaks in front of the define's name now stand in front of the first token that
		// replaces it.
		firsttoken->linesCrossed += deftoken->linesCrossed;
		// The result goes before the tokens still pending, so it is read next, in the place of the
		// name.
		lasttoken->next = tokens;
		tokens = firsttoken;
	}
	return true;
}
