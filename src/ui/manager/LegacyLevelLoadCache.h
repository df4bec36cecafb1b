#pragma once

// What a legacy GUI's load used, so that a level load can keep the GUI without parsing it again.
// Nothing is recorded yet: the cache is never valid. Until it is, a level load keeps a GUI only
// through the interface's own parsed snapshot, and parses the rest again.
class LegacyLevelLoadCache {
public:
	bool Valid() const { return false; }
	// Storage beyond the object itself, for the GUI's size estimate.
	size_t Allocated() const { return 0; }
	void RecordDecl(const void * /*decl*/) {}
	void RecordSource(const char * /*path*/) {}
	void Finish(bool /*sourceLoaded*/, bool /*allParsed*/) {}
};
