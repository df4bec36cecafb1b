#include "engine/decls/DeclManagerLocal.h"

// Guides are being built; meanwhile none exist.
moDeclGuide *kaDeclManagerLocal::FindGuide(const char *) const {
	return nullptr;
}
moDeclGuide *DeclManager_FindGuide(const char *name) {
	return declManagerLocal.FindGuide(name);
}
moDeclGuide *kaDeclManagerLocal::GetNewGuide(kaLexer &, const char *) {
	return nullptr;
}
void kaDeclManagerLocal::ParseGuides() {}
void kaDeclManagerLocal::ShutdownGuides() {}
bool kaDeclManagerLocal::EvaluateGuide(const char *, kaLexer *, kaStr &result) {
	result.Empty();
	return false;
}
bool kaDeclManagerLocal::EvaluateInlineGuide(const char *, kaStr &) {
	return true;
}
