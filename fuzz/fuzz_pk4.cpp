// Pk4 archives from outside: the bytes are written to a scratch file, loaded as an archive, and
// every member is opened, read whole as the file system reads files, read in pieces and sought
// about. Damaged archives must be refused or read as errors; nothing may crash, leak or touch
// memory it does not own, and no member the archive keeps may claim more than its bytes can hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVar.h"
#include "lib/memory/Heap.h"

namespace {

// Reading is capped so one input stays fast.
const int maxBytesPerMember = 1 << 20;
const int maxBytesPerInput = 4 << 20;

// The archive is opened through its folder's listing, which is read again whenever the folder
// changes: in a folder of its own that listing is one name, not everything else /tmp holds.
std::string scratchFolder;

void RemoveScratchFolder() {
	rmdir(scratchFolder.c_str());
}

std::string ScratchPath() {
	char folder[] = "/tmp/velmor-fuzz-pk4-XXXXXX";
	if (mkdtemp(folder) == nullptr) {
		return "/tmp/velmor-fuzz-pk4-" + std::to_string(getpid()) + ".pk4";
	}
	scratchFolder = folder;
	std::atexit(RemoveScratchFolder);
	return scratchFolder + "/input.pk4";
}

int ReadSome(kaFile *f, int budget) {
	static char buffer[65536];
	int total = 0;
	while (total < budget) {
		const int want = budget - total < static_cast<int>(sizeof(buffer)) ? budget - total : static_cast<int>(sizeof(buffer));
		const int n = f->Read(buffer, want);
		if (n <= 0) {
			break;
		}
		if (n > want) {
			__builtin_trap();
		}
		total += n;
	}
	return total;
}

// Deflate's largest expansion: nothing the archive holds can inflate beyond this many times its size.
const uint64_t deflateMaxRatio = 1032;

void Exercise(kaFileSystemLocal &fs, pack_t *pak, size_t archiveSize) {
	int budget = maxBytesPerInput;
	for (int i = 0; i < pak->numFiles && budget > 0; i++) {
		fileInPack_s *member = &pak->members[i];
		fs.PackHasFile(pak, member->name.c_str());
		if (fs.HashFileName(member->name.c_str()) < 0 || fs.HashFileName(member->name.c_str()) > 1023) {
			__builtin_trap();
		}
		// Whole-file reads allocate what a member that is kept claims.
		if (!member->refused && member->size > archiveSize * deflateMaxRatio) {
			__builtin_trap();
		}
		Guarded([&] {
			std::unique_ptr<kaFile> f(fs.ReadFileFromZip(pak, member, member->name.c_str()));
			if (f == nullptr) {
				return;
			}
			const int length = f->Length();
			const int cap = budget < maxBytesPerMember ? budget : maxBytesPerMember;
			int read = 0;
			if (length <= cap) {
				// As the file system reads a file: all of it or nothing.
				char *whole = nullptr;
				read = kaFileSystemLocal::ReadWholeFile(f.get(), &whole);
				if (whole != nullptr) {
					if (read != length || whole[length] != '\0') {
						__builtin_trap();
					}
					Mem_Free(whole);
				}
				// Charged in full: a read that fails late has inflated nearly all of it.
				read = length;
			} else {
				read = ReadSome(f.get(), cap);
			}
			budget -= read;
			if (read > length) {
				__builtin_trap();
			}
			// Going back restarts the member; skipping forward decompresses.
			const int small = length < 70000 ? length : 70000;
			if (f->Seek(small / 2, FS_SEEK_SET) == 0) {
				budget -= ReadSome(f.get(), 100);
			}
			f->Seek(-1, FS_SEEK_CUR);
			if (length <= maxBytesPerMember && f->Seek(1, FS_SEEK_END) == 0) {
				budget -= ReadSome(f.get(), 100);
			}
			f->Tell();
			f->ContentStamp();
		});
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static kaFileSystemLocal *fs = nullptr;
	static const std::string path = ScratchPath();
	if (fs == nullptr) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		fs = new kaFileSystemLocal();
	}
	kaLib::common = &fuzzCommon;
	FILE *out = std::fopen(path.c_str(), "wb");
	if (out == nullptr) {
		return 0;
	}
	const bool written = std::fwrite(data, 1, size, out) == size;
	if (std::fclose(out) != 0 || !written) {
		return 0;
	}
	Guarded([&] {
		pack_t *pak = fs->LoadZipFile(path.c_str());
		if (pak == nullptr) {
			return;
		}
		Exercise(*fs, pak, size);
		fs->FreePack(pak);
	});
	unlink(path.c_str());
	return 0;
}
