#pragma once

#include "lib/strings/Str.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

class kaParser;

// Define flags.
const int DEFINE_FIXED = 0x0001;     // can be neither redefined nor undefined

// Built-in defines.
const int BUILTIN_LINE = 1;
const int BUILTIN_FILE = 2;
const int BUILTIN_DATE = 3;
const int BUILTIN_TIME = 4;
const int BUILTIN_STDC = 5;

// Kinds of open conditionals.
const int INDENT_IF = 0x0001;
const int INDENT_ELSE = 0x0002;
const int INDENT_ELIF = 0x0004;
const int INDENT_IFDEF = 0x0008;
const int INDENT_IFNDEF = 0x0010;

const int DEFINEHASHSIZE = 2048;     // buckets of a parser's define table
const int MAX_DEFINEPARMS = 128;     // argument lists of one expansion

// A preprocessor define. One heap block holds the record followed by the name.
struct define_s {
	char *name;             // points just past the record
	int flags;              // DEFINE_FIXED
	int builtin;            // BUILTIN_*, 0 for an ordinary define
	int numparms;
	kaToken *parms;         // parameter names, in order
	kaToken *tokens;        // body, in order
	define_s *next;         // global define list
	define_s *hashnext;     // hash bucket chain
};

// An open #if-family block.
struct indent_s {
	int type;               // INDENT_*
	int skip;               // 1 while the block's tokens are dropped
	kaLexer *script;        // source on top when the block was opened
	indent_s *next;
};

// Tells a caller which files a parser loads. Installed per thread, last in first out:
//	observer.previous = kaParserSourceObserver::current; kaParserSourceObserver::current = &observer;
//	...
//	kaParserSourceObserver::current = observer.previous;
struct kaParserSourceObserver {
	// text is null and length -1 when the load failed.
	typedef void (*callback_t)(void *userData, const char *path, const char *text, int length);

	kaParser *parser;
	void *userData;
	callback_t callback;
	kaParserSourceObserver *previous;

	static thread_local kaParserSourceObserver *current;
};

/*
==============================================================
	kaParser: a C-style preprocessor over a stack of kaLexer sources. Every
	token read through ReadToken has had its directives carried out and its
	defines expanded.
==============================================================
*/
class kaParser {
public:
	kaParser();
	explicit kaParser(int flags);
	kaParser(const char *filename, int flags = 0, bool OSPath = false);
	kaParser(const char *ptr, int length, const char *name, int flags = 0);
	~kaParser();
	kaParser(const kaParser &) = delete;
	kaParser &operator=(const kaParser &) = delete;

	// Sources.
	int LoadFile(const char *filename, bool OSPath = false);
	// ptr must outlive the parser's use of it.
	int LoadMemory(const char *ptr, int length, const char *name);
	// keepTable keeps the defines for the next load.
	void FreeSource(bool keepTable = false);
	int IsLoaded() const { return loaded; }
	// True once an error was reported while reading, by the parser or any of its sources, since the
	// last load: a read that then returns no token stopped at the error, not at the end.
	bool HadError() const;
	void SetFlags(int flags);
	int GetFlags() const { return flags; }
	// Not copied: the table must outlive the parser's sources.
	void SetPunctuations(const punctuation_s *p) { punctuations = p; }
	void SetIncludePath(const char *path);
	static void SetBaseFolder(const char *path);
	const char *GetPunctuationFromId(int id);
	int GetPunctuationId(const char *p);
	const char *GetFileName() const { return filename.c_str(); }
	// The file and line of the source being read, an included one too; "" and 0 when none is.
	const char *GetCurrentFileName() const { return scriptstack != nullptr ? scriptstack->GetFileName() : ""; }
	int GetCurrentLine() const { return scriptstack != nullptr ? scriptstack->GetLineNum() : 0; }

	// Preprocessed tokens.
	int ReadToken(kaToken *token);
	int UnreadToken(kaToken *token);
	int ExpectTokenString(const char *string);
	int ExpectTokenType(int type, int subtype, kaToken *token);
	int ExpectAnyToken(kaToken *token);
	int CheckTokenString(const char *string);
	int CheckTokenType(int type, int subtype, kaToken *token);
	int SkipUntilString(const char *string);
	int SkipRestOfLine();
	int SkipBracedSection(bool parseFirstBrace = true);
	const char *ParseBracedSection(kaStr &out, int tabs = -1);
	// The raw source text: no pending tokens, no preprocessing.
	const char *ParseBracedSectionExact(kaStr &out, int tabs = -1);
	const char *ParseRestOfLine(kaStr &out);
	int ReadTokenOnLine(kaToken *token);
	int ParseInt();
	bool ParseBool();
	float ParseFloat();
	int Parse1DMatrix(int x, float *m, bool expectCommas = false);
	int Parse2DMatrix(int y, int x, float *m);
	int Parse3DMatrix(int z, int y, int x, float *m);
	// { a, b, c }
	int Parse1DMatrixLegacy(int x, float *m);
	int GetLastWhiteSpace(kaStr &whiteSpace) const;
	void SetMarker() { marker_p = nullptr; }
	// The source text from the marker to the read position, as written or re-read as tokens.
	void GetStringFromMarker(kaStr &out, bool clean = false);

	// Defines.
	int AddDefine(const char *string);
	void AddBuiltinDefines();
	static int AddGlobalDefine(const char *string);
	static int RemoveGlobalDefine(const char *name);
	static void RemoveAllGlobalDefines();
	static define_s *DefineFromString(const char *string);
	define_s *CopyFirstDefine();
	static void PrintDefine(define_s *define);
	// Defines handed out by DefineFromString and CopyFirstDefine go back through FreeDefine.
	static define_s *CopyDefine(define_s *define);
	static void FreeDefine(define_s *define);

	// Reported through the top source's lexer, so its flags decide how.
	void Error(const char *str, ...) const KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *str, ...) const KA_PRINTF_FORMAT(2, 3);

	// Adds an already loaded source on top of the stack; the parser owns it afterwards.
	void PushScript(kaLexer *script);

	static define_s *globaldefines;

	// Defines nested deeper than this are taken for recursion.
	static const int MAX_DEFINE_DEPTH = 128;
	// Longest chain of nested include files.
	static const int MAX_INCLUDE_DEPTH = 64;
	// Most tokens one argument list or one expression may take in, expansions included: defines
	// that double their text at every level would otherwise exhaust memory collecting them.
	static const int MAX_COLLECTED_TOKENS = 1 << 18;
	// Most tokens the defines may produce for one use in the text (its nested expansions
	// included) and for one loaded file (its includes included). A few defines that each use the
	// one before twice stand for billions of tokens; past either budget the file is refused.
	static const int MAX_EXPANSION_TOKENS = 1 << 20;
	static const int MAX_FILE_EXPANSION_TOKENS = 1 << 22;

private:
	// Token flag bits above the no-expand flag carry how deeply nested the expansion is that
	// produced the token. They never leave ReadToken.
	static const int TOKEN_DEPTH_SHIFT = 8;
	static const int TOKEN_DEPTH_MASK = 0xff << TOKEN_DEPTH_SHIFT;
	static int TokenDepth(const kaToken *token) { return (token->flags & TOKEN_DEPTH_MASK) >> TOKEN_DEPTH_SHIFT; }

	// Sources, pending tokens, conditionals.
	int ReadSourceToken(kaToken *token);
	int UnreadSourceToken(kaToken *token);
	int ReadLine(kaToken *token);
	int ReadPreprocessedToken(kaToken *token);
	void PushIndent(int type, int skip);
	void PopIndent(int *type, int *skip);
	kaLexer *OpenSource(const char *path);
	void NotifySourceObservers(const char *path, const kaLexer *script) const;
	void DropExpansionTokens();
	void FreeTokenList(kaToken *&list);

	// Directives.
	int ReadDirectiveName(kaToken *token, char sign);
	int ReadDirective();
	int ReadDollarDirective();
	int Directive_include();
	int Directive_undef();
	int Directive_if_def(int type);
	int Directive_ifdef();
	int Directive_ifndef();
	int Directive_else();
	int Directive_endif();
	int Directive_elif();
	int Directive_if();
	int Directive_line();
	int Directive_error();
	int Directive_warning();
	int Directive_pragma();
	int Directive_define();
	int Directive_eval();
	int Directive_evalfloat();
	int DollarDirective_evalint();
	int DollarDirective_evalfloat();
	void UnreadSignToken();

	// Defines and their expansion.
	void CreateDefineTable();
	void AddGlobalDefinesToSource();
	static define_s *AllocDefine(const char *name);
	static void AddDefineToHash(define_s *define, define_s **definehash);
	static define_s *FindHashedDefine(define_s **definehash, const char *name);
	static define_s *FindDefine(define_s *defines, const char *name);
	static int FindDefineParm(define_s *define, const char *name);
	int ExpandDefineIntoSource(kaToken *deftoken, define_s *define);
	int ExpandDefine(kaToken *deftoken, define_s *define, kaToken **firsttoken, kaToken **lasttoken);
	int ReadDefineParms(define_s *define, kaToken **parms, int maxparms);
	int ExpandBuiltinDefine(kaToken *deftoken, define_s *define, kaToken **firsttoken, kaToken **lasttoken);
	int StringizeTokens(kaToken *tokens, kaToken *token);
	int MergeTokens(kaToken *t1, kaToken *t2);
	// Counts count more expansion tokens against both budgets; false, with the error, past one.
	bool ChargeExpansion(int count);

	// Expressions.
	int Evaluate(int *intvalue, double *floatvalue, int integer);
	int DollarEvaluate(int *intvalue, double *floatvalue, int integer);
	// Collects the expression that starts with token (defines expanded) and evaluates it.
	int CollectAndEvaluate(kaToken *token, bool dollar, int *intvalue, double *floatvalue, int integer);
	int EvaluateTokens(kaToken *tokens, int *intvalue, double *floatvalue, int integer);

	int loaded;
	kaStr filename;
	kaStr includepath;
	bool OSPath;
	const punctuation_s *punctuations;
	int flags;
	kaLexer *scriptstack;
	kaToken *tokens;
	define_s **definehash;
	indent_s *indentstack;
	int skip;
	const char *marker_p;
	// Expansion depth of the define whose arguments are being read, 0 outside argument lists.
	int parmsDepth;
	// Tokens produced by the current use of a define in the text, and since the load.
	int expansionTokens;
	kaStr expansionName; // the define that use names
	int fileExpansionTokens;
	// Set once a budget was exceeded: nothing more of this load is read, and nothing more reported.
	bool expansionRefused;
	mutable bool hadError;
};

// Priority of an operator in #if expressions by its punctuation id; 0 for anything else.
int PC_OperatorPriority(int op);
