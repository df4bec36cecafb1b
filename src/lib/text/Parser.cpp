/*
 * Turns a stack of text sources into one stream of preprocessed tokens. ReadToken asks
 * ReadPreprocessedToken, which carries out directives, drops skipped blocks and expands defines,
 * and which takes its raw tokens from ReadSourceToken. That method serves the pushed-back tokens
 * first, then the source on top of scriptstack, and returns to the including source when an
 * included one ends. The conditionals share the indent stack and the skip counter, and text is
 * dropped while skip is above zero. A source must be loaded before tokens are read, and FreeSource
 * must run before another can be loaded.
 */
#include "lib/text/Parser.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/text/LexerFactory.h"
#include "lib/text/TokenList.h"
#include "lib/text/TokenReader.h"

// Head of a chain linked through previous. It is per thread, so a callback runs only for loads
// made on the thread whose chain holds its observer.
thread_local kaParserSourceObserver *kaParserSourceObserver::current = nullptr;

namespace {

// Game directories a source name may begin with; the fs_game ones are tried before these.
const char *const knownGameDirectories[] = {"basevlq", "tzbase", "tzmp"};

// Gives an empty string when there is no cvar system, which Parser_StripLeadingGameDirectory takes
// as "nothing to strip". The trailing slash has to go because that function looks for the
// separator right after the name: "mymod/" becomes "mymod".
kaStr GameDirectoryFromCVar(const char *name) {
	kaStr dir;
	if (kaLib::cvarSystem != nullptr) {
		dir = kaLib::cvarSystem->GetCVarString(name);
		dir.BackSlashesToSlashes();
		dir.StripTrailing('/');
	}
	return dir;
}

} // namespace

// Removes dir from the front of path, ignoring case, and tells whether it did. Only a whole path
// element counts: with dir "basevlq", "basevlq/maps/a.map" (18 characters) keeps its last 18 - 7 -
// 1 = 10, "maps/a.map", while "basevlq2/a.map" is left alone because a '2' follows the name.
static bool Parser_StripLeadingGameDirectory(kaStr &path, const char *dir) {
	if (dir == nullptr || dir[0] == '\0') {
		return false;
	}
	const int len = static_cast<int>(std::strlen(dir));
	if (path.Length() < len || kaStr::Icmpn(path.c_str(), dir, len) != 0) {
		return false;
	}
	if (path.Length() == len) {
		path.Empty();
		return true;
	}
	if (path[len] == '/' || path[len] == '\\') {
		path = path.Right(path.Length() - len - 1);
		return true;
	}
	return false;
}

/*
==============================================================
	Construction and sources
==============================================================
*/

kaParser::kaParser()
	: loaded(0),
	  OSPath(false),
	  punctuations(nullptr),
	  flags(0),
	  scriptstack(nullptr),
	  tokens(nullptr),
	  definehash(nullptr),
	  indentstack(nullptr),
	  skip(0),
	  marker_p(nullptr),
	  parmsDepth(0),
	  expansionTokens(0),
	  fileExpansionTokens(0),
	  expansionRefused(false),
	  hadError(false) {
}

kaParser::kaParser(int flags) : kaParser() {
	this->flags = flags;
}

// The result of the load is not passed on. After a failed load scriptstack is still null, and the
// first attempt to read a token ends in the fatal error of ReadSourceToken.
kaParser::kaParser(const char *filename, int flags, bool OSPath) : kaParser() {
	this->flags = flags;
	LoadFile(filename, OSPath);
}

kaParser::kaParser(const char *ptr, int length, const char *name, int flags) : kaParser() {
	this->flags = flags;
	LoadMemory(ptr, length, name);
}

kaParser::~kaParser() {
	FreeSource(false);
}

// Tells the observers registered for this parser about one attempt to load a file. A failed
// attempt is reported too, with a null buffer and length -1, so an observer can tell a missing
// file from an empty one. LoadMemory does not come through here.
void kaParser::NotifySourceObservers(const char *path, const kaLexer *script) const {
	for (kaParserSourceObserver *o = kaParserSourceObserver::current; o != nullptr; o = o->previous) {
		if (o->parser != this || o->callback == nullptr) {
			continue;
		}
		if (script != nullptr) {
			o->callback(o->userData, path, script->buffer, script->length);
		} else {
			o->callback(o->userData, path, nullptr, -1);
		}
	}
}

// Loads one file as a source the way every file source is loaded; null when it cannot be read.
kaLexer *kaParser::OpenSource(const char *path) {
	std::unique_ptr<kaLexer> script(new kaLexer(0));
	const bool ok = script->LoadFile(path, OSPath);
	NotifySourceObservers(path, ok ? script.get() : nullptr);
	if (!ok) {
		return nullptr;
	}
	// An included source takes over the parser's current flags and punctuations, so it is split
	// into tokens by the same rules as the file that includes it.
	script->SetFlags(flags);
	script->SetPunctuations(punctuations);
	return script.release();
}

int kaParser::LoadFile(const char *filename, bool OSPath) {
	if (loaded) {
		kaLib::FatalError("kaParser::loadFile: another source already loaded");
	}
	// The new source is loaded completely before any member changes. When the file cannot be read,
	// the unique_ptr frees the lexer and the parser stays as it was, defines included.
	std::unique_ptr<kaLexer> script(new kaLexer(0));
	const bool ok = script->LoadFile(filename, OSPath);
	NotifySourceObservers(filename, ok ? script.get() : nullptr);
	if (!ok) {
		return false;
	}
	script->SetFlags(flags);
	script->SetPunctuations(punctuations);

	// Passing true keeps the define table, so defines added before the load apply to the new
	// source. FreeSource also clears loaded, which is why it has to come before loaded is set
	// below.
	FreeSource(true);
	// Remembered because OpenSource looks up included files with the same kind of path.
	this->OSPath = OSPath;
	this->filename = filename;
	scriptstack = script.release();
	loaded = true;
	if (definehash == nullptr) {
		CreateDefineTable();
	}
	return true;
}

int kaParser::LoadMemory(const char *ptr, int length, const char *name) {
	if (loaded) {
		kaLib::FatalError("kaParser::loadMemory: another source already loaded");
	}
	std::unique_ptr<kaLexer> script(new kaLexer(0));
	if (!script->LoadMemory(ptr, length, name)) {
		return false;
	}
	script->SetFlags(flags);
	script->SetPunctuations(punctuations);

	FreeSource(true);
	this->filename = name != nullptr ? name : "";
	scriptstack = script.release();
	loaded = true;
	if (definehash == nullptr) {
		CreateDefineTable();
	}
	return true;
}

// Drops the sources, pushed-back tokens and open conditionals, and resets the counters and error
// state, so HadError afterwards speaks for the next source alone. The define table goes only when
// keepTable is false, as in the destructor. It may be called with nothing loaded.
void kaParser::FreeSource(bool keepTable) {
	while (scriptstack != nullptr) {
		kaLexer *script = scriptstack;
		scriptstack = script->next;
		delete script;
	}
	FreeTokenList(tokens);
	while (indentstack != nullptr) {
		indent_s *indent = indentstack;
		indentstack = indent->next;
		delete indent;
	}
	skip = 0;
	marker_p = nullptr;
	parmsDepth = 0;
	expansionTokens = 0;
	fileExpansionTokens = 0;
	expansionRefused = false;
	hadError = false;
	if (!keepTable && definehash != nullptr) {
		for (int i = 0; i < DEFINEHASHSIZE; i++) {
			while (definehash[i] != nullptr) {
				define_s *define = definehash[i];
				definehash[i] = define->hashnext;
				FreeDefine(define);
			}
		}
		delete[] definehash;
		definehash = nullptr;
	}
	loaded = false;
}

void kaParser::FreeTokenList(kaToken *&list) {
	tokenList_t::Free(list);
	list = nullptr;
}

void kaParser::SetFlags(int flags) {
	this->flags = flags;
	// Sources already open hold their own copy of the flags, and ReadToken and
	// ReadPreprocessedToken consult that copy, so the whole stack has to be updated.
	for (kaLexer *s = scriptstack; s != nullptr; s = s->next) {
		s->SetFlags(flags);
	}
}

void kaParser::SetIncludePath(const char *path) {
	includepath = path != nullptr ? path : "";
	// An empty path stays empty: includes are then looked up as written.
	if (includepath.Length() > 0) {
		// Directive_include appends the file name directly to this path, so a separator must end
		// it: "script" is stored as "script/".
		const char last = includepath[includepath.Length() - 1];
		if (last != '/' && last != '\\') {
			includepath += "/";
		}
	}
}

void kaParser::SetBaseFolder(const char *path) {
	Lexer::SetBaseFolder(path);
}

// Without a list of their own, sources use the default one.
const char *kaParser::GetPunctuationFromId(int id) {
	return kaTokenReader::PunctuationText(punctuations != nullptr ? punctuations : default_punctuations, id,
	                                      "unkown punctuation");
}

int kaParser::GetPunctuationId(const char *p) {
	return kaTokenReader::PunctuationId(punctuations != nullptr ? punctuations : default_punctuations, p);
}

// Takes ownership of script. A file that is already open somewhere on the stack, compared by name
// without regard to case, is deleted with a warning instead of being pushed. This stops a file
// from including itself, directly or through others; including it again after it has been left is
// allowed.
void kaParser::PushScript(kaLexer *script) {
	for (kaLexer *s = scriptstack; s != nullptr; s = s->next) {
		if (kaStr::Icmp(s->GetFileName(), script->GetFileName()) == 0) {
			Warning("'%s' recursively included", script->GetFileName());
			delete script;
			return;
		}
	}
	script->next = scriptstack;
	scriptstack = script;
}

/*
==============================================================
	Reporting
==============================================================
*/

void kaParser::Error(const char *str, ...) const {
	// Once expansionRefused is set, ReadToken yields nothing more and further reports are dropped,
	// so one refusal does not set off a trail of follow-up messages. FreeSource clears the flag.
	if (scriptstack == nullptr || expansionRefused) {
		return;
	}
	char text[1024];
	va_list ap;
	va_start(ap, str);
	kaStr::vsnPrintf(text, sizeof(text), str, ap);
	va_end(ap);
	hadError = true;
	// The finished text is passed as an argument, not as the format, because it may hold a '%'
	// taken from the source.
	scriptstack->Error("%s", text);
}

void kaParser::Warning(const char *str, ...) const {
	if (scriptstack == nullptr || expansionRefused) {
		return;
	}
	char text[1024];
	va_list ap;
	va_start(ap, str);
	kaStr::vsnPrintf(text, sizeof(text), str, ap);
	va_end(ap);
	scriptstack->Warning("%s", text);
}

/*
==============================================================
	Source tokens
==============================================================
*/

int kaParser::ReadSourceToken(kaToken *token) {
	if (scriptstack == nullptr) {
		kaLib::FatalError("kaParser::ReadSourceToken: not loaded");
	}
	int changedScript = 0;
	for (;;) {
		// Pushed-back tokens come before any source text, and their linesCrossed is handed out as
		// stored, so the tests for the end of a line still work on a token that is read a second
		// time.
		if (tokens != nullptr) {
			kaToken *t = tokens;
			tokens = t->next;
			*token = *t;
			token->next = nullptr;
			delete t;
			return true;
		}
		if (scriptstack->ReadToken(token)) {
			// The first token after a source has ended counts as standing on a new line, even if
			// the included file had no final newline. Without this, a directive at the end of that
			// file could take its arguments from the including file.
			token->linesCrossed += changedScript;
			if (marker_p == nullptr) {
				marker_p = token->whiteSpaceEnd;
			}
			return true;
		}
		const bool atEnd = scriptstack->EndOfFile();
		if (atEnd) {
			changedScript = 1;
		}
		// A read that fails before the end of the outermost source stops here with the open
		// conditionals untouched. In an included source the same failure drops that source and
		// reading goes on in the one below.
		if (scriptstack->next == nullptr && !atEnd) {
			return false;
		}
		// Blocks left open in this source end with it; one that failed midway is left silently.
		while (indentstack != nullptr && indentstack->script == scriptstack) {
			if (atEnd) {
				Warning("missing #endif");
			}
			indent_s *indent = indentstack;
			indentstack = indent->next;
			// Takes back what the unclosed block added to the counter. Otherwise an unclosed "#if
			// 0" in an included file would go on hiding the text of the including file.
			skip -= indent->skip;
			delete indent;
		}
		if (scriptstack->next == nullptr) {
			return false;
		}
		kaLexer *script = scriptstack;
		scriptstack = script->next;
		// The lexer's error state is lost when it is deleted, so it is saved first for HadError,
		// which otherwise asks only the sources still open.
		hadError = hadError || script->HadError();
		delete script;
	}
}

bool kaParser::HadError() const {
	for (const kaLexer *script = scriptstack; script != nullptr; script = script->next) {
		if (script->HadError()) {
			return true;
		}
	}
	return hadError;
}

// Stores a copy, so the caller may go on using its token. The list is last in, first out: to put
// back several tokens, unread the last one first.
int kaParser::UnreadSourceToken(kaToken *token) {
	kaToken *t = new kaToken(*token);
	t->next = tokens;
	tokens = t;
	return true;
}

// The directive line rule: a token on a later line ends the line unless a backslash stood before it.
int kaParser::ReadLine(kaToken *token) {
	// The first token must stand on the directive's own line; after a backslash one line change is
	// allowed. In "#define A \" followed by "1" on the next line, the backslash is read and
	// dropped, and "1" with linesCrossed 1 is returned. With a blank line between them "1" would
	// have 2, so it is put back and the line ends.
	int crossline = 0;
	do {
		if (!ReadSourceToken(token)) {
			return false;
		}
		if (token->linesCrossed > crossline) {
			UnreadSourceToken(token);
			return false;
		}
		crossline = 1;
	} while (std::strcmp(token->c_str(), "\\") == 0);
	return true;
}

/*
==============================================================
	Conditionals
==============================================================
*/

void kaParser::PushIndent(int type, int skip) {
	indent_s *indent = new indent_s;
	indent->type = type;
	indent->script = scriptstack;
	indent->skip = (skip != 0);
	indent->next = indentstack;
	indentstack = indent;
	this->skip += indent->skip;
}

void kaParser::PopIndent(int *type, int *skip) {
	*type = 0;
	*skip = 0;
	indent_s *indent = indentstack;
	if (indent == nullptr) {
		return;
	}
	// A block is closed only from the file that opened it.
	if (indent->script != scriptstack) {
		return;
	}
	*type = indent->type;
	*skip = indent->skip;
	indentstack = indent->next;
	this->skip -= indent->skip;
	delete indent;
}

int kaParser::Directive_if_def(int type) {
	kaToken token;
	if (!ReadLine(&token)) {
		Error("#ifdef without name");
		return false;
	}
	if (token.type != TOKEN_NAME) {
		UnreadSourceToken(&token);
		Error("expected name after #ifdef, found '%s'", token.c_str());
		return false;
	}
	const define_s *d = FindHashedDefine(definehash, token.c_str());
	// Skips when the condition fails. For #ifdef and an unknown name both sides are true, giving
	// 1; for #ifndef and an unknown name they differ, giving 0.
	const int skip = (type == INDENT_IFDEF) == (d == nullptr);
	PushIndent(type, skip);
	return true;
}

int kaParser::Directive_ifdef() {
	return Directive_if_def(INDENT_IFDEF);
}

int kaParser::Directive_ifndef() {
	return Directive_if_def(INDENT_IFNDEF);
}

int kaParser::Directive_else() {
	int type, skip;
	PopIndent(&type, &skip);
	if (type == 0) {
		Error("misplaced #else");
		return false;
	}
	if (type == INDENT_ELSE) {
		Error("#else after #else");
		return false;
	}
	// PopIndent has already taken the previous branch out of the counter, so only the opposite is
	// added. Inside a hidden outer block the outer count remains, and neither branch is read.
	PushIndent(INDENT_ELSE, !skip);
	return true;
}

int kaParser::Directive_endif() {
	int type, skip;
	PopIndent(&type, &skip);
	if (type == 0) {
		Error("misplaced #endif");
		return false;
	}
	return true;
}

// An #elif looks only at its own expression; data was written against that.
int kaParser::Directive_elif() {
	int type, skip;
	PopIndent(&type, &skip);
	if (type == 0 || type == INDENT_ELSE) {
		Error("misplaced #elif");
		return false;
	}
	int value;
	if (!Evaluate(&value, nullptr, true)) {
		return false;
	}
	PushIndent(INDENT_ELIF, value == 0);
	return true;
}

int kaParser::Directive_if() {
	int value;
	if (!Evaluate(&value, nullptr, true)) {
		return false;
	}
	PushIndent(INDENT_IF, value == 0);
	return true;
}

/*
==============================================================
	Other directives
==============================================================
*/

int kaParser::Directive_include() {
	kaToken token;
	if (!ReadSourceToken(&token) || token.linesCrossed > 0) {
		Error("#include without file name");
		return false;
	}

	kaStr path;
	kaLexer *script = nullptr;
	if (token.type == TOKEN_STRING) {
		int depth = 0;
		// The including file is itself counted, so the limit covers all sources open at once, the
		// outermost one too.
		for (const kaLexer *s = scriptstack; s != nullptr; s = s->next) {
			depth++;
		}
		if (depth >= MAX_INCLUDE_DEPTH) {
			Error("#include nested more than %d files deep", MAX_INCLUDE_DEPTH);
			return false;
		}

		// The including file's folder, relative to the game folder.
		kaStr dir = scriptstack->GetFileName();
		dir.BackSlashesToSlashes();
		const int inPak = dir.Find(".pk4/", false);
		if (inPak >= 0) {
			// The 5 is the length of ".pk4/". In "base/pak0.pk4/maps/a.map" the match is at 9, so
			// the last 24 - 9 - 5 = 10 characters remain: "maps/a.map".
			dir = dir.Right(dir.Length() - inPak - 5);
		} else if (dir.Length() >= 4 && kaStr::Icmp(dir.c_str() + dir.Length() - 4, ".pk4") == 0) {
			dir.Empty();
		} else {
			bool stripped = Parser_StripLeadingGameDirectory(dir, GameDirectoryFromCVar("fs_game"));
			if (!stripped) {
				stripped = Parser_StripLeadingGameDirectory(dir, GameDirectoryFromCVar("fs_game_base"));
			}
			for (const char *gameDir : knownGameDirectories) {
				if (stripped) {
					break;
				}
				stripped = Parser_StripLeadingGameDirectory(dir, gameDir);
			}
			// A path that starts with a slash or a drive letter and matched no game directory is
			// left for the file system to map. If that gives nothing, dir keeps the full path.
			if (!stripped && (dir[0] == '/' || dir[0] == '\\' || (dir.Length() > 1 && dir[1] == ':'))) {
				const char *relative = kaLib::fileSystem != nullptr ? kaLib::fileSystem->OSPathToRelativePath(dir) : nullptr;
				if (relative != nullptr && relative[0] != '\0') {
					dir = relative;
				}
			}
		}
		dir.StripFilename();
		dir.StripTrailing('/');

		kaStr name = token;
		name.BackSlashesToSlashes();
		if (dir.IsEmpty()) {
			path = name;
		} else {
			kaStr prefix = dir;
			prefix += "/";
			// A name that already starts with the including file's folder is not prefixed again:
			// "script/util.h" included from "script/main.script" stays as it is instead of
			// becoming "script/script/util.h".
			if (name.Icmpn(prefix, prefix.Length()) == 0) {
				path = name;
			} else {
				path = prefix;
				path += name;
			}
		}
		// Three places are tried in order: beside the including file, the name as written, then
		// the include path. Observers hear of each attempt. The path is updated on every try, so
		// the error below names the last one.
		script = OpenSource(path);
		if (script == nullptr) {
			path = token;
			script = OpenSource(path);
		}
		if (script == nullptr) {
			path = includepath;
			path += token;
			script = OpenSource(path);
		}
	} else if (IsPunctuation(token, "<")) {
		path = includepath;
		kaToken t;
		while (ReadSourceToken(&t)) {
			// Keeps the last token read, so the test after the loop can tell a closing ">" from a
			// line or source that ended early. The pieces are joined without the white space
			// between them.
			token = t;
			if (t.linesCrossed > 0) {
				UnreadSourceToken(&t);
				break;
			}
			if (IsPunctuation(t, ">")) {
				break;
			}
			path += t;
		}
		if (std::strcmp(token.c_str(), ">") != 0) {
			Warning("#include missing trailing >");
		}
		if (path.IsEmpty()) {
			Error("#include without file name between < >");
			return false;
		}
		// With this flag the directive is read to its end and counts as done, but no file is
		// opened.
		if (flags & LEXER_NO_ANGLE_INCLUDES) {
			return true;
		}
		int depth = 0;
		for (const kaLexer *s = scriptstack; s != nullptr; s = s->next) {
			depth++;
		}
		if (depth >= MAX_INCLUDE_DEPTH) {
			Error("#include nested more than %d files deep", MAX_INCLUDE_DEPTH);
			return false;
		}
		script = OpenSource(path);
	} else {
		Error("#include without file name");
		return false;
	}
	if (script == nullptr) {
		Error("file '%s' not found", path.c_str());
		return false;
	}
	PushScript(script);
	return true;
}

int kaParser::Directive_line() {
	kaToken token;
	// Reports an error but returns true after consuming the line, so the directive itself does not
	// stop ReadPreprocessedToken.
	Error("#line directive not supported");
	while (ReadLine(&token)) {
	}
	return true;
}

int kaParser::Directive_error() {
	kaToken token;
	if (!ReadLine(&token) || token.type != TOKEN_STRING) {
		Error("#error without string");
		return false;
	}
	Error("#error: %s", token.c_str());
	return true;
}

int kaParser::Directive_warning() {
	kaToken token;
	if (!ReadLine(&token) || token.type != TOKEN_STRING) {
		Warning("#warning without string");
		return false;
	}
	Warning("#warning: %s", token.c_str());
	return true;
}

int kaParser::Directive_pragma() {
	kaToken token;
	Warning("#pragma directive not supported");
	while (ReadLine(&token)) {
	}
	return true;
}

// The name after a directive's sign, which must stand on the same line.
int kaParser::ReadDirectiveName(kaToken *token, char sign) {
	if (!ReadSourceToken(token)) {
		Error("found '%c' without name", sign);
		return false;
	}
	if (token->linesCrossed > 0) {
		UnreadSourceToken(token);
		Error("found '%c' at end of line", sign);
		return false;
	}
	return true;
}

int kaParser::ReadDirective() {
	kaToken token;
	if (!ReadDirectiveName(&token, '#')) {
		return false;
	}
	if (token.type == TOKEN_NAME) {
		// Conditionals are followed inside skipped blocks too, to keep track of nesting.
		if (token == "if") {
			return Directive_if();
		} else if (token == "ifdef") {
			return Directive_ifdef();
		} else if (token == "ifndef") {
			return Directive_ifndef();
		} else if (token == "elif") {
			return Directive_elif();
		} else if (token == "else") {
			return Directive_else();
		} else if (token == "endif") {
			return Directive_endif();
		} else if (skip > 0) {
			// Reads to the end of the line so that a '#' within it, as in "#define S(x) #x", is
			// not taken for another directive. This test also comes before the unknown-directive
			// error, so unknown names in hidden blocks pass without a report.
			while (ReadLine(&token)) {
			}
			return true;
		} else if (token == "include") {
			return Directive_include();
		} else if (token == "define") {
			return Directive_define();
		} else if (token == "undef") {
			return Directive_undef();
		} else if (token == "line") {
			return Directive_line();
		} else if (token == "error") {
			return Directive_error();
		} else if (token == "warning") {
			return Directive_warning();
		} else if (token == "pragma") {
			return Directive_pragma();
		} else if (token == "eval") {
			return Directive_eval();
		} else if (token == "evalfloat") {
			return Directive_evalfloat();
		}
	}
	Error("unknown precompiler directive '%s'", token.c_str());
	return false;
}

int kaParser::ReadDollarDirective() {
	kaToken token;
	if (!ReadDirectiveName(&token, '$')) {
		return false;
	}
	if (token.type == TOKEN_NAME) {
		if (token == "evalint") {
			return DollarDirective_evalint();
		} else if (token == "evalfloat") {
			return DollarDirective_evalfloat();
		}
	}
	// The name goes back and false is returned, which makes ReadPreprocessedToken deliver the "$"
	// as an ordinary token with the name following it.
	UnreadSourceToken(&token);
	return false;
}

/*
==============================================================
	Preprocessed tokens
==============================================================
*/

// One preprocessed token without string joining.
int kaParser::ReadPreprocessedToken(kaToken *token) {
	for (;;) {
		if (!ReadSourceToken(token)) {
			return false;
		}
		if (IsPunctuation(*token, "#")) {
			if (!ReadDirective()) {
				return false;
			}
			continue;
		}
		// This has to come after the directive test: the #else or #endif that ends a hidden block
		// must still be seen while everything else is dropped.
		if (skip > 0) {
			continue;
		}
		if (token->type == TOKEN_PUNCTUATION) {
			if (!(scriptstack->GetFlags() & LEXER_NO_DOLLAR_DIRECTIVES) && *token == "$") {
				if (ReadDollarDirective()) {
					continue;
				}
			}
			return true;
		}
		if (token->type == TOKEN_NAME && !(token->flags & TOKEN_FLAG_NO_EXPAND)) {
			define_s *define = FindHashedDefine(definehash, token->c_str());
			if (define != nullptr) {
				// The loop then reads on instead of returning, so whatever the expansion puts into
				// the source is itself checked for directives and further defines.
				if (!ExpandDefineIntoSource(token, define)) {
					return false;
				}
				continue;
			}
		}
		return true;
	}
}

int kaParser::ReadToken(kaToken *token) {
	if (expansionRefused || !ReadPreprocessedToken(token)) {
		return false;
	}
	// Clears the other flags but keeps the no-expand mark, so a name that is pushed back and read
	// again is still left unexpanded.
	token->flags &= TOKEN_FLAG_NO_EXPAND;
	if (token->type == TOKEN_STRING && !(scriptstack->GetFlags() & LEXER_NO_STRING_CONCAT)) {
		// Joined in a loop, not by recursion, so a long run of strings cannot exhaust the stack.
		kaToken newtoken;
		// Looks ahead for more strings, so "ab" "cd" comes back as one token abcd, even across
		// lines, since linesCrossed is not tested. The first other token is put back. When the
		// look-ahead fails, the string gathered so far is still returned.
		while (ReadPreprocessedToken(&newtoken)) {
			newtoken.flags &= TOKEN_FLAG_NO_EXPAND;
			if (newtoken.type != TOKEN_STRING) {
				UnreadSourceToken(&newtoken);
				break;
			}
			token->Append(newtoken);
		}
	}
	return true;
}

int kaParser::UnreadToken(kaToken *token) {
	UnreadSourceToken(token);
	return true;
}

/*
==============================================================
	Expectations and checks
==============================================================
*/

int kaParser::ExpectTokenString(const char *string) {
	return kaTokenReader::ExpectTokenString(*this, string);
}

int kaParser::ExpectTokenType(int type, int subtype, kaToken *token) {
	return kaTokenReader::ExpectTokenType(*this, type, subtype, token,
	                                      [this](int id) { return scriptstack->GetPunctuationFromId(id); });
}

int kaParser::ExpectAnyToken(kaToken *token) {
	return kaTokenReader::ExpectAnyToken(*this, token);
}

int kaParser::CheckTokenString(const char *string) {
	return kaTokenReader::CheckTokenString(*this, string);
}

int kaParser::CheckTokenType(int type, int subtype, kaToken *token) {
	return kaTokenReader::CheckTokenType(*this, type, subtype, token, [this](kaToken &tok) { UnreadSourceToken(&tok); });
}

int kaParser::SkipUntilString(const char *string) {
	return kaTokenReader::SkipUntilString(*this, string);
}

int kaParser::SkipRestOfLine() {
	return kaTokenReader::SkipRestOfLine(*this, [this](kaToken &tok) { UnreadSourceToken(&tok); });
}

int kaParser::SkipBracedSection(bool parseFirstBrace) {
	return kaTokenReader::SkipBracedSection(*this, parseFirstBrace);
}

const char *kaParser::ParseBracedSection(kaStr &out, int tabs) {
	return kaTokenReader::ParseBracedSection(*this, out, tabs);
}

const char *kaParser::ParseBracedSectionExact(kaStr &out, int tabs) {
	if (scriptstack == nullptr) {
		out.Empty();
		return out.c_str();
	}
	// Goes straight to the current source's lexer, so directives and defines inside the section
	// are not processed, unlike in ParseBracedSection.
	return scriptstack->ParseBracedSectionExact(out, tabs);
}

const char *kaParser::ParseRestOfLine(kaStr &out) {
	kaToken token;
	out.Empty();
	while (ReadToken(&token)) {
		// The first token of the next line is put back. Tokens on this line are joined by single
		// spaces whatever stood between them, and the result is empty when nothing is left on the
		// line.
		if (token.linesCrossed) {
			UnreadSourceToken(&token);
			break;
		}
		if (out.Length()) {
			out += " ";
		}
		out += token;
	}
	return out.c_str();
}

int kaParser::ReadTokenOnLine(kaToken *token) {
	kaToken tok;
	if (!ReadToken(&tok)) {
		return false;
	}
	if (!tok.linesCrossed) {
		*token = tok;
		return true;
	}
	UnreadSourceToken(&tok);
	return false;
}

/*
==============================================================
	Typed reading
==============================================================
*/

int kaParser::ParseInt() {
	return kaTokenReader::ParseInt(*this);
}

bool kaParser::ParseBool() {
	return kaTokenReader::ParseBool(*this);
}

float kaParser::ParseFloat() {
	return kaTokenReader::ParseFloat(*this, nullptr);
}

int kaParser::Parse1DMatrix(int x, float *m, bool expectCommas) {
	if (expectCommas) {
		for (int i = 0; i < x; i++) {
			if (i > 0) {
				// A missing comma is reported but the values are still read.
				ExpectTokenString(",");
			}
			m[i] = ParseFloat();
		}
		return true;
	}
	return kaTokenReader::Parse1DMatrix(*this, x, m);
}

int kaParser::Parse2DMatrix(int y, int x, float *m) {
	return kaTokenReader::Parse2DMatrix(*this, y, x, m);
}

int kaParser::Parse3DMatrix(int z, int y, int x, float *m) {
	return kaTokenReader::Parse3DMatrix(*this, z, y, x, m);
}

// Reads the form "{1, 2, 3}" with x values. It stops at the first missing comma or brace, and the
// values read before that are already in m.
int kaParser::Parse1DMatrixLegacy(int x, float *m) {
	if (!ExpectTokenString("{")) {
		return false;
	}
	for (int i = 0; i < x; i++) {
		if (i > 0 && !ExpectTokenString(",")) {
			return false;
		}
		m[i] = ParseFloat();
	}
	return ExpectTokenString("}");
}

int kaParser::GetLastWhiteSpace(kaStr &whiteSpace) const {
	if (scriptstack == nullptr) {
		whiteSpace.Empty();
		return 0;
	}
	scriptstack->GetLastWhiteSpace(whiteSpace);
	return whiteSpace.Length();
}

/*
==============================================================
	Marker
==============================================================
*/

void kaParser::GetStringFromMarker(kaStr &out, bool clean) {
	if (scriptstack == nullptr) {
		if (!clean) {
			out.Empty();
		}
		return;
	}
	const uintptr_t start = reinterpret_cast<uintptr_t>(scriptstack->buffer);
	const uintptr_t end = reinterpret_cast<uintptr_t>(scriptstack->endPos);
	// The marker or a pushed-back token may point into another source's buffer. Addresses are
	// compared as integers because ordering pointers into different buffers is not defined in C++.
	// The end itself counts as inside, as a marker may stand there.
	const auto inSource = [start, end](const char *p) {
		const uintptr_t u = reinterpret_cast<uintptr_t>(p);
		return p != nullptr && u >= start && u <= end;
	};
	// The marker may belong to a source that has been left since; the range then starts with
	// the current source.
	if (!inSource(marker_p)) {
		marker_p = scriptstack->buffer;
	}
	const char *to = scriptstack->scriptPos;
	if (tokens != nullptr && inSource(tokens->whiteSpaceStart)) {
		// A pushed-back token has been read by the lexer but not yet by the caller, so the range
		// ends before the white space in front of it.
		to = tokens->whiteSpaceStart;
	}
	kaStr text;
	if (to > marker_p) {
		text.Append(marker_p, static_cast<int>(to - marker_p));
	}
	if (!clean) {
		out = text;
		return;
	}
	// Reads the raw text again with a separate parser, which drops the white space between tokens.
	// Nothing is copied from this parser's define table. The tokens are appended to what out
	// already holds, with no separator, whereas the raw form above replaces it.
	kaParser temp(flags);
	if (!temp.LoadMemory(text.c_str(), text.Length(), "temp")) {
		return;
	}
	kaToken token;
	while (temp.ReadToken(&token)) {
		out += token;
	}
}
