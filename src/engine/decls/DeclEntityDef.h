#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/dict/Dict.h"

// The key/value dictionary entities spawn from (type entityDef) and the description of a playable
// map (type mapDef). Parsing merges the inherited definitions and asks the game module to load the
// media the keys name.
class kaDeclEntityDef : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	using kaDecl::Parse;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	void Print() const override;
	bool RebuildTextSource() override { return false; }
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	kaDict dict;
};
