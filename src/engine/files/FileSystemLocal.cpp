/*
 * Defines the file system's settings and its one global instance, and manages the lifetime of the
 * two linked chains it searches. Nodes come in through the append methods, which take ownership
 * and keep insertion order, so the order of calls is the search order. Both chains are freed
 * together, and the destructor does so only once the background worker has stopped.
 */
#include "engine/files/FileSystemLocal.h"

#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File.h"
#include "lib/memory/Heap.h"

// The file system and its settings are constructed with the program's static objects, so the
// settings are registered before anything reads them.
kaCVar kaFileSystemLocal::fs_restrict("fs_restrict", "", CVAR_SYSTEM | CVAR_INIT | CVAR_BOOL, "");
// The bounds are given twice, for the value and for its completion; change both pairs together.
kaCVar kaFileSystemLocal::fs_debug("fs_debug", "0", CVAR_SYSTEM | CVAR_INTEGER, "", 0, 2,
                                   kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar kaFileSystemLocal::fs_copyfiles("fs_copyfiles", "0", CVAR_SYSTEM | CVAR_INIT | CVAR_INTEGER, "", 0, 4,
                                       kaCmdSystem::ArgCompletion_Integer<0, 4>);
// The base, home, save, cache and cd paths take effect when the file system starts or restarts,
// because file access goes through the copies held in roots.
kaCVar kaFileSystemLocal::fs_basepath("fs_basepath", "", CVAR_SYSTEM | CVAR_INIT, "");
kaCVar kaFileSystemLocal::fs_homepath("fs_homepath", "", CVAR_SYSTEM | CVAR_INIT, "");
kaCVar kaFileSystemLocal::fs_savepath("fs_savepath", "", CVAR_SYSTEM | CVAR_INIT, "");
kaCVar kaFileSystemLocal::fs_cachepath("fs_cachepath", "", CVAR_SYSTEM | CVAR_INIT,
                                       "regenerable cache directory for the generated/ tree; empty uses fs_savepath");
kaCVar kaFileSystemLocal::fs_emberfallpath(
	"fs_emberfallpath", "", CVAR_SYSTEM | CVAR_ARCHIVE,
	"optional Emberfall content root (containing tzxbase), mounted only for its single-player campaign");
kaCVar kaFileSystemLocal::fs_emberfallActive(
	"fs_emberfallActive", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ROM,
	"1 while The Emberfall's content is mounted, as the game (fs_game tzxbase) or as the base under a mod "
	"(fs_game_base tzxbase)");
kaCVar kaFileSystemLocal::fs_cdpath("fs_cdpath", "", CVAR_SYSTEM | CVAR_INIT, "");
kaCVar kaFileSystemLocal::fs_game("fs_game", "basevlq", CVAR_SYSTEM | CVAR_INIT | CVAR_SERVERINFO, "mod path");
kaCVar kaFileSystemLocal::fs_game_base("fs_game_base", "", CVAR_SYSTEM | CVAR_INIT | CVAR_SERVERINFO,
                                       "alternate mod path, searched after the main fs_game path, before the basedir");
kaCVar kaFileSystemLocal::fs_caseSensitiveOS("fs_caseSensitiveOS", "1", CVAR_SYSTEM | CVAR_BOOL, "");
kaCVar kaFileSystemLocal::fs_searchAddons("fs_searchAddons", "0", CVAR_SYSTEM | CVAR_BOOL,
                                          "search all addon pk4s ( disables addon functionality )");
kaCVar kaFileSystemLocal::fs_validateOfficialPaks("fs_validateOfficialPaks", "1",
                                                  CVAR_SYSTEM | CVAR_INIT | CVAR_BOOL,
                                                  "verify required official tzbase media pk4 checksums on startup");
kaCVar kaFileSystemLocal::fs_cacheVerifiedPaks(
	"fs_cacheVerifiedPaks", "1", CVAR_SYSTEM | CVAR_INIT | CVAR_BOOL,
	"skip re-hashing an velMor runtime pack whose size, times, file id and zip directory are unchanged since it "
	"passed its checksum check; 0 hashes every pack at every startup");
kaCVar kaFileSystemLocal::fs_cacheLooseDirectories(
	"fs_cacheLooseDirectories", "1", CVAR_SYSTEM | CVAR_BOOL,
	"during a level load, remember which loose search-path directories do not exist, so a lookup skips them "
	"instead of failing an open in each (case-insensitive filesystems only)");

// Defined below the settings on purpose: statics in one source file are built in order and
// destroyed in reverse, so the settings outlive this object.
kaFileSystemLocal fileSystemLocal;
kaFileSystem *fileSystem = &fileSystemLocal;

kaFileSystemLocal::kaFileSystemLocal() {
	defaultBackgroundDownload.opcode = BACKGROUND_DOWNLOAD_FILE;
	// No worker will ever finish this record, so a false flag would leave it looking pending.
	defaultBackgroundDownload.completed.store(true);
}

kaFileSystemLocal::~kaFileSystemLocal() {
	// The worker reads this object's queue.
	StopBackgroundDownloadThread();
	// The class is only forward-declared in the header, so its include here must stay for the
	// destructor to run.
	delete levelLoadCache;
	ClearSearchChain();
}

// The node must be non-null, allocated with new and on neither chain; its old next link is
// overwritten.
void kaFileSystemLocal::AppendSearchNode(searchNode_t *node) {
	node->next = nullptr;
	// Walking the links rather than the nodes makes an empty chain no special case: with A and B
	// present, tail ends at B's next.
	searchNode_t **tail = &searchChain;
	while (*tail != nullptr) {
		tail = &(*tail)->next;
	}
	*tail = node;
}

void kaFileSystemLocal::AppendAddonPackNode(searchNode_t *node) {
	node->next = nullptr;
	searchNode_t **tail = &addonPackChain;
	while (*tail != nullptr) {
		tail = &(*tail)->next;
	}
	*tail = node;
}

// Pack or node pointers kept elsewhere dangle afterwards. Both heads end null, so a second call
// does nothing.
void kaFileSystemLocal::ClearSearchChain() {
	for (searchNode_t **chain : {&searchChain, &addonPackChain}) {
		while (*chain != nullptr) {
			searchNode_t *node = *chain;
			*chain = node->next;
			// Runs for directory nodes too, where pack is null.
			FreePack(node->pack);
			delete node->dir;
			delete node;
		}
	}
}
