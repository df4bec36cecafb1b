#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"

// Files live in memory, so neither the disk nor other runs enter the picture: reads are views of
// the stored bytes, writes are stored when closed. Shared by fuzz targets and benchmarks; header
// only, as they link the engine's libraries and nothing else.
class MemoryFileSystem : public kaFileSystem {
public:
	kaFile *OpenFileRead(const char *name, bool, const char *) override {
		auto it = files.find(name);
		if (it == files.end()) {
			return nullptr;
		}
		const char *bytes = it->second.data();     // const: the read-only view, not a write buffer
		return new kaFile_Memory(name, bytes, static_cast<int>(it->second.size()));
	}
	kaFile *OpenFileWrite(const char *name, const char *) override {
		kaFile_Memory *f = new kaFile_Memory(name);
		writing[f] = name;
		return f;
	}
	kaFile *OpenExplicitFileRead(const char *name) override { return OpenFileRead(name, false, nullptr); }
	kaFile *OpenExplicitFileWrite(const char *name) override { return OpenFileWrite(name, nullptr); }
	void CloseFile(kaFile *f) override {
		auto it = writing.find(f);
		if (it != writing.end()) {
			const char *data = f->GetDataPtr();
			files[it->second] = data != nullptr ? std::string(data, static_cast<size_t>(f->Length())) : std::string();
			writing.erase(it);
		}
		delete f;
	}
	int ReadFile(const char *, void **buffer, int32_t *) override {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		return -1;
	}
	void FreeFile(void *) override {}
	const char *OSPathToRelativePath(const char *) override { return ""; }
	kaFileList *ListFiles(const char *relativePath, const char *, bool, bool, const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath != nullptr ? relativePath : "";
		return list;
	}
	void FreeFileList(kaFileList *list) override { delete list; }

	std::map<std::string, std::string> files;
	std::map<kaFile *, std::string> writing;
};
