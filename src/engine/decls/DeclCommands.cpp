#include "engine/decls/DeclManagerLocal.h"

// The declaration console commands and reports. Until they are built they print nothing.

void kaDeclManagerLocal::RegisterDeclCommands() {}
void kaDeclManagerLocal::ListType(const kaCmdArgs &, declType_t) {}
void kaDeclManagerLocal::PrintType(const kaCmdArgs &, declType_t) {}
void kaDeclManagerLocal::ListDeclSummary(const kaCmdArgs &) {}
void kaDeclManagerLocal::WritePrecacheCommands(kaFile *) {}
