#include "engine/files/FileSystemLocal.h"

#include "engine/common/Common.h"

namespace {

// Unknown dependencies of one add-on named one by one; the rest are counted.
const int MAX_UNKNOWN_DEPENDENCY_LINES = 8;

} // namespace

kaStr FS_EmberfallRoot() {
	kaStr root(fileSystemLocal.fs_emberfallpath.GetString());
	root.BackSlashesToSlashes();
	root.StripTrailing('/');
	const int slash = root.Last('/');
	if (kaStr::Icmp(root.c_str() + slash + 1, "tzxbase") == 0) {
		root = root.Mid(0, slash >= 0 ? slash : 0);
		root.StripTrailing('/');
	}
	return root;
}

void kaFileSystemLocal::FollowAddonDependencies(pack_t *pack) {
	if (pack == nullptr || pack->addonInfo == nullptr) {
		return;
	}
	const kaList<int> &depends = pack->addonInfo->depends;
	int unknown = 0;
	for (int i = 0; i < depends.Num(); i++) {
		const uint32_t wanted = static_cast<uint32_t>(depends[i]);
		pack_t *found = nullptr;
		for (const searchNode_t *chain : {searchChain, addonPackChain}) {
			for (const searchNode_t *node = chain; node != nullptr && found == nullptr; node = node->next) {
				if (node->pack != nullptr && node->pack->checksum == wanted) {
					found = node->pack;
				}
			}
		}
		if (found == nullptr) {
			// A definition may list any number of checksums; a line for each would flood the start-up.
			if (unknown++ < MAX_UNKNOWN_DEPENDENCY_LINES) {
				common->Printf("Addon pk4 %s 0x%x depends on unknown pak 0x%x\n", pack->osPath.c_str(),
				               pack->checksum, wanted);
			}
			continue;
		}
		// Packs already searched end the walk, so dependency cycles terminate.
		if (found->addonSearched) {
			continue;
		}
		pendingAddonChecksums.Remove(wanted);
		found->addonSearched = true;
		common->Printf("Addon pk4 %s 0x%x depends on pak %s 0x%x, will be searched\n", pack->osPath.c_str(),
		               pack->checksum, found->osPath.c_str(), found->checksum);
		FollowAddonDependencies(found);
	}
	if (unknown > MAX_UNKNOWN_DEPENDENCY_LINES) {
		common->Printf("Addon pk4 %s 0x%x depends on %d more unknown paks\n", pack->osPath.c_str(), pack->checksum,
		               unknown - MAX_UNKNOWN_DEPENDENCY_LINES);
	}
}
