#include "lib/text/CmdArgs.h"

#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/text/Lexer.h"

namespace {

// The text Args returns. It may hold private values, so it is wiped whenever it is replaced.
kaStr cmd_args;

void WipeArgsScratch() {
	explicit_bzero(&cmd_args[0], static_cast<size_t>(cmd_args.Allocated()));
	cmd_args.FreeData();
}

bool IsPrivateCVar(const char *name) {
	const kaCVar *cvar = kaLib::cvarSystem->Find(name);
	return cvar != nullptr && (cvar->GetFlags() & CVAR_PRIVATE) != 0;
}

} // namespace

kaCmdArgs &kaCmdArgs::operator=(const kaCmdArgs &other) {
	if (this == &other) {
		return *this;
	}
	argCount = (other.argCount >= 0 && other.argCount <= MAX_COMMAND_ARGS) ? other.argCount : 0;
	memcpy(argText, other.argText, sizeof(argText));
	for (int i = 0; i < argCount; i++) {
		argPointers[i] = argText + (other.argPointers[i] - other.argText);
	}
	return *this;
}

const char *kaCmdArgs::Args(int start, int end, bool escapeArgs) const {
	WipeArgsScratch();

	if (end < 0 || end >= argCount) {
		end = argCount - 1;
	}
	if (start < 0) {
		start = 0;
	}

	// Size the scratch once so that no copy of the text is left behind in a freed buffer.
	size_t total = 3;
	for (int i = start; i <= end; i++) {
		for (const char *c = argPointers[i]; *c != '\0'; c++) {
			total += (escapeArgs && *c == '\\') ? 2 : 1;
		}
		total += 3;
	}
	cmd_args.EnsureAlloced(total, false);

	if (escapeArgs) {
		cmd_args.Append('"');
	}
	for (int i = start; i <= end; i++) {
		if (i > start) {
			cmd_args.Append(escapeArgs ? "\" \"" : " ");
		}
		if (escapeArgs) {
			for (const char *c = argPointers[i]; *c != '\0'; c++) {
				if (*c == '\\') {
					cmd_args.Append('\\');
				}
				cmd_args.Append(*c);
			}
		} else {
			cmd_args.Append(argPointers[i]);
		}
	}
	if (escapeArgs) {
		cmd_args.Append('"');
	}
	return cmd_args.c_str();
}

void kaCmdArgs::ClearArgsScratch() {
	WipeArgsScratch();
}

void kaCmdArgs::ClearSensitive() {
	// not memset: the compiler may drop that as a dead store before the list goes away
	explicit_bzero(this, sizeof(*this));
}

const char **kaCmdArgs::GetArgs(int *count) {
	*count = argCount;
	return argPointers;
}

void kaCmdArgs::TokenizeString(const char *text, bool keepAsStrings) {
	argCount = 0;
	if (text == nullptr) {
		return;
	}

	int flags = LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES |
		LEXER_PATH_NAMES | LEXER_IP_ADDRESSES;
	if (keepAsStrings) {
		flags |= LEXER_ONLY_STRINGS;
	}
	kaLexer lex(flags);
	lex.LoadMemory(text, kaLib::SizeToInt(strlen(text), "kaCmdArgs::TokenizeString"),
		"kaCmdSystemLocal::TokenizeString", 1);

	kaToken token;
	kaToken number;
	int used = 0;
	while (argCount < MAX_COMMAND_ARGS) {
		if (!lex.ReadToken(&token)) {
			return;
		}
		// keep negative numbers one argument
		if (!keepAsStrings && token == "-") {
			if (lex.CheckTokenType(TOKEN_NUMBER, 0, &number)) {
				token = "-";
				token += number;
			}
		}
		// A quoted "$" is a value, as configuration files write it back, not an expansion.
		if (token == "$" && token.type != TOKEN_STRING) {
			if (!lex.ReadToken(&token)) {
				return;
			}
			if (kaLib::cvarSystem == nullptr) {
				token = "<unknown>";
			} else if (IsPrivateCVar(token.c_str())) {
				token = "<redacted>";
			} else {
				token = kaLib::cvarSystem->GetCVarString(token.c_str());
			}
		}

		const int length = token.Length();
		if (used + length + 1 > MAX_COMMAND_STRING) {
			return;
		}
		memcpy(argText + used, token.c_str(), static_cast<size_t>(length) + 1);
		argPointers[argCount++] = argText + used;
		used += length + 1;
	}
}

void kaCmdArgs::AppendArg(const char *text) {
	if (text == nullptr) {
		text = "";
	}
	if (argCount < 0 || argCount > MAX_COMMAND_ARGS) {
		argCount = 0;
	}
	if (argCount == 0) {
		kaStr::Copynz(argText, text, MAX_COMMAND_STRING);
		argPointers[0] = argText;
		argCount = 1;
		return;
	}
	if (argCount == MAX_COMMAND_ARGS) {
		return;
	}
	const char *last = argPointers[argCount - 1];
	if (last < argText || last >= argText + MAX_COMMAND_STRING) {
		return;
	}
	const size_t lastLen = strnlen(last, static_cast<size_t>(argText + MAX_COMMAND_STRING - last));
	char *start = const_cast<char *>(last) + lastLen + 1;
	if (start >= argText + MAX_COMMAND_STRING) {
		return;
	}
	const int room = kaLib::SizeToInt(static_cast<size_t>(argText + MAX_COMMAND_STRING - start), "kaCmdArgs::AppendArg");
	kaStr::Copynz(start, text, room);
	argPointers[argCount++] = start;
}
