#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

// The lip-sync data of one spoken line: its subtitle text and, per language, the visemes that move
// the speaker's mouth. Editors change it in memory and write it back as text.
class moDeclLipSync : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	using kaDecl::Parse;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	// Stores the visemes of a language, replacing earlier ones; refuses a string the text form
	// cannot carry.
	void SetLipSyncData(const char *visemes, const char *language);

	void SetDescription(const char *text) { description = text != nullptr ? text : ""; }
	void SetTranscribeText(const char *text) { transcribeText = text != nullptr ? text : ""; }

	const kaStr &GetDescription() const { return description; }
	const kaStr &GetTranscribeText() const { return transcribeText; }
	const kaStr &GetHmm() const { return hmm; }
	const kaDict &GetLipSyncData() const { return lipSyncData; }
	// The visemes of a language, or null.
	const char *GetVisemes(const char *language) const {
		const kaKeyValue *kv = lipSyncData.FindKey(language);
		return kv != nullptr ? kv->Value().c_str() : nullptr;
	}

private:
	kaStr description;
	kaStr transcribeText;
	kaStr hmm;
	kaDict lipSyncData;
};

// How editors change a lip-sync declaration; a null declaration is left alone, a null text is
// empty.
class moDeclLipSyncEdit {
public:
	virtual ~moDeclLipSyncEdit() {}
	virtual void SetLipSyncDescription(moDeclLipSync *decl, const char *text) = 0;
	virtual void SetLipSyncTranscribeText(moDeclLipSync *decl, const char *text) = 0;
	virtual void SetLipSyncData(moDeclLipSync *decl, const char *visemes, const char *language) = 0;
};

class moDeclLipSyncEditLocal : public moDeclLipSyncEdit {
public:
	void SetLipSyncDescription(moDeclLipSync *decl, const char *text) override;
	void SetLipSyncTranscribeText(moDeclLipSync *decl, const char *text) override;
	void SetLipSyncData(moDeclLipSync *decl, const char *visemes, const char *language) override;
};

extern moDeclLipSyncEdit *declLipSyncEdit;
