#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"

// A sorted listing of every declaration that came from a file, so two installs (or one before and
// after a change) compare with an ordinary text diff.

namespace {

// A field may hold no tab or line break of its own, or the line would fall apart into other
// fields and lines; the backslash is escaped too so the escapes read back one way.
std::string Field(const char *text) {
	std::string field;
	for (const char *p = text; *p != '\0'; p++) {
		switch (*p) {
		case '\\':
			field += "\\\\";
			break;
		case '\t':
			field += "\\t";
			break;
		case '\n':
			field += "\\n";
			break;
		case '\r':
			field += "\\r";
			break;
		default:
			field += *p;
			break;
		}
	}
	return field;
}

void DeclManager_Fingerprint_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: velmor_declFingerprint <file under fs_savepath>\n");
		return;
	}
	const char *fileName = args.Argv(1);
	// Refused here with its reason, so a name that climbs out of the save folder says why.
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(fileName, &reason)) {
		common->Warning("velmor_declFingerprint: could not write %s: %s", fileName, reason);
		return;
	}
	kaFile *file = fileSystem->OpenFileWrite(fileName, "fs_savepath");
	if (file == nullptr) {
		common->Warning("velmor_declFingerprint: could not write %s", fileName);
		return;
	}
	const bool written = declManagerLocal.WriteFingerprint(file);
	fileSystem->CloseFile(file);
	if (!written) {
		common->Warning("velmor_declFingerprint: could not write %s", fileName);
	}
}

} // namespace

bool kaDeclManagerLocal::WriteFingerprint(kaFile *file) {
	std::vector<std::string> lines;
	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		char unregistered[16];
		std::snprintf(unregistered, sizeof(unregistered), "type%d", t);
		const std::string typeName =
		    Field(t < types.Num() && types[t] != nullptr ? types[t]->typeName.c_str() : unregistered);
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			const kaDeclLocal *decl = typeDecls[t][i];
			if (decl->sourceFile == nullptr || decl->sourceFile == &implicitFile || decl->undefinedAfterRemount) {
				continue;
			}
			char numbers[32];
			std::snprintf(numbers, sizeof(numbers), "\t%d\t%08x", decl->sourceLine,
			              static_cast<unsigned int>(decl->checksum));
			lines.push_back(typeName + "\t" + Field(decl->name.c_str()) + "\t" +
			                Field(decl->sourceFile->fileName.c_str()) + "\t" + Field(decl->sourceFile->gameDir.c_str()) +
			                numbers);
		}
	}
	// Byte order without the line ends: std::string compares its characters as unsigned, as a
	// C-locale sort does.
	std::sort(lines.begin(), lines.end());

	bool complete = true;
	for (const std::string &line : lines) {
		const std::string whole = line + "\n";
		const int length = static_cast<int>(whole.size());
		if (file->Write(whole.data(), length) != length) {
			complete = false;
			break;
		}
	}
	common->Printf("decl fingerprint: %d file-defined decls in %d files\n", static_cast<int>(lines.size()),
	               loadedFiles.Num());
	return complete;
}

void kaDeclManagerLocal::RegisterFingerprintCommand() {
	cmdSystem->AddCommand("velmor_declFingerprint", DeclManager_Fingerprint_f, CMD_FL_SYSTEM,
	                      "writes every file-defined decl (type, name, file, line, text checksum) to a file under "
	                      "fs_savepath");
}
