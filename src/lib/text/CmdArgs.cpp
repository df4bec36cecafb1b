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

namespace {

// One token of a command line, or a run of bytes the lexer cannot read, with its place in the text.
struct linePiece_t {
	kaStr text;
	int type = 0; // a TOKEN_ type, or 0 for bytes the lexer refused
	const char *start = nullptr;
	const char *end = nullptr;
};

// Reads a command line piece by piece. Where the lexer refuses a byte (one it has no punctuation
// for, 0x7F, a byte of UTF-8, a number with two dots) the refused bytes become a piece of their own
// and reading goes on after them, so nothing after such a byte is lost.
class LinePieceReader {
public:
	LinePieceReader(const char *text, int length, int flags) : lex(flags), end(text + length) { Load(text); }

	bool Next(linePiece_t &piece) {
		kaToken token;
		token.ClearTokenWhiteSpace();
		if (lex.ReadToken(&token)) {
			piece.type = token.type;
			piece.start = token.whiteSpaceEnd;
			piece.end = base + lex.GetFileOffset();
			if (token.type == TOKEN_NUMBER) {
				// The source's own bytes: the lexer keeps no suffix letters in a number's text.
				piece.text.Empty();
				piece.text.Append(piece.start, static_cast<int>(piece.end - piece.start));
			} else {
				piece.text = token;
			}
			return true;
		}
		// Nothing but blanks and comments left, or a quoted text with no end, whose rule stays.
		const char *start = token.whiteSpaceEnd;
		if (start == nullptr || start >= end || *start == '"' || *start == '\'') {
			return false;
		}
		const char *stop = base + lex.GetFileOffset();
		if (stop <= start) {
			stop = start + 1;
		}
		piece.type = 0;
		piece.start = start;
		piece.end = stop;
		piece.text.Empty();
		piece.text.Append(start, static_cast<int>(stop - start));
		Load(stop);
		return true;
	}

private:
	void Load(const char *from) {
		lex.FreeSource();
		base = from;
		lex.LoadMemory(from, static_cast<int>(end - from), "kaCmdSystemLocal::TokenizeString", 1);
	}

	kaLexer lex;
	const char *end;
	const char *base = nullptr;
};

bool IsHyphen(const linePiece_t &piece) {
	return piece.type == TOKEN_PUNCTUATION && (piece.text == "-" || piece.text == "--");
}

bool IsWordPart(const linePiece_t &piece) {
	return piece.type == TOKEN_NAME || piece.type == TOKEN_NUMBER || IsHyphen(piece);
}

// Whether piece continues the argument whose last piece is last. Touching pieces make one word
// where the lexer's rules would cut what a user types as one: a minus sign or two inside or in front
// of a word (all-mp, -quit, --help), a number running on into digits or letters (02847, 08, 1E3),
// and bytes of 0x7F and above, so that UTF-8 text stays whole. Quoted texts never join.
bool JoinsWord(const linePiece_t &last, const linePiece_t &piece, bool keepAsStrings) {
	if (piece.start != last.end || last.type == TOKEN_STRING || last.type == TOKEN_LITERAL ||
	    piece.type == TOKEN_STRING || piece.type == TOKEN_LITERAL) {
		return false;
	}
	if (last.type == 0 || piece.type == 0 || static_cast<unsigned char>(last.end[-1]) >= 0x7F ||
	    static_cast<unsigned char>(piece.start[0]) >= 0x7F) {
		return true;
	}
	return !keepAsStrings && IsWordPart(last) && IsWordPart(piece);
}

} // namespace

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
	LinePieceReader reader(text, kaLib::SizeToInt(strlen(text), "kaCmdArgs::TokenizeString"), flags);

	// The argument being built lies at argText + used; it is stored once its last piece is read.
	int used = 0;
	int length = 0;
	bool open = false;
	bool loneMinus = false;
	linePiece_t last;
	linePiece_t piece;
	const auto add = [&](const kaStr &part) {
		if (used + length + part.Length() + 1 > MAX_COMMAND_STRING) {
			return false;
		}
		memcpy(argText + used + length, part.c_str(), static_cast<size_t>(part.Length()));
		length += part.Length();
		return true;
	};
	const auto store = [&]() {
		argText[used + length] = '\0';
		argPointers[argCount++] = argText + used;
		used += length + 1;
		length = 0;
		open = false;
		return argCount < MAX_COMMAND_ARGS;
	};

	while (reader.Next(piece)) {
		// A quoted "$" is a value, as configuration files write it back, not an expansion.
		if (piece.type != TOKEN_STRING && piece.text == "$") {
			if (open && !store()) {
				return;
			}
			if (!reader.Next(piece)) {
				return;
			}
			if (kaLib::cvarSystem == nullptr) {
				piece.text = "<unknown>";
			} else if (IsPrivateCVar(piece.text.c_str())) {
				piece.text = "<redacted>";
			} else {
				piece.text = kaLib::cvarSystem->GetCVarString(piece.text.c_str());
			}
			if (!add(piece.text) || !store()) {
				return;
			}
			continue;
		}
		// keep negative numbers one argument, even with blanks after the minus sign
		const bool joins = open && ((loneMinus && piece.type == TOKEN_NUMBER) || JoinsWord(last, piece, keepAsStrings));
		if (!joins) {
			if (open && !store()) {
				return;
			}
			open = true;
		}
		loneMinus = !joins && !keepAsStrings && piece.type == TOKEN_PUNCTUATION && piece.text == "-";
		if (!add(piece.text)) {
			// the argument and its zero byte no longer fit
			return;
		}
		last = piece;
	}
	if (open) {
		store();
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

bool CmdArgs_QuotedCommandLine(kaStr &line, const char *command, const char *name) {
	line.Empty();
	if (name == nullptr || std::strpbrk(name, "\"\n\r") != nullptr) {
		return false;
	}
	line = command;
	line += " \"";
	line += name;
	line += "\"\n";
	return true;
}
