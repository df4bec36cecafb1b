#pragma once

#include "engine/decls/DeclManager.h"

// The class of every type whose own class is not built yet: it keeps the text it was given.
class kaDeclPlain : public kaDecl {
public:
	bool Parse(const char *text, const int textLength, bool noCaching) override {
		kept.Empty();
		if (text != nullptr && textLength > 0) {
			kept.Append(text, textLength);
		}
		return base->Parse(text, textLength, noCaching);
	}
	void FreeData() override { kept.FreeData(); }
	size_t Size() const override { return sizeof(*this) + (kept.Allocated() > 20 ? static_cast<size_t>(kept.Allocated()) : 0); }

	const char *GetKeptText() const { return kept.c_str(); }

private:
	kaStr kept;
};
