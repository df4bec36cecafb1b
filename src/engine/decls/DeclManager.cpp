#include "engine/decls/DeclManagerLocal.h"

kaDeclManager *declManager = nullptr;

void DeclManager_ReleaseModuleDecls() {}
void DeclManager_BeginRemount() {}
void DeclManager_FinishRemount() {}
