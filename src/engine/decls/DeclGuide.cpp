#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "lib/text/Lexer.h"

namespace {

// Guide files: path names, adjacent strings kept apart, backslashes literal. Errors stay engine
// errors, so a broken guide file stops the load rather than leaving half a template.
const int GUIDE_LEXER_FLAGS = LEXER_PATH_NAMES | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES;

// Every parameter can multiply the text by a token's length, so a few nested parameters in a
// hostile file would ask for gigabytes. Real expansions are a few kilobytes.
const int MAX_GUIDE_TEXT = 4 << 20;
// Many expansions under that cap still add up: a scan's guides expand to no more than this in all.
const int MAX_GUIDE_SCAN_TEXT = 32 << 20;

const char *OrEmpty(const char *text) {
	return text != nullptr ? text : "";
}

// Separators only count unquoted: a quoted "," or ")" is an argument like any other.
bool IsPunctuation(const kaToken &token, const char *text) {
	return token.type == TOKEN_PUNCTUATION && token == text;
}

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Replaces each occurrence of key, left to right, never searching inside what was inserted (a
// value holding the key must not be rewritten again). False, with text unchanged, when the
// result would pass limit.
bool ReplaceText(kaStr &text, const kaStr &key, const kaStr &value, int limit) {
	const std::string_view source(text.c_str(), static_cast<size_t>(text.Length()));
	const std::string_view name(key.c_str(), static_cast<size_t>(key.Length()));
	size_t at = source.find(name);
	if (at == std::string_view::npos) {
		return true;
	}
	int64_t count = 0;
	for (size_t p = at; p != std::string_view::npos; p = source.find(name, p + name.size())) {
		count++;
	}
	const int64_t total = text.Length() + count * (static_cast<int64_t>(value.Length()) - key.Length());
	if (total > limit) {
		return false;
	}
	kaStr out;
	out.EnsureAlloced(static_cast<size_t>(total) + 1, false);
	size_t from = 0;
	for (; at != std::string_view::npos; at = source.find(name, from)) {
		out.Append(source.data() + from, static_cast<int>(at - from));
		out.Append(value);
		from = at + name.size();
	}
	out.Append(source.data() + from, static_cast<int>(source.size() - from));
	text = out;
	return true;
}

// A duplicate is passed over whole: words in its body are not definitions of the file.
void SkipGuide(kaLexer &lexer) {
	if (lexer.CheckTokenString("(")) {
		kaToken token;
		while (lexer.ReadToken(&token) && !IsPunctuation(token, ")")) {
		}
	}
	if (lexer.CheckTokenString("{")) {
		lexer.SkipBracedSection(false);
	}
}

} // namespace

/*
==============================================================
	moDeclGuide
==============================================================
*/

bool moDeclGuide::Parse(kaLexer &lexer) {
	if (!lexer.ExpectTokenString("(")) {
		return false;
	}
	numParms = 0;
	int commas = 0;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		if (IsPunctuation(token, ")")) {
			break;
		}
		if (IsPunctuation(token, ",")) {
			commas++;
			continue;
		}
		if (numParms < MAX_PARMS) {
			parms[numParms] = token;
		}
		numParms++;
	}
	if (numParms != commas + 1) {
		lexer.Warning("Guide name '%s' only contains %d commas for %d args, expecting %d! Typo?\n", name.c_str(),
		              commas, numParms, numParms - 1);
	}
	lexer.ParseBracedSectionExact(definition, -1);
	return !definition.IsEmpty();
}

void moDeclGuide::SetParm(int index, const char *text) {
	if (index < 0 || index >= MAX_PARMS) {
		return;
	}
	parms[index] = OrEmpty(text);
	if (numParms < index + 1) {
		numParms = index + 1;
	}
}

void moDeclGuide::RemoveOuterBracing() {
	const int start = definition.Find('{') + 1;
	int end = definition.Last('}');
	if (end < start) {
		// A truncated file left no closing brace: keep what was written.
		end = definition.Length();
	} else if (end > start && IsBlank(definition[end - 1])) {
		// The line break before the closing brace is layout; a character that is not white space
		// is part of the text.
		end--;
	}
	definition = definition.Mid(start, end - start);
}

void moDeclGuide::Evaluate(kaLexer &lexer, kaStr &result) const {
	result.Empty();
	if (!lexer.ExpectTokenString("(")) {
		return;
	}
	kaStr args[MAX_PARMS];
	int numArgs = 0;
	kaToken token;
	// The whole call is read, however long, so none of it is left behind in the text.
	while (lexer.ReadToken(&token)) {
		if (IsPunctuation(token, ")")) {
			break;
		}
		if (IsPunctuation(token, ",")) {
			continue;
		}
		if (numArgs < MAX_PARMS) {
			args[numArgs] = token;
		}
		numArgs++;
	}
	if (numArgs > MAX_PARMS || numArgs != numParms) {
		return;
	}
	result = definition;
	for (int i = 0; i < numArgs; i++) {
		if (parms[i].IsEmpty()) {
			continue;
		}
		if (!ReplaceText(result, parms[i], args[i], MAX_GUIDE_TEXT)) {
			lexer.Warning("guide '%s' expands past %d bytes", name.c_str(), MAX_GUIDE_TEXT);
			result.Empty();
			return;
		}
	}
}

/*
==============================================================
	Guide table
==============================================================
*/

moDeclGuide *kaDeclManagerLocal::FindGuide(const char *name) const {
	moDeclGuide **guide = nullptr;
	return guides.Get(name, &guide) ? *guide : nullptr;
}

moDeclGuide *kaDeclManagerLocal::GetNewGuide(kaLexer &lexer, const char *fileName) {
	kaToken token;
	if (!lexer.ReadToken(&token)) {
		common->Printf("Guide file '%s' has unknown token '%s'\n", OrEmpty(fileName), token.c_str());
		return nullptr;
	}
	if (FindGuide(token.c_str()) != nullptr) {
		common->Printf("Guide file '%s' contains duplicate guide '%s'\n", OrEmpty(fileName), token.c_str());
		SkipGuide(lexer);
		return nullptr;
	}
	// Owned here until it is complete: a lexer error in it unwinds through this frame.
	std::unique_ptr<moDeclGuide> guide(new moDeclGuide(token.c_str()));
	if (!guide->Parse(lexer)) {
		return nullptr;
	}
	return guide.release();
}

void kaDeclManagerLocal::ParseGuideFile(kaLexer &lexer, const char *fileName) {
	kaToken token;
	while (lexer.ReadToken(&token)) {
		const bool inlineGuide = token.Icmp("inlineGuide") == 0;
		if (!inlineGuide && token.Icmp("guide") != 0) {
			continue;
		}
		moDeclGuide *guide = GetNewGuide(lexer, fileName);
		if (guide == nullptr) {
			continue;
		}
		if (inlineGuide) {
			guide->RemoveOuterBracing();
		}
		guides.Put(guide->GetName(), guide);
	}
}

void kaDeclManagerLocal::ParseGuides() {
	common->Printf("Loading guides.... ");
	ShutdownGuides();

	struct FileListDeleter {
		void operator()(kaFileList *list) const { fileSystem->FreeFileList(list); }
	};
	std::unique_ptr<kaFileList, FileListDeleter> files;
	if (fileSystem != nullptr) {
		files.reset(fileSystem->ListFiles("guides", ".guide", true));
	}
	for (int i = 0; files != nullptr && i < files->GetNumFiles(); i++) {
		kaStr path = "guides/";
		path += files->GetFile(i);
		kaLexer lexer(GUIDE_LEXER_FLAGS);
		// As with declaration files: a name the reader cannot open (a link to nothing, a backslash)
		// is passed over rather than stopping the load.
		if (!lexer.LoadFile(path.c_str())) {
			common->Warning("Skipping guide file %s: it cannot be opened", path.c_str());
			continue;
		}
		ParseGuideFile(lexer, path.c_str());
	}
	files.reset();
	common->Printf("%d loaded\n", guides.Num());
}

void kaDeclManagerLocal::ShutdownGuides() {
	guides.DeleteContents();
}

bool kaDeclManagerLocal::EvaluateGuide(const char *declName, kaLexer *lexer, kaStr &result) {
	result.Empty();
	if (lexer == nullptr) {
		return false;
	}
	kaToken token;
	if (!lexer->ReadToken(&token)) {
		lexer->Warning("Missing guide name in '%s'", OrEmpty(declName));
		return false;
	}
	const moDeclGuide *guide = FindGuide(token.c_str());
	if (guide == nullptr) {
		lexer->Warning("Guide name '%s' not found in '%s'", token.c_str(), OrEmpty(declName));
		return false;
	}
	guide->Evaluate(*lexer, result);
	if (!ChargeGuideText(*lexer, result.Length())) {
		result.Empty();
	}
	return true;
}

bool kaDeclManagerLocal::EvaluateInlineGuide(const char *declName, kaStr &text) {
	if (kaStr::FindText(text.c_str(), "inlineGuide", false) < 0) {
		return true;
	}
	// The text is rebuilt beside the lexed copy, span by span in order: the same result as
	// replacing each span in place at its shifted offset, without moving the tail every time.
	const kaStr source(text);
	kaLexer lexer(source.c_str(), source.Length(), OrEmpty(declName), DECL_LEXER_FLAGS);
	const int limit = source.Length() > MAX_GUIDE_TEXT ? source.Length() : MAX_GUIDE_TEXT;
	kaStr out;
	kaStr expansion;
	kaToken token;
	int copied = 0;
	bool complete = true;
	while (true) {
		// Before the white space: the blanks in front of the call go with it.
		const int spanStart = lexer.GetFileOffset();
		if (!lexer.ReadToken(&token)) {
			break;
		}
		if (token.Icmp("inlineGuide") != 0) {
			continue;
		}
		const moDeclGuide *guide = lexer.ReadToken(&token) ? FindGuide(token.c_str()) : nullptr;
		if (guide == nullptr) {
			complete = false;
			break;
		}
		guide->Evaluate(lexer, expansion);
		const int spanEnd = lexer.GetFileOffset();
		if (static_cast<int64_t>(out.Length()) + (spanStart - copied) + expansion.Length() > limit) {
			lexer.Warning("inline guides expand past %d bytes", limit);
			complete = false;
			break;
		}
		if (!ChargeGuideText(lexer, expansion.Length())) {
			complete = false;
			break;
		}
		out.Append(source.c_str() + copied, spanStart - copied);
		out.Append(expansion);
		copied = spanEnd;
	}
	out.Append(source.c_str() + copied, source.Length() - copied);
	text = out;
	return complete;
}

kaDeclManagerLocal::GuideScan::GuideScan(kaDeclManagerLocal &manager)
    : manager(manager), outer(manager.guideScanText < 0) {
	if (outer) {
		manager.guideScanText = 0;
		manager.guideScanWarned = false;
	}
}

void kaDeclManagerLocal::OpenStartupGuideBudget() {
	guideScanText = 0;
	guideScanWarned = false;
	guideStartupBudget = true;
}

void kaDeclManagerLocal::CloseStartupGuideBudget() {
	if (guideStartupBudget) {
		guideStartupBudget = false;
		guideScanText = -1;
	}
}

kaDeclManagerLocal::GuideScan::~GuideScan() {
	if (outer) {
		manager.guideScanText = -1;
	}
}

bool kaDeclManagerLocal::ChargeGuideText(kaLexer &lexer, int length) {
	if (guideScanText < 0) {
		return true;
	}
	if (guideScanText + length > MAX_GUIDE_SCAN_TEXT) {
		if (!guideScanWarned) {
			lexer.Warning("guides of one load expand past %d bytes; further expansions are left out", MAX_GUIDE_SCAN_TEXT);
			guideScanWarned = true;
		}
		return false;
	}
	guideScanText += length;
	return true;
}

moDeclGuide *DeclManager_FindGuide(const char *name) {
	return declManagerLocal.FindGuide(name);
}
