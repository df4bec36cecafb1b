#pragma once

// What a legacy GUI's load was built from, so that a level load can keep the GUI without parsing
// it again: every file the parser read (with its bytes, or that it was missing), every declaration
// the load looked up, and the desktop's save stream right after the parse.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

class kaDecl;

class LegacyLevelLoadCache {
public:
	struct Source {
		std::string path;
		std::string contents;
		bool missing = false;
	};
	struct Reference {
		// Only while the load runs; cleared when it finishes, since a level load may free it.
		const kaDecl *decl = nullptr;
		int type = 0;
		std::string name;
		// A material that held the GUI sort when the load finished gets it again when kept.
		bool guiSort = false;
	};

	// Observer callbacks: a parser that read a file (null text and length -1 when it could not),
	// and a declaration handed out while the load runs.
	static void SourceRead(void *cache, const char *path, const char *text, int length);
	static void Referenced(void *cache, const kaDecl *decl);

	// Closes the recording. Valid only for a load that ran with rebuild, held a source, parsed
	// every windowDef and recorded a file; the desktop snapshot is the caller's to add.
	void Finish(bool sourceLoaded, bool allParsed, bool rebuild);
	// True when every recorded file still reads as it did (a missing one still missing).
	bool SourcesUnchanged() const;
	// Looks every recorded declaration up again, as the load did.
	void TouchReferences() const;

	bool Valid() const { return valid; }
	const std::vector<Source> &Sources() const { return sources; }
	const std::vector<Reference> &References() const { return references; }
	const std::string &DesktopSnapshot() const { return desktopSnapshot; }
	void SetDesktopSnapshot(const char *bytes, size_t length) { desktopSnapshot.assign(bytes, length); }
	// Storage beyond the object itself, for the GUI's size estimate.
	size_t Allocated() const;

private:
	std::vector<Source> sources;
	std::unordered_set<std::string> sourcePaths;
	std::vector<Reference> references;
	std::unordered_set<const kaDecl *> referenced;
	std::string desktopSnapshot;
	bool valid = false;
};
