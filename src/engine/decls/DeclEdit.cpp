#include "engine/decls/DeclManagerLocal.h"
#include "engine/framework/Common.h"

// Creating, renaming, validating and writing back declarations. Until it is built, creating only
// finds or makes the record and nothing is written.

kaDecl *kaDeclManagerLocal::CreateNewDecl(declType_t type, const char *name, const char *) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::CreateNewDecl: bad type: %i", type);
	}
	return const_cast<kaDecl *>(FindType(type, name, true));
}

bool kaDeclManagerLocal::RenameDecl(declType_t, const char *, const char *) {
	return false;
}

const char *kaDeclManagerLocal::GetNewName(declType_t, const char *) {
	return "*unknown*";
}

bool kaDeclManagerLocal::Validate(declType_t, int, kaStr &) {
	return false;
}

bool kaDeclLocal::ReplaceSourceFileText() {
	// Writing back into source files comes with declaration editing.
	return false;
}

bool kaDeclLocal::SourceFileChanged() const {
	if (com_SingleDeclFile.GetBool() || sourceFile == nullptr || sourceFile->fileSize <= 0) {
		return false;
	}
	int64_t timestamp = 0;
	const int length = sourceFile->ReadText(nullptr, &timestamp);
	return length != sourceFile->fileSize || timestamp != sourceFile->timestamp;
}

bool kaDeclLocal::Validate(const char *text, int length, kaStr & /*errors*/) const {
	kaDecl *trial = declManagerLocal.AllocateDecl(type);
	kaDeclBase *trialRecord = trial->base;
	const bool parsed = trial->Parse(text, length, false);
	const bool ok = parsed && trialRecord->GetState() != DECL_STATE_DEFAULTED;
	trial->FreeData();
	delete trial;
	delete trialRecord;
	return ok;
}
