/*
 * Records the files and declarations a GUI load touches, then uses that record to tell whether the
 * load's inputs are still the same. The static callbacks fill the lists through an untyped pointer
 * to the cache, and Finish seals them. Afterwards SourcesUnchanged compares the files and
 * TouchReferences repeats the lookups. Finish must run while the recorded declarations are still
 * alive, because it reads the materials through their pointers.
 */
#include "ui/manager/LegacyLevelLoadCache.h"

#include <cstring>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "renderer/materials/Material.h"

namespace {

// What the GUI sort of a material is: drawn in the order the GUI draws it.
const float GUI_SORT = -2.0f;

// Capacities up to 15 count as stored inside the string object: capacity 15 adds 0 bytes, capacity
// 31 adds 32 with the terminator.
size_t StringHeap(const std::string &text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

} // namespace

void LegacyLevelLoadCache::SourceRead(void *data, const char *path, const char *text, int length) {
	LegacyLevelLoadCache *cache = static_cast<LegacyLevelLoadCache *>(data);
	// The first read of a path wins; a later read of the same path adds nothing.
	if (cache == nullptr || path == nullptr || !cache->sourcePaths.insert(path).second) {
		return;
	}
	Source source;
	source.path = path;
	if (text != nullptr && length >= 0) {
		source.contents.assign(text, static_cast<size_t>(length));
	}
	source.missing = length < 0;
	cache->sources.push_back(std::move(source));
}

void LegacyLevelLoadCache::Referenced(void *data, const kaDecl *decl) {
	LegacyLevelLoadCache *cache = static_cast<LegacyLevelLoadCache *>(data);
	if (cache == nullptr || decl == nullptr || !cache->referenced.insert(decl).second) {
		return;
	}
	Reference reference;
	reference.decl = decl;
	reference.type = static_cast<int>(decl->GetType());
	// The name is copied because, with the type, it is all that identifies the declaration once
	// the pointer is cleared.
	reference.name = decl->GetName() != nullptr ? decl->GetName() : "";
	cache->references.push_back(std::move(reference));
}

void LegacyLevelLoadCache::Finish(bool sourceLoaded, bool allParsed, bool rebuild) {
	valid = sourceLoaded && allParsed && rebuild && !sources.empty();
	if (!valid) {
		return;
	}
	for (Reference &reference : references) {
		if (reference.type == DECL_MATERIAL && reference.decl != nullptr) {
			const kaMaterial *material = static_cast<const kaMaterial *>(reference.decl);
			// Has to be read before the pointer is dropped below.
			reference.guiSort = material->GetSort() == GUI_SORT;
		}
		reference.decl = nullptr;
	}
	referenced.clear();
}

bool LegacyLevelLoadCache::SourcesUnchanged() const {
	if (fileSystem == nullptr) {
		return false;
	}
	for (const Source &source : sources) {
		void *buffer = nullptr;
		const int length = fileSystem->ReadFile(source.path.c_str(), &buffer, nullptr);
		bool same;
		if (source.missing) {
			same = length < 0;
		} else {
			same = buffer != nullptr && length >= 0 && static_cast<size_t>(length) == source.contents.size() &&
			       std::memcmp(buffer, source.contents.data(), source.contents.size()) == 0;
		}
		// Freed before the mismatch return, so a changed file does not leak its buffer.
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		if (!same) {
			return false;
		}
	}
	return true;
}

void LegacyLevelLoadCache::TouchReferences() const {
	if (declManager == nullptr) {
		return;
	}
	for (const Reference &reference : references) {
		const kaDecl *decl =
			declManager->FindType(static_cast<declType_t>(reference.type), reference.name.c_str(), true, false);
		// The lookup can yield null, and the type is tested before the cast to a material.
		if (reference.guiSort && decl != nullptr && reference.type == DECL_MATERIAL) {
			static_cast<const kaMaterial *>(decl)->SetSort(GUI_SORT);
		}
	}
}

size_t LegacyLevelLoadCache::Allocated() const {
	size_t size = sources.capacity() * sizeof(Source) + references.capacity() * sizeof(Reference) +
	              StringHeap(desktopSnapshot);
	for (const Source &source : sources) {
		size += StringHeap(source.path) + StringHeap(source.contents);
	}
	for (const Reference &reference : references) {
		size += StringHeap(reference.name);
	}
	// The path set and the pointer set hold a node per entry.
	size += sourcePaths.size() * (sizeof(std::string) + 2 * sizeof(void *)) +
	        referenced.size() * 3 * sizeof(void *);
	return size;
}
