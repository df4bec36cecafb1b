#pragma once

// A declaration record that is only its name, its type and a parse state the test may set: what
// the code that asks a declaration for those is given without a declaration manager behind it.

#include <string>
#include <utility>

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"

class NamedTestDecl : public kaDeclBase {
public:
	NamedTestDecl(std::string name, declType_t type) : name(std::move(name)), type(type) {}
	const char *GetName() const override { return name.c_str(); }
	declType_t GetType() const override { return type; }
	declParseState_t GetState() const override { return state; }
	bool IsImplicit() const override { return false; }
	bool IsValid() const override { return true; }
	void Invalidate() override {}
	void Reload() override {}
	void EnsureNotPurged() override {}
	int Index() const override { return 0; }
	int GetLineNum() const override { return 0; }
	const char *GetFileName() const override { return ""; }
	void GetText(char *text) const override { text[0] = '\0'; }
	int GetTextLength() const override { return 0; }
	int GetCompressedLength() const override { return 0; }
	void SetText(const char *) override {}
	bool ReplaceSourceFileText() override { return false; }
	bool SourceFileChanged() const override { return false; }
	void MakeDefault() override {}
	bool EverReferenced() const override { return true; }
	void SetReferencedThisLevel() override {}
	bool SetDefaultText() override { return false; }
	const char *DefaultDefinition() const override { return "{}"; }
	bool Parse(const char *, const int, bool) override { return true; }
	void FreeData() override {}
	size_t Size() const override { return 0; }
	void List() const override {}
	void Print() const override {}
	bool RebuildTextSource() override { return false; }
	bool Validate(const char *, int, kaStr &) const override { return true; }

	declParseState_t state = DECL_STATE_PARSED;

private:
	std::string name;
	declType_t type;
};
