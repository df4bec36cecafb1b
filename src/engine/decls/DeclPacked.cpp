#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"

// The packed declaration file. Until it is read, nothing is loaded from it.

void kaDeclManagerLocal::StartLoadingDecls() {
	FinishLoadingDecls();
}

void kaDeclManagerLocal::FinishLoadingDecls() {
	if (packedFile != nullptr) {
		fileSystem->CloseFile(packedFile);
		packedFile = nullptr;
	}
}

void kaDeclManagerLocal::LoadDeclsFromFile() {}
void kaDeclManagerLocal::WriteDeclFile() {}
void kaDeclManagerLocal::RegisterPackedCommands() {}
void kaDeclManagerLocal::RegisterLooseCommands() {}
