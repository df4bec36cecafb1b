#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "lib/memory/Heap.h"
#include "support/ArchivelessFileSystem.h"

// Files live in memory, so neither the disk nor other runs enter the picture: reads are views of
// the stored bytes, writes are stored when closed. Shared by fuzz targets and benchmarks; header
// only, as they link the engine's libraries and nothing else.
class MemoryFileSystem : public kaArchivelessFileSystem {
public:
	const char *GetActiveGameDir() const override { return "base"; }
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
	// No worker and no network: requests end at once, failed.
	void BackgroundDownload(backgroundDownload_s *request) override {
		if (request != nullptr) {
			kaStr::Copynz(request->error, "unsupported background download operation", sizeof(request->error));
			request->statusCode.store(-1);
			request->state.store(BACKGROUND_STATE_FAILED);
			request->completed.store(true, std::memory_order_release);
		}
	}
	int ReadFile(const char *, void **buffer, long *) override {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		return -1;
	}
	void FreeFile(void *) override {}
	kaFile *OpenFileReadFlags(const char *name, int searchFlags, pack_t **foundInPak, bool, const char *) override {
		if (foundInPak != nullptr) {
			*foundInPak = nullptr;
		}
		return (searchFlags & FSFLAG_SEARCH_DIRS) != 0 ? OpenFileRead(name, false, nullptr) : nullptr;
	}
	int ReadFileContentStamp(const char *name, void **buffer, long *stamp) override { return ReadFile(name, buffer, stamp); }
	int FindFile(const char *name, bool) override {
		kaFile *f = OpenFileRead(name, false, nullptr);
		if (f == nullptr) {
			return 0;
		}
		delete f;
		return 1;
	}
	int GetFileOrigin(const char *name) override { return FindFile(name, false) != 0 ? 2 : 0; }
	void ResetReadCount() override {}
	int GetReadCount() override { return 0; }
	void AddToReadCount(int) override {}
	const char *OSPathToRelativePath(const char *) override { return ""; }
	const char *RelativePathToOSPath(const char *, const char *) override { return ""; }
	const char *BuildOSPath(const char *, const char *, const char *) override { return ""; }
	void CreateOSPath(const char *) override {}
	// A staged file takes its final name whole, as on disk.
	bool PromoteFile(const char *staged, const char *final, const char * = "fs_savepath") override {
		auto it = files.find(staged);
		if (it == files.end()) {
			return false;
		}
		files[final] = it->second;
		files.erase(it);
		return true;
	}
	void RemoveFile(const char *name, const char * = "fs_savepath") override { files.erase(name); }
	bool FilenameCompare(const char *s1, const char *s2) const override { return std::string(s1) != s2; }
	kaFileList *ListFiles(const char *relativePath, const char *, bool, bool, const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath != nullptr ? relativePath : "";
		return list;
	}
	kaFileList *ListFilesTree(const char *relativePath, const char *, bool, const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath != nullptr ? relativePath : "";
		return list;
	}
	void FreeFileList(kaFileList *list) override { delete list; }

	std::map<std::string, std::string> files;

protected:
	// A stored file as ReadFile gives it: a zero-ended heap copy freed with Mem_Free, or -1.
	int ReadStored(const char *name, void **buffer) const {
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		const auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		if (buffer != nullptr) {
			char *data = static_cast<char *>(Mem_ClearedAlloc(it->second.size() + 1));
			std::memcpy(data, it->second.data(), it->second.size());
			*buffer = data;
		}
		return static_cast<int>(it->second.size());
	}
	std::map<kaFile *, std::string> writing;
};

// The same with whole-file reads served from the stored files, stamped 1.
class WholeFileMemoryFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		const int length = ReadStored(name, buffer);
		if (length >= 0 && timestamp != nullptr) {
			*timestamp = 1;
		}
		return length;
	}
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
};

// Whole-file reads and folder listings, as the declaration manager's folder scan makes them.
class ListingMemoryFileSystem : public WholeFileMemoryFileSystem {
public:
	// Files directly in the folder with the extension, or its subfolders for "/"; they come
	// sorted, as the map keeps them.
	kaFileList *ListFiles(const char *relativePath, const char *extension, bool, bool fullRelativePath,
	                      const char *) override {
		kaFileList *list = new kaFileList;
		list->basePath = relativePath;
		const std::string prefix = std::string(relativePath) + "/";
		const std::string ext = extension;
		for (const auto &file : files) {
			const std::string &path = file.first;
			if (path.compare(0, prefix.size(), prefix) != 0) {
				continue;
			}
			const std::string rest = path.substr(prefix.size());
			const size_t slash = rest.find('/');
			std::string entry;
			if (ext == "/") {
				if (slash == std::string::npos) {
					continue;
				}
				entry = rest.substr(0, slash);
			} else if (slash == std::string::npos && rest.size() > ext.size() &&
			           kaStr::Icmp(rest.c_str() + rest.size() - ext.size(), ext.c_str()) == 0) {
				entry = rest;
			} else {
				continue;
			}
			const kaStr name((fullRelativePath ? prefix + entry : entry).c_str());
			if (list->list.FindIndex(name) < 0) {
				list->list.Append(name);
			}
		}
		return list;
	}
	kaFileList *ListFilesTree(const char *relativePath, const char *extension, bool sort, const char *gameDir) override {
		return ListFiles(relativePath, extension, sort, true, gameDir);
	}
};

// Whole-file writes, promotions and removals act on the stored files too, so writers that stage a
// file and then promote it can save.
template <class Base>
class SavingFileSystem : public Base {
public:
	int WriteFile(const char *name, const void *buffer, int size, const char * = "fs_savepath") override {
		this->files[name] = std::string(static_cast<const char *>(buffer), static_cast<size_t>(size));
		return size;
	}
};
