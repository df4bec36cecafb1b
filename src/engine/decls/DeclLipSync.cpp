/*
 * Reads, edits and writes back a declaration that pairs a line's text with visemes per language.
 * Parse fills the members from text, the setters change them in memory, and RebuildTextSource
 * turns them into text for Parse to read again. The object behind declLipSyncEdit only forwards to
 * the setters. A new field has to be added to FreeData, Size, Parse and RebuildTextSource
 * together.
 */
#include "engine/decls/DeclLipSync.h"

#include <cstring>
#include <string>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"
#include "lib/text/Lexer.h"

namespace {

moDeclLipSyncEditLocal localDeclLipSyncEdit;

} // namespace

moDeclLipSyncEdit *declLipSyncEdit = &localDeclLipSyncEdit;

// MakeDefault hands this to Parse, so it must stay readable there.
const char *moDeclLipSync::DefaultDefinition() const { return "{ description \"<DEFAULTED>\" }"; }

void moDeclLipSync::FreeData() {
	description.Empty();
	transcribeText.Empty();
	hmm.Empty();
	lipSyncData.Clear();
}

size_t moDeclLipSync::Size() const {
	return sizeof(moDeclLipSync) + description.HeapAllocated() + transcribeText.HeapAllocated() + hmm.HeapAllocated() +
	       lipSyncData.Allocated();
}

bool moDeclLipSync::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_LIPSYNC, text, textLength);
}

void moDeclLipSync::SetLipSyncData(const char *visemes, const char *language) {
	if (language == nullptr) {
		language = "";
	}
	if (visemes == nullptr) {
		visemes = "";
	}
	// The check comes before the store, so after a refusal the language keeps the visemes it had.
	if (std::strchr(visemes, '%') != nullptr) {
		common->Warning("SetLipSyncData: language %s for lipsync '%s' has invalid character %% in it", language,
		                GetName());
		return;
	}
	lipSyncData.Set(language, visemes);
}

bool moDeclLipSync::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	// Clearing first keeps values of an earlier parse from showing through. hmm stays male unless
	// the text sets it.
	FreeData();
	hmm = "male";

	kaLexer src;
	DeclStartBody(src, *this, text, textLength);

	struct field_t {
		const char *keyword;
		kaStr moDeclLipSync::*member;
	};
	static const field_t fields[] = {
	    {"description", &moDeclLipSync::description},
	    {"text", &moDeclLipSync::transcribeText},
	    {"hmm", &moDeclLipSync::hmm},
	};

	kaToken token;
	kaToken value;
	// Succeeds only at a closing brace. Text that ends earlier, or right after a keyword, fails
	// and leaves the members read so far. An unknown word is passed over, and of a repeated field
	// the last value counts.
	while (src.ReadToken(&token)) {
		if (token.Icmp("}") == 0) {
			return true;
		}
		if (token.Cmp("visemes") == 0) {
			kaToken language;
			if (!src.ReadToken(&language) || !src.ReadToken(&value)) {
				return false;
			}
			SetLipSyncData(value.c_str(), language.c_str());
			continue;
		}
		for (const field_t &field : fields) {
			if (token.Cmp(field.keyword) == 0) {
				if (!src.ReadToken(&value)) {
					return false;
				}
				this->*field.member = value;
				break;
			}
		}
	}
	return false;
}

// The text is put together in full before SetText, so a refusal on the way leaves the old text in
// place.
bool moDeclLipSync::RebuildTextSource() {
	std::string name;
	if (!DeclWritableName(GetName(), name)) {
		common->Warning("lipSync '%s' cannot be written: its name holds a quote or a control character", GetName());
		return false;
	}
	kaStr text = "\r\nlipSync ";
	text += name.c_str();
	text += "\r\n{\r\n";
	// A value the declaration's quotes cannot carry would come back as something else, or break the
	// rest of the file: nothing is written then.
	kaStr quoted;
	const auto quote = [&](const char *value) {
		if (!DeclQuoteValue(value, quoted)) {
			common->Warning("lipSync '%s' holds a line break or both kinds of quote and cannot be written", GetName());
			return false;
		}
		text += quoted;
		return true;
	};
	const auto line = [&](const char *head, const kaStr &value) {
		text += head;
		if (!quote(value.c_str())) {
			return false;
		}
		text += "\r\n";
		return true;
	};
	if (!description.IsEmpty() && !line("\tdescription\t", description)) {
		return false;
	}
	if (!transcribeText.IsEmpty() && !line("\ttext\t\t", transcribeText)) {
		return false;
	}
	// Parse supplies male by itself, so it is left out in any letter case. An empty hmm is passed
	// on for writing, since its absence would read back as male.
	if (hmm.Icmp("male") != 0 && !line("\thmm\t\t", hmm)) {
		return false;
	}
	// The language goes before its visemes, the order in which Parse reads the two.
	for (int i = 0; i < lipSyncData.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = lipSyncData.GetKeyVal(i);
		text += "\tvisemes\t";
		if (!quote(kv->Key().c_str())) {
			return false;
		}
		text += "\t";
		if (!quote(kv->Value().c_str())) {
			return false;
		}
		text += "\r\n";
	}
	text += "}\r\n\r\n";
	SetText(text.c_str());
	return true;
}

// Like the two below, this changes the members only; the declaration's text stays as it was until
// RebuildTextSource runs.
void moDeclLipSyncEditLocal::SetLipSyncDescription(moDeclLipSync *decl, const char *text) {
	if (decl != nullptr) {
		decl->SetDescription(text);
	}
}

void moDeclLipSyncEditLocal::SetLipSyncTranscribeText(moDeclLipSync *decl, const char *text) {
	if (decl != nullptr) {
		decl->SetTranscribeText(text);
	}
}

void moDeclLipSyncEditLocal::SetLipSyncData(moDeclLipSync *decl, const char *visemes, const char *language) {
	if (decl != nullptr) {
		decl->SetLipSyncData(visemes, language);
	}
}
